// Instances of the three classes: create, recreate, free, the virtual lookup and `_ready`.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.hpp"
#include "extension/classes.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using ext::ExpeditionCell;
using ext::HubCell;
using host::Engine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An engine with the extension entered and initialised at scene.
struct Running final {
  // Declared ahead of the constructor, so it is fully built before the extension is entered below.
  Engine engine{};
  // Entry has to come before initialisation. The check is an EXPECT because a gtest ASSERT returns
  // from the function, which a constructor does not allow; a failed entry is therefore recorded
  // and the scenario goes on.
  Running() {
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
  }
  // The cast is unchecked, so Cell has to match the object's class. The lookup yields null for a
  // freed object, so take the cell while the object is alive, and fetch it again after a recreate,
  // which replaces the instance behind the same object.
  template <class Cell>
  Cell* cell(GDExtensionObjectPtr object) {
    return static_cast<Cell*>(engine.object(object)->instance);
  }
};

// Capacity is checked as well as emptiness because a cleared vector keeps its buffer: 64 samples
// assigned and then cleared would pass empty() but still show a capacity of at least 64. The
// decimals carry an f because EXPECT_EQ compares exactly and 0.35f is not equal to the double
// 0.35.
void expect_expedition_defaults(const ext::VesExpedition& x) {
  EXPECT_FALSE(x.net_client.has_value());
  EXPECT_EQ(x.last_error, "");
  EXPECT_TRUE(x.capture_scratch.empty());
  EXPECT_EQ(x.capture_scratch.capacity(), 0u);
  EXPECT_TRUE(x.playback_scratch.empty());
  EXPECT_EQ(x.playback_scratch.capacity(), 0u);
  EXPECT_EQ(x.content_ref, nullptr);
  EXPECT_EQ(x.input_accumulator, 0.0);
  EXPECT_EQ(x.vad_threshold, 0.35f);
  EXPECT_EQ(x.mic_gain, 1.0f);
  EXPECT_EQ(x.voice_mode, 0);
  EXPECT_FALSE(x.voice_transmit);
  EXPECT_EQ(x.pending_input, protocol::InputFrame{});
  EXPECT_EQ(x.offline_mic_level, 0.0f);
  EXPECT_EQ(x.pending_actions, 0);
}

// Also serves after a recreate and after `_ready`, where a hub must look just like a new one.
void expect_hub_defaults(const ext::VesHub& h) {
  EXPECT_FALSE(h.net_client.has_value());
  EXPECT_EQ(h.last_error, "");
  EXPECT_EQ(h.input_accumulator, 0.0);
  EXPECT_EQ(h.pending_input, protocol::InputFrame{});
}

