/*
 * Implements the engine's dynamic values: a Variant is a type word marked with a seal plus a
 * payload in which the matching C++ value is built in place, and dispatch turns the type back into
 * that C++ type for copying, destroying and comparing. The text, packed array, Dictionary and
 * Array types are handles that each own one heap node. Copying a text copies its characters,
 * copies of a packed array share elements until one is written, and copies of a Dictionary or
 * Array go on sharing, so a change through one shows in the others. Methods test destroyed()
 * before they use a node; some readers then answer as if empty, while HandleAccess::data throws. A
 * new type needs a case in is_modelled, type_name, default_of and dispatch, and a Variant
 * constructor.
 */
#include "values.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "handles.hpp"

namespace ves::host {

// The engine keeps objects' references; a hold taken or dropped reaches it here (engine.cpp).
void object_acquire(Object* object);
void object_release(Object* object);

namespace {

using detail::destroyed;
using detail::Kind;

// Never deleted, so a reference to it stays valid even while other statics are being destroyed at
// exit.
const std::string& empty_text() {
  static const std::string* e = new std::string;
  return *e;
}

}  // namespace

// Takes a raw number, so that a type from outside can be tested before it is used as a
// VariantType. The switch has no default label, which lets the compiler warn when a new enumerator
// is left out.
bool is_modelled(int32_t n) {
  switch (static_cast<VariantType>(n)) {
    case VariantType::nil:
    case VariantType::boolean:
    case VariantType::integer:
    case VariantType::real:
    case VariantType::string:
    case VariantType::vector2:
    case VariantType::vector2i:
    case VariantType::vector3:
    case VariantType::color:
    case VariantType::string_name:
    case VariantType::object:
    case VariantType::dictionary:
    case VariantType::array:
    case VariantType::packed_int32_array:
    case VariantType::packed_vector2_array:
    case VariantType::packed_vector3_array:
    case VariantType::packed_color_array: return true;
  }
  return false;
}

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
  // Reached only by a number that is not one of the enumerators above.
  return "?";
}

// ---- Color ----------------------------------------------------------------------------------

namespace {

// Returns -1 for anything that is no hex digit. html_is_valid relies on that, and html uses the
// result unchecked because it validates first.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops one leading hash at most; in "##fff" the second one stays and fails the digit test.
std::string_view strip_hash(std::string_view code) {
  if (!code.empty() && code.front() == '#') code.remove_prefix(1);
  return code;
}

}  // namespace

bool Color::html_is_valid(std::string_view code) {
  code = strip_hash(code);
  // One digit per channel for 3 or 4 digits, two per channel for 6 or 8. The fourth channel is
  // alpha.
  if (code.size() != 3 && code.size() != 4 && code.size() != 6 && code.size() != 8) return false;
  for (char c : code)
    if (hex_digit(c) < 0) return false;
  return true;
}

