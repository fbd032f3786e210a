#pragma once
// File paths cross the engine boundary as UTF-8 text. A std::filesystem::path built from a
// plain std::string reads it in the process's narrow code page, which on Windows is not UTF-8,
// so a folder named with letters beyond ASCII ("Önbellek", "çalışma") would name another
// folder or none. These two helpers are the only conversions between the two.

#include <filesystem>
#include <string>
#include <string_view>

namespace ves::base {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace ves::base
