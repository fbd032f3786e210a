// The engine's loader: the configuration file read as the engine reads it, and four small
// libraries built for this test: a well-behaved one, one that asks for a function no 4.7
// engine has, one that hands over a pointer the engine never made, and one that asks for an
// engine method with a hash the engine's own facts do not give it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(Loader, AcceptsAWellBehavedLibraryAndRunsItsLevels) {
  e::Engine engine;
  std::string why;
  ASSERT_TRUE(engine.load(VES_SMALL_GOOD_CONFIG, &why)) << why;
  EXPECT_EQ(engine.level(), e::level_editor) << "loading at start runs every level";
  ASSERT_NE(engine.live_class("SmallProbe"), nullptr);
  // The same method is reached by two routes, call with its result wrapper and ptrcall with a bare
  // value, and both must double the argument.
  EXPECT_EQ(engine.call("SmallProbe", "twice", {int64_t{21}}).value, e::Variant(int64_t{42}));
  EXPECT_EQ(engine.ptrcall("SmallProbe", "twice", {int64_t{-4}}), e::Variant(int64_t{-8}));
  GDExtensionObjectPtr o = engine.instantiate("SmallProbe", false);
  ASSERT_NE(o, nullptr);
  // A new instance starts with one reference.
  EXPECT_EQ(engine.object(o)->references, 1);
  engine.free_object(o);
  // After the free the pointer serves only as a lookup key and is never followed; null means the
  // engine has dropped the object.
  EXPECT_EQ(engine.object(o), nullptr);
  // Has to run before the events are read, because taking the levels down is what adds the
  // unregister entry that ElementsAre expects last.
  engine.deinitialize(e::level_core);
  EXPECT_THAT(engine.events(),
              ElementsAre("register SmallProbe", "method SmallProbe.twice", "unregister SmallProbe"));
  EXPECT_THAT(engine.violations(), IsEmpty());
  EXPECT_THAT(engine.engine_messages(), IsEmpty());
}

TEST(Loader, RefusesALibraryThatAsksForANameOutside47) {
  e::Engine engine;
  // load itself still succeeds. The refused request shows up only as a violation, and ElementsAre
  // demands exactly that one.
  ASSERT_TRUE(engine.load(VES_SMALL_UNKNOWN_NAME_CONFIG));
  EXPECT_THAT(engine.take_violations(),
              ElementsAre("Attempt to get non-existent interface function: 'object_notification'."));
}

TEST(Loader, RefusesALibraryThatHandsOverAForeignPointer) {
  e::Engine engine;
  ASSERT_TRUE(engine.load(VES_SMALL_FOREIGN_POINTER_CONFIG));
  EXPECT_EQ(engine.live_class("SmallProbe"), nullptr) << "nothing is registered under it";
  EXPECT_THAT(engine.take_violations(),
              ElementsAre(HasSubstr("classdb_register_extension_class6: the class name is no live "
                                    "value this engine made")));
}

TEST(Loader, RefusesTheMethodBindOfALibraryWithAWrongHash) {
  e::Engine engine;
  // The load succeeds here too; the two hashes in the message differ only in their last digit. The
  // mismatch is reported as an engine message, and the violations stay empty.
  ASSERT_TRUE(engine.load(VES_SMALL_WRONG_HASH_CONFIG));
  EXPECT_EQ(engine.live_class("SmallProbe"), nullptr)
      << "the library goes without the mesh method and registers nothing";
  EXPECT_THAT(engine.engine_messages(),
              ElementsAre("Method 'ArrayMesh.add_surface_from_arrays' has no hash 1796411379 "
                          "(its hash is 1796411378)."));
  EXPECT_THAT(engine.violations(), IsEmpty());
}

