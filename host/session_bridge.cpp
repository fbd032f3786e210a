/*
 * Carries calls from the driver to the engine and their results back, translating between the
 * driver's Value and the engine's Variant. Script::call turns the arguments into Variants with
 * to_host, times the engine's call with a wall clock and a CPU clock, and reads the result with
 * from_host once both clocks have been read. Both directions recurse through nested lists and
 * dictionaries and copy what they read, so a Value stays usable after the engine's own value is
 * gone. A kind with no counterpart on the other side becomes nil. The engine itself sits in
 * Script::Host, which load fills before a Script exists.
 */
#include "session_bridge.hpp"

#include <time.h>

#include "array_mesh.hpp"
#include "engine.hpp"

namespace ves::session {
namespace {

namespace e = ves::host;

// The Value readers return references to these when the kind does not match, so they have to
// outlive any call; a local default would dangle.
const Value kNil{};
const List kNoList{};
const Dict kNoDict{};
const Frames kNoFrames{};

// Declared ahead because to_host and to_host_list call each other for nested lists.
e::Variant to_host(const Value& v);

e::Variant to_host_list(const List& l) {
  e::Array a;
  for (const auto& x : l) a.push_back(to_host(x));
  return a;
}

e::Variant to_host(const Value& v) {
  return std::visit(
      [](const auto& x) -> e::Variant {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return e::Variant();
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
          return e::Variant(x);
        else if constexpr (std::is_same_v<T, std::string>) return e::Variant(e::String(x));
        else if constexpr (std::is_same_v<T, Vec2>) return e::Variant(e::Vector2{float(x.x), float(x.y)});
        else if constexpr (std::is_same_v<T, Vec3>) return e::Variant(e::Vector3{float(x.x), float(x.y), float(x.z)});
        else if constexpr (std::is_same_v<T, List>) return to_host_list(x);
        else if constexpr (std::is_same_v<T, Dict>) {
          e::Dictionary d;
          // Keys go over as String, not StringName. If a Dict holds the same key twice,
          // Dictionary::set overwrites, so the later value wins in the earlier one's place.
          for (const auto& [k, val] : x) d.set(e::Variant(e::String(k)), to_host(val));
          return d;
        } else if constexpr (std::is_same_v<T, Frames>) {
          e::PackedVector2Array p;
          p.resize(x.size());
          for (std::size_t i = 0; i < x.size(); ++i) p.data()[i] = e::Vector2{float(x[i].x), float(x[i].y)};
          return p;
        } else {
          return e::Variant();  // meshes only come from the library
        }
      },
      v.v);
}

// String keys keep their bare text, since to_text would put quotes around them. Other keys take
// their printed form, so integer 1 and the string "1" both become "1" and Value::operator[] then
// finds the first of them.
std::string key_text(const e::Variant& k) {
  if (const auto* s = k.get_if<e::String>()) return s->utf8();
  if (const auto* s = k.get_if<e::StringName>()) return s->utf8();
  return e::to_text(k);
}

// The result is non-null even for a mesh without surfaces; its arrays are just empty. An array
// slot that holds another type, or nil, leaves its vector empty too, so sizes have to be checked
// before normals or colours are paired with vertices.
Mesh mesh_of(const e::ArrayMesh& m) {
  auto out = std::make_shared<MeshArrays>();
  if (m.get_surface_count() < 1) return out;
  // Kept in a local because slot() hands out references into it.
  const e::Array slots = m.surface_get_arrays(0);
  auto slot = [&](std::size_t i) -> const e::Variant& { return slots[i]; };
  if (const auto* p = slot(e::array_vertex).get_if<e::PackedVector3Array>())
    for (const auto& q : p->values()) out->vertices.push_back({q.x, q.y, q.z});
  if (const auto* p = slot(e::array_normal).get_if<e::PackedVector3Array>())
    for (const auto& q : p->values()) out->normals.push_back({q.x, q.y, q.z});
  if (const auto* p = slot(e::array_color).get_if<e::PackedColorArray>())
    for (const auto& c : p->values()) out->colours.push_back({c.r, c.g, c.b, c.a});
  if (const auto* p = slot(e::array_index).get_if<e::PackedInt32Array>()) out->indices = p->values();
  return out;
}

// Counts only the calling thread, so both readings of a pair must be taken on the same thread.
// Work the library does on its own threads shows up in neither.
std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Tries each supported type in turn. Some distinctions are lost: StringName reads as plain text
// and Vector2i as Vec2, so passing such a result back through to_host gives a String or a Vector2.
// Types not tried here, such as Color, and objects other than an ArrayMesh read as nil.
Value from_host(const e::Variant& v) {
  if (const auto* b = v.get_if<bool>()) return *b;
  if (const auto* i = v.get_if<int64_t>()) return *i;
  if (const auto* d = v.get_if<double>()) return *d;
  if (const auto* s = v.get_if<e::String>()) return s->utf8();
  if (const auto* s = v.get_if<e::StringName>()) return s->utf8();
  if (const auto* p = v.get_if<e::Vector2>()) return Vec2{p->x, p->y};
  if (const auto* p = v.get_if<e::Vector2i>()) return Vec2{double(p->x), double(p->y)};
  if (const auto* p = v.get_if<e::Vector3>()) return Vec3{p->x, p->y, p->z};
  if (const auto* a = v.get_if<e::Array>()) {
    List l;
    for (const auto& x : a->values()) l.push_back(from_host(x));
    return l;
  }
  if (const auto* d = v.get_if<e::Dictionary>()) {
    Dict out;
    for (const auto& [k, x] : d->entries()) out.emplace_back(key_text(k), from_host(x));
    return out;
  }
  if (const auto* p = v.get_if<e::PackedVector2Array>()) {
    Frames f;
    for (const auto& q : p->values()) f.push_back(Vec2{q.x, q.y});
    return f;
  }
  if (auto m = v.object_as<e::ArrayMesh>()) return mesh_of(*m);
  return Value();
}

}  // namespace

bool Value::boolean() const {
  const auto* b = std::get_if<bool>(&v);
  return b && *b;
}
std::int64_t Value::integer() const {
  // A double is cut towards zero: 2.9 reads as 2 and -2.9 as -2. It has to fit the 64-bit range
  // for the cast to be defined.
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}
double Value::number() const {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
  return 0.0;
}
std::string Value::text() const {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}
Vec2 Value::vec2() const {
  const auto* p = std::get_if<Vec2>(&v);
  return p ? *p : Vec2{};
}
Vec3 Value::vec3() const {
  const auto* p = std::get_if<Vec3>(&v);
  return p ? *p : Vec3{};
}
const List& Value::list() const {
  const auto* l = std::get_if<List>(&v);
  return l ? *l : kNoList;
}
const Dict& Value::dict() const {
  const auto* d = std::get_if<Dict>(&v);
  return d ? *d : kNoDict;
}
const Frames& Value::frames() const {
  const auto* f = std::get_if<Frames>(&v);
  return f ? *f : kNoFrames;
}
Mesh Value::mesh() const {
  const auto* m = std::get_if<Mesh>(&v);
  return m ? *m : nullptr;
}
// A linear search where the first match wins. On a value that is no Dictionary, dict() is empty
// and the result is nil, so chained lookups such as v["a"]["b"] need no checks between. The
// reference points into this Value and lives no longer than it.
const Value& Value::operator[](std::string_view key) const {
  for (const auto& [k, x] : dict())
    if (k == key) return x;
  return kNil;
}

// Defined here so that the header needs no engine type. The destructor is defined in this file as
// well, since unique_ptr must see the complete Host to delete it.
struct Script::Host final {
  host::Engine engine{};
};

Script::Script(std::unique_ptr<Host> host) : host_(std::move(host)) {}

// The engine runs the levels back down as it goes.
Script::~Script() = default;

std::unique_ptr<Script> Script::load(const std::filesystem::path& gdextension, std::string* why) {
  auto h = std::make_unique<Host>();
  // Loading runs every level from core up, as at engine start.
  if (!h->engine.load(gdextension, why)) return nullptr;
  // Plain new, because the constructor is private and make_unique could not reach it.
  return std::unique_ptr<Script>(new Script(std::move(h)));
}

Object Script::make(std::string_view class_name) { return Object{host_->engine.instantiate(class_name)}; }

void Script::free(Object object) {
  if (object) host_->engine.free_object(static_cast<GDExtensionObjectPtr>(object.handle));
}

CallOutcome Script::call(std::string_view class_name, std::string_view method, const List& args, Object object) {
  // Converted before the clocks start, so the cost of large arguments is not charged to the
  // library.
  std::vector<e::Variant> host_args;
  host_args.reserve(args.size());
  for (const auto& a : args) host_args.push_back(to_host(a));
  // The CPU clock is read outside the wall clock, so that its cost falls outside the elapsed time.
  const auto c0 = thread_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  e::CallResult r = host_->engine.call(class_name, method, host_args, static_cast<GDExtensionObjectPtr>(object.handle));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  const auto cpu = thread_cpu() - c0;
  // A failed call still reports its times; its value is nil, so ok is what tells it from a method
  // that returned nil.
  if (r.error.error != e::call_ok) return CallOutcome{Value(), false, elapsed, cpu};
  return CallOutcome{from_host(r.value), true, elapsed, cpu};
}

std::vector<std::string> Script::errors() const {
  std::vector<std::string> out;
  for (const auto& r : host_->engine.errors()) out.push_back(r.description);
  return out;
}

}  // namespace ves::session
