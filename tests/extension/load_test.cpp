// The built library as the engine loads it on this system (the shared object on Linux, the DLL
// on Windows): found through its configuration file, entered, its classes registered, and its
// embedded content giving the same identity as the content code linked into this program.

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "content/content_hash.hpp"
#include "content/loader.hpp"
#include "engine.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;

TEST(LoadedLibrary, EntersThroughItsConfigurationAndServesTheBuiltInContent) {
  host::Engine engine;
  std::string why;
  // Loading runs the levels up to the scene's, as the engine does at start.
  ASSERT_TRUE(engine.load(VES_EXTENSION_CONFIG, &why)) << why;
  for (const char* name : {"VesContent", "VesHub", "VesExpedition"}) EXPECT_NE(engine.live_class(name), nullptr) << name;

  const auto local = content::load_embedded();
  ASSERT_TRUE(local.has_value());
  auto r = engine.call("VesContent", "versions", {});
  ASSERT_EQ(r.error.error, e::call_ok);
  const auto& versions = r.value.as<e::Dictionary>();
  const e::Variant* client = versions.find(e::Variant("client"));
  const e::Variant* hash = versions.find(e::Variant("content_hash"));
  ASSERT_NE(client, nullptr);
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(*client, e::Variant("0.1.0"));
  EXPECT_EQ(*hash, e::Variant(e::String(base::hex_encode(content::content_hash(*local)))));

  // A node made and freed by the engine: the library's side of an instance's life.
  GDExtensionObjectPtr hub = engine.instantiate("VesHub");
  ASSERT_NE(hub, nullptr);
  engine.free_object(hub);
  engine.deinitialize(e::level_scene);
  EXPECT_TRUE(engine.errors().empty());
  EXPECT_TRUE(engine.violations().empty());
}

}  // namespace
}  // namespace ves::testing
