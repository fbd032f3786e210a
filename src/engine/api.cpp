/*
 * Fills one table of Godot engine functions from the lookup function the engine hands over, and
 * serves that table to callers. load() works in a fixed order: the error printer, the version
 * check, the functions found by name, then the constructors, conversions and built-in methods
 * obtained by calling the functions just found. The steps share one Failure, whose first entry
 * stops the work after it and becomes both the engine's error line and the returned error. The
 * finished table is published only when nothing failed. Before that, and after release(), api()
 * throws, api_if_held() gives nullptr and print_error() does nothing.
 */
#include "engine/api.hpp"

#include <cstdio>
#include <source_location>
#include <stdexcept>

#include "engine/method_cache.hpp"

namespace ves::engine {

namespace {

// The published table. load() writes it whole and release() clears it, so api() can hand out a
// reference to it; the contents behind such a reference are gone after a release() or a new
// load().
detail::Api g_api{};
// The flag, not a null test on some pointer, tells whether g_api may be used.
bool g_held = false;

// Why the table could not be taken: one line, the step that failed and where in the source.
struct Failure final {
  // An empty text means that nothing has failed so far, so a failure must always be set with a
  // non-empty text.
  std::string text{};
  const char* step = "";
  std::source_location where{};
  bool empty() const { return text.empty(); }
  // step is kept as a bare pointer, so callers pass string literals, which outlive the Failure.
  void set(std::string t, const char* s, std::source_location w) {
    text = std::move(t);
    step = s;
    where = w;
  }
};

// Every lookup of the table: the name asked for and where its answer goes.
template <class F>
bool find(GDExtensionInterfaceGetProcAddress lookup, const char* name, F& slot, Failure& missing,
          std::source_location where = std::source_location::current()) {
  // The first failure stands: once one is recorded, later lookups do nothing, so the message names
  // the first missing function and not the last. The default argument for the place is evaluated
  // at the call, so the reported line is that of the find() call for this name.
  if (!missing.empty()) return false;
  GDExtensionInterfaceFunctionPtr f = lookup(name);
  if (f == nullptr) {
    missing.set(std::string("the engine does not provide the interface function ") + name,
                "interface lookup", where);
    return false;
  }
  // The engine returns one generic function pointer type. The cast takes its target type from the
  // slot, so the compiler cannot notice a name paired with the wrong slot; both must be changed
  // together.
  slot = reinterpret_cast<F>(f);
  return true;
}

// The single results are ignored because the failure object remembers the first miss; true means
// that m was empty on entry and each name was found.
bool find_all(GDExtensionInterfaceGetProcAddress q, detail::Api& a, Failure& m) {
  find(q, "string_name_new_with_utf8_chars_and_len", a.string_name_new_with_utf8_chars_and_len, m);
  find(q, "string_new_with_utf8_chars_and_len2", a.string_new_with_utf8_chars_and_len2, m);
  find(q, "string_to_utf8_chars", a.string_to_utf8_chars, m);
  find(q, "variant_new_copy", a.variant_new_copy, m);
  find(q, "variant_new_nil", a.variant_new_nil, m);
  find(q, "variant_destroy", a.variant_destroy, m);
  find(q, "variant_get_type", a.variant_get_type, m);
  find(q, "variant_stringify", a.variant_stringify, m);
  find(q, "variant_can_convert_strict", a.variant_can_convert_strict, m);
  find(q, "variant_construct", a.variant_construct, m);
  find(q, "get_variant_from_type_constructor", a.get_variant_from_type_constructor, m);
  find(q, "get_variant_to_type_constructor", a.get_variant_to_type_constructor, m);
  find(q, "variant_get_ptr_constructor", a.variant_get_ptr_constructor, m);
  find(q, "variant_get_ptr_destructor", a.variant_get_ptr_destructor, m);
  find(q, "variant_get_ptr_builtin_method", a.variant_get_ptr_builtin_method, m);
  find(q, "dictionary_operator_index", a.dictionary_operator_index, m);
  find(q, "array_operator_index", a.array_operator_index, m);
  find(q, "array_set_typed", a.array_set_typed, m);
  find(q, "packed_int32_array_operator_index", a.packed_int32_array_operator_index, m);
  find(q, "packed_int32_array_operator_index_const", a.packed_int32_array_operator_index_const, m);
  find(q, "packed_vector2_array_operator_index", a.packed_vector2_array_operator_index, m);
  find(q, "packed_vector2_array_operator_index_const", a.packed_vector2_array_operator_index_const,
       m);
  find(q, "packed_vector3_array_operator_index", a.packed_vector3_array_operator_index, m);
  find(q, "packed_vector3_array_operator_index_const", a.packed_vector3_array_operator_index_const,
       m);
  find(q, "packed_color_array_operator_index", a.packed_color_array_operator_index, m);
  find(q, "packed_color_array_operator_index_const", a.packed_color_array_operator_index_const, m);
  find(q, "global_get_singleton", a.global_get_singleton, m);
  find(q, "classdb_get_method_bind", a.classdb_get_method_bind, m);
  find(q, "object_method_bind_ptrcall", a.object_method_bind_ptrcall, m);
#if VES_ENGINE_API_MINOR >= 7
  // Just one of the two names is asked for, chosen when building, because a name the engine lacks
  // would fail the whole load.
  find(q, "classdb_construct_object3", a.classdb_construct_object3, m);
#else
  find(q, "classdb_construct_object2", a.classdb_construct_object2, m);
#endif
  find(q, "object_set_instance", a.object_set_instance, m);
  find(q, "object_set_instance_binding", a.object_set_instance_binding, m);
  find(q, "object_destroy", a.object_destroy, m);
  find(q, "ref_set_object", a.ref_set_object, m);
  find(q, "object_get_instance_id", a.object_get_instance_id, m);
#if VES_ENGINE_API_MINOR >= 7
  find(q, "classdb_register_extension_class6", a.classdb_register_extension_class6, m);
#else
  find(q, "classdb_register_extension_class5", a.classdb_register_extension_class5, m);
#endif
  find(q, "classdb_register_extension_class_method", a.classdb_register_extension_class_method, m);
  find(q, "classdb_unregister_extension_class", a.classdb_unregister_extension_class, m);
  return m.empty();
}

// Indexed by the engine's type number, so the order must follow its enumeration: entry 0 is Nil, 5
// is Vector2, 27 is Dictionary.
const char* const kTypeNames[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX] = {
    "Nil",          "bool",        "int",          "float",
    "String",       "Vector2",     "Vector2i",     "Rect2",
    "Rect2i",       "Vector3",     "Vector3i",     "Transform2D",
    "Vector4",      "Vector4i",    "Plane",        "Quaternion",
    "AABB",         "Basis",       "Transform3D",  "Projection",
    "Color",        "StringName",  "NodePath",     "RID",
    "Object",       "Callable",    "Signal",       "Dictionary",
    "Array",        "PackedByteArray", "PackedInt32Array", "PackedInt64Array",
    "PackedFloat32Array", "PackedFloat64Array", "PackedStringArray", "PackedVector2Array",
    "PackedVector3Array", "PackedColorArray", "PackedVector4Array",
};

// A built-in method by name and hash, through a string name the table can already make.
GDExtensionPtrBuiltInMethod builtin(const detail::Api& a, GDExtensionVariantType type,
                                    const char* name, GDExtensionInt hash) {
  // Raw storage in which the engine builds the string name. No C++ destructor runs for it, so it
  // must be destroyed by hand below, which needs a.string_name.destroy to be set already.
  alignas(8) unsigned char sn[gde::kStringSize];
  a.string_name_new_with_utf8_chars_and_len(sn, name, GDExtensionInt(std::char_traits<char>::length(name)));
  GDExtensionPtrBuiltInMethod m = a.variant_get_ptr_builtin_method(type, sn, hash);
  // The name serves only for the lookup; the method pointer stays usable after it is gone.
  a.string_name.destroy(sn);
  return m;
}

// Fills the functions for one value type; container says whether size and resize are wanted too.
// The default place is the caller's line, which shows which type failed.
bool fetch_type(const detail::Api& a, GDExtensionVariantType type, bool container,
                detail::TypeFunctions& out, Failure& missing,
                std::source_location where = std::source_location::current()) {
  // Constructor 0 is the engine's default constructor and 1 its copy constructor.
  out.make = a.variant_get_ptr_constructor(type, 0);
  out.copy = a.variant_get_ptr_constructor(type, 1);
  out.destroy = a.variant_get_ptr_destructor(type);
  const std::string name = type_name(int32_t(type));
  if (out.make == nullptr || out.copy == nullptr || out.destroy == nullptr) {
    missing.set("the engine gives no constructors or destructor for " + name,
                "value function lookup", where);
    return false;
  }
  if (!container) return true;
  // The engine checks the hash against the method's signature, so a method whose signature has
  // changed is reported as missing instead of being called with wrong arguments.
  out.size = builtin(a, type, "size", gde::hash::kSize);
  out.resize = type == GDEXTENSION_VARIANT_TYPE_DICTIONARY
                   ? nullptr
                   : builtin(a, type, "resize", gde::hash::kResize);
  // A Dictionary has no resize method, so its slot stays null and is left out of the test; for the
  // other containers a null here is a failure.
  if (out.size == nullptr ||
      (type != GDEXTENSION_VARIANT_TYPE_DICTIONARY && out.resize == nullptr)) {
    missing.set("the engine gives no size or resize method for " + name, "built-in method lookup",
                where);
    return false;
  }
  return true;
}

// Needs a table that find_all() completed, since it calls through those pointers without testing
// them. It stops at the first failure, leaving the table partly filled, which is harmless because
// load() then drops it.
bool fetch_derived(detail::Api& a, Failure& m) {
  // The string name's destructor is needed to look up built-ins by name: it comes first.
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_STRING_NAME, false, a.string_name, m)) return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_STRING, false, a.string, m)) return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_DICTIONARY, true, a.dictionary, m)) return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_ARRAY, true, a.array, m)) return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY, true, a.packed_int32, m))
    return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY, true, a.packed_vector2, m))
    return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY, true, a.packed_vector3, m))
    return false;
  if (!fetch_type(a, GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY, true, a.packed_color, m))
    return false;
  // Conversions to and from Variant are fetched just for these types, and stored under the type's
  // number. A type used in a conversion elsewhere has to be in this list.
  for (VariantType t :
       {VariantType::boolean, VariantType::integer, VariantType::real, VariantType::string,
        VariantType::vector2, VariantType::vector2i, VariantType::vector3, VariantType::color,
        VariantType::string_name, VariantType::object, VariantType::dictionary,
        VariantType::array, VariantType::packed_int32_array, VariantType::packed_vector2_array,
        VariantType::packed_vector3_array, VariantType::packed_color_array}) {
    const auto i = size_t(t);
    a.from_type[i] = a.get_variant_from_type_constructor(gde_type(t));
    a.to_type[i] = a.get_variant_to_type_constructor(gde_type(t));
    if (a.from_type[i] == nullptr || a.to_type[i] == nullptr) {
      m.set("the engine gives no Variant conversion for " + type_name(t), "value function lookup",
            std::source_location::current());
      return false;
    }
  }
  a.color_html = builtin(a, GDEXTENSION_VARIANT_TYPE_COLOR, "html", gde::hash::kColorHtml);
  a.color_html_is_valid =
      builtin(a, GDEXTENSION_VARIANT_TYPE_COLOR, "html_is_valid", gde::hash::kColorHtmlIsValid);
  if (a.color_html == nullptr || a.color_html_is_valid == nullptr) {
    m.set("the engine gives no Color.html or Color.html_is_valid method", "built-in method lookup",
          std::source_location::current());
    return false;
  }
  return true;
}

