// The built libraries, loaded as the engine loads them: through their configuration file.

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::Engine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Loading runs the levels up as the engine does at start.
void load_and_initialise(Engine& engine, const char* config) {
  // The reason is streamed into the failure, so a refused load says why. ASSERT leaves only this
  // helper; the calling test goes on to its next line.
  std::string why;
  ASSERT_TRUE(engine.load(config, &why)) << why;
}

// Each case writes its text over the same file and reads it back with the features of default
// knobs. Only the first text has both the entry symbol under [configuration] and a matching
// [libraries] line; the other three lack one of them and must give no value.
TEST(Module, TheConfigurationNamesTheEntrySymbolAndTheLibraryBesideIt) {
  // The process id keeps runs that share the temporary directory apart.
  auto dir = std::filesystem::temp_directory_path() / ("ves_config_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::pair<const char*, bool> cases[] = {
      {"[configuration]\nentry_symbol = \"giris\"\ncompatibility_minimum = \"4.7\"\n[libraries]\n"
       "linux.x86_64 = \"res://bin/a.so\"\n",
       true},
      {"[libraries]\nlinux.x86_64 = \"a.so\"\n", false},
      {"[configuration]\nentry_symbol = \"giris\"\n", false},
      // The symbol is read from its own section only.
      {"[libraries]\nentry_symbol = \"giris\"\nlinux.x86_64 = \"a.so\"\n", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next one reads it. Opening truncates, so no text from the former case remains.
    std::ofstream(dir / "x.gdextension") << text;
    auto cfg = host::read_extension_config(dir / "x.gdextension", host::Knobs{}.features);
    ASSERT_EQ(cfg.has_value(), ok);
    if (cfg) {
      EXPECT_EQ(cfg->entry_symbol, "giris");
      EXPECT_EQ(cfg->library, dir / "bin/a.so");
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Module, ExportsOnlyItsEntrySymbol) {
  in_own_process([] {
    Engine engine;
    load_and_initialise(engine, VES_EXTENSION_CONFIG);
    auto cfg = host::read_extension_config(VES_EXTENSION_CONFIG, engine.features());
    ASSERT_TRUE(cfg.has_value());
    // RTLD_NOLOAD gives a handle only if the library is already resident, so a non-null result
    // also proves that the engine loaded this very path.
    void* self = dlopen(cfg->library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    EXPECT_NE(dlsym(self, cfg->entry_symbol.c_str()), nullptr);
    // These are mangled names of C++ functions in namespace ves. If one is found, the library's
    // symbol visibility has been widened.
    for (const char* internal : {"_ZN3ves3ext6sharedEv", "_ZN3ves3ext16initialize_levelEi",
                                 "_ZN3ves6engine7releaseEv"})
      EXPECT_EQ(dlsym(self, internal), nullptr) << internal;
    // Gives back the reference dlopen took above. The engine's own reference remains, so the
    // classes must still be live.
    dlclose(self);
    EXPECT_NE(engine.live_class("VesHub"), nullptr);
    EXPECT_EQ(engine.live_class("VesContent")->methods.size(), 9u);
  });
}

// Every content method is called twice, 18 calls in all. Each must give an empty value of its own
// return type, and the failure must be reported on the first use alone.
TEST(Module, FailingContentIsReportedOnceWithBothMessages) {
  in_own_process([] {
    Engine engine;
    load_and_initialise(engine, VES_FAILING_CONFIG);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(engine.call("VesContent", "versions", {}).value, e::Variant(e::Dictionary()));
      EXPECT_EQ(engine.call("VesContent", "recipes", {}).value, e::Variant(e::Array()));
      // The fallback here is the id itself, not an empty text, so a caller still has something to
      // show.
      EXPECT_EQ(engine.call("VesContent", "anchor_name", {e::Variant("kul_kulesi")}).value,
                e::Variant("kul_kulesi"));
      EXPECT_EQ(engine.call("VesContent", "item", {e::Variant("mat.cam_lifi")}).value,
                e::Variant(e::Dictionary()));
      EXPECT_EQ(engine.call("VesContent", "biome", {e::Variant("kiyi")}).value,
                e::Variant(e::Dictionary()));
      EXPECT_EQ(engine.call("VesContent", "inscription", {e::Variant("ilk_ates")}).value,
                e::Variant(e::Dictionary()));
      EXPECT_EQ(engine.call("VesContent", "lantern_tier", {e::Variant(int64_t{0})}).value,
                e::Variant(e::Dictionary()));
      EXPECT_EQ(engine.call("VesContent", "beacon_radius", {e::Variant(100.0)}).value,
                e::Variant(0.0));
      EXPECT_EQ(engine.call("VesContent", "balance_value", {e::Variant("crew"),
                                                            e::Variant("max_size")})
                    .value,
                e::Variant());
    }
    // One error for 18 calls. Its description holds the heading and then one line for each of the
    // two validation messages, in order.
    ASSERT_EQ(engine.errors().size(), 1u);
    EXPECT_EQ(engine.errors()[0].description,
              "içerik yüklenemedi: içerik doğrulaması başarısız:\n"
              "biyom kiyi: palet 3 renk olmalı\n"
              "eşya mat.cam_lifi: negatif kütle");
  });
}

// Content is loaded by the first call that needs it. Registering the classes, making a node and
// taking the levels down must not trigger the load, or the failure would show here.
TEST(Module, FailingContentReportsNothingWithoutACall) {
  in_own_process([] {
    Engine engine;
    load_and_initialise(engine, VES_FAILING_CONFIG);
    GDExtensionObjectPtr hub = engine.instantiate("VesHub");
    engine.free_object(hub);
    engine.deinitialize(e::level_scene);
    engine.deinitialize(e::level_core);
    EXPECT_THAT(engine.errors(), IsEmpty());
  });
}

// The middle of three palette texts is "zzz". Its entry must be replaced and not dropped, so the
// third colour keeps index 2.
TEST(Module, APaletteTextThatIsNoColourBecomesGreyInItsPlace) {
  in_own_process([] {
    Engine engine;
    load_and_initialise(engine, VES_GREY_CONFIG);
    auto r = engine.call("VesContent", "biome", {e::Variant("kiyi")});
    ASSERT_EQ(r.error.error, e::call_ok);
    const e::Array& palette = r.value.as<e::Dictionary>().find(e::Variant("palette"))->as<e::Array>();
    // The fallback grey is 190 in each channel, about 0.745 once scaled to 0..1.
    const float grey = 190.0f / 255.0f;
    // Channels are bytes divided by 255, for example 0x5b is 91 and gives about 0.357. ElementsAre
    // also fixes the order and the length of three.
    EXPECT_THAT(palette.values(),
                ElementsAre(e::Variant(e::Color{0x5b / 255.0f, 0x6b / 255.0f, 0x6e / 255.0f, 1.0f}),
                            e::Variant(e::Color{grey, grey, grey, 1.0f}),
                            e::Variant(e::Color{0xb6 / 255.0f, 0xb3 / 255.0f, 0x9a / 255.0f, 1.0f})));
    // The invalid text is only asked about, never parsed.
    EXPECT_THAT(engine.color_calls(),
                ElementsAre("html_is_valid #5b6b6e", "html #5b6b6e", "html_is_valid zzz",
                            "html_is_valid #b6b39a", "html #b6b39a"));
    // The replacement is silent: neither the library nor the engine reports anything.
    EXPECT_THAT(engine.errors(), IsEmpty());
    EXPECT_THAT(engine.engine_messages(), IsEmpty());
  });
}

}  // namespace
}  // namespace ves::testing
