// The engine's side of its handles: every node registered while it lives, and the checked
// reads and destroys of storage the library hands back.

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "handles.hpp"

namespace ves::host {

namespace detail {

namespace {

// Each engine-side node enters itself in one process-wide set when it is built and leaves it when
// it is destroyed. That set lets storage handed back by the library be judged: the raw bytes give
// a pointer, is_live looks it up, and only then does HandleAccess treat the storage as a value. A
// per-thread mark, set by LibraryMade, stamps new nodes with the scenario they were made for, and
// library_values counts by that stamp. The destroy functions end a value in place and leave a mark
// that later checks refuse.
struct Registry final {
  // Guards live: inserting, erasing, looking up and counting take it.
  std::mutex mutex{};
  std::unordered_set<const Node*> live{};
};

// The scenario whose library is making values on this thread now (0: the engine's own).
thread_local uint64_t t_making_for = 0;
// Counts the LibraryMade guards now open on this thread, so nested guards work. At 0 a new node is
// stamped 0 whatever t_making_for holds.
thread_local int t_making_depth = 0;

// Never destroyed: values may outlive every other static of the process.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

// With a guard for scenario 7 open, the node gets made_for 7; with none open it gets 0. The stamp
// is set here once, so a node that outlives the guard still counts for 7.
Node::Node(Kind k) : kind(k), made_for(t_making_depth > 0 ? t_making_for : 0) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.insert(this);
}

Node::~Node() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.erase(this);
}

// The address may be garbage, so it is only compared with registered ones; n->kind is read after
// contains has found it. The lock is held over both steps, so another thread cannot unregister the
// node between them.
bool is_live(const void* node, Kind kind) {
  if (node == nullptr || reinterpret_cast<uintptr_t>(node) == kDestroyed) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto* n = static_cast<const Node*>(node);
  return r.live.contains(n) && n->kind == kind;
}

// Guards nest: one for 9 opened inside one for 7 remembers 7 in outer_ and puts it back when it
// ends. They must therefore end in reverse order, on the thread that opened them.
LibraryMade::LibraryMade(uint64_t scenario) : outer_(t_making_for) {
  t_making_for = scenario;
  ++t_making_depth;
}

LibraryMade::~LibraryMade() {
  --t_making_depth;
  t_making_for = outer_;
}

std::map<Kind, size_t> library_values(uint64_t scenario) {
  std::map<Kind, size_t> out;
  // 0 stands for the engine's own values, which are not reported here. A kind with no live node
  // has no entry in the map, rather than a zero count.
  if (scenario == 0) return out;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Node* n : r.live)
    if (n->made_for == scenario) ++out[n->kind];
  return out;
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::string: return "String";
    case Kind::string_name: return "StringName";
    case Kind::dictionary: return "Dictionary";
    case Kind::array: return "Array";
    case Kind::packed_int32: return "PackedInt32Array";
    case Kind::packed_vector2: return "PackedVector2Array";
    case Kind::packed_vector3: return "PackedVector3Array";
    case Kind::packed_color: return "PackedColorArray";
  }
  // Reached only by a number that is none of the enumerators.
  return "?";
}

