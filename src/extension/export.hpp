#pragma once
// The one symbol the library exports: everything else is hidden.
#if defined(_WIN32)
#define VES_EXPORT extern "C" __declspec(dllexport)
#else
#define VES_EXPORT extern "C" __attribute__((visibility("default")))
#endif
