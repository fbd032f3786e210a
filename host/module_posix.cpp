/*
 * Opens, searches and closes shared libraries through the dl functions.
 */
#include <dlfcn.h>

#include "module.hpp"

namespace ves::host {

void* open_module(const std::filesystem::path& file, std::string* why) {
  // RTLD_NOW resolves function symbols here, so a missing one fails the load rather than a later
  // call.
  void* m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m == nullptr && why != nullptr) {
    const char* e = dlerror();
    *why = e != nullptr ? e : "the library could not be opened";
  }
  return m;
}

void* module_symbol(void* module, const char* name) { return dlsym(module, name); }

void close_module(void* module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace ves::host
