// The extension as the engine's loader finds it: its configuration file and bin/ folder, and
// the library loaded from there, debug into an editor and release into an export template.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The build supplies this path as a macro. The first test also takes its parent directory as the
// base for the library paths it expects, so the bin/ folder must sit beside the configuration
// file.
const std::filesystem::path kConfig = VES_PACKAGE_CONFIG;

TEST(Package, NamesADebugAndAReleaseLibraryForLinuxAndWindowsInOneBinFolder) {
  struct Case final {
    std::set<std::string> features;
    const char* library;
    bool built_here;
  };
  // Order matters: after the loop, cases[0] is read again as the Linux debug set and cases[1] as
  // the Linux release set for the size comparison. New rows go at the end.
  const Case cases[] = {
      {{"linux", "x86_64", "64", "debug", "editor"}, "bin/libveskaran.linux.template_debug.x86_64.so", true},
      {{"linux", "x86_64", "64", "release", "template", "template_release"},
       "bin/libveskaran.linux.template_release.x86_64.so", true},
      {{"windows", "x86_64", "64", "debug", "editor"}, "bin/veskaran.windows.template_debug.x86_64.dll", false},
      {{"windows", "x86_64", "64", "release"}, "bin/veskaran.windows.template_release.x86_64.dll", false},
  };
  const std::filesystem::path dir = kConfig.parent_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    auto cfg = e::read_extension_config(kConfig, c.features);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->entry_symbol, "ves_extension_init");
    EXPECT_EQ(cfg->compatibility_minimum, "4.7");
    EXPECT_FALSE(cfg->reloadable);
    EXPECT_EQ(cfg->library, dir / c.library);
    // Rows for the other platform stop here, so only what the configuration says about them is
    // checked and the file need not exist on disk.
    if (!c.built_here) continue;
    EXPECT_TRUE(std::filesystem::exists(cfg->library));
    // The library stands alone: nothing is shipped beside it.
    EXPECT_THAT(cfg->dependencies, IsEmpty());
  }
  auto release = e::read_extension_config(kConfig, cases[1].features);
  auto debug = e::read_extension_config(kConfig, cases[0].features);
  ASSERT_TRUE(release && debug);
  EXPECT_LT(std::filesystem::file_size(release->library), std::filesystem::file_size(debug->library))
      << "the release library is stripped";
}

// What the three classes register, by level, from loading to the engine's end.
void expect_loads_with_its_classes(e::Knobs knobs) {
  e::Engine engine(knobs);
  std::string why;
  ASSERT_TRUE(engine.load(kConfig, &why)) << why;
  EXPECT_THAT(engine.violations(), IsEmpty()) << "every lookup answered, no foreign pointer";
  // Each entry pairs a class name with the level it must register at and the number of methods it
  // must have. Adding or removing a bound method means changing its count here and the total
  // below.
  const std::pair<const char*, std::pair<int32_t, size_t>> classes[] = {
      {"VesContent", {e::level_core, 9}},
      {"VesExpedition", {e::level_scene, 38}},
      {"VesHub", {e::level_scene, 12}},
  };
  size_t methods = 0;
  for (const auto& [name, expect] : classes) {
    const e::ClassRecord* c = engine.live_class(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->level, expect.first) << name;
    EXPECT_THAT(c->methods, SizeIs(expect.second)) << name;
    methods += c->methods.size();
  }
  // The sum is taken from the live records, not from the table: 9 + 38 + 12 = 59.
  EXPECT_EQ(methods, 59u);

  // Going down to the servers level also takes the scene level above it, so both scene classes
  // must be gone while the core class is still live.
  engine.deinitialize(e::level_servers);
  EXPECT_EQ(engine.live_class("VesExpedition"), nullptr);
  EXPECT_EQ(engine.live_class("VesHub"), nullptr);
  EXPECT_NE(engine.live_class("VesContent"), nullptr) << "the core class stays until core goes";
  engine.deinitialize(e::level_core);
  EXPECT_EQ(engine.live_class("VesContent"), nullptr);
  EXPECT_THAT(engine.violations(), IsEmpty());
  // Any message the engine printed between loading and the end of core becomes a failure of its
  // own, so the library has to load and unload silently.
  for (const auto& m : engine.engine_messages()) ADD_FAILURE() << m;
}

TEST(Package, TheDebugLibraryLoadsIntoAnEditorWithEveryLookupAnswered) {
  expect_loads_with_its_classes({});
}

TEST(Package, TheStrippedReleaseLibraryLoadsIntoAnExportTemplate) {
  e::Knobs knobs;
  // Both settings change together: the editor flag is what the engine runs as, and the feature set
  // is what picks the release library from the configuration.
  knobs.editor = false;
  knobs.features = {"linux", "x86_64", "64", "release", "template", "template_release"};
  expect_loads_with_its_classes(knobs);
}

}  // namespace
}  // namespace ves::testing
