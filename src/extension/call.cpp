#include "extension/call.hpp"

namespace ves::ext {

std::string place_text(const MethodPlace& place) {
  return std::string(place.class_name) + "." + place.method_name;
}

void fail_call(GDExtensionCallError* r_error) noexcept {
  // A caller may pass null when it wants no error details.
  if (r_error == nullptr) return;
  r_error->error = GDExtensionCallErrorType(call_error_failed);
  r_error->argument = 0;
  r_error->expected = 0;
}

void report_bad_arguments(const MethodPlace& place, std::string_view why) noexcept {
  try {
    const std::string method = place_text(place);
    report_error(method + ": " + std::string(why), method, place.where);
  } catch (...) {
    // Nothing may escape into the engine.
  }
}

std::string argument_mismatch(size_t index, e::VariantType wanted, int32_t got) {
  // Counts from 1 for the reader: index 0 is reported as argument 1.
  return "argument " + std::to_string(index + 1) + " must be " + e::type_name(wanted) + ", got " +
         e::type_name(got);
}

}  // namespace ves::ext
