#include "base/module_pin.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ves::base {

bool pin_module() noexcept {
#if defined(_WIN32)
  // The pin flag takes a reference that no FreeLibrary releases; the address names the module
  // this function lives in, whichever program or library linked it.
  HMODULE self = nullptr;
  static const bool pinned = GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
      reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&pin_module)), &self) != 0;
  return pinned;
#else
  return true;
#endif
}

}  // namespace ves::base
