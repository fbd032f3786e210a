// Read before every Windows translation unit. <windows.h> defines `near` and `far` as empty
// words (left from 16-bit pointers) and `min`/`max` as macros; included here first, its guards
// keep it from defining them again, and ordinary names such as a `near` field stay usable
// whichever header pulls in the system's later.
#pragma once
#include <winsock2.h>
#include <windows.h>
#undef near
#undef far
