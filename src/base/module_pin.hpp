#pragma once
// Keeps the library that holds this code mapped until the process ends. Worker threads outlive
// any unload the engine might attempt, and must never run code that was unmapped under them.
// On Linux the linker's `-z nodelete` already does this, so the call does nothing there.

namespace ves::base {

// Idempotent and cheap after the first call; false only when the system refused.
bool pin_module() noexcept;

}  // namespace ves::base
