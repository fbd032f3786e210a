# cmake -P VesPackage.cmake: lays out one extension library as the engine's loader finds it.
#   -DMODULE=<linked library> -DDIR=<folder of the .gdextension> -DNAME=<library name>
#   -DSTRIP=<strip tool> -DTEMPLATE=<.gdextension template> [-DMINIMUM=<oldest engine, 4.7 unless
#   told>] [-DPLATFORM=windows]
#
# DIR/bin/ receives the debug library (as linked) and the release library (stripped), both
# named by their feature tags; DIR/<NAME>.gdextension names them. Each library stands alone:
# nothing is laid out beside it.

cmake_minimum_required(VERSION 3.25)

set(bin ${DIR}/bin)
file(MAKE_DIRECTORY ${bin})
if(PLATFORM STREQUAL "windows")
  set(debug ${bin}/${NAME}.windows.template_debug.x86_64.dll)
  set(release ${bin}/${NAME}.windows.template_release.x86_64.dll)
else()
  set(debug ${bin}/lib${NAME}.linux.template_debug.x86_64.so)
  set(release ${bin}/lib${NAME}.linux.template_release.x86_64.so)
endif()
# The shared libraries an older layout bundled here (by their versioned names) would be
# shipped too. (Other extension libraries may share the folder.)
file(GLOB stale ${bin}/*.so.*)
if(stale)
  file(REMOVE ${stale})
endif()
file(COPY_FILE ${MODULE} ${debug} ONLY_IF_DIFFERENT)
execute_process(COMMAND ${STRIP} --strip-unneeded -o ${release} ${MODULE}
                RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "could not strip ${MODULE}")
endif()

set(VES_MODULE ${NAME})
if(NOT MINIMUM)
  set(MINIMUM 4.7)
endif()
set(VES_MINIMUM ${MINIMUM})
configure_file(${TEMPLATE} ${DIR}/${NAME}.gdextension @ONLY)
