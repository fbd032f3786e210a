# Cross-compiles for 64-bit Windows with Debian's MinGW-w64, in its POSIX threads flavour (the
# Win32 flavour has no std::thread or std::mutex).
#
# VES_WIN_PREFIX (a cache variable or the environment) names the prefix scripts/setup-windows
# filled with the cross-built dependencies; only it and the compiler's own folder are searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VES_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VES_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VES_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VES_WIN_TRIPLE}-windres)

if(NOT VES_WIN_PREFIX AND DEFINED ENV{VES_WIN_PREFIX})
  set(VES_WIN_PREFIX $ENV{VES_WIN_PREFIX})
endif()
if(NOT VES_WIN_PREFIX)
  message(FATAL_ERROR "VES_WIN_PREFIX is not set: run scripts/setup-windows and pass its prefix")
endif()
# try_compile projects read the toolchain file again and must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VES_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${VES_WIN_PREFIX} /usr/${VES_WIN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix's pkg-config sees only the prefix and answers for static linking.
set(PKG_CONFIG_EXECUTABLE ${VES_WIN_PREFIX}/bin/pkg-config CACHE FILEPATH "")

# Test programs (and their listing for CTest) run under Wine.
get_filename_component(VES_WIN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VES_WIN_SOURCE_DIR}/scripts/wine)
