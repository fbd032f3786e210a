#pragma once
// Loading the nine content files, in their fixed order, into one validated `Content`.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "content/content_error.hpp"
#include "content/records.hpp"

namespace ves::content {

// The content files in load order. Their texts are compiled in by the content data target and
// answered by `embedded_file`.
inline constexpr std::array<std::string_view, 9> CONTENT_FILES = {
    "manifest.toml", "balance.toml",     "biomes.toml", "items.toml",     "recipes.toml",
    "drop_tables.toml", "anchors.toml", "lore.toml",   "macro_plan.toml",
};

// The built-in text of the content file with exactly this name (byte for byte: no case folding,
// trimming or path handling); the empty text for any other name.
std::string_view embedded_file(std::string_view name);

// Reads the nine records one file at a time, then assembles and validates them. Used by
// `load_with`; each instance serves one load.
class ContentLoader final {
 public:
  // Reads `text` as the record of CONTENT_FILES[index]; files must come in table order.
  // On failure the load is over: the Parse error names the file.
  std::optional<ContentError> read(std::size_t index, std::string_view text);

  // After all nine files: the assembled content if the validator has nothing to say.
  std::expected<Content, ContentError> finish() &&;

 private:
  Manifest manifest_{};
  Balance balance_{};
  BiomesFile biomes_{};
  ItemsFile items_{};
  RecipesFile recipes_{};
  DropsFile drops_{};
  AnchorsFile anchors_{};
  LoreFile lore_{};
  MacroPlan plan_{};
};

// Loads through `reader`, a callable from a file name to its text (a std::string or a
// std::string_view; an unknown name answers the empty text). The reader is called once per file,
// in table order, and not at all for the files after the first faulty one; its answer is held
// only while that file is read.
template <class Reader>
std::expected<Content, ContentError> load_with(Reader&& reader) {
  ContentLoader loader;
  for (std::size_t i = 0; i < CONTENT_FILES.size(); ++i) {
    const auto& text = reader(CONTENT_FILES[i]);  // a returned temporary lives to the next line
    if (auto err = loader.read(i, std::string_view(text))) return std::unexpected(std::move(*err));
  }
  return std::move(loader).finish();
}

// `load_with(embedded_file)`.
std::expected<Content, ContentError> load_embedded();

}  // namespace ves::content
