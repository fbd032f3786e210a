// The local server left running: a hundred expedition sessions one after another, after which
// it holds no connection and no client, as it would after the first.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "content/loader.hpp"
#include "server_process.hpp"
#include "support/expedition_visits.hpp"

namespace {

using namespace std::chrono_literals;

TEST(LocalServer, HoldsNothingOfAHundredFinishedSessions) {
  constexpr int kSessions = 100;
  std::string why;
  auto server = ves::session::ServerProcess::start(
      VES_SERVER_PROGRAM, {"--sessions", std::to_string(kSessions), "--limit", "300"}, 20s, &why);
  ASSERT_TRUE(server) << why;
  auto loaded = ves::content::load_embedded();
  ASSERT_TRUE(loaded);
  const auto content = std::make_shared<const ves::content::Content>(std::move(*loaded));
  for (int i = 0; i < kSessions; ++i) {
    const auto v = ves::testing::visit_expedition(server->value("expedition"), server->value("pin"),
                                                  server->value("expedition ticket"), content, 0, 10s);
    ASSERT_TRUE(v.welcomed) << "session " << i << ": " << v.error;
    ASSERT_EQ(v.error, "") << "session " << i;
  }
  // The server ends by itself once it has seen every session end.
  auto served = server->finish(30s);
  EXPECT_EQ(served["ended"], "sessions over");
  EXPECT_EQ(server->exit_status(), 0);
  EXPECT_EQ(served["expedition sessions"], std::to_string(kSessions));
  EXPECT_EQ(served["connections held"], "0");
}

}  // namespace
