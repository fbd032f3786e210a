/*
 * Parses each file's text into its own member record, then moves the nine records into one Content
 * and validates it. load_embedded drives this through load_with: read runs for index 0 to 8, the
 * first error ends the load, and finish is reached only when all nine have succeeded.
 */
#include "content/loader.hpp"

#include <algorithm>
#include <stdexcept>

#include "content/embedded_data.hpp"
#include "content/validate.hpp"

namespace ves::content {

std::string_view embedded_file(std::string_view name) {
  if (std::find(CONTENT_FILES.begin(), CONTENT_FILES.end(), name) == CONTENT_FILES.end()) return {};
  // A listed file that is not embedded also gives the empty text, so it reaches its reader as an
  // empty document.
  return embedded_data(name).value_or(std::string_view{});
}

namespace {

template <class T>
std::optional<ContentError> read_into(T& out, std::size_t index, ReadResult<T> r) {
  // On failure out keeps its earlier value, and the error takes its file name from index.
  if (!r) {
    return ContentError{ContentError::Parse{std::string(CONTENT_FILES[index]), std::move(r.error())}};
  }
  out = std::move(*r);
  return std::nullopt;
}

}  // namespace

std::optional<ContentError> ContentLoader::read(std::size_t index, std::string_view text) {
  // The case numbers must match the order of CONTENT_FILES; otherwise a text would be read as the
  // wrong record.
  switch (index) {
    case 0: return read_into(manifest_, index, read_document<Manifest>(text));
    case 1: return read_into(balance_, index, read_balance(text));
    case 2: return read_into(biomes_, index, read_document<BiomesFile>(text));
    case 3: return read_into(items_, index, read_document<ItemsFile>(text));
    case 4: return read_into(recipes_, index, read_document<RecipesFile>(text));
    case 5: return read_into(drops_, index, read_document<DropsFile>(text));
    case 6: return read_into(anchors_, index, read_document<AnchorsFile>(text));
    case 7: return read_into(lore_, index, read_document<LoreFile>(text));
    case 8: return read_into(plan_, index, read_document<MacroPlan>(text));
    default: break;
  }
  // A caller bug, not a content fault.
  throw std::out_of_range("content file index");
}

std::expected<Content, ContentError> ContentLoader::finish() && {
  // Every record is moved out, so the loader is spent after this call, whether or not validation
  // passes.
  Content content = assemble(std::move(manifest_), std::move(balance_), std::move(biomes_),
                             std::move(items_), std::move(recipes_), std::move(drops_),
                             std::move(anchors_), std::move(lore_), std::move(plan_));
  if (auto checked = validate(content); !checked) return std::unexpected(std::move(checked.error()));
  return content;
}

std::expected<Content, ContentError> load_embedded() { return load_with(embedded_file); }

}  // namespace ves::content
