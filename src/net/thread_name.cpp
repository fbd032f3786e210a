#include "net/thread_name.hpp"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ves::net {

void set_current_thread_name(std::string_view name) noexcept {
#if defined(_WIN32)
  // Looked up at run time: older Windows versions (and the MinGW headers) lack the call, and a
  // missing name is no reason to fail.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  std::wstring wide(name.begin(), name.end());
  set_description(GetCurrentThread(), wide.c_str());
#else
  // Linux limits the name to 15 bytes plus the terminator.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

}  // namespace ves::net
