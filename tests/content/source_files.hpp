#pragma once
// Source-tree files for the content tests, found through VES_SOURCE_DIR (set by ctest).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace ves::testing {

inline std::string source_file(const std::string& relative) {
  const char* root = std::getenv("VES_SOURCE_DIR");
  if (!root) {
    ADD_FAILURE() << "VES_SOURCE_DIR is not set";
    return {};
  }
  std::ifstream in(std::string(root) + "/" + relative, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << relative;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ves::testing
