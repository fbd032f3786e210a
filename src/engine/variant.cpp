/*
 * Gives the engine's value types their behaviour: HTML colour parsing, shared Dictionaries and
 * Arrays, type lookup on a Variant and its script-style text. A Dictionary or Array is a handle to
 * a shared block, so copies of a handle see one another's changes. Variant::type() turns the held
 * alternative into an engine type number, and both the typed Array checks and to_text() branch on
 * that number. to_text() calls itself for the contents of containers, while numbers and strings go
 * through the small text helpers before it.
 */
#include "engine/variant.hpp"

#include <atomic>
#include <charconv>
#include <iterator>
#include <cmath>
#include <stdexcept>

namespace ves::engine {

std::string_view type_name(VariantType t) {
  switch (t) {
    case VariantType::nil: return "Nil";
    case VariantType::boolean: return "bool";
    case VariantType::integer: return "int";
    case VariantType::real: return "float";
    case VariantType::string: return "String";
    case VariantType::vector2: return "Vector2";
    case VariantType::vector2i: return "Vector2i";
    case VariantType::vector3: return "Vector3";
    case VariantType::color: return "Color";
    case VariantType::string_name: return "StringName";
    case VariantType::object: return "Object";
    case VariantType::dictionary: return "Dictionary";
    case VariantType::array: return "Array";
    case VariantType::packed_int32_array: return "PackedInt32Array";
    case VariantType::packed_vector2_array: return "PackedVector2Array";
    case VariantType::packed_vector3_array: return "PackedVector3Array";
    case VariantType::packed_color_array: return "PackedColorArray";
  }
  return "?";
}

namespace {

// Gives -1 for a character that is not a hexadecimal digit. html_is_valid() rejects a code on that
// -1, so html() can use the results unchecked.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view strip_hash(std::string_view code) {
  if (!code.empty() && code.front() == '#') code.remove_prefix(1);
  return code;
}

}  // namespace

bool Color::html_is_valid(std::string_view code) {
  code = strip_hash(code);
  if (code.size() != 3 && code.size() != 4 && code.size() != 6 && code.size() != 8) return false;
  for (char c : code)
    if (hex_digit(c) < 0) return false;
  return true;
}

