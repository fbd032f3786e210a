// Loading as the engine does it: the configuration file's gate, the library opened and its
// entry called with the lookup, and the levels run in the engine's order.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "internals.hpp"
#include "module.hpp"

namespace ves::host {

// Answers the library's request for an interface function by name. Each non-null name goes into
// asked_ before it is judged, so refused names are recorded too. The order of the checks matters:
// a name the knobs withhold is refused with a message even when the table has it, while a name
// absent from the table counts as a violation.
GDExtensionInterfaceFunctionPtr Engine::lookup(const char* name) {
  if (name == nullptr) {
    internals_->violation("get_proc_address: a null name");
    return nullptr;
  }
  asked_.insert(name);
  const std::string line = std::string("Attempt to get non-existent interface function: '") +
                           name + "'.";
  if (knobs_.withheld_functions.contains(name)) {
    internals_->message(line);
    return nullptr;
  }
  if (auto f = interface_function(name)) return f;
  internals_->violation(deprecated_interface_function(name)
                            ? line + " (deprecated: missing from an engine built without them)"
                            : line);
  return nullptr;
}

namespace {

// "4.7" or "4.7.1" as a comparable number; none when it is no version.
std::optional<uint32_t> version_number(const std::string& text) {
  uint32_t parts[3] = {0, 0, 0};
  size_t k = 0, i = 0;
  while (i < text.size() && k < 3) {
    size_t j = i;
    uint32_t v = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') v = v * 10 + uint32_t(text[j++] - '0');
    if (j == i) return std::nullopt;
    parts[k++] = v;
    if (j < text.size() && text[j] != '.') return std::nullopt;
    // Steps over the dot; at the end of the text it goes one past the size, which ends the loop.
    i = j + 1;
  }
  if (k < 2) return std::nullopt;
  return (parts[0] << 16) | (parts[1] << 8) | parts[2];
}

}  // namespace

// Each refusal goes through `fail`, which records the text as an engine message and copies it to
// `why` when the caller gave one. The version gates come before the library is opened, so a
// refused configuration runs none of its code.
bool Engine::load(const std::filesystem::path& gdextension_file, std::string* why) {
  auto fail = [&](std::string text) {
    internals_->message(text);
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  std::string reason;
  auto cfg = read_extension_config(gdextension_file, features(), &reason);
  if (!cfg) return fail(reason);
  const uint32_t engine_version = internals_->version.hex;
  auto minimum = version_number(cfg->compatibility_minimum);
  if (!minimum || *minimum < 0x040100)
    return fail("GDExtension's compatibility_minimum (" + cfg->compatibility_minimum +
                ") must be at least 4.1.0");
  if (*minimum > engine_version)
    return fail("GDExtension requires Godot " + cfg->compatibility_minimum +
                " or newer, but this is " + knobs_.version.text);
  // The upper bound is optional: an empty maximum, or one that does not parse, sets no limit.
  if (!cfg->compatibility_maximum.empty()) {
    auto maximum = version_number(cfg->compatibility_maximum);
    if (maximum && *maximum < engine_version)
      return fail("GDExtension requires Godot " + cfg->compatibility_maximum +
                  " or older, but this is " + knobs_.version.text);
  }
  std::string open_error;
  module_ = open_module(cfg->library, &open_error);
  if (module_ == nullptr) return fail("Can't open dynamic library: " + open_error);
  // Set before the entry is called, so the path is already in place while the library's own code
  // runs.
  internals_->library_path = cfg->library;
  void* sym = module_symbol(module_, cfg->entry_symbol.c_str());
  if (sym == nullptr)
    return fail("GDExtension entry point '" + cfg->entry_symbol + "' not found in library " +
                cfg->library.string() + ".");
  if (!enter(reinterpret_cast<GDExtensionInitializationFunction>(sym))) {
    // The exchange clears module_ as it closes the library, so the engine keeps no handle to a
    // closed one.
    close_module(std::exchange(module_, nullptr));
    return fail("GDExtension initialization function '" + cfg->entry_symbol +
                "' returned an error.");
  }
  initialize(knobs_.editor ? level_editor : level_scene);
  return true;
}

// Starts from an empty init_ and level -1, so the next initialize begins at level 0. Only a zero
// result from the entry is a failure; a bad minimum level or an empty callback is recorded as a
// violation and loading goes on.
bool Engine::enter(GDExtensionInitializationFunction entry) {
  init_ = {};
  level_ = -1;
  if (entry(&engine_lookup, library_token_, &init_) == 0) return false;
  const int32_t minimum = init_.minimum_initialization_level;
  if (minimum < level_core || minimum > level_editor)
    internals_->violation("the entry's minimum initialisation level " + std::to_string(minimum) +
                          " is no level");
  if (init_.initialize == nullptr || init_.deinitialize == nullptr)
    internals_->violation("the entry left the initialise or deinitialise callback empty");
  return true;
}

void Engine::initialize(int32_t level) {
  if (level < level_core || level > level_editor)
    throw std::invalid_argument("the engine has levels 0 to 3 only");
  if (init_.initialize == nullptr) return;
  // Continues after the last level run, so none is repeated: from -1, a request for 2 runs 0, 1
  // and 2, and a second request for 2 runs nothing. level_ moves only after the callback returns;
  // during it, initialising_level holds the current level.
  for (int32_t l = level_ + 1; l <= level; ++l) {
    if (l == level_editor && !knobs_.editor) break;
    internals_->initialising_level = l;
    init_.initialize(init_.userdata, GDExtensionInitializationLevel(l));
    level_ = l;
  }
  internals_->initialising_level = -1;
}

void Engine::deinitialize(int32_t level) {
  if (level < level_core || level > level_editor)
    throw std::invalid_argument("the engine has levels 0 to 3 only");
  if (init_.deinitialize == nullptr) return;
  // Runs down to and including `level`: with level_ at 2, a request for 1 undoes 2 and then 1 and
  // leaves level_ at 0.
  for (int32_t l = level_; l >= level; --l) {
    init_.deinitialize(init_.userdata, GDExtensionInitializationLevel(l));
    level_ = l - 1;
    // Checked after the callback, which is the library's chance to unregister that level's
    // classes. Classes of other levels or other libraries are passed over.
    for (const auto& [name, c] : live_classes_)
      if (c.level == l && c.library == library_token_)
        internals_->violation("class " + name + " registered at level " + std::to_string(l) +
                              " is still registered after that level was deinitialised");
  }
}

}  // namespace ves::host
