// The C++ runtime linked inside the Linux library calls arc4random (from std::random_device,
// which its exception classes bring in whether used or not), and the C library has that only
// from 2.36 on. The link sends the call here (--wrap=arc4random), to libsodium's system random
// source, so that the library also loads with an older C library.

#include <sodium.h>

#include <cstdint>

extern "C" std::uint32_t __wrap_arc4random(void) { return randombytes_random(); }
