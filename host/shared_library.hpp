#pragma once
// Opening a native library and finding a symbol in it, the one place where the host differs
// between Linux (dlopen) and Windows (LoadLibraryW). A library once opened stays mapped for the
// life of the process, as the extension pins itself anyway.

#include <filesystem>
#include <string>

namespace ves::host {

// The feature tags the engine would match a `[libraries]` key with on this system.
#if defined(_WIN32)
inline constexpr const char* kLibraryKey = "windows.x86_64";
#else
inline constexpr const char* kLibraryKey = "linux.x86_64";
#endif

// The library's handle, or null with the system's reason in `why`.
void* open_library(const std::filesystem::path& path, std::string& why);
// The symbol's address, or null.
void* find_symbol(void* library, const std::string& name);

}  // namespace ves::host
