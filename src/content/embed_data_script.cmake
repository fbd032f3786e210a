# Writes OUT, a C++ source defining ves::content::embedded_data() over the files of DATA_DIR.
# Run in script mode (cmake -P) at build time by ves_content_data_library.
file(GLOB files LIST_DIRECTORIES false ${DATA_DIR}/*)
list(SORT files)

set(arrays "")
set(table "")
set(index 0)
foreach(path IN LISTS files)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One extra zero keeps an empty file a legal array; it is not part of the file.
  string(APPEND arrays "constexpr unsigned char file_${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    File{\"${name}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time from a content folder; edit the folder, not this file.
#include \"content/embedded_data.hpp\"

#include <array>
#include <cstddef>

namespace {

struct File {
  std::string_view name;
  const unsigned char* bytes;
  std::size_t size;
};

${arrays}
constexpr std::array<File, ${index}> files{{
${table}}};

}  // namespace

namespace ves::content {

std::optional<std::string_view> embedded_data(std::string_view file_name) {
  for (const File& f : files)
    if (f.name == file_name) return std::string_view(reinterpret_cast<const char*>(f.bytes), f.size);
  return std::nullopt;
}

std::vector<std::string_view> embedded_data_names() {
  std::vector<std::string_view> names;
  for (const File& f : files) names.push_back(f.name);
  return names;
}

}  // namespace ves::content
")
file(WRITE ${OUT} "${text}")
