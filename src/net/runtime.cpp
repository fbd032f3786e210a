#include "net/runtime.hpp"

#include <curl/curl.h>
#include <gnutls/gnutls.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/module_pin.hpp"
#include "net/thread_name.hpp"

namespace ves::net {

std::thread Runtime::spawn_thread(std::function<void()> body) { return std::thread(std::move(body)); }

void Runtime::report_fault(std::string_view what) noexcept {
  try {
    std::string line = "veskaran-net: a task failed: ";
    for (char c : what) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    std::fputs("veskaran-net: a task failed\n", stderr);
  }
}

void Runtime::thread_body(asio::io_context& ctx, std::size_t index) {
  set_current_thread_name(kThreadName);
  for (;;) {
    try {
      ctx.run();
      break;
    } catch (const std::exception& e) {
      report_fault(e.what());
    } catch (...) {
      report_fault("an exception that is not a std::exception");
    }
  }
  std::lock_guard lock(finished_mutex_);
  finished_[index] = true;
  finished_cv_.notify_all();
}

Runtime::Runtime(std::size_t workers, std::size_t blocking, const Spawner& spawn) {
  auto start = [&](asio::io_context& ctx) {
    const std::size_t index = threads_.size();
    {
      std::lock_guard lock(finished_mutex_);
      finished_.push_back(false);
    }
    threads_.push_back(spawn([this, &ctx, index] { thread_body(ctx, index); }));
  };
  try {
    for (std::size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& w : workers_) start(w->context);
    for (std::size_t i = 0; i < blocking; ++i) start(blocking_io_);
  } catch (const std::exception& e) {
    stop_and_join();
    throw std::runtime_error(std::string(kRuntimeFailure) + e.what());
  }
}

Runtime::~Runtime() { stop_and_join(); }

asio::strand<asio::io_context::executor_type> Runtime::make_strand() {
  const std::size_t i = next_worker_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
  return asio::make_strand(workers_[i]->context);
}

void Runtime::stop_all() noexcept {
  for (auto& w : workers_) w->context.stop();
  blocking_io_.stop();
}

void Runtime::stop_at_exit(std::chrono::milliseconds bound) noexcept {
  stop_all();
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(finished_mutex_);
  finished_cv_.wait_for(lock, bound, [&] {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      if (!finished_[i] && threads_[i].get_id() != self) return false;
    }
    return true;
  });
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    auto& t = threads_[i];
    if (!t.joinable() || t.get_id() == self) continue;
    if (finished_[i]) {
      t.join();
    } else {
      t.detach();  // blocked: it ends with the process
    }
  }
}

void Runtime::stop_and_join() noexcept {
  for (auto& w : workers_) w->guard.reset();
  blocking_guard_.reset();
  stop_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

std::unique_ptr<Runtime> build_runtime(const Runtime::Spawner& spawn) {
  return std::make_unique<Runtime>(kWorkerThreads, kBlockingThreads, spawn);
}

Runtime& RuntimeSlot::get(const Builder& build) {
  // Not std::call_once: after a throwing callable, MinGW's (winpthreads) once flag stays taken
  // and the retry would wait forever. A build that throws leaves the slot empty for the next.
  if (Runtime* built = runtime_.load(std::memory_order_acquire)) return *built;
  std::lock_guard lock(mutex_);
  if (!runtime_.load(std::memory_order_relaxed)) runtime_.store(build().release(), std::memory_order_release);
  return *runtime_.load(std::memory_order_relaxed);
}

namespace {

Runtime* g_exit_runtime = nullptr;

void stop_runtime_at_exit() {
  if (g_exit_runtime) g_exit_runtime->stop_at_exit();
}

}  // namespace

Runtime& runtime() {
  static RuntimeSlot* slot = new RuntimeSlot();  // never destroyed, like the runtime itself
  return slot->get([] {
    // Exit handlers run in the reverse order of registration, interleaved with the
    // destructors of static objects: the error categories the workers use are made first,
    // so they are destroyed only after the workers have stopped.
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)asio::system_category();
    // The workers outlive any unload of the library they run in.
    (void)base::pin_module();
    auto rt = build_runtime();
    g_exit_runtime = rt.get();
    std::atexit(stop_runtime_at_exit);
    return rt;
  });
}

void ensure_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each of these is itself idempotent; a library another component initialised already
    // stays as it is, and a refusal is not an error of ours.
    (void)gnutls_global_init();
    (void)curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) {
      // libsodium unusable: its users report their own failures.
    }
  });
}

}  // namespace ves::net
