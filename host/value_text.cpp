// How a script printing a value would read it.

#include <charconv>
#include <cmath>
#include <string>

#include "values.hpp"

namespace ves::host {

// ---- text -------------------------------------------------------------------------------------

namespace {

// Quotes and backslashes gain a backslash and a newline becomes the two characters \n, so the text
// stays on one line; other control characters pass unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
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
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // The shortest text that reads back as the same double is at most 24 characters, so the buffer
  // cannot run out and the result's error code needs no check.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Keeps a whole real distinct from an integer: 2 becomes "2.0", while "1e+20" already shows its
  // kind and stays. NaN and infinity must be handled above, or they would gain ".0" too.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A single-precision component in its shortest text, as a 32-bit-real engine prints it.
std::string component_text(float f) {
  // Widening changes neither NaN nor infinity, so real_text can name them. Other values must stay
  // float: 0.1f prints as "0.1" here, but as 0.10000000149011612 once widened to double.
  if (std::isnan(f) || std::isinf(f)) return real_text(f);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Strings are quoted at every depth, including the outermost, and containers recurse through this
// function.
std::string to_text(const Variant& v) {
  switch (v.type()) {
    case VariantType::nil: return "null";
    case VariantType::boolean: return v.as<bool>() ? "true" : "false";
    case VariantType::integer: return std::to_string(v.as<int64_t>());
    case VariantType::real: return real_text(v.as<double>());
    case VariantType::string: return quoted(v.as<String>().utf8());
    case VariantType::string_name: return "&" + quoted(v.as<StringName>().utf8());
    case VariantType::color: {
      const Color& c = v.as<Color>();
      return "Color(" + real_text(c.r) + ", " + real_text(c.g) + ", " + real_text(c.b) + ", " +
             real_text(c.a) + ")";
    }
    case VariantType::object: {
      if (Object* o = v.as<ObjectHandle>().get())
        return "<" + o->get_class() + "#" + std::to_string(o->instance_id()) + ">";
      // Reached when the handle holds no object, so there is no class or id to print.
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
      // An empty dictionary prints as "{}", a filled one with inner spaces, as in { "a": 1 }.
      // Arrays have none: [1, 2].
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
    // The packed arrays end up here and print only their type, such as <PackedInt32Array>.
    default: return "<" + std::string(type_name(v.type())) + ">";
  }
}

}  // namespace ves::host
