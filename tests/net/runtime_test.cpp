// The runtime: built once with its named workers, retried after a failed build, and the
// crypto initialisation guarded once.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "net/runtime.hpp"
#include "net/thread_name.hpp"
#include "net/session.hpp"
#include "support/certs.hpp"
#include "support/fake_protocol.hpp"
#include "support/poll.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;


// A death-test child stuck in its exit is ended after the limit, and counts as a failure.
void end_child_after(std::chrono::seconds limit) {
#if defined(_WIN32)
  std::thread([limit] {
    std::this_thread::sleep_for(limit);
    std::_Exit(4);
  }).detach();
#else
  alarm(static_cast<unsigned>(limit.count()));
#endif
}

// The thread a handler posted to `ex` runs on.
template <class Executor>
std::thread::id thread_of(const Executor& ex) {
  std::promise<std::thread::id> id;
  asio::post(ex, [&] { id.set_value(std::this_thread::get_id()); });
  auto f = id.get_future();
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
  return f.get();
}

TEST(Runtime, OneRuntimeWithTwoNamedSingleThreadedWorkers) {
  Runtime& a = runtime();
  Runtime& b = runtime();
  EXPECT_EQ(&a, &b);
  ASSERT_EQ(a.workers(), 2u);
  // Block both workers at once to see that there are two, and read their names.
  std::mutex m;
  std::set<std::thread::id> ids;
  std::set<std::string> names;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> arrived{0};
  for (std::size_t i = 0; i < 2; ++i) {
    asio::post(a.executor(i), [&, gate] {
      {
        std::lock_guard lock(m);
        ids.insert(std::this_thread::get_id());
        names.insert(current_thread_name());
      }
      ++arrived;
      gate.wait_for(std::chrono::seconds(20));
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  release.set_value();
  EXPECT_EQ(arrived.load(), 2);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(names, std::set<std::string>{"veskaran-net"});

  // Each worker is one thread, always the same; strands take the workers in turn, so two
  // connections started one after the other run on different threads, each on one only.
  std::set<std::thread::id> seen;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < 2; ++i) seen.insert(thread_of(a.executor(i)));
  }
  EXPECT_EQ(seen, ids);
  auto s1 = a.make_strand();
  auto s2 = a.make_strand();
  const auto t1 = thread_of(s1);
  EXPECT_NE(t1, thread_of(s2));
  for (int round = 0; round < 5; ++round) EXPECT_EQ(thread_of(s1), t1);

  std::promise<std::string> blocking_name;
  asio::post(a.blocking_executor(), [&] { blocking_name.set_value(current_thread_name()); });
  auto f = blocking_name.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), "veskaran-net");
}

TEST(Runtime, FailedBuildIsAFaultAndTheNextCallRetries) {
  RuntimeSlot slot;
  int calls = 0;
  std::atomic<int> started{0};
  auto build = [&] {
    ++calls;
    // The first build fails on its second thread; the started one must be stopped again.
    return build_runtime([&, fail = calls == 1](std::function<void()> body) {
      if (fail && started > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    });
  };
  try {
    slot.get(build);
    FAIL() << "expected a fault";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(kRuntimeFailure)) << e.what();
  }
  Runtime& rt = slot.get(build);
  EXPECT_EQ(&slot.get(build), &rt);
  EXPECT_EQ(calls, 2);
  // This runtime is a test's own and may be stopped: the slot normally never lets go.
  delete &rt;
}

// A task that lets a fault escape is reported on the error output, one line each, and the
// worker goes on with the next task.
TEST(Runtime, EscapedFaultsAreReportedAndTheWorkerGoesOn) {
  Runtime rt(1, 1, Runtime::spawn_thread);
  struct Case {
    std::function<void()> task;
    const char* line;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("cache read\nfailed"); }, "veskaran-net: a task failed: cache read failed\n"},
      {[] { throw 42; }, "veskaran-net: a task failed: an exception that is not a std::exception\n"},
  };
  for (const auto& c : cases) {
    for (auto ex : {rt.executor(), rt.blocking_executor()}) {
      ::testing::internal::CaptureStderr();
      std::promise<void> after;
      asio::post(ex, c.task);
      asio::post(ex, [&] { after.set_value(); });  // the same single thread, so it runs after
      const bool went_on = after.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(went_on);
      EXPECT_EQ(err, c.line);
    }
  }
}

// The exit handler does not wait for ever on a thread that is stuck in a blocking call (a
// cache file that is a FIFO): it waits a bounded time and leaves it.
TEST(RuntimeDeathTest, ExitIsNotHeldByABlockedThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_after(std::chrono::seconds(20));
        static std::promise<void> entered;
        asio::post(runtime().blocking_executor(), [] {
          entered.set_value();
          std::this_thread::sleep_for(std::chrono::seconds(60));
        });
        entered.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The process ends while a connection is busy closing on the workers: the workers are stopped
// before the process's static objects go, so the exit is clean (checked for undefined
// behaviour in the sanitizer build).
TEST(RuntimeDeathTest, ProcessExitsCleanlyWhileAConnectionIsBusy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_after(std::chrono::seconds(20));
        ensure_crypto_provider();
        const auto cert = make_certificate();
        auto server = std::make_unique<QuicTestServer>(ServerOptions{cert});
        auto rx = spawn_session<FakeProto>(runtime(), server->endpoint(), cert.pin, "veskaran-session/1",
                                           FakeProto::ClientMsg{{'h', 'i'}}, 20);
        auto outcome = poll_one(rx);
        if (!outcome || !*outcome) std::exit(3);
        // Kept to the end: the process exits with the link and its connection alive.
        static auto link = std::move(**outcome);
        server.reset();  // the server's close reaches the client while the process exits
        // A worker still busy with error codes, whose categories are static objects, for a
        // while after exit has begun.
        static std::atomic<bool> busy{false};
        asio::post(runtime().executor(), [] {
          busy = true;
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          while (std::chrono::steady_clock::now() < until) {
            const std::error_code ec = asio::error::operation_aborted;
            if (ec.message().empty() || ec != asio::error::operation_aborted) std::abort();
            const std::error_code eof = asio::error::eof;
            if (eof.message().empty()) std::abort();
          }
        });
        while (!busy) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ves::testing
