# cmake -P VesPackage.cmake: lays out one extension library as the engine's loader finds it.
#   -DMODULE=<linked library> -DDIR=<folder of the .gdextension> -DNAME=<library name>
#   -DSTRIP=<strip tool> -DTEMPLATE=<.gdextension template> [-DUNBUNDLED=ON]
#   [-DMINIMUM=<oldest engine, 4.7 unless told>] [-DPLATFORM=windows] (a Windows library is laid out, not bundled: its DLLs are the Windows
#   build's to gather)
#
# DIR/bin/ receives the debug library (as linked) and the release library (stripped), both
# named by their feature tags, and a copy of every shared library they need that is not the C
# library's: the extension's run path ($ORIGIN, as DT_RPATH so it also serves the copies'
# own needs) finds them there. DIR/<NAME>.gdextension lists the copies in [dependencies].

cmake_minimum_required(VERSION 3.25)

set(bin ${DIR}/bin)
file(MAKE_DIRECTORY ${bin})
if(PLATFORM STREQUAL "windows")
  set(debug ${bin}/${NAME}.windows.template_debug.x86_64.dll)
  set(release ${bin}/${NAME}.windows.template_release.x86_64.dll)
  set(UNBUNDLED ON)
else()
  set(debug ${bin}/lib${NAME}.linux.template_debug.x86_64.so)
  set(release ${bin}/lib${NAME}.linux.template_release.x86_64.so)
endif()
file(COPY_FILE ${MODULE} ${debug} ONLY_IF_DIFFERENT)
execute_process(COMMAND ${STRIP} --strip-unneeded -o ${release} ${MODULE}
                RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "could not strip ${MODULE}")
endif()

# The C library and the loader: on every machine the engine runs on, never bundled.
set(system_libraries linux-vdso.so.1 ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libdl.so.2
    libpthread.so.0 librt.so.1 libresolv.so.2)

set(listing "")
set(listed 0)
if(NOT UNBUNDLED)
  execute_process(COMMAND env -u LD_LIBRARY_PATH ldd ${debug} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE listed)
endif()
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${debug}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(bundled "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*([^ \t]+) => not found")
    message(FATAL_ERROR "${NAME} needs ${CMAKE_MATCH_1}, which this machine does not have")
  endif()
  if(NOT line MATCHES "^[ \t]*([^ \t]+) => ([^ \t]+) \\(")
    continue()
  endif()
  set(soname ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  if(soname IN_LIST system_libraries)
    continue()
  endif()
  list(APPEND bundled ${soname})
  get_filename_component(dir ${path} DIRECTORY)
  if(NOT dir STREQUAL bin)
    file(REAL_PATH ${path} real)
    file(COPY_FILE ${real} ${bin}/${soname} ONLY_IF_DIFFERENT)
  endif()
endforeach()

set(entries "")
foreach(soname IN LISTS bundled)
  if(entries)
    string(APPEND entries ", ")
  endif()
  string(APPEND entries "\"bin/${soname}\": \"\"")
endforeach()
set(VES_MODULE ${NAME})
if(NOT MINIMUM)
  set(MINIMUM 4.7)
endif()
set(VES_MINIMUM ${MINIMUM})
set(VES_LINUX_DEPENDENCIES ${entries})
configure_file(${TEMPLATE} ${DIR}/${NAME}.gdextension @ONLY)
