// The interface table: the 4.7 names this engine answers, gathered from its parts, and the
// lookup the library is given.

#include <string_view>

#include "interface_parts.hpp"

namespace ves::host {

namespace {

// Names are resolved to function pointers here through one table, filled by the four add functions
// on first use. It is allocated and not freed, so lookups still work during process exit. The
// library's own lookups enter by engine_lookup, which hands them to the engine of the current
// interface state.
const iface::FunctionTable& table() {
  static const auto* t = [] {
    auto* out = new iface::FunctionTable;
    iface::add_text_functions(*out);
    iface::add_variant_functions(*out);
    iface::add_container_functions(*out);
    iface::add_object_functions(*out);
    return out;
  }();
  return *t;
}

}  // namespace

// An unknown name gives null, with no message from here.
GDExtensionInterfaceFunctionPtr interface_function(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : it->second;
}

// Only compares names; it does not ask whether the table answers them.
bool deprecated_interface_function(std::string_view name) {
  static constexpr std::string_view names[] = {
      "get_godot_version",
      "mem_alloc",
      "mem_realloc",
      "mem_free",
      "string_new_with_utf8_chars_and_len",
      "string_new_with_latin1_chars_and_len",
      "classdb_construct_object",
      "classdb_construct_object2",
      "classdb_get_class_tag",
      "classdb_register_extension_class",
      "classdb_register_extension_class2",
      "classdb_register_extension_class3",
      "classdb_register_extension_class4",
      "classdb_register_extension_class5",
  };
  for (auto n : names)
    if (n == name) return true;
  return false;
}

GDExtensionInterfaceFunctionPtr engine_lookup(const char* name) {
  iface::In* i = iface::in();
  // Without a current interface state there is no engine to ask.
  if (i == nullptr) return nullptr;
  return i->engine.lookup(name);
}

}  // namespace ves::host
