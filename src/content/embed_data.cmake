# ves_content_data_library(<target> DATA_DIR <dir>)
#   An object library <target> that defines ves::content::embedded_data() over every file of
#   <dir>, byte for byte. ves_content only declares it: link exactly one such target into each
#   final binary (ves_content_data carries the built-in folder; tests may build variants).
#   An object library, so its definitions reach the binary whatever the link order.
set(VES_EMBED_DATA_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_data_script.cmake CACHE INTERNAL "")

function(ves_content_data_library target)
  cmake_parse_arguments(A "" "DATA_DIR" "" ${ARGN})
  if(NOT A_DATA_DIR)
    message(FATAL_ERROR "ves_content_data_library: DATA_DIR is required")
  endif()
  # A new or removed file re-runs the configure step, so the list below stays true.
  file(GLOB files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${A_DATA_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDATA_DIR=${A_DATA_DIR} -DOUT=${out} -P ${VES_EMBED_DATA_SCRIPT}
    DEPENDS ${files} ${VES_EMBED_DATA_SCRIPT}
    COMMENT "Embedding the content files of ${A_DATA_DIR}"
    VERBATIM)
  add_library(${target} OBJECT ${out})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