// The failure on the engine's error output, naming the failed step and its place; on the
// standard error stream when the engine gives no error output.
void write_line(GDExtensionInterfacePrintError print, const Failure& f) {
  if (print != nullptr) {
    // The shortened path is a view without a terminating zero of its own, so it is copied into a
    // string before its characters go to the engine.
    const std::string file(source_file(f.where.file_name()));
    print(f.text.c_str(), f.step, file.c_str(), int32_t(f.where.line()), 0);
    return;
  }
  std::fprintf(stderr, "ERROR: %s\n", f.text.c_str());
  std::fflush(stderr);
}

}  // namespace

// The result is a view into the argument and lives no longer than it. The last "/src/" counts:
// "/home/src/game/src/engine/api.cpp" gives "src/engine/api.cpp". A path without that folder comes
// back whole.
std::string_view source_file(std::string_view path) {
  // The compiler may name the file from any folder (an absolute path, or one relative to the
  // build folder when a compiler cache rewrites it): what the engine shows starts at src/.
  if (path.starts_with("src/")) return path;
  if (const size_t at = path.rfind("/src/"); at != std::string_view::npos)
    return path.substr(at + 1);
  return path;
}

// A number outside the engine's range, negative ones included, gives text such as "type 99"
// instead of reading past the names.
std::string type_name(int32_t type_number) {
  if (type_number >= 0 && type_number < GDEXTENSION_VARIANT_TYPE_VARIANT_MAX)
    return kTypeNames[type_number];
  return "type " + std::to_string(type_number);
}

