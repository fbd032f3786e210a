#pragma once
// The one place where the Asio configuration is fixed, so every translation unit of ours sees
// the same library: standalone (no Boost) and without the deprecated interfaces.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif

#include <asio.hpp>
