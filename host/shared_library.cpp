/*
 * Both functions go straight to the platform's loader and pass its handle or address on as an
 * untyped pointer, keeping no state between calls.
 */
#include "shared_library.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ves::host {

void* open_library(const std::filesystem::path& path, std::string& why) {
#if defined(_WIN32)
  // Dependencies are looked for beside the library first, as the engine's loader does.
  HMODULE m = LoadLibraryExW(path.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (m == nullptr) why = "LoadLibrary failed with error " + std::to_string(GetLastError()) + ": " + path.string();
  return reinterpret_cast<void*>(m);
#else
  // RTLD_NOW makes an undefined symbol fail here, not at a later call; RTLD_LOCAL keeps the
  // library's symbols from libraries loaded afterwards.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) why = dlerror();
  return h;
#endif
}

void* find_symbol(void* library, const std::string& name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
#else
  return dlsym(library, name.c_str());
#endif
}

}  // namespace ves::host