// Throws when nothing is held, so code that must not throw goes through api_if_held() instead.
const detail::Api& detail::api() {
  if (!g_held) throw std::runtime_error("the engine interface is not held");
  return g_api;
}

const detail::Api* detail::api_if_held() noexcept { return g_held ? &g_api : nullptr; }

std::expected<void, std::string> load(GDExtensionInterfaceGetProcAddress get_proc_address,
                                      GDExtensionClassLibraryPtr library) {
  // Dropping the old table first means that a failed load leaves nothing held, even if an earlier
  // one had succeeded.
  release();
  if (get_proc_address == nullptr) {
    Failure none;
    none.set("no interface lookup function", "entry", std::source_location::current());
    write_line(nullptr, none);
    return std::unexpected(none.text);
  }
  // Built in a local copy, so a half-filled table is never visible through api().
  detail::Api a{};
  a.library = library;
  // Looked up first so that whatever goes wrong after it reaches the engine's error output.
  a.print_error = reinterpret_cast<GDExtensionInterfacePrintError>(get_proc_address("print_error"));
  Failure missing;
  if (a.print_error == nullptr)
    missing.set("the engine does not provide the interface function print_error",
                "interface lookup", std::source_location::current());
  // The version comes before the level's names, so an older engine is told why rather than asked
  // for functions it never had.
  if (find(get_proc_address, "get_godot_version2", a.get_godot_version2, missing)) {
    GDExtensionGodotVersion2 v{};
    a.get_godot_version2(&v);
    // The minor number matters only when the major numbers are equal; a higher major passes with
    // any minor.
    if (v.major < kMinEngineMajor || (v.major == kMinEngineMajor && v.minor < kMinEngineMinor))
      missing.set("the engine is " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                      ", older than " + std::to_string(kMinEngineMajor) + "." +
                      std::to_string(kMinEngineMinor),
                  "version check", std::source_location::current());
  }
  // The order of the tests matters: fetch_derived() runs only after find_all() has succeeded. Its
  // own result is not needed, as a failure shows in missing.
  if (missing.empty() && find_all(get_proc_address, a, missing)) fetch_derived(a, missing);
  if (!missing.empty()) {
    write_line(a.print_error, missing);
    return std::unexpected(missing.text);
  }
  // The table is in place before the flag says so.
  g_api = a;
  g_held = true;
  return {};
}

// Can be called when nothing is held, as load() does. The remembered engine methods are dropped
// together with the table, so they do not outlast it.
void release() noexcept {
  detail::forget_engine_methods();
  g_held = false;
  g_api = {};
}

bool held() noexcept { return g_held; }

// Throws like api() when nothing is held.
GDExtensionClassLibraryPtr library() { return detail::api().library; }

void print_error(std::string_view description, std::string_view function, std::string_view file,
                 int32_t line) noexcept {
  const detail::Api* a = detail::api_if_held();
  if (a == nullptr) return;
  try {
    // The engine wants zero-terminated text, which a view does not promise, hence the copies.
    // Making them can throw for lack of memory, and in a noexcept function that would end the
    // process without the catch below.
    std::string d(description), f(function), fl(source_file(file));
    a->print_error(d.c_str(), f.c_str(), fl.c_str(), line, 0);
  } catch (...) {
    // A report must never let anything escape into the engine.
  }
}

}  // namespace ves::engine
