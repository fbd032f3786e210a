#pragma once
// Helpers for driving the extension through the stand-in engine. The extension keeps
// process-wide state (its registration list, the lower-levels mark, the once-only content
// slot), so every scenario runs in a child process of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "engine.hpp"
#include "engine/values.hpp"
#include "facts.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_do_recoverable_leak_check();
#endif

namespace ves::testing {

// The hash a real engine asks an extension class's `_ready` with: the engine's fact, so a
// library with another one is caught.
inline constexpr uint32_t kReadyHash = uint32_t(ves::host::facts::kNodeReady.hash);

// Runs body in a forked child; the child's failures print there and fail this test.
inline void in_own_process(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
#if defined(__SANITIZE_ADDRESS__)
    // The child leaves without the usual exit checks: look for leaks here.
    if (__lsan_do_recoverable_leak_check() != 0) ADD_FAILURE() << "the scenario leaked memory";
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario's process ended abnormally";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in its own process";
}

// What fn writes to the process's standard error stream.
inline std::string capture_stderr(const std::function<void()>& fn) {
  auto path = std::filesystem::temp_directory_path() /
              ("ves_stderr_" + std::to_string(getpid()) + ".txt");
  std::fflush(stderr);
  int saved = dup(2);
  FILE* f = std::fopen(path.c_str(), "w");
  dup2(fileno(f), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(f);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  return ss.str();
}

// The engine's own Dictionary behind one the library made: both are the engine's handle, so
// the test engine reads it as itself.
inline host::Dictionary host_value(const ves::engine::Dictionary& d) {
  return *std::launder(reinterpret_cast<const host::Dictionary*>(d.ptr()));
}

// Events since index `from`.
inline std::vector<std::string> events_since(const host::Engine& engine, size_t from) {
  const auto& all = engine.events();
  return {all.begin() + long(std::min(from, all.size())), all.end()};
}

inline std::vector<std::string> class_events(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (!e.starts_with("method ")) out.push_back(e);
  return out;
}

}  // namespace ves::testing
