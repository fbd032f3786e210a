// TOML text through the reading kernel: the parser with its 1.1 settings and guards, the
// tree it hands over, and every file record read from that tree. Besides never reaching
// undefined behaviour, the tree must keep its promises (spans inside the text, keys unique and
// in byte order, date-times as their source text); a breach traps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "content/balance.hpp"
#include "content/plan.hpp"
#include "content/records.hpp"
#include "content/toml_value.hpp"

namespace {

using namespace ves::content;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void check_span(const Span& s, std::string_view doc) {
  require(s.begin <= s.end && s.end <= doc.size());
}

void check_tree(const Value& v, std::string_view doc) {
  check_span(v.span, doc);
  switch (v.kind) {
    case Kind::Table:
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i > 0) require(v.entries[i - 1].key < v.entries[i].key);
        check_span(v.entries[i].key_span, doc);
        check_tree(v.entries[i].value, doc);
      }
      break;
    case Kind::Array:
      for (const Value& e : v.elements) check_tree(e, doc);
      break;
    case Kind::DateTime:
      require(v.text == doc.substr(v.span.begin, v.span.end - v.span.begin));
      break;
    case Kind::Integer:
      require(v.range != IntegerRange::I64 || v.text.empty());
      break;
    default: break;
  }
  (void)describe(v);
}

template <class T>
void read_as(const Value& root, std::string_view doc) {
  auto r = read_value<T>(root);
  if (r) {
    (void)to_json(*r);
    return;
  }
  if (r.error().span) check_span(*r.error().span, doc);
  r.error().document = std::string(doc);
  (void)text(r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto root = parse_toml(doc);
  if (!root) {
    require(!root.error().message.empty());
    if (root.error().span) check_span(*root.error().span, doc);
    root.error().document = std::string(doc);
    (void)text(root.error());
    return 0;
  }
  require(root->kind == Kind::Table && root->span == (Span{0, doc.size()}));
  check_tree(*root, doc);
  read_as<Manifest>(*root, doc);
  read_as<Balance>(*root, doc);
  read_as<BiomesFile>(*root, doc);
  read_as<ItemsFile>(*root, doc);
  read_as<RecipesFile>(*root, doc);
  read_as<DropsFile>(*root, doc);
  read_as<AnchorsFile>(*root, doc);
  read_as<LoreFile>(*root, doc);
  read_as<MacroPlan>(*root, doc);
  return 0;
}