// A linear search in insertion order using Variant's ==; an absent key gives null and adds
// nothing.
Variant* DictionaryData::find(const Variant& key) {
  for (auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

// Does not return: it throws std::logic_error naming both types.
void bad_variant_access(VariantType held, VariantType wanted) {
  throw std::logic_error("the Variant holds " + std::string(type_name(held)) + ", not " +
                         std::string(type_name(wanted)));
}

}  // namespace detail

namespace {

using detail::destroyed;
using detail::Kind;
using detail::mark_destroyed;

}  // namespace

// ---- checked access -----------------------------------------------------------------------------

namespace {

// The node pointer a handle's storage holds (read as raw bytes: the storage may be anything).
const void* node_at(const void* p) {
  const void* node = nullptr;
  std::memcpy(&node, p, sizeof node);
  return node;
}

}  // namespace

// What comes back is p itself, the handle, not the node behind it. Null is tested first because
// node_at reads pointer-sized bytes through p.
const String* HandleAccess::string(const void* p) {
  return p != nullptr && detail::is_live(node_at(p), Kind::string) ? static_cast<const String*>(p)
                                                                   : nullptr;
}

const StringName* HandleAccess::string_name(const void* p) {
  return p != nullptr && detail::is_live(node_at(p), Kind::string_name)
             ? static_cast<const StringName*>(p)
             : nullptr;
}

Dictionary* HandleAccess::dictionary(const void* p) {
  return p != nullptr && detail::is_live(node_at(p), Kind::dictionary)
             ? static_cast<Dictionary*>(const_cast<void*>(p))
             : nullptr;
}

Array* HandleAccess::array(const void* p) {
  return p != nullptr && detail::is_live(node_at(p), Kind::array)
             ? static_cast<Array*>(const_cast<void*>(p))
             : nullptr;
}

// A packed handle is two words, the node address and that address XORed with kPackedSeal. For a
// node at 0x1000 the second word must be 0x5041'434B'4544'1000. A mismatch is refused before the
// registry is asked, and sixteen bytes at p must be readable.
template <class T>
PackedArray<T>* HandleAccess::packed(const void* p) {
  if (p == nullptr) return nullptr;
  uint64_t words[2];
  std::memcpy(words, p, sizeof words);
  if ((words[0] ^ detail::kPackedSeal) != words[1]) return nullptr;
  if (!detail::is_live(reinterpret_cast<const void*>(words[0]), detail::packed_kind<T>()))
    return nullptr;
  return static_cast<PackedArray<T>*>(const_cast<void*>(p));
}

// The template bodies are in this .cpp, so other files can link only the element types listed
// here. A new one needs a line here, one for destroy_packed, a Kind and a packed_kind.
template PackedArray<int32_t>* HandleAccess::packed<int32_t>(const void*);
template PackedArray<Vector2>* HandleAccess::packed<Vector2>(const void*);
template PackedArray<Vector3>* HandleAccess::packed<Vector3>(const void*);
template PackedArray<Color>* HandleAccess::packed<Color>(const void*);

// The first word carries kVariantSeal in its high half and the type number in its low half:
// 0x5A17'C0DE'0000'0005 gives n = 5. Both are checked before the storage is used as a Variant.
Variant* HandleAccess::variant(const void* p) {
  if (p == nullptr) return nullptr;
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if ((word & 0xFFFF'FFFF'0000'0000u) != detail::kVariantSeal) return nullptr;
  const auto n = int32_t(word & 0xFFFF'FFFFu);
  if (!is_modelled(n)) return nullptr;
  auto* v = static_cast<Variant*>(const_cast<void*>(p));
  const void* inner = v->payload_;
  // Types whose payload is itself a handle need that inner handle to be live and of the matching
  // kind. The others pass on the seal and type number alone.
  switch (static_cast<VariantType>(n)) {
    case VariantType::string: return string(inner) ? v : nullptr;
    case VariantType::string_name: return string_name(inner) ? v : nullptr;
    case VariantType::dictionary: return dictionary(inner) ? v : nullptr;
    case VariantType::array: return array(inner) ? v : nullptr;
    case VariantType::packed_int32_array: return packed<int32_t>(inner) ? v : nullptr;
    case VariantType::packed_vector2_array: return packed<Vector2>(inner) ? v : nullptr;
    case VariantType::packed_vector3_array: return packed<Vector3>(inner) ? v : nullptr;
    case VariantType::packed_color_array: return packed<Color>(inner) ? v : nullptr;
    default: return v;
  }
}

// The mark goes in after the destructor, which must still see the real node; marked first, the
// node would be left alone and stay registered. The storage itself is the caller's and is not
// freed.
void HandleAccess::destroy_string(String* s) {
  s->~String();
  s->node_ = mark_destroyed<detail::TextNode>();
}

void HandleAccess::destroy_string_name(StringName* s) {
  s->~StringName();
  s->node_ = mark_destroyed<detail::TextNode>();
}

void HandleAccess::destroy_dictionary(Dictionary* d) {
  d->~Dictionary();
  d->node_ = mark_destroyed<detail::DictionaryNode>();
}

void HandleAccess::destroy_array(Array* a) {
  a->~Array();
  a->node_ = mark_destroyed<detail::ArrayNode>();
}

template <class T>
void HandleAccess::destroy_packed(PackedArray<T>* a) {
  a->~PackedArray();
  a->node_ = mark_destroyed<detail::PackedNode<T>>();
  // With the seal cleared, the marked storage already fails the XOR test in packed.
  a->seal_ = 0;
}

template void HandleAccess::destroy_packed<int32_t>(PackedArray<int32_t>*);
template void HandleAccess::destroy_packed<Vector2>(PackedArray<Vector2>*);
template void HandleAccess::destroy_packed<Vector3>(PackedArray<Vector3>*);
template void HandleAccess::destroy_packed<Color>(PackedArray<Color>*);

void HandleAccess::destroy_variant(Variant* v) { v->~Variant(); }
}  // namespace ves::host
