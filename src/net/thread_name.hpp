#pragma once
// Names the calling thread, so the runtime's workers are recognisable in debuggers and
// profilers. Platform code lives behind this one function.

#include <string_view>

namespace ves::net {

void set_current_thread_name(std::string_view name) noexcept;

}  // namespace ves::net
