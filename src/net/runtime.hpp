#pragma once
// The process-wide asynchronous runtime and the one-time crypto initialisation.
//
// The runtime is built on first use and then lives until the process ends: it is allocated on
// the heap and never destroyed, so its worker threads never run into a destroyed io_context at
// exit (the module that holds this code is pinned by the extension's link flags).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "net/asio.hpp"

namespace ves::net {

// Worker threads of the runtime: all network tasks of the process share them. Each runs an
// I/O context of its own, and a connection stays on the one it was given for its whole life,
// so its packets, timers and tasks never move between threads.
inline constexpr std::size_t kWorkerThreads = 2;
// Threads for blocking file work (chunk cache reads and writes), kept off the network workers.
inline constexpr std::size_t kBlockingThreads = 2;
// The name given to every thread the runtime creates.
inline constexpr std::string_view kThreadName = "veskaran-net";
// How long the exit handler waits for the threads to stop. A thread still blocked after it
// (a file operation that never returns) is left as it is: the module stays mapped, and the
// process ends without it.
inline constexpr std::chrono::milliseconds kExitJoinBound{1'000};
// Display text of a failed runtime build; the builder's error follows it.
inline constexpr std::string_view kRuntimeFailure = "eşzamansız çalışma ortamı kurulamadı: ";

class Runtime final {
 public:
  // Starts `workers` named threads, each running an I/O context of its own, and `blocking`
  // named threads sharing the blocking pool. `spawn` creates one thread; it exists so tests
  // can make thread creation fail. Throws std::runtime_error with kRuntimeFailure on failure,
  // after stopping and joining whatever it had started.
  using Spawner = std::function<std::thread(std::function<void()>)>;
  Runtime(std::size_t workers, std::size_t blocking, const Spawner& spawn);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  std::size_t workers() const noexcept { return workers_.size(); }
  // The I/O context of worker `i` (0 <= i < workers()), run by that worker's thread alone.
  asio::io_context& io(std::size_t i = 0) noexcept { return workers_[i]->context; }
  asio::io_context::executor_type executor(std::size_t i = 0) noexcept { return io(i).get_executor(); }
  // A new strand on the next worker in turn: everything of one connection runs on one strand,
  // and so on that worker's one thread.
  asio::strand<asio::io_context::executor_type> make_strand();
  // Executor for blocking work (file I/O); never use it for network waits.
  asio::io_context::executor_type blocking_executor() noexcept { return blocking_io_.get_executor(); }

  static std::thread spawn_thread(std::function<void()> body);

  // Stops the workers and joins those that stop within `bound` (all but the calling thread,
  // should it be one); the others are left running. Called once at process exit, so that no
  // worker runs while the process's static objects are destroyed, yet a blocked one cannot
  // hold the exit; the runtime itself is still never destroyed.
  void stop_at_exit(std::chrono::milliseconds bound = kExitJoinBound) noexcept;

  // One line on the error output for a fault a task let escape (the worker goes on serving
  // the others): nothing is hidden, and nothing takes the process down.
  static void report_fault(std::string_view what) noexcept;

 private:
  struct Worker {
    // One thread runs it: the hint lets the context skip waking other threads.
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  };

  void stop_all() noexcept;
  void stop_and_join() noexcept;
  void thread_body(asio::io_context& ctx, std::size_t index);

  std::vector<std::unique_ptr<Worker>> workers_{};
  std::atomic<std::size_t> next_worker_{0};
  asio::io_context blocking_io_{};
  asio::executor_work_guard<asio::io_context::executor_type> blocking_guard_{blocking_io_.get_executor()};
  std::vector<std::thread> threads_{};
  // Which threads have left their loop, so the exit handler joins only those.
  std::mutex finished_mutex_{};
  std::condition_variable finished_cv_{};
  std::vector<bool> finished_{};
};

// The process-wide runtime, built with kWorkerThreads and kBlockingThreads on the first call.
// A failed build throws (a fault of the calling operation) and leaves the slot empty, so the
// next call tries again. Never destroyed.
Runtime& runtime();

// Builds a runtime; called only by runtime() (and by tests with their own spawner).
std::unique_ptr<Runtime> build_runtime(const Runtime::Spawner& spawn = Runtime::spawn_thread);

// A once-guarded slot holding a runtime that is never destroyed. runtime() uses one; tests
// use their own to show the retry after a failed build.
class RuntimeSlot final {
 public:
  using Builder = std::function<std::unique_ptr<Runtime>()>;
  Runtime& get(const Builder& build);

 private:
  std::mutex mutex_{};
  std::atomic<Runtime*> runtime_{nullptr};  // deliberately leaked once set
};

// Initialises the crypto libraries of the process once (GnuTLS, libcurl, libsodium); every
// later call does nothing. Concurrent first calls wait for the one that runs it.
void ensure_crypto_provider();

}  // namespace ves::net
