// A download: which descriptors it keeps, the order of its results, and its limit.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "fixture.hpp"

namespace ves::testing {
namespace {

using Scheme = ChunkServer::Scheme;

// How long a request that must not come is waited for. A fault shows as a request within
// this window; a sound download never sends one, so the window never makes a test fail.
constexpr std::chrono::milliseconds kAbsenceWindow{1000};

// A proxy from the surrounding environment must not sit between the fetcher and the loopback
// server; set before any test starts a client thread.
class LoopbackWithoutProxy final : public ::testing::Environment {
 public:
  void SetUp() override { bypass_proxies_for_loopback(); }
};
[[maybe_unused]] const auto* const kLoopbackWithoutProxy =
    ::testing::AddGlobalTestEnvironment(new LoopbackWithoutProxy);

std::vector<std::pair<std::int32_t, std::int32_t>> coords(const std::vector<protocol::ChunkRef>& refs) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& r : refs) out.emplace_back(r.x, r.z);
  return out;
}

std::vector<std::pair<std::int32_t, std::int32_t>> coords(const std::vector<chunks::ChunkResult>& results) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& r : results) out.emplace_back(r.x, r.z);
  return out;
}

using Coords = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST(DownloadOrderTest, NearestFirstThenXThenZStable) {
  struct Case {
    const char* what;
    std::int32_t cx, cz;
    Coords in, out;
  };
  const Case cases[] = {
      {"ring order", 0, 0, {{0, 2}, {1, 0}, {-1, -1}, {0, 0}}, {{0, 0}, {-1, -1}, {1, 0}, {0, 2}}},
      {"equal distance and x: smaller z", 0, 0, {{1, 1}, {1, -1}, {1, 0}}, {{1, -1}, {1, 0}, {1, 1}}},
      {"equal distance: x decides before z", 0, 0, {{1, -1}, {1, 0}, {0, 1}, {-1, 1}}, {{-1, 1}, {0, 1}, {1, -1}, {1, 0}}},
      {"around another centre", 10, -5, {{0, 0}, {10, -5}, {11, -7}, {9, -4}}, {{10, -5}, {9, -4}, {11, -7}, {0, 0}}},
      {"extreme coordinates do not wrap", 1, 0, {{INT_MIN, 0}, {INT_MAX, 0}, {1, 0}}, {{1, 0}, {INT_MAX, 0}, {INT_MIN, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<protocol::ChunkRef> refs;
    for (auto [x, z] : c.in) refs.push_back(ref_of(x, z, "id"));
    EXPECT_EQ(coords(chunks::download_order(refs, c.cx, c.cz)), c.out) << c.what;
  }
}

TEST(DownloadOrderTest, KeepsKeyedDescriptorsWithIdsAndDuplicatesInListOrder) {
  std::vector<protocol::ChunkRef> refs = {
      ref_of(0, 0, "first"), ref_of(1, 1, "nokey", std::nullopt), ref_of(2, 2, ""), ref_of(0, 0, "second"),
  };
  auto sorted = chunks::download_order(refs, 0, 0);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].id, "first");
  EXPECT_EQ(sorted[1].id, "second");
}

class DownloadTest : public ::testing::TestWithParam<Scheme> {
 protected:
  ChunkServer server_{GetParam()};
  TempDir cache_{};

  // Packages for (i, 0), i = 0..count-1, all served; the descriptors in reverse order, so
  // that sorting matters.
  std::vector<protocol::ChunkRef> serve_row(std::size_t count, bool hold) {
    std::vector<protocol::ChunkRef> refs;
    for (std::size_t i = 0; i < count; ++i) {
      auto p = package_at(static_cast<std::int32_t>(i), 0);
      ids_.push_back(p.id);
      server_.set_route(route_of(p.id), Route{200, p.bytes, hold});
      refs.insert(refs.begin(), ref_of(static_cast<std::int32_t>(i), 0, p.id));
    }
    return refs;
  }
  static Coords row(std::size_t count) {
    Coords c;
    for (std::size_t i = 0; i < count; ++i) c.emplace_back(static_cast<std::int32_t>(i), 0);
    return c;
  }
  std::vector<std::string> ids_{};
};

TEST_P(DownloadTest, LateHeadHoldsBackLaterResultsAndTheLimitCountsThem) {
  auto f = make_fetcher(cache_.path(), server_);
  auto refs = serve_row(20, false);
  server_.set_route(route_of(ids_[0]), Route{200, package_at(0, 0).bytes, true});
  auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, chunks::kDownloadLimit);

  // The nearest chunk stalls while the next eleven finish: twelve started, none delivered.
  ASSERT_TRUE(server_.wait_answered(11, kResultBound));
  // The head's own request may reach a loaded server after the others were answered.
  ASSERT_TRUE(server_.wait_requests(12, kResultBound));
  EXPECT_FALSE(server_.wait_requests(13, kAbsenceWindow));
  EXPECT_EQ(server_.total_requests(), 12u);
  EXPECT_TRUE(std::holds_alternative<net::QueueEmpty>(rx.try_receive()));

  server_.release_all();
  auto results = collect(rx);
  EXPECT_EQ(coords(results), row(20));
  for (const auto& r : results) EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(server_.total_requests(), 20u);
  EXPECT_LE(server_.peak_in_progress(), chunks::kDownloadLimit);
}

