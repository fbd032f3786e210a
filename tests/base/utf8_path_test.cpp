/*
 * Checks that a UTF-8 name survives the trip to a filesystem path and back, first in memory
 * against its UTF-16 form, then through real directories on disk. Both tests walk the same table,
 * so a name added there is covered by both.
 */
#include "base/utf8_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {
using ves::base::path_from_utf8;
using ves::base::utf8_of;

// Each name with its UTF-16 form, which is what Windows stores.
struct Name {
  const char* utf8;
  const char16_t* utf16;
};
constexpr Name kNames[] = {
    {"önbellek", u"\u00f6nbellek"},
    {"ÇALIŞMA ğüşıİö", u"\u00c7ALI\u015eMA \u011f\u00fc\u015f\u0131\u0130\u00f6"},
    {"plain", u"plain"},
};

TEST(Utf8Path, NamesMeanTheSameCharactersOnEverySystem) {
  for (const auto& n : kNames) {
    const auto p = path_from_utf8(n.utf8);
    EXPECT_EQ(p.u16string(), std::u16string(n.utf16)) << n.utf8;
    EXPECT_EQ(utf8_of(p), n.utf8);
    const auto joined = path_from_utf8("a") / p;
    EXPECT_EQ(utf8_of(joined.filename()), n.utf8);
  }
}

TEST(Utf8Path, FileMadeUnderATurkishNameIsFoundByThatName) {
  std::random_device rd;
  const auto root = std::filesystem::temp_directory_path() / ("ves-utf8-" + std::to_string(rd()));
  for (const auto& n : kNames) {
    const auto dir = root / path_from_utf8(n.utf8);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "f") << n.utf8;
  }
  std::vector<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(root)) listed.push_back(utf8_of(e.path().filename()));
  // directory_iterator promises no order, so the listing and the expected names are both sorted
  // before they are compared.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (const auto& n : kNames) expected.emplace_back(n.utf8);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const auto& n : kNames) {
    std::string text;
    std::ifstream(root / path_from_utf8(n.utf8) / "f") >> text;
    // operator>> stops at white space: of "ÇALIŞMA ğüşıİö" it reads "ÇALIŞMA". For a name without
    // a space find gives npos and substr keeps the whole name.
    EXPECT_EQ(text, std::string(n.utf8).substr(0, std::string(n.utf8).find(' ')));
  }
  std::filesystem::remove_all(root);
}

}  // namespace
