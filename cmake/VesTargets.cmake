# Shared compile settings and the small helpers every folder uses to declare its targets.

# The world rules must produce the servers' bits: no contraction into fused multiply-add and no
# fast-math, in every build type and on every compiler.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

if(VES_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VES_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VES_FUZZ needs clang (libFuzzer)")
  endif()
  # libstdc++ 12 gates <expected> on a concepts level that clang 16 implements but does not
  # advertise yet.
  # A sanitizer report ends the run, so the fuzzer counts it as a crash instead of going on.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L
                      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # Windows 10 is the oldest target: thread descriptions and the newer socket calls need it.
  # Asio's completion-port backend is its default there.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  # Asio's templates overflow the default section count of a PE object file.
  add_compile_options(-Wa,-mbig-obj
                      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/windows_prelude.hpp>")
  # Self-contained binaries: no MinGW runtime DLL beside them, only the system's own DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Header-only dependencies reach the cross compiler through the dependency prefix alone.
  include_directories(SYSTEM ${VES_WIN_PREFIX}/include)
endif()

# Asio 1.22 looks for clang's coroutines under the old Coroutines TS macro only, so with clang
# it would leave out every awaitable; clang 16 has the standard ones.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
endif()

# VES_LINUX_PREFIX names the prefix scripts/setup-deps fills with the dependencies built as
# position-independent static archives (scripts/build passes it to the release build): pkg-config
# then answers from it first, and for static linking, so the extension and the tests that link
# the same libraries carry them inside. Without it (the sanitizer and fuzz builds, whose
# runtimes are shared anyway) Debian's shared libraries are linked.
if(NOT WIN32 AND VES_LINUX_PREFIX)
  set(ENV{PKG_CONFIG_PATH} ${VES_LINUX_PREFIX}/lib/pkgconfig)
  set(PKG_CONFIG_ARGN --static)
endif()
find_package(PkgConfig REQUIRED)
# pkg-config's answers stay cached in a build folder: one configured before against other
# libraries (Debian's, or another prefix) must look every module up again, or it would go on
# linking what it found then.
if(NOT "${VES_LINUX_PREFIX}" STREQUAL "${VES_PKG_PREFIX_USED}")
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(v IN LISTS cached)
    if(v MATCHES "^(__pkg_config_checked_|pkgcfg_lib_)")
      unset(${v} CACHE)
    endif()
  endforeach()
  set(VES_PKG_PREFIX_USED "${VES_LINUX_PREFIX}" CACHE INTERNAL "")
endif()

# ves_library(NAME SOURCES ... [DEPS ...] [PKG ...])
#   A static library ves_NAME whose headers sit beside its sources; include as "NAME/header.hpp".
#   PKG names pkg-config modules (imported as PkgConfig::<module>).
function(ves_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG" ${ARGN})
  add_library(ves_${name} STATIC ${A_SOURCES})
  target_include_directories(ves_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ves_${name} PUBLIC ${A_DEPS})
  foreach(p IN LISTS A_PKG)
    ves_pkg(${p})
    string(MAKE_C_IDENTIFIER ${p} pid)
    target_link_libraries(ves_${name} PUBLIC PkgConfig::${pid})
  endforeach()
endfunction()

# ves_pkg(module) -> makes PkgConfig::<module as C identifier> available.
function(ves_pkg p)
  string(MAKE_C_IDENTIFIER ${p} pid)
  if(NOT TARGET PkgConfig::${pid})
    pkg_check_modules(${pid} REQUIRED IMPORTED_TARGET GLOBAL ${p})
  endif()
endfunction()

# ves_test(NAME SOURCES ... [DEPS ...]) -> a GoogleTest executable NAME registered with CTest.
# Test names are prefixed with NAME so one library's tests can be run with ctest -R NAME.
function(ves_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VES_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# ves_bench(NAME SOURCES ... [DEPS ...]) -> a Google Benchmark executable, run by scripts/bench.
function(ves_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  # The programs are listed by name: bench/ also holds the build folders of bench/<library>.
  file(APPEND ${PROJECT_BINARY_DIR}/bench_programs.txt "${name}\n")
endfunction()

# ves_fuzz(NAME SOURCES ... [DEPS ...] CORPUS dir) -> a libFuzzer target, run by scripts/fuzz.
function(ves_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt "${name} ${A_CORPUS}\n")
endfunction()