std::optional<Color> Color::html(std::string_view code) {
  if (!html_is_valid(code)) return std::nullopt;
  code = strip_hash(code);
  // Alpha starts at 1 so that the 3 and 6 digit forms, which fill only three channels, come out
  // opaque.
  float ch[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (code.size() <= 4) {
    // One digit spans 0 to 15, so dividing by 15 reaches exactly 1: "f80" gives 1, 8/15 (about
    // 0.533) and 0.
    for (size_t i = 0; i < code.size(); ++i) ch[i] = float(hex_digit(code[i])) / 15.0f;
  } else {
    // Two digits make a channel, high one first: "ff8000" gives 255/255 = 1, 128/255 (about 0.502)
    // and 0.
    for (size_t i = 0; i < code.size() / 2; ++i)
      ch[i] = float(hex_digit(code[2 * i]) * 16 + hex_digit(code[2 * i + 1])) / 255.0f;
  }
  return Color{ch[0], ch[1], ch[2], ch[3]};
}

namespace {
std::atomic<uint64_t> next_instance_id{1};
}  // namespace

// Numbering begins at 1. The atomic add keeps ids distinct across threads, and relaxed order is
// enough because no other data is published through the counter.
Object::Object() : instance_id_(next_instance_id.fetch_add(1, std::memory_order_relaxed)) {}

Dictionary::Dictionary() : data_(std::make_shared<DictionaryData>()) {}

// Keys compare as whole Variants, held type included, so integer 1 and real 1.0 make two entries.
// The linear scan keeps insertion order, at a cost that grows with the size.
void Dictionary::set(const Variant& key, const Variant& value) {
  for (auto& [k, v] : data_->entries) {
    if (k == key) {
      v = value;
      return;
    }
  }
  data_->entries.emplace_back(key, value);
}

// The pointer leads into the shared entry vector, so a later set() that appends, through any
// handle to the same data, can invalidate it. A missing key gives null, unlike a key whose stored
// value is nil.
const Variant* Dictionary::find(const Variant& key) const {
  for (const auto& [k, v] : data_->entries)
    if (k == key) return &v;
  return nullptr;
}

size_t Dictionary::size() const { return data_->entries.size(); }

const std::vector<std::pair<Variant, Variant>>& Dictionary::entries() const {
  return data_->entries;
}

std::vector<Variant> Dictionary::keys() const {
  std::vector<Variant> out;
  out.reserve(size());
  for (const auto& e : data_->entries) out.push_back(e.first);
  return out;
}

// Handles to one block are equal without a walk. Otherwise entries are compared in sequence, so
// the same pairs in another order count as different.
bool Dictionary::operator==(const Dictionary& o) const {
  return data_ == o.data_ || data_->entries == o.data_->entries;
}

Array::Array() : data_(std::make_shared<ArrayData>()) {}

Array Array::typed(VariantType element) {
  Array a;
  a.data_->element = element;
  return a;
}

void Array::push_back(const Variant& v) {
  // An element type of nil marks an untyped array, which takes everything. The check precedes the
  // append, so a refused value leaves the array unchanged.
  if (data_->element != VariantType::nil && v.type() != data_->element)
    throw std::invalid_argument("value of the wrong type for a typed Array");
  data_->values.push_back(v);
}

size_t Array::size() const { return data_->values.size(); }

// An index past the end throws std::out_of_range, through at().
const Variant& Array::operator[](size_t i) const { return data_->values.at(i); }

const std::vector<Variant>& Array::values() const { return data_->values; }

void Array::resize(size_t n) {
  Variant fill;
  switch (data_->element) {
    case VariantType::nil: break;
    case VariantType::vector2: fill = Vector2{}; break;
    case VariantType::vector2i: fill = Vector2i{}; break;
    case VariantType::vector3: fill = Vector3{}; break;
    // Types without a fill value above may shrink or keep their size but not grow, since nil slots
    // would break the one-type rule. An int array of 3 accepts resize(2) and throws on resize(4).
    default:
      if (n > data_->values.size())
        throw std::invalid_argument("growing a typed Array of this type is not supported");
  }
  data_->values.resize(n, fill);
}

void Array::set(size_t i, const Variant& v) {
  if (data_->element != VariantType::nil && v.type() != data_->element)
    throw std::invalid_argument("value of the wrong type for a typed Array");
  data_->values.at(i) = v;
}

void Array::set(size_t i, Variant&& v) {
  if (data_->element != VariantType::nil && v.type() != data_->element)
    throw std::invalid_argument("value of the wrong type for a typed Array");
  // The type check and at() both throw before the assignment happens, so a refused value is still
  // intact for the caller.
  data_->values.at(i) = std::move(v);
}

VariantType Array::element_type() const { return data_->element; }

// The element type counts too: an empty untyped array differs from an empty one typed to int.
bool Array::operator==(const Array& o) const {
  return data_ == o.data_ ||
         (data_->element == o.data_->element && data_->values == o.data_->values);
}

VariantType Variant::type() const {
  // Follows the alternatives of v_ position for position. The object type appears twice because
  // ObjectRef and ObjectHandle are separate alternatives.
  static constexpr VariantType by_index[] = {
      VariantType::nil,    VariantType::boolean,     VariantType::integer,
      VariantType::real,   VariantType::string,      VariantType::string_name,
      VariantType::color,  VariantType::object,      VariantType::dictionary,
      VariantType::array,  VariantType::vector2,     VariantType::vector2i,
      VariantType::vector3, VariantType::packed_int32_array,
      VariantType::packed_vector2_array, VariantType::packed_vector3_array,
      VariantType::packed_color_array, VariantType::object,
  };
  // Catches an alternative added without a table entry, but compares counts only: swapped entries
  // would still compile and misreport types.
  static_assert(std::size(by_index) == std::variant_size_v<decltype(v_)>);
  return by_index[v_.index()];
}

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash goes in ahead of the character itself, so a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string real_text(double d) {
  // Non-finite values return early, as the suffix step below would turn inf into inf.0.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // to_chars writes 3.0 as 3, so .0 is added to keep it recognisable as a real. Text with a point
  // or exponent, such as 1e+30, stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A single-precision component in its shortest text, as a 32-bit-real engine prints it.
std::string component_text(float f) {
  if (std::isnan(f) || std::isinf(f)) return real_text(f);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string to_text(const Variant& v) {
  switch (v.type()) {
    case VariantType::nil: return "null";
    case VariantType::boolean: return v.as<bool>() ? "true" : "false";
    case VariantType::integer: return std::to_string(v.as<int64_t>());
    case VariantType::real: return real_text(v.as<double>());
    case VariantType::string: return quoted(v.as<String>().utf8());
    case VariantType::string_name: return "&" + quoted(v.as<StringName>().utf8());
    case VariantType::color: {
      // The float components widen to double here, so 0.1f prints as 0.10000000149011612, while in
      // a Vector2 it prints as 0.1.
      const Color& c = v.as<Color>();
      return "Color(" + real_text(c.r) + ", " + real_text(c.g) + ", " + real_text(c.b) + ", " +
             real_text(c.a) + ")";
    }
    case VariantType::object: {
      // Only a non-null ObjectHandle can supply a class and id; an ObjectRef, being an opaque
      // address, and a null handle both print as <Object>.
      if (const auto* h = v.get_if<ObjectHandle>(); h && *h)
        return "<" + std::string((*h)->get_class()) + "#" + std::to_string((*h)->instance_id()) +
               ">";
      return "<Object>";
    }
    case VariantType::vector2: {
      const auto& p = v.as<Vector2>();
      return "(" + component_text(p.x) + ", " + component_text(p.y) + ")";
    }
    case VariantType::vector2i: {
      const auto& p = v.as<Vector2i>();
      return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
    }
    case VariantType::vector3: {
      const auto& p = v.as<Vector3>();
      return "(" + component_text(p.x) + ", " + component_text(p.y) + ", " + component_text(p.z) +
             ")";
    }
    case VariantType::dictionary: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : v.as<Dictionary>().entries()) {
        out += first ? " " : ", ";
        first = false;
        out += to_text(k) + ": " + to_text(val);
      }
      // An empty dictionary prints as {}, a filled one with inner spaces, as in { "a": 1, "b": 2
      // }.
      return out + (first ? "}" : " }");
    }
    case VariantType::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& val : v.as<Array>().values()) {
        out += first ? "" : ", ";
        first = false;
        out += to_text(val);
      }
      return out + "]";
    }
    // Packed arrays land here and print their type name, not their elements.
    default: return "<" + std::string(type_name(v.type())) + ">";
  }
}

}  // namespace ves::engine
