// The queue rules the tasks rely on: drain before the end, drops to a gone receiver, the end
// when the last sender leaves, and the one-value channel's three states.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "net/queue.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;

template <class T>
bool is_ended(const Received<T>& r) {
  return std::holds_alternative<QueueEnded>(r);
}
template <class T>
bool is_empty(const Received<T>& r) {
  return std::holds_alternative<QueueEmpty>(r);
}

TEST(Queue, ReceiverDrainsEverythingSentBeforeTheEnd) {
  auto [tx, rx] = make_queue<int>();
  auto tx2 = tx;
  EXPECT_TRUE(is_empty(rx.try_receive()));
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  tx.reset();
  EXPECT_EQ(std::get<int>(rx.try_receive()), 1);
  tx2.send(3);
  tx2.reset();
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(std::get<int>(rx.try_receive()), 2);
  EXPECT_EQ(std::get<int>(rx.try_receive()), 3);
  EXPECT_TRUE(is_ended(rx.try_receive()));
  EXPECT_TRUE(is_ended(rx.try_receive()));
}

TEST(Queue, SendToAGoneReceiverDropsTheItem) {
  auto [tx, rx] = make_queue<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  auto late = std::make_shared<int>(2);
  tx.send(queued);
  EXPECT_TRUE(tx.receiver_alive());
  rx.reset();
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_EQ(queued.use_count(), 1);  // what was queued is destroyed with the receiver
  EXPECT_FALSE(tx.send(late));
  EXPECT_EQ(late.use_count(), 1);
}

TEST(Queue, WakeRunsAfterEverySendAndWhenTheLastSenderLeaves) {
  auto [tx, rx] = make_queue<int>();
  int wakes = 0;
  rx.set_wake([&] { ++wakes; });
  auto tx2 = tx;
  tx.send(1);
  tx2.send(2);
  EXPECT_EQ(wakes, 2);
  tx.reset();
  EXPECT_EQ(wakes, 2);  // another sender remains
  tx2.reset();
  EXPECT_EQ(wakes, 3);
}

TEST(Queue, ItemsHoldingAnotherQueueEndItWhenDropped) {
  // A dropped link ends its command queue: the item's destructor runs outside our lock.
  auto [outer_tx, outer_rx] = make_queue<Sender<int>>();
  auto [inner_tx, inner_rx] = make_queue<int>();
  outer_tx.send(std::move(inner_tx));
  outer_rx.reset();
  EXPECT_TRUE(is_ended(inner_rx.try_receive()));
}

TEST(Queue, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
  auto [tx, rx] = make_queue<std::pair<int, int>>();
  constexpr int kSenders = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, t = tx]() mutable {
      for (int i = 0; i < kEach; ++i) t.send({s, i});
    });
  }
  tx.reset();
  std::vector<int> next(kSenders, 0);
  int total = 0;
  for (int spins = 0; spins < 100'000'000; ++spins) {
    auto r = rx.try_receive();
    if (is_ended(r)) break;
    if (auto* p = std::get_if<std::pair<int, int>>(&r)) {
      EXPECT_EQ(p->second, next[p->first]);
      ++next[p->first];
      ++total;
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kSenders * kEach);
}

TEST(OneShot, ValueEmptyAndEnd) {
  {
    auto [tx, rx] = make_one_shot<int>();
    EXPECT_TRUE(is_empty(rx.try_receive()));
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(std::get<int>(rx.try_receive()), 5);
    EXPECT_TRUE(is_ended(rx.try_receive()));
  }
  {
    auto [tx, rx] = make_one_shot<int>();
    tx.reset();  // the sender vanished without a value
    EXPECT_TRUE(is_ended(rx.try_receive()));
  }
  {
    auto [tx, rx] = make_one_shot<std::shared_ptr<int>>();
    auto v = std::make_shared<int>(1);
    rx.reset();
    EXPECT_FALSE(tx.send(v));
    EXPECT_EQ(v.use_count(), 1);  // dropped, not kept
  }
}

// The producer of a value hears of a receiver that let go before it came, exactly once, and
// only then.
TEST(OneShot, ReceiverGoneIsToldOnlyWhenNoValueWasTaken) {
  struct Case {
    const char* name;
    bool send_first;       // the value was sent before the receiver let go
    bool register_late;    // the function is registered after the receiver let go
    int calls;
  };
  for (const Case c : {Case{"dropped while waiting", false, false, 1}, Case{"value already sent", true, false, 0},
                       Case{"registered after the drop", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_one_shot<int>();
    int calls = 0;
    if (!c.register_late) tx.on_receiver_gone([&] { ++calls; });
    if (c.send_first) {
      EXPECT_TRUE(tx.send(5));
    }
    rx.reset();
    if (c.register_late) tx.on_receiver_gone([&] { ++calls; });
    EXPECT_EQ(calls, c.calls);
    if (!c.send_first) EXPECT_FALSE(tx.receiver_alive());
  }
}

}  // namespace
}  // namespace ves::testing
