#include "net/thread_name.hpp"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ves::net {

#if defined(_WIN32)
namespace {
template <class Function>
Function kernel32_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}
}  // namespace
#endif

void set_current_thread_name(std::string_view name) noexcept {
#if defined(_WIN32)
  // Looked up at run time: older Windows versions (and the MinGW headers) lack the call, and a
  // missing name is no reason to fail.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = kernel32_function<SetDescription>("SetThreadDescription");
  if (!set_description) return;
  std::wstring wide(name.begin(), name.end());
  set_description(GetCurrentThread(), wide.c_str());
#else
  // Linux limits the name to 15 bytes plus the terminator.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

std::string current_thread_name() {
#if defined(_WIN32)
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get_description = kernel32_function<GetDescription>("GetThreadDescription");
  PWSTR wide = nullptr;
  if (!get_description || FAILED(get_description(GetCurrentThread(), &wide)) || !wide) return {};
  std::string name;
  for (const wchar_t* c = wide; *c; ++c) name += static_cast<char>(*c);  // our names are ASCII
  LocalFree(wide);
  return name;
#else
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
#endif
}

}  // namespace ves::net