std::optional<Color> Color::html(std::string_view code) {
  if (!html_is_valid(code)) return std::nullopt;
  code = strip_hash(code);
  // Alpha starts at 1, so codes of 3 or 6 digits come out opaque.
  float ch[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (code.size() <= 4) {
    // Dividing by 15 equals doubling the digit and dividing by 255: in "#f80" the 8 gives 8/15,
    // the same as 0x88/255, about 0.533.
    for (size_t i = 0; i < code.size(); ++i) ch[i] = float(hex_digit(code[i])) / 15.0f;
  } else {
    // Each pair is read high digit first: "80" is 8 * 16 + 0 = 128, giving 128/255, about 0.502.
    for (size_t i = 0; i < code.size() / 2; ++i)
      ch[i] = float(hex_digit(code[2 * i]) * 16 + hex_digit(code[2 * i + 1])) / 255.0f;
  }
  return Color{ch[0], ch[1], ch[2], ch[3]};
}

// ---- String and StringName --------------------------------------------------------------------

String::String() : node_(new detail::TextNode(Kind::string, {})) {}
String::String(std::string_view utf8)
    : node_(new detail::TextNode(Kind::string, std::string(utf8))) {}
// Each String owns a node of its own, so the text is copied and both destructors can delete
// independently.
String::String(const String& o) : node_(new detail::TextNode(Kind::string, o.utf8())) {}
String& String::operator=(const String& o) {
  if (this != &o) {
    // The text is copied before this handle changes. A node that reads as destroyed is neither
    // written nor deleted; a new one takes its place. Otherwise the node stays and only its text
    // is replaced.
    std::string t = o.utf8();
    if (destroyed(node_))
      node_ = new detail::TextNode(Kind::string, std::move(t));
    else
      node_->text = std::move(t);
  }
  return *this;
}
String::~String() {
  if (!destroyed(node_)) delete node_;
}
// A destroyed handle reads as empty text. The reference otherwise points into the node, so it ends
// with this String and changes when the String is assigned.
const std::string& String::utf8() const { return destroyed(node_) ? empty_text() : node_->text; }

// Works as String does, but its nodes carry another Kind. Equal names are not pooled: each
// StringName has its own node and text.
StringName::StringName() : node_(new detail::TextNode(Kind::string_name, {})) {}
StringName::StringName(std::string_view utf8)
    : node_(new detail::TextNode(Kind::string_name, std::string(utf8))) {}
StringName::StringName(const StringName& o)
    : node_(new detail::TextNode(Kind::string_name, o.utf8())) {}
StringName& StringName::operator=(const StringName& o) {
  if (this != &o) {
    std::string t = o.utf8();
    if (destroyed(node_))
      node_ = new detail::TextNode(Kind::string_name, std::move(t));
    else
      node_->text = std::move(t);
  }
  return *this;
}
StringName::~StringName() {
  if (!destroyed(node_)) delete node_;
}
const std::string& StringName::utf8() const {
  return destroyed(node_) ? empty_text() : node_->text;
}

// ---- packed arrays ----------------------------------------------------------------------------

template <class T>
PackedArray<T>::PackedArray() : PackedArray(std::vector<T>{}) {}

// seal_ is computed from the address in node_, so the class must declare node_ before seal_, as
// members are initialised in declaration order.
template <class T>
PackedArray<T>::PackedArray(std::vector<T> values)
    : node_(new detail::PackedNode<T>(std::make_shared<std::vector<T>>(std::move(values)))),
      seal_(reinterpret_cast<uint64_t>(node_) ^ detail::kPackedSeal) {}

namespace {
// Hands out another share of the node's elements, or a fresh empty vector when the node reads as
// destroyed.
template <class T>
std::shared_ptr<std::vector<T>> shared_elements(detail::PackedNode<T>* node) {
  return destroyed(node) ? std::make_shared<std::vector<T>>() : node->values;
}
}  // namespace

// Cheap whatever the size: the copy gets a new node, but both nodes point at the same vector until
// values_mut separates them.
template <class T>
PackedArray<T>::PackedArray(const PackedArray& o)
    : node_(new detail::PackedNode<T>(shared_elements(o.node_))),
      seal_(reinterpret_cast<uint64_t>(node_) ^ detail::kPackedSeal) {}

template <class T>
PackedArray<T>& PackedArray<T>::operator=(const PackedArray& o) {
  if (this != &o) {
    auto shared = shared_elements(o.node_);
    if (destroyed(node_)) {
      node_ = new detail::PackedNode<T>(std::move(shared));
      // The seal follows the node's address, so it is recomputed wherever node_ is replaced. The
      // other branch keeps the node and so keeps its seal.
      seal_ = reinterpret_cast<uint64_t>(node_) ^ detail::kPackedSeal;
    } else {
      node_->values = std::move(shared);
    }
  }
  return *this;
}

template <class T>
PackedArray<T>::~PackedArray() {
  // Deletes only this handle's node; the elements go when the last share of them does.
  if (!destroyed(node_)) delete node_;
}

template <class T>
const std::vector<T>& PackedArray<T>::values() const {
  // One empty vector per element type, never deleted, so the returned reference does not dangle.
  static const std::vector<T>* none = new std::vector<T>;
  return destroyed(node_) ? *none : *node_->values;
}

// The way to write elements. With two copies sharing a vector, the first write finds a count of 2
// and gives the writer its own vector; the other copy is then the sole owner and later writes in
// place. Do not keep the returned reference across a copy of the array: the new copy would share
// the very elements still being written through it.
template <class T>
std::vector<T>& PackedArray<T>::values_mut() {
  if (destroyed(node_)) {
    node_ = new detail::PackedNode<T>(std::make_shared<std::vector<T>>());
    seal_ = reinterpret_cast<uint64_t>(node_) ^ detail::kPackedSeal;
  }
  // A write detaches this array from every copy that shares its elements.
  if (node_->values.use_count() > 1)
    node_->values = std::make_shared<std::vector<T>>(*node_->values);
  return *node_->values;
}

// The template's members are defined in this file, so these lines are what makes them available
// elsewhere. A new element type needs its own line, or linking fails.
template class PackedArray<int32_t>;
template class PackedArray<Vector2>;
template class PackedArray<Vector3>;
template class PackedArray<Color>;

// ---- objects ----------------------------------------------------------------------------------

namespace {
// Starts at 1, so 0 is not handed out as an id. Relaxed order is enough because only uniqueness
// matters, not order against other memory.
std::atomic<uint64_t> next_instance_id{1};

// Matches exact names from a fixed list, with no notion of inheritance; a new reference-counted
// class has to be added here.
bool ref_counted_class(std::string_view c) {
  return c == "RefCounted" || c == "Resource" || c == "Mesh" || c == "ArrayMesh";
}
}  // namespace

Object::Object(std::string class_name)
    : instance_id_(next_instance_id.fetch_add(1, std::memory_order_relaxed)),
      class_name_(std::move(class_name)) {}

bool Object::is_ref_counted() const { return ref_counted_class(class_name_); }

// Each non-null handle takes one hold on construction and gives one back in its destructor, so the
// two calls must stay paired in any new constructor.
ObjectHandle::ObjectHandle(std::shared_ptr<Object> object) : object_(std::move(object)) {
  if (object_) object_acquire(object_.get());
}
ObjectHandle::ObjectHandle(const ObjectHandle& o) : object_(o.object_) {
  if (object_) object_acquire(object_.get());
}
ObjectHandle& ObjectHandle::operator=(const ObjectHandle& o) {
  if (this != &o) {
    // Copy and swap: keep takes the hold on the new object first, and its destructor releases the
    // old one at the end of the block. If both handles name the same object, its count therefore
    // never touches zero on the way.
    ObjectHandle keep(o);
    std::swap(object_, keep.object_);
  }
  return *this;
}
ObjectHandle::~ObjectHandle() {
  // Runs before the member object_ is destroyed, so the object is still alive during the release.
  if (object_) object_release(object_.get());
}

// ---- Dictionary and Array ---------------------------------------------------------------------

namespace {

// The shared entries behind a handle (fresh empty ones behind a destroyed handle, which only a
// faulty library leaves).
template <class D, class N>
std::shared_ptr<D> shared_data(N* node) {
  return destroyed(node) ? std::make_shared<D>() : node->data;
}

}  // namespace

Dictionary::Dictionary()
    : node_(new detail::DictionaryNode(std::make_shared<detail::DictionaryData>())) {}
// A new node around the same data: entries set through either handle are seen by both, unlike a
// packed array, which separates on write.
Dictionary::Dictionary(const Dictionary& o)
    : node_(new detail::DictionaryNode(shared_data<detail::DictionaryData>(o.node_))) {}
// Points only this handle at the other's data. Handles that shared the old data keep it, and it is
// freed when the last of them lets go.
Dictionary& Dictionary::operator=(const Dictionary& o) {
  if (this != &o) {
    auto d = shared_data<detail::DictionaryData>(o.node_);
    if (destroyed(node_))
      node_ = new detail::DictionaryNode(std::move(d));
    else
      node_->data = std::move(d);
  }
  return *this;
}
Dictionary::~Dictionary() {
  if (!destroyed(node_)) delete node_;
}

// The common way to the entries for code that cannot go on without them. It throws on a destroyed
// handle, whereas size, entries and keys test for that themselves and report nothing stored.
detail::DictionaryData& HandleAccess::data(const Dictionary& d) {
  if (destroyed(d.node_)) throw std::logic_error("a destroyed Dictionary");
  return *d.node_->data;
}

void Dictionary::set(const Variant& key, const Variant& value) {
  auto& data = HandleAccess::data(*this);
  // An existing key keeps its position and only its value changes; a new key goes to the end.
  // Setting a, b and then a again leaves the order a, b.
  if (Variant* v = data.find(key)) {
    *v = value;
    return;
  }
  data.entries.emplace_back(key, value);
}

const Variant* Dictionary::find(const Variant& key) const {
  return HandleAccess::data(*this).find(key);
}

size_t Dictionary::size() const { return destroyed(node_) ? 0 : node_->data->entries.size(); }

std::vector<std::pair<Variant, Variant>> Dictionary::entries() const {
  if (destroyed(node_)) return {};
  const auto& e = node_->data->entries;
  // Returns copies, so a caller may change the Dictionary while looping over the result. Nested
  // containers in it still share their data.
  return {e.begin(), e.end()};
}

std::vector<Variant> Dictionary::keys() const {
  std::vector<Variant> out;
  if (destroyed(node_)) return out;
  out.reserve(size());
  for (const auto& e : node_->data->entries) out.push_back(e.first);
  return out;
}

// Tests identity, not content: true when both handles share one set of entries. A destroyed handle
// is not the same as anything, itself included.
bool Dictionary::same_as(const Dictionary& o) const {
  return !destroyed(node_) && !destroyed(o.node_) && node_->data == o.node_->data;
}

// Shared data is equal without looking at it. Otherwise the pairs are compared one by one in
// stored order, so both keys and positions have to agree.
bool Dictionary::operator==(const Dictionary& o) const {
  if (same_as(o)) return true;
  if (size() != o.size()) return false;
  const auto& a = HandleAccess::data(*this).entries;
  const auto& b = HandleAccess::data(o).entries;
  return std::equal(a.begin(), a.end(), b.begin());
}

Array::Array() : node_(new detail::ArrayNode(std::make_shared<detail::ArrayData>())) {}
Array::Array(const Array& o)
    : node_(new detail::ArrayNode(shared_data<detail::ArrayData>(o.node_))) {}
// Rebinds this handle, element type included, since the type lives in the shared data.
Array& Array::operator=(const Array& o) {
  if (this != &o) {
    auto d = shared_data<detail::ArrayData>(o.node_);
    if (destroyed(node_))
      node_ = new detail::ArrayNode(std::move(d));
    else
      node_->data = std::move(d);
  }
  return *this;
}
Array::~Array() {
  if (!destroyed(node_)) delete node_;
}

detail::ArrayData& HandleAccess::data(const Array& a) {
  if (destroyed(a.node_)) throw std::logic_error("a destroyed Array");
  return *a.node_->data;
}

// The type is set while the array is still empty, so no value can be in it that check_element has
// not seen.
Array Array::typed(VariantType element) {
  Array a;
  HandleAccess::data(a).element = element;
  return a;
}

namespace {
// An element type of nil means untyped and accepts anything. A typed array converts nothing: one
// of integers refuses the real 1.0 and nil alike.
void check_element(const detail::ArrayData& d, const Variant& v) {
  if (d.element != VariantType::nil && v.type() != d.element)
    throw std::invalid_argument("value of the wrong type for a typed Array");
}

// What a typed Array grows with: its type's default value.
Variant default_of(VariantType t) {
  switch (t) {
    case VariantType::nil: return {};
    case VariantType::boolean: return false;
    case VariantType::integer: return int64_t{0};
    case VariantType::real: return 0.0;
    case VariantType::string: return String();
    case VariantType::vector2: return Vector2{};
    case VariantType::vector2i: return Vector2i{};
    case VariantType::vector3: return Vector3{};
    // Opaque black, the same alpha that Color::html gives a code without one.
    case VariantType::color: return Color{0.0f, 0.0f, 0.0f, 1.0f};
    case VariantType::string_name: return StringName();
    // An object slot grows as nil, there being no object to hold. resize stores it without
    // check_element, which would refuse nil in such an array.
    case VariantType::object: return {};
    case VariantType::dictionary: return Dictionary();
    case VariantType::array: return Array();
    case VariantType::packed_int32_array: return PackedInt32Array();
    case VariantType::packed_vector2_array: return PackedVector2Array();
    case VariantType::packed_vector3_array: return PackedVector3Array();
    case VariantType::packed_color_array: return PackedColorArray();
  }
  return {};
}
}  // namespace

void Array::push_back(const Variant& v) {
  auto& d = HandleAccess::data(*this);
  // Checked before anything changes, so a refused value leaves the array as it was.
  check_element(d, v);
  d.values.push_back(v);
}

size_t Array::size() const { return destroyed(node_) ? 0 : node_->data->values.size(); }

// An index past the end throws std::out_of_range through at().
const Variant& Array::operator[](size_t i) const { return HandleAccess::data(*this).values.at(i); }

// Refers to the shared storage itself, so a push_back or resize through any handle on the same
// data can invalidate references and iterators taken from it.
const std::vector<Variant>& Array::values() const { return HandleAccess::data(*this).values; }

void Array::resize(size_t n) {
  auto& d = HandleAccess::data(*this);
  // Shrinking drops values from the end. Growing an integer array [1, 2] to 4 gives [1, 2, 0, 0].
  // default_of is called anew for each slot, so grown slots of type Array or Dictionary do not
  // share their data; filling them with copies of one value would tie them together.
  if (n <= d.values.size()) {
    d.values.resize(n);
    return;
  }
  d.values.reserve(n);
  while (d.values.size() < n) d.values.push_back(default_of(d.element));
}

// Replaces an existing element and never grows the array; an index at or past the size throws.
void Array::set(size_t i, const Variant& v) {
  auto& d = HandleAccess::data(*this);
  check_element(d, v);
  d.values.at(i) = v;
}

VariantType Array::element_type() const {
  return destroyed(node_) ? VariantType::nil : node_->data->element;
}

bool Array::same_as(const Array& o) const {
  return !destroyed(node_) && !destroyed(o.node_) && node_->data == o.node_->data;
}

// The element types must match too, so an untyped [1] differs from an integer-typed [1]. The size
// test comes before values(), which would throw on a destroyed handle; such a handle equals an
// empty untyped array.
bool Array::operator==(const Array& o) const {
  if (same_as(o)) return true;
  return element_type() == o.element_type() && size() == o.size() &&
         (size() == 0 || values() == o.values());
}

// ---- Variant ----------------------------------------------------------------------------------

namespace {

// Calls f(std::type_identity<T>{}) with the C++ type a Variant of type t holds.
template <class F>
decltype(auto) dispatch(VariantType t, F&& f) {
  using std::type_identity;
  // The calls all have to return the same type, as the function has a single return type. Nil and
  // any number without a case reach the final line and get std::monostate, which callers treat as
  // no payload.
  switch (t) {
    case VariantType::boolean: return f(type_identity<bool>{});
    case VariantType::integer: return f(type_identity<int64_t>{});
    case VariantType::real: return f(type_identity<double>{});
    case VariantType::string: return f(type_identity<String>{});
    case VariantType::vector2: return f(type_identity<Vector2>{});
    case VariantType::vector2i: return f(type_identity<Vector2i>{});
    case VariantType::vector3: return f(type_identity<Vector3>{});
    case VariantType::color: return f(type_identity<Color>{});
    case VariantType::string_name: return f(type_identity<StringName>{});
    case VariantType::object: return f(type_identity<ObjectHandle>{});
    case VariantType::dictionary: return f(type_identity<Dictionary>{});
    case VariantType::array: return f(type_identity<Array>{});
    case VariantType::packed_int32_array: return f(type_identity<PackedInt32Array>{});
    case VariantType::packed_vector2_array: return f(type_identity<PackedVector2Array>{});
    case VariantType::packed_vector3_array: return f(type_identity<PackedVector3Array>{});
    case VariantType::packed_color_array: return f(type_identity<PackedColorArray>{});
    case VariantType::nil: break;
  }
  return f(type_identity<std::monostate>{});
}

// The seal fills the upper 32 bits and the type number the lower ones. type() and the destructor
// test the upper half before they trust the lower.
uint64_t sealed(VariantType t) { return detail::kVariantSeal | uint64_t(uint32_t(t)); }

}  // namespace

// The payload is cleared first, so bytes that T does not cover are zero, not leftovers. T is then
// built in place and must fit payload_ in size and alignment.
#define VES_VARIANT_CTOR(T, tag)                    \
  Variant::Variant(T v) : word_(sealed(tag)) {      \
    std::memset(payload_, 0, sizeof payload_);      \
    ::new (static_cast<void*>(payload_)) T(std::move(v)); \
  }

Variant::Variant() : word_(sealed(VariantType::nil)) { std::memset(payload_, 0, sizeof payload_); }
VES_VARIANT_CTOR(bool, VariantType::boolean)
VES_VARIANT_CTOR(int64_t, VariantType::integer)
VES_VARIANT_CTOR(double, VariantType::real)
VES_VARIANT_CTOR(String, VariantType::string)
VES_VARIANT_CTOR(StringName, VariantType::string_name)
VES_VARIANT_CTOR(Color, VariantType::color)
VES_VARIANT_CTOR(Vector2, VariantType::vector2)
VES_VARIANT_CTOR(Vector2i, VariantType::vector2i)
VES_VARIANT_CTOR(Vector3, VariantType::vector3)
VES_VARIANT_CTOR(Dictionary, VariantType::dictionary)
VES_VARIANT_CTOR(Array, VariantType::array)
VES_VARIANT_CTOR(PackedInt32Array, VariantType::packed_int32_array)
VES_VARIANT_CTOR(PackedVector2Array, VariantType::packed_vector2_array)
VES_VARIANT_CTOR(PackedVector3Array, VariantType::packed_vector3_array)
VES_VARIANT_CTOR(PackedColorArray, VariantType::packed_color_array)
VES_VARIANT_CTOR(ObjectHandle, VariantType::object)
#undef VES_VARIANT_CTOR

Variant::Variant(const Variant& o) : word_(sealed(o.type())) {
  std::memset(payload_, 0, sizeof payload_);
  // Runs the held type's own copy constructor, so sharing follows that type: text is duplicated,
  // an Array keeps sharing. For nil the cleared payload is all there is.
  dispatch(o.type(), [&]<class T>(std::type_identity<T>) {
    if constexpr (!std::is_same_v<T, std::monostate>)
      ::new (static_cast<void*>(payload_)) T(*o.get_if<T>());
  });
}

// Handles hold no address of their own storage, so every value but an object hold moves by its
// bytes; the source is left nil.
Variant::Variant(Variant&& o) noexcept : word_(sealed(o.type())) {
  // An object is copied instead, which takes a hold of its own; the source keeps its value and its
  // hold until it is destroyed.
  if (o.type() == VariantType::object) {
    ::new (static_cast<void*>(payload_)) ObjectHandle(*o.get_if<ObjectHandle>());
    return;
  }
  std::memcpy(payload_, o.payload_, sizeof payload_);
  // Without this both Variants would own the same node, and the second destructor would delete it
  // again.
  o.word_ = sealed(VariantType::nil);
  std::memset(o.payload_, 0, sizeof o.payload_);
}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    // Copied before the old value is destroyed, because o may live inside it: assigning the first
    // element of the Array held here would otherwise read an element already freed.
    Variant copy(o);
    this->~Variant();
    ::new (static_cast<void*>(this)) Variant(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    // Taken out first for the same reason as in copy assignment, as o may sit in a container that
    // only this Variant keeps alive.
    Variant moved(std::move(o));
    this->~Variant();
    ::new (static_cast<void*>(this)) Variant(std::move(moved));
  }
  return *this;
}