TEST(Instances, CreateAttachesAFreshInstanceAndNotifiesOnlyWhenAsked) {
  in_own_process([] {
    Running r;
    const std::pair<const char*, const char*> classes[] = {
        {"VesContent", "RefCounted"}, {"VesExpedition", "Node"}, {"VesHub", "Node"}};
    for (const auto& [name, base] : classes) {
      for (bool notify : {true, false}) {
        SCOPED_TRACE(std::string(name) + (notify ? " notified" : " silent"));
        // Nothing is freed between rounds, so six objects end up alive together and the error
        // check at the end covers all of them.
        GDExtensionObjectPtr obj = r.engine.instantiate(name, notify);
        ASSERT_NE(obj, nullptr);
        const host::ObjectRecord* o = r.engine.object(obj);
        EXPECT_EQ(o->base_class, base);
        EXPECT_EQ(o->extension_class, name);
        EXPECT_NE(o->instance, nullptr);
        EXPECT_NE(o->binding, nullptr);
        EXPECT_EQ(o->binding_token, r.engine.library_handle());
        EXPECT_NE(o->binding_callbacks.free_callback, nullptr);
        // The engine takes over the one reference construction gave: creation adds none.
        if (std::string_view(base) == "RefCounted") EXPECT_EQ(o->references, 1);
        // Both branches matter: the silent round shows that the notification comes from the
        // request and is not sent on every creation.
        if (notify)
          EXPECT_THAT(o->notifications, ElementsAre(e::notification_postinitialize));
        else
          EXPECT_THAT(o->notifications, IsEmpty());
      }
    }
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

// Without the notification's method bind the creation fails after the base object exists.
TEST(Instances, AFailedCreateLeavesNoObjectBehind) {
  // One child per class, so each starts with untouched process-wide state and the counts below
  // begin from zero. The trace is set before the fork and the child inherits it with the rest of
  // memory, so its failures still name the class.
  for (const char* cls : {"VesExpedition", "VesHub", "VesContent"}) {
    SCOPED_TRACE(cls);
    in_own_process([&] {
      host::Knobs knobs;
      // The knobs are filled before the engine is built from them, so the bind is already withheld
      // when the extension is entered.
      knobs.withheld_methods.insert("Object.notification");
      Engine engine(knobs);
      ASSERT_TRUE(engine.enter(&ves_extension_init));
      engine.initialize(e::level_scene);
      // Counted after initialisation, so objects that startup itself may have made do not disturb
      // the comparison.
      const size_t objects = engine.live_objects();
      EXPECT_EQ(engine.instantiate(cls, true), nullptr);
      EXPECT_EQ(engine.live_objects(), objects);
      // One instance freed means the failure came after the extension's state was attached, and
      // that state went together with its base object.
      EXPECT_EQ(engine.instances_freed(), 1u);
      ASSERT_EQ(engine.errors().size(), 1u);
      EXPECT_THAT(engine.errors()[0].description, ::testing::HasSubstr(".create"));
    });
  }
}

TEST(Instances, NodesStartWithTheirDefaults) {
  in_own_process([] {
    Running r;
    GDExtensionObjectPtr x = r.engine.instantiate("VesExpedition");
    GDExtensionObjectPtr h = r.engine.instantiate("VesHub");
    auto* xc = r.cell<ExpeditionCell>(x);
    auto* hc = r.cell<HubCell>(h);
    expect_expedition_defaults(xc->peek());
    expect_hub_defaults(hc->peek());
    EXPECT_EQ(xc->object(), x);
    EXPECT_EQ(xc->instance_id(), r.engine.object(x)->id);
    EXPECT_NE(r.engine.object(x)->id, r.engine.object(h)->id);
  });
}

TEST(Instances, RecreateGivesFreshDefaultsAndCarriesNothingOver) {
  in_own_process([] {
    Running r;
    GDExtensionObjectPtr x = r.engine.instantiate("VesExpedition");
    GDExtensionObjectPtr h = r.engine.instantiate("VesHub");
    {
      // The hold ends with this block, before the recreate frees the instance. Freeing a held
      // instance reports an error, and this scenario expects none.
      auto hold = r.cell<ExpeditionCell>(x)->take_exclusive();
      auto fetcher = chunks::ChunkFetcher::create(std::nullopt);
      ASSERT_TRUE(fetcher.has_value());
      hold.value().net_client.emplace(ext::shared(), std::move(*fetcher), client::OutcomeReceiver{},
                                      std::chrono::steady_clock::now());
      hold.value().last_error = "eski";
      hold.value().vad_threshold = 0.9f;
      hold.value().capture_scratch.assign(64, 0.5f);
      hold.value().pending_input.lantern = 2;
      hold.value().content_ref = ext::shared();
    }
    {
      auto hold = r.cell<HubCell>(h)->take_exclusive();
      hold.value().net_client.emplace(
          net::OneShotReceiver<net::ConnectOutcome<net::HubProtocol>>{}, ext::shared());
      hold.value().input_accumulator = 0.25;
    }
    // A difference is compared: each of the two recreates must free exactly one old instance,
    // hence the count plus 2.
    size_t freed = r.engine.instances_freed();
    ASSERT_NE(r.engine.recreate(x), nullptr);
    ASSERT_NE(r.engine.recreate(h), nullptr);
    EXPECT_EQ(r.engine.instances_freed(), freed + 2);
    // The cells are looked up again here, since the ones used above were freed by the recreate.
    expect_expedition_defaults(r.cell<ExpeditionCell>(x)->peek());
    expect_hub_defaults(r.cell<HubCell>(h)->peek());
    // No notification on recreate: only the one from creation.
    EXPECT_THAT(r.engine.object(x)->notifications, ElementsAre(0));
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

struct VirtualCase final {
  const char* class_name;
  const char* name;
  uint32_t hash;
  bool found;
};

TEST(Instances, OnlyReadyWithItsHashIsAnsweredAndOnlyByTheNodes) {
  // The rows near the accepted pair change one thing at a time: the hash by one, a trailing space,
  // a capital letter. A lookup that compared just the name, or compared it loosely, would answer
  // one of them.
  const VirtualCase cases[] = {
      {"VesExpedition", "_ready", kReadyHash, true},
      {"VesHub", "_ready", kReadyHash, true},
      {"VesExpedition", "_ready", kReadyHash + 1, false},
      {"VesHub", "_ready", 0, false},
      {"VesExpedition", "_ready ", kReadyHash, false},
      {"VesHub", "_Ready", kReadyHash, false},
      {"VesExpedition", "_process", kReadyHash, false},
      {"VesHub", "_physics_process", 0, false},
      {"VesExpedition", "_notification", 0, false},
      {"VesContent", "_ready", kReadyHash, false},
      {"VesContent", "_init", 0, false},
  };
  in_own_process([&] {
    Running r;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.class_name) + "." + c.name + " " + std::to_string(c.hash));
      EXPECT_EQ(r.engine.get_virtual(c.class_name, c.name, c.hash) != nullptr, c.found);
    }
  });
}

TEST(Instances, ReadyChangesNothingAndReportsNothing) {
  in_own_process([] {
    Running r;
    GDExtensionObjectPtr x = r.engine.instantiate("VesExpedition");
    GDExtensionObjectPtr h = r.engine.instantiate("VesHub");
    {
      // Values other than the defaults, so a `_ready` that reset the state would be noticed as
      // well as one that added to it.
      auto hold = r.cell<ExpeditionCell>(x)->take_exclusive();
      hold.value().input_accumulator = 0.5;
      hold.value().last_error = "önceki";
    }
    auto xr = r.engine.get_virtual("VesExpedition", "_ready", kReadyHash);
    auto hr = r.engine.get_virtual("VesHub", "_ready", kReadyHash);
    // Called twice on the same node, so a repeated call has to be as harmless as the first.
    // `_ready` has no arguments and no result, hence the two nulls.
    xr(r.engine.object(x)->instance, nullptr, nullptr);
    xr(r.engine.object(x)->instance, nullptr, nullptr);
    hr(r.engine.object(h)->instance, nullptr, nullptr);
    const auto& xv = r.cell<ExpeditionCell>(x)->peek();
    EXPECT_EQ(xv.input_accumulator, 0.5);
    EXPECT_EQ(xv.last_error, "önceki");
    EXPECT_EQ(xv.vad_threshold, 0.35f);
    // The call must give back whatever access it took, or the next exclusive take would fault.
    EXPECT_FALSE(r.cell<ExpeditionCell>(x)->held());
    expect_hub_defaults(r.cell<HubCell>(h)->peek());
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

TEST(Instances, ReadyOnAHeldInstanceIsOneFaultAndTheInstanceStaysUsable) {
  in_own_process([] {
    Running r;
    GDExtensionObjectPtr h = r.engine.instantiate("VesHub");
    auto ready = r.engine.get_virtual("VesHub", "_ready", kReadyHash);
    {
      // A shared hold is enough to make the call fail, because `_ready` asks for exclusive access.
      // The fault surfaces as an engine error and the call still returns normally.
      auto hold = r.cell<HubCell>(h)->take_shared();
      ready(r.engine.object(h)->instance, nullptr, nullptr);
    }
    // An ASSERT, since the lines below index the first error.
    ASSERT_EQ(r.engine.errors().size(), 1u);
    EXPECT_THAT(r.engine.errors()[0].description, ::testing::HasSubstr("VesHub.ready"));
    EXPECT_FALSE(r.engine.errors()[0].function.empty());
    // The hold ended with the block above, so the same call now succeeds and the error count stays
    // at 1.
    ready(r.engine.object(h)->instance, nullptr, nullptr);
    EXPECT_EQ(r.engine.errors().size(), 1u);
  });
}

TEST(Instances, FreeReleasesEachInstanceOnceAndLeavesTheSharedContent) {
  in_own_process([] {
    Running r;
    GDExtensionObjectPtr x = r.engine.instantiate("VesExpedition");
    ext::ContentHandle content = ext::shared();
    ASSERT_NE(content, nullptr);
    // The baseline includes the local handle. If it were 2, it would read 3 while the node holds
    // its copy and 2 again once the node is freed.
    long before = content.use_count();
    {
      auto hold = r.cell<ExpeditionCell>(x)->take_exclusive();
      hold.value().content_ref = ext::shared();
    }
    EXPECT_EQ(content.use_count(), before + 1);
    GDExtensionObjectPtr h = r.engine.instantiate("VesHub");
    size_t objects = r.engine.live_objects();
    r.engine.free_object(x);
    r.engine.free_object(h);
    EXPECT_EQ(r.engine.instances_freed(), 2u);
    EXPECT_EQ(r.engine.live_objects(), objects - 2);
    EXPECT_EQ(content.use_count(), before);
    EXPECT_EQ(ext::shared(), content);

    // A RefCounted goes with its last reference.
    GDExtensionObjectPtr c = r.engine.instantiate("VesContent");
    // The count goes from 1 to 2 and back to 1, so nothing is freed yet; the second unreference
    // brings it to 0 and the third instance goes.
    r.engine.reference(c);
    r.engine.unreference(c);
    EXPECT_EQ(r.engine.instances_freed(), 2u);
    r.engine.unreference(c);
    EXPECT_EQ(r.engine.instances_freed(), 3u);
    EXPECT_EQ(r.engine.object(c), nullptr);
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

TEST(Instances, AnInstanceFreedWhileHeldIsReleasedOnlyWhenTheHoldEnds) {
  in_own_process([] {
    Running r;
    GDExtensionObjectPtr x = r.engine.instantiate("VesExpedition");
    // Taken before the free, because afterwards the engine no longer finds the object to look the
    // cell up by.
    auto* cell = r.cell<ExpeditionCell>(x);
    ext::ContentHandle content = ext::shared();
    long before = content.use_count();
    {
      auto hold = cell->take_exclusive();
      hold.value().content_ref = content;
      r.engine.free_object(x);
      // Still intact while held: the method that holds it may go on using it.
      EXPECT_TRUE(cell->destroyed());
      EXPECT_EQ(hold.value().content_ref, content);
      // Freeing under a hold is reported once, even though the release itself is put off.
      EXPECT_EQ(r.engine.errors().size(), 1u);
    }
    // Ending the hold released the cell, so it must not be touched here; the dropped content
    // reference is what shows the release took place.
    EXPECT_EQ(content.use_count(), before);
  });
}

TEST(InstanceCell, BorrowsFollowQueriesAndChanges) {
  in_own_process([] {
    Running r;
    // Cells are always heap objects: a free may delete them.
    auto* cell = new ext::InstanceCell<int>(nullptr, 1);
    {
      auto a = cell->take_shared();
      auto b = cell->take_shared();
      // Two readers may overlap, but a writer is refused while either remains. The refused take
      // must leave no mark, or the exclusive take in the next block would throw too.
      EXPECT_THROW(cell->take_exclusive(), ext::Fault);
    }
    {
      auto x = cell->take_exclusive();
      EXPECT_THROW(cell->take_shared(), ext::Fault);
      EXPECT_THROW(cell->take_exclusive(), ext::Fault);
    }
    // Neither the finished hold nor the two refused takes may leave the cell marked as held.
    EXPECT_FALSE(cell->held());
    {
      auto again = cell->take_exclusive();
      EXPECT_TRUE(cell->held());
    }
    // With no hold open the free goes through at once and returns true. It also deletes the cell,
    // so the test has no delete of its own.
    EXPECT_TRUE(ext::InstanceCell<int>::free(cell));
  });
}

}  // namespace
}  // namespace ves::testing