TEST_P(DownloadTest, LimitZeroFetchesOneAtATimeInOrder) {
  auto f = make_fetcher(cache_.path(), server_);
  auto refs = serve_row(4, true);
  auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, 0);
  ASSERT_TRUE(server_.wait_requests(1, kResultBound));
  EXPECT_FALSE(server_.wait_requests(2, kAbsenceWindow));
  server_.release_all();
  EXPECT_EQ(coords(collect(rx)), row(4));
  EXPECT_EQ(server_.peak_in_progress(), 1u);
}

TEST_P(DownloadTest, FailuresAreResultsInTheirPlace) {
  auto f = make_fetcher(cache_.path(), server_);
  auto refs = serve_row(3, false);
  server_.set_route(route_of(ids_[1]), Route{404, {}});
  refs.push_back(ref_of(5, 5, "nokey", std::nullopt));
  auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, chunks::kDownloadLimit);
  auto results = collect(rx);
  ASSERT_EQ(coords(results), row(3));
  EXPECT_TRUE(results[0].outcome);
  EXPECT_TRUE(error_of(results[1]).starts_with("HTTP status client error (404 Not Found)"));
  EXPECT_TRUE(results[2].outcome);
}

// A cache file that cannot be read is a miss like any other: the chunk is downloaded, and the
// chunks after it are not lost with it.
TEST_P(DownloadTest, UnreadableCacheFileIsDownloadedAndTheRestStillArrive) {
  auto f = make_fetcher(cache_.path(), server_);
  auto refs = serve_row(5, false);
  std::filesystem::create_directory(chunks::cache_path(cache_.path(), ids_[1]));
  auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, chunks::kDownloadLimit);
  auto results = collect(rx);
  ASSERT_EQ(coords(results), row(5));
  for (const auto& r : results) EXPECT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(server_.requests(route_of(ids_[1])), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(chunks::cache_path(cache_.path(), ids_[1])));
}

TEST_P(DownloadTest, DroppedReceiverEndsTheDownloadAtItsNextResult) {
  auto f = make_fetcher(cache_.path(), server_);
  auto refs = serve_row(10, false);
  server_.set_route(route_of(ids_[0]), Route{200, package_at(0, 0).bytes, true});
  {
    auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, 2);
    ASSERT_TRUE(server_.wait_answered(1, kResultBound));
  }
  server_.release_all();
  ASSERT_TRUE(server_.wait_answered(2, kResultBound));
  EXPECT_FALSE(server_.wait_requests(3, kAbsenceWindow));
}

TEST_P(DownloadTest, EndingAtADroppedReceiverCancelsTheRequestsInProgress) {
  auto f = make_fetcher(cache_.path(), server_);
  auto refs = serve_row(6, true);
  {
    auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, 3);
    ASSERT_TRUE(server_.wait_requests(3, kResultBound));
  }
  server_.release(route_of(ids_[0]));
  // The head's result finds no receiver: the two requests behind it are given up.
  EXPECT_TRUE(server_.wait_abandoned(2, kResultBound));
  EXPECT_EQ(server_.answered(), 1u);
  EXPECT_FALSE(server_.wait_requests(4, kAbsenceWindow));
}

TEST_P(DownloadTest, NothingToFetchClosesTheQueueAtOnce) {
  auto f = make_fetcher(cache_.path(), server_);
  for (auto refs : {std::vector<protocol::ChunkRef>{},
                    std::vector<protocol::ChunkRef>{ref_of(0, 0, "x", std::nullopt), ref_of(1, 0, "")}}) {
    auto rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, chunks::kDownloadLimit);
    EXPECT_TRUE(collect(rx).empty());
  }
  EXPECT_EQ(server_.total_requests(), 0u);
}

TEST_P(DownloadTest, DownloadOutlivesTheFetcherThatStartedIt) {
  auto refs = serve_row(3, true);
  net::Receiver<chunks::ChunkResult> rx;
  {
    auto f = make_fetcher(cache_.path(), server_);
    rx = f.spawn_download(net::runtime(), server_.base(), refs, 0, 0, chunks::kDownloadLimit);
  }
  server_.release_all();
  auto results = collect(rx);
  EXPECT_EQ(coords(results), row(3));
  for (const auto& r : results) EXPECT_TRUE(r.outcome) << r.outcome.error();
}

INSTANTIATE_TEST_SUITE_P(Schemes, DownloadTest, ::testing::Values(Scheme::Http, Scheme::Https),
                         [](const auto& info) { return info.param == Scheme::Http ? "Http" : "Https"; });

}  // namespace
}  // namespace ves::testing
