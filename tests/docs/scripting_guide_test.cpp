// The scripting guide's method lists against what the library registers with the engine: every
// class, method, argument (name and type) and result type, both ways, so that a method added,
// removed or changed without the guide fails here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "engine.hpp"

namespace {

namespace e = ves::host;

// A type as GDScript writes it: a typed Array with its element, an object by its class, a
// Variant result as Variant.
std::string script_type(e::VariantType type, const std::string& class_name, std::uint32_t hint,
                        const std::string& hint_string, bool nil_is_variant) {
  if (type == e::VariantType::nil) return nil_is_variant ? "Variant" : "void";
  if (type == e::VariantType::array && hint == e::property_hint_array_type && !hint_string.empty())
    return "Array[" + hint_string + "]";
  if (type == e::VariantType::object) return class_name.empty() ? "Object" : class_name;
  return std::string(e::type_name(type));
}

// "static name(arg: Type, ...) -> Type", as the guide writes a method.
std::string method_line(const e::MethodRecord& m) {
  std::string line = (m.info.method_flags & e::method_flag_static) ? "static " : "";
  line += m.name + "(";
  for (std::size_t i = 0; i < m.arguments.size(); ++i) {
    const auto& a = m.arguments[i];
    line += (i ? ", " : "") + a.name + ": " +
            script_type(a.type, a.class_name, a.hint, a.hint_string, (a.usage & e::property_usage_nil_is_variant) != 0);
  }
  const auto& r = m.return_value;
  line += ") -> " + (m.has_return ? script_type(m.return_type, r.class_name, r.hint, r.hint_string,
                                                (m.return_usage & e::property_usage_nil_is_variant) != 0)
                                  : std::string("void"));
  return line;
}

using Lines = std::map<std::string, std::set<std::string>>;  // by class

Lines registered() {
  e::Engine engine;
  std::string why;
  if (!engine.load(VES_EXTENSION_CONFIG, &why)) {
    ADD_FAILURE() << why;
    return {};
  }
  Lines out;
  for (const auto& ev : engine.events()) {
    if (!ev.starts_with("register ")) continue;
    const std::string name = ev.substr(9);
    const e::ClassRecord* c = engine.live_class(name);
    if (c == nullptr) continue;
    auto& lines = out[name];
    for (const auto& m : c->methods) lines.insert(method_line(m));
  }
  return out;
}

// The guide's method lines: "- `line`" (anything may follow the closing quote) under a
// "### ClassName" heading.
Lines in_guide(const std::filesystem::path& guide) {
  std::ifstream in(guide);
  EXPECT_TRUE(in) << guide;
  const std::regex heading(R"(^###\s+`?([A-Za-z_][A-Za-z0-9_]*)`?)");
  const std::regex method(R"(^- `((?:static )?[a-z_][a-z0-9_]*\(.*\) -> [^`]+)`)");
  Lines out;
  std::string current, line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, heading)) current = m[1];
    else if (line.starts_with("## ")) current.clear();
    else if (std::regex_search(line, m, method)) out[current.empty() ? "(no class)" : current].insert(m[1]);
  }
  return out;
}

TEST(ScriptingGuide, ListsEveryRegisteredMethodWithItsTypesAndNothingElse) {
  const Lines reg = registered();
  const Lines doc = in_guide(VES_SCRIPTING_GUIDE);
  ASSERT_FALSE(reg.empty());
  EXPECT_EQ(reg.size(), 3u) << "VesContent, VesHub and VesExpedition";
  for (const auto& [cls, lines] : reg) {
    auto it = doc.find(cls);
    for (const auto& l : lines)
      if (it == doc.end() || !it->second.contains(l)) ADD_FAILURE() << "missing from the guide: " << cls << ": - `" << l << "`";
  }
  for (const auto& [cls, lines] : doc) {
    auto it = reg.find(cls);
    for (const auto& l : lines)
      if (it == reg.end() || !it->second.contains(l)) ADD_FAILURE() << "in the guide but not registered: " << cls << ": " << l;
  }
}

}  // namespace
