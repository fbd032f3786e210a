// ves_host: loads the extension as the engine would and shows what scripts see of it.
//   ves_host --demo [--extension FILE.gdextension]
//   ves_host --session --cache DIR [--picture FILE.png] [--facts FILE] [--short]
//            [--server PROGRAM] [--extension FILE.gdextension]

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "demo.hpp"
#include "engine.hpp"
#include "session.hpp"

namespace {

// The build puts the extension's configuration file here, relative to this program's folder.
constexpr std::string_view default_config = "../src/extension/veskaran.gdextension";
// And the local server here.
constexpr std::string_view default_server = "../tools/server/ves_local_server";

std::filesystem::path program_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

int usage() {
  std::cerr << "usage: ves_host --demo [--extension FILE.gdextension]\n"
               "       ves_host --session --cache DIR [--picture FILE.png] [--facts FILE] [--short]\n"
               "                [--server PROGRAM] [--extension FILE.gdextension]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool demo = false;
  bool session = false;
  std::filesystem::path config = program_dir() / default_config;
  ves::session::SessionOptions options;
  options.server = program_dir() / default_server;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--demo") {
      demo = true;
    } else if (a == "--session") {
      session = true;
    } else if (a == "--extension" && more) {
      config = argv[++i];
    } else if (a == "--server" && more) {
      options.server = argv[++i];
    } else if (a == "--cache" && more) {
      options.cache_dir = argv[++i];
    } else if (a == "--picture" && more) {
      options.picture = argv[++i];
    } else if (a == "--facts" && more) {
      options.facts = argv[++i];
    } else if (a == "--short") {
      options.short_run = true;
    } else {
      return usage();
    }
  }
  if (session && !demo && !options.cache_dir.empty()) {
    options.extension = config;
    return ves::session::run_session(options, std::cout);
  }
  if (!demo || session) return usage();

  ves::host::Engine engine;
  std::string why;
  if (!engine.load(config, &why)) {
    std::cerr << "ves_host: " << why << "\n";
    return 1;
  }
  // Loading ran every level from core up, as at engine start; the engine runs them back down
  // when it goes.
  bool ok = ves::host::print_content_demo(engine, std::cout);
  // As the engine shows them: the text, then the function and place the library gave.
  for (const auto& e : engine.errors())
    std::cerr << "ERROR: " << e.description << "\n   at: " << e.function << " (" << e.file << ":"
              << e.line << ")\n";
  return ok ? 0 : 1;
}
