/*
 * Opens, searches and closes DLLs through the Win32 loader, passing the HMODULE around as a plain
 * void pointer.
 */
#include <windows.h>

#include <string>

#include "module.hpp"

namespace ves::host {

void* open_module(const std::filesystem::path& file, std::string* why) {
  // The wide call takes the path's native wchar_t text without conversion.
  HMODULE m = LoadLibraryW(file.c_str());
  if (m == nullptr && why != nullptr)
    *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(m);
}

void* module_symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void close_module(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace ves::host
