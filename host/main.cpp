// ves_host: loads the extension as the engine would and shows what scripts see of it.
//   ves_host --demo [--extension FILE.gdextension]

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "demo.hpp"
#include "engine.hpp"

namespace {

// The build puts the extension's configuration file here, relative to this program's folder.
constexpr std::string_view default_config = "../src/extension/veskaran.gdextension";

std::filesystem::path program_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

int usage() {
  std::cerr << "usage: ves_host --demo [--extension FILE.gdextension]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool demo = false;
  std::filesystem::path config = program_dir() / default_config;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--demo") {
      demo = true;
    } else if (a == "--extension" && i + 1 < argc) {
      config = argv[++i];
    } else {
      return usage();
    }
  }
  if (!demo) return usage();

  ves::host::Engine engine;
  std::string why;
  if (!engine.load(config, &why)) {
    std::cerr << "ves_host: " << why << "\n";
    return 1;
  }
  // Loading ran every level from core up, as at engine start; the engine runs them back down
  // when it goes.
  bool ok = ves::host::print_content_demo(engine, std::cout);
  for (const auto& e : engine.errors()) std::cerr << "ERROR: " << e.description << "\n";
  return ok ? 0 : 1;
}
