#pragma once
// Opening a loadable library and finding a symbol in it: the one platform-specific piece of
// the engine's loader.

#include <filesystem>
#include <string>

namespace ves::host {

// The opened library, or null with the platform's reason in `why`.
void* open_module(const std::filesystem::path& file, std::string* why);
void* module_symbol(void* module, const char* name);
// The library stays mapped if it pinned itself.
void close_module(void* module);

}  // namespace ves::host
