#pragma once
// The one place where the Asio configuration is fixed, so every translation unit of ours sees
// the same library: standalone (no Boost) and without the deprecated interfaces.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif
// Timers wait in the reactor's own wait, not on a timerfd: every connection re-arms its timer
// several times a tick, and each earliest-deadline change would otherwise be a system call.
// Timers are set on the thread that runs their context, so the wait always sees the newest.
#ifndef ASIO_DISABLE_TIMERFD
#define ASIO_DISABLE_TIMERFD
#endif

#include <asio.hpp>

// g++ 12 pairs Asio's coroutine-frame operator delete with the global operator new and warns
// on every awaitable; the frame's own operator new is used, so the warning is a false one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
