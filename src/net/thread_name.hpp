#pragma once
// Names the calling thread, so the runtime's workers are recognisable in debuggers and
// profilers. Platform code lives behind this one function.

#include <string>
#include <string_view>

namespace ves::net {

void set_current_thread_name(std::string_view name) noexcept;
// The calling thread's name as the system reports it; empty when it has none.
std::string current_thread_name();

}  // namespace ves::net
