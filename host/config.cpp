// The configuration file as the engine's loader reads it.

#include <fstream>
#include <sstream>

#include "engine.hpp"

namespace ves::host {

namespace {

// Removing "\r" lets files with Windows line ends parse alike. For an all-blank string the first
// erase empties it, and the second then starts at npos + 1, which is 0, so the result is empty.
std::string trim(std::string s) {
  const char* ws = " \t\r";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// Every quoted text of a value, in order ("a" -> a; { "x": "y" } -> x, y).
std::vector<std::string> quoted_texts(const std::string& v) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = v.find('"', i)) != std::string::npos) {
    size_t j = v.find('"', i + 1);
    // An opening quote without a partner ends the scan and its text is dropped. Backslashes have
    // no special meaning, so a quote after one still closes the text.
    if (j == std::string::npos) break;
    out.push_back(v.substr(i + 1, j - i - 1));
    i = j + 1;
  }
  return out;
}

// Splits the key at dots and needs every tag among the features: "linux.x86_64" gives a count of 2
// when both are present. The count is written only when no tag fails, and an empty key never
// matches.
bool tags_match(const std::string& key, const std::set<std::string>& features, size_t* count) {
  std::stringstream ss(key);
  std::string tag;
  size_t n = 0;
  while (std::getline(ss, tag, '.')) {
    if (!features.contains(tag)) return false;
    ++n;
  }
  *count = n;
  return n > 0;
}

std::filesystem::path resolve(const std::filesystem::path& base, std::string p) {
  if (p.starts_with("res://")) p = p.substr(6);
  std::filesystem::path path(p);
  return path.is_absolute() ? path : base / path;
}

}  // namespace

std::optional<ExtensionConfig> read_extension_config(const std::filesystem::path& file,
                                                     const std::set<std::string>& features,
                                                     std::string* why) {
  auto fail = [&](std::string text) -> std::optional<ExtensionConfig> {
    if (why != nullptr) *why = std::move(text);
    return std::nullopt;
  };
  std::ifstream in(file);
  if (!in) return fail("Unable to load GDExtension configuration file: " + file.string());
  ExtensionConfig cfg;
  const std::filesystem::path base = file.parent_path();
  std::string line, section;
  size_t best_tags = 0;
  bool have_dependencies = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[libraries]" the bracket is at 10, so 9 characters are taken. Later keys belong to
      // this section until the next header.
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    const auto texts = quoted_texts(value);
    if (section == "configuration") {
      if (key == "entry_symbol" && !texts.empty()) cfg.entry_symbol = texts[0];
      if (key == "compatibility_minimum" && !texts.empty()) cfg.compatibility_minimum = texts[0];
      if (key == "compatibility_maximum" && !texts.empty()) cfg.compatibility_maximum = texts[0];
      // Compares the raw value, so a quoted "true" counts as false.
      if (key == "reloadable") cfg.reloadable = value == "true";
    } else if (section == "libraries" && !texts.empty()) {
      size_t n = 0;
      // The key with the most matching tags wins wherever it stands in the file; on a tie the
      // earlier line stays, because the comparison is strict.
      if (tags_match(key, features, &n) && n > best_tags) {
        best_tags = n;
        cfg.library = resolve(base, texts[0]);
      }
    } else if (section == "dependencies" && !have_dependencies) {
      size_t n = 0;
      if (tags_match(key, features, &n)) {
        // Unlike libraries, the first matching line wins here, however many tags a later one has.
        have_dependencies = true;
        // Texts are taken in pairs, a path and then its companion; an odd one at the end is
        // ignored.
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
          cfg.dependencies.emplace_back(resolve(base, texts[i]), texts[i + 1]);
      }
    }
  }
  // Required keys are checked only after the whole file is read, so the sections may come in any
  // order. compatibility_maximum is optional and is not checked.
  if (cfg.entry_symbol.empty())
    return fail("GDExtension configuration file must contain a \"configuration/entry_symbol\" key: " +
                file.string());
  if (cfg.compatibility_minimum.empty())
    return fail("GDExtension configuration file must contain a "
                "\"configuration/compatibility_minimum\" key: " + file.string());
  if (cfg.library.empty()) return fail("No GDExtension library found for current OS and architecture");
  return cfg;
}

}  // namespace ves::host
