#pragma once
// Unbounded first-in first-out queues with separate sending and receiving ends, and the
// one-value outcome channel. These are the only place in the library that takes a lock.
//
// Rules: the receiver drains every item sent before it sees the end; the end comes when every
// sender is gone; a send to a gone receiver drops the item and does not fail. Nothing here ever
// waits: the receiver polls, and an asynchronous consumer registers a wake function that the
// senders call after each send and when the last sender leaves.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ves::net {

// What a receiver finds: an item, nothing yet, or the end (nothing more will come).
struct QueueEmpty final {};
struct QueueEnded final {};
template <class T>
using Received = std::variant<T, QueueEmpty, QueueEnded>;

namespace detail {

template <class T>
struct QueueState final {
  std::mutex mutex{};
  std::deque<T> items{};
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Shared, so that a send takes its own reference without copying the function (which would
  // allocate on every send from the engine thread).
  std::shared_ptr<const std::function<void()>> wake{};

  void call_wake(std::unique_lock<std::mutex>& lock) {
    auto w = wake;  // called outside the lock: a wake function may post to an executor
    lock.unlock();
    if (w && *w) (*w)();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender final {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the item. Returns false (and drops it) when the receiver is gone.
  bool send(T item) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->call_wake(lock);
    return true;
  }

  // True while a receiver may still take what is sent.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

  // Lets go of this end; the last sender to go ends the queue.
  void reset() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (--state->senders == 0) state->call_wake(lock);
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue();
  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::QueueState<T>> state_{};
};

template <class T>
class Receiver final {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Takes the oldest item without waiting; the end is reported only once the queue is empty.
  Received<T> try_receive() {
    if (!state_) return QueueEnded{};
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }
    if (state_->senders == 0) return QueueEnded{};
    return QueueEmpty{};
  }

  // Moves every item already queued to the end of `out`, under one lock; true when the queue
  // has ended (nothing more will come).
  bool take_all(std::vector<T>& out) {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    for (auto& item : state_->items) out.push_back(std::move(item));
    state_->items.clear();
    return state_->senders == 0;
  }

  // True when try_receive would give an item or the end.
  bool ready() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->items.empty() || state_->senders == 0;
  }

  // Registers the function that senders call after every send and when the last of them
  // leaves. It runs on the sender's thread, so it must only hand a notification on.
  void set_wake(std::function<void()> wake) {
    if (!state_) return;
    auto shared = std::make_shared<const std::function<void()>>(std::move(wake));
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(shared);
  }

  // Lets go of the receiving end: later sends are dropped, queued items are destroyed.
  void reset() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::deque<T> dropped;
    std::shared_ptr<const std::function<void()>> wake;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->items);
      wake.swap(state->wake);
    }
    // Items are destroyed outside the lock: an item may own the end of another queue.
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue();
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::QueueState<T>> state_{};
};

// A new queue with one sending end and its receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// ---- The one-value channel -------------------------------------------------------------

namespace detail {
template <class T>
struct OneShotState final {
  std::mutex mutex{};
  std::optional<T> value{};
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> receiver_gone{};
};
}  // namespace detail

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender final {
 public:
  OneShotSender() = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  OneShotSender(OneShotSender&& o) noexcept : state_(std::move(o.state_)) {}
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { reset(); }

  // Hands the value over and lets go of the sender. When the receiver is gone the value is
  // destroyed here (after the lock is released) and false is returned.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::optional<T> dropped;
    std::function<void()> gone;
    bool delivered = false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      gone.swap(state->receiver_gone);
      if (state->receiver_alive) {
        state->value.emplace(std::move(value));
        delivered = true;
      } else {
        dropped.emplace(std::move(value));
      }
    }
    return delivered;
  }

  void reset() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    state->receiver_gone = nullptr;
  }

  // True while the receiver may still take a value.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

  // Registers the function called (on the receiver's thread) when the receiver lets go before
  // a value was sent, so that the work producing it can stop; called at once when the receiver
  // is already gone. It must only hand a notification on.
  void on_receiver_gone(std::function<void()> fn) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive) {
        state_->receiver_gone = std::move(fn);
        return;
      }
    }
    if (fn) fn();
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_{};
};

template <class T>
class OneShotReceiver final {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  OneShotReceiver(OneShotReceiver&& o) noexcept : state_(std::move(o.state_)) {}
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { reset(); }

  // The value if it has arrived (taken out, so a second call gives the end), QueueEmpty while
  // the sender may still send, QueueEnded when the sender left without a value.
  Received<T> try_receive() {
    if (!state_) return QueueEnded{};
    std::optional<T> v;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) {
        v = std::move(state_->value);
        state_->value.reset();
      } else if (state_->sender_alive) {
        return QueueEmpty{};
      }
    }
    if (v) {
      state_.reset();
      return std::move(*v);
    }
    return QueueEnded{};
  }

  void reset() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::optional<T> dropped;
    std::function<void()> gone;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->value);
      if (state->sender_alive) gone.swap(state->receiver_gone);
    }
    // Outside the lock: the function may post to an executor, the value may own queue ends.
    if (gone) {
      try {
        gone();
      } catch (...) {
      }
    }
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_{};
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace ves::net
