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
  std::wstring wide(name.begin(), name.end());
  SetThreadDescription(GetCurrentThread(), wide.c_str());
#else
  // Linux limits the name to 15 bytes plus the terminator.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

}  // namespace ves::net