Variant::~Variant() {
  // A word without the seal describes no value, so the payload is left alone.
  if ((word_ & 0xFFFF'FFFF'0000'0000u) != detail::kVariantSeal) return;
  dispatch(type(), [&]<class T>(std::type_identity<T>) {
    if constexpr (!std::is_same_v<T, std::monostate>)
      std::launder(reinterpret_cast<T*>(payload_))->~T();
  });
  // Has to come after dispatch, since type() reads this word to pick the destructor.
  word_ = detail::kVariantDestroyed;
}

VariantType Variant::type() const {
  if ((word_ & 0xFFFF'FFFF'0000'0000u) != detail::kVariantSeal) return VariantType::nil;
  // Only the lowest byte is read, so type numbers must stay below 256. A word without the seal
  // reads as nil.
  return static_cast<VariantType>(int32_t(word_ & 0xFFu));
}

// Types must match exactly: integer 1 and real 1.0 are unequal, as are a String and a StringName
// with the same text. Two nils are equal. Past that test both get_if calls succeed, so neither
// pointer needs a check.
bool Variant::operator==(const Variant& o) const {
  if (type() != o.type()) return false;
  return dispatch(type(), [&]<class T>(std::type_identity<T>) -> bool {
    if constexpr (std::is_same_v<T, std::monostate>)
      return true;
    else
      return *get_if<T>() == *o.get_if<T>();
  });
}

}  // namespace ves::host
