// What loading the release library costs an export template: opening it through its
// .gdextension file, calling the entry and running the levels up to scene, each load in a fresh
// process (the library is pinned once loaded). Measured beside the same load of another build
// of the library, named by VES_LOAD_BASELINE (its .gdextension file), alternating between the
// two in the same run.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "engine.hpp"

namespace {

namespace h = ves::host;

// The load's time in seconds, measured in a child process; nothing when it failed.
std::optional<double> load_in_child(const std::filesystem::path& config) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    h::Knobs knobs;
    knobs.editor = false;
    knobs.features = {"linux", "x86_64", "64", "release", "template", "template_release"};
    auto* engine = new h::Engine(knobs);  // left for the process's end, as an engine at exit
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = engine->load(config);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (loaded && engine->level() == h::level_scene) {
      [[maybe_unused]] auto n = write(fds[1], &seconds, sizeof seconds);
    }
    _exit(0);
  }
  close(fds[1]);
  double seconds = 0;
  const bool got = read(fds[0], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got) return std::nullopt;
  return seconds;
}

void BM_ReleaseLibraryLoad(benchmark::State& state) {
  const char* baseline = std::getenv("VES_LOAD_BASELINE");
  if (!baseline || !*baseline) {
    state.SkipWithError("VES_LOAD_BASELINE names no .gdextension file of a build to compare with");
    return;
  }
  double here_total = 0;
  double base_total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto here = load_in_child(VES_PACKAGE_CONFIG);
    auto base = load_in_child(baseline);
    if (!here || !base) {
      state.SkipWithError(!here ? "this build's library did not load" : "the baseline did not load");
      return;
    }
    state.SetIterationTime(*here);
    here_total += *here;
    base_total += *base;
    ++n;
  }
  state.counters["this_ms"] = here_total / double(n) * 1e3;
  state.counters["baseline_ms"] = base_total / double(n) * 1e3;
  // This build's time over the baseline's: below 1 is faster.
  state.counters["ratio"] = here_total / base_total;
}
BENCHMARK(BM_ReleaseLibraryLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