// A configuration file in a temporary folder.
struct ConfigFile final {
  std::filesystem::path dir;
  std::filesystem::path file;
  explicit ConfigFile(const std::string& text) {
    // The process id keeps parallel test processes apart, and the object's address keeps apart the
    // instances alive at once in one process.
    dir = std::filesystem::temp_directory_path() /
          ("ves_loader_" + std::to_string(::getpid()) + "_" +
           std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    file = dir / "x.gdextension";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test reads it.
    std::ofstream(file) << text;
  }
  ~ConfigFile() { std::filesystem::remove_all(dir); }
};

TEST(Loader, PicksTheLibraryWithTheMostMatchingTagsAndTheFirstMatchingDependencies) {
  ConfigFile cfg(R"([configuration]
entry_symbol = "x_init"
compatibility_minimum = "4.7"

[libraries]
linux.x86_64 = "bin/plain.so"
linux.debug.x86_64 = "bin/debug.so"
linux.double.debug.x86_64 = "bin/double.so"
windows.debug.x86_64 = "bin/x.dll"

[dependencies]
windows.debug.x86_64 = { "bin/w.dll": "" }
linux.debug.x86_64 = { "bin/libdep.so.1": "" }
linux.x86_64 = { "bin/other.so": "" }
)");
  // plain.so matches with two tags and debug.so with three. double.so also needs "double", which
  // is not in this set, so debug.so wins.
  const std::set<std::string> debug{"linux", "x86_64", "64", "debug", "single"};
  auto c = e::read_extension_config(cfg.file, debug);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entry_symbol, "x_init");
  // Paths in the file are resolved against the folder that holds it.
  EXPECT_EQ(c->library, cfg.dir / "bin/debug.so");
  ASSERT_EQ(c->dependencies.size(), 1u);
  // The windows entry does not match, so the linux.debug one is the first that does. The later
  // linux.x86_64 entry would match as well but is not added.
  EXPECT_EQ(c->dependencies[0].first, cfg.dir / "bin/libdep.so.1");
  EXPECT_FALSE(c->reloadable);

  // With "double" in the set, double.so matches on four tags and beats the three of debug.so.
  auto with_double = e::read_extension_config(cfg.file, {"linux", "x86_64", "debug", "double"});
  ASSERT_TRUE(with_double);
  EXPECT_EQ(with_double->library, cfg.dir / "bin/double.so");

  std::string why;
  EXPECT_FALSE(e::read_extension_config(cfg.file, {"macos", "arm64"}, &why));
  EXPECT_EQ(why, "No GDExtension library found for current OS and architecture");
}

TEST(Loader, RefusesAnExtensionForANewerEngineOrWithoutItsKeys) {
  struct Case final {
    const char* configuration;
    const char* why;
  };
  // Each row breaks one rule. In the third, the minimum of 4.1 is acceptable, so the refusal comes
  // from the maximum of 4.6. The last two each leave out one required key, and the message names
  // it with its section.
  const Case cases[] = {
      {"entry_symbol = \"x\"\ncompatibility_minimum = \"4.8\"", "requires Godot 4.8 or newer"},
      {"entry_symbol = \"x\"\ncompatibility_minimum = \"4.0\"", "must be at least 4.1.0"},
      {"entry_symbol = \"x\"\ncompatibility_minimum = \"4.1\"\ncompatibility_maximum = \"4.6\"",
       "4.6 or older"},
      {"compatibility_minimum = \"4.7\"", "configuration/entry_symbol"},
      {"entry_symbol = \"x\"", "configuration/compatibility_minimum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    // The library section is the same in each case, so only the configuration lines decide the
    // reason given.
    ConfigFile cfg(std::string("[configuration]\n") + c.configuration +
                   "\n[libraries]\nlinux.x86_64 = \"none.so\"\n");
    e::Engine engine;
    std::string why;
    EXPECT_FALSE(engine.load(cfg.file, &why));
    EXPECT_THAT(why, HasSubstr(c.why));
    // -1 means that no level was started, in contrast to level_editor after a successful load.
    EXPECT_EQ(engine.level(), -1);
  }
}

}  // namespace
}  // namespace ves::testing
