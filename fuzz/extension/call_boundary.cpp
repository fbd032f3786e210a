// The script call boundary through the strict test engine: an arbitrary method of the three
// classes, called dynamically with an arbitrary argument count and arbitrary Variant types,
// or typed with arbitrary values of the declared types. Each input runs in a fresh engine, so
// every broken engine rule (a foreign handle, a leaked value, a record out of layout) ends the
// run when that engine goes.
//
// `start` is left out: it opens connections.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"
#include "extension/entry.hpp"

namespace {

namespace h = ves::host;

class Bytes final {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T raw() {
    T out{};
    unsigned char buf[sizeof(T)] = {};
    for (auto& b : buf) b = byte();
    std::memcpy(&out, buf, sizeof(T));
    return out;
  }
  std::string text() {
    std::string out(byte() % 24, '\0');
    for (auto& c : out) c = char(byte());
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

h::Variant value_of(h::VariantType type, Bytes& in, int depth);

h::Array small_array(Bytes& in, int depth) {
  h::Array a;
  const int n = depth > 1 ? 0 : in.byte() % 3;
  for (int k = 0; k < n; ++k) a.push_back(value_of(h::VariantType(in.byte() % 40), in, depth + 1));
  return a;
}

template <class T>
h::PackedArray<T> packed(Bytes& in) {
  std::vector<T> values(in.byte() % 48);
  for (auto& v : values) v = in.raw<T>();
  return h::PackedArray<T>(std::move(values));
}

// A value of `type`, or nil for a type this engine does not model.
h::Variant value_of(h::VariantType type, Bytes& in, int depth) {
  using T = h::VariantType;
  switch (type) {
    case T::boolean: return h::Variant(bool(in.byte() & 1));
    case T::integer: return h::Variant(in.raw<int64_t>());
    case T::real: return h::Variant(in.raw<double>());
    case T::string: return h::Variant(h::String(in.text()));
    case T::string_name: return h::Variant(h::StringName(in.text()));
    case T::vector2: return h::Variant(in.raw<h::Vector2>());
    case T::vector2i: return h::Variant(in.raw<h::Vector2i>());
    case T::vector3: return h::Variant(in.raw<h::Vector3>());
    case T::color: return h::Variant(in.raw<h::Color>());
    case T::dictionary: {
      h::Dictionary d;
      if (depth < 2 && (in.byte() & 1))
        d.set(value_of(T::string, in, depth + 1), value_of(T(in.byte() % 40), in, depth + 1));
      return h::Variant(d);
    }
    case T::array: return h::Variant(small_array(in, depth));
    case T::packed_int32_array: return h::Variant(packed<int32_t>(in));
    case T::packed_vector2_array: return h::Variant(packed<h::Vector2>(in));
    case T::packed_vector3_array: return h::Variant(packed<h::Vector3>(in));
    case T::packed_color_array: return h::Variant(packed<h::Color>(in));
    default: return h::Variant();
  }
}

constexpr const char* kClasses[] = {"VesContent", "VesExpedition", "VesHub"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  h::Engine engine;
  if (!engine.enter(&ves_extension_init)) __builtin_trap();
  engine.initialize(h::level_scene);
  const char* cls = kClasses[in.byte() % 3];
  const h::ClassRecord* record = engine.live_class(cls);
  if (record == nullptr || record->methods.empty()) __builtin_trap();
  const h::MethodRecord& method = record->methods[in.byte() % record->methods.size()];
  if (method.name == "start") return 0;
  const bool is_static = (method.info.method_flags & h::method_flag_static) != 0;
  GDExtensionObjectPtr object = is_static ? nullptr : engine.instantiate(cls);
  if (!is_static && object == nullptr) __builtin_trap();

  const bool typed = in.byte() & 1;
  std::vector<h::Variant> args;
  if (typed) {
    for (const auto& a : method.arguments) args.push_back(value_of(a.type, in, 0));
    engine.ptrcall(cls, method.name, args, object);
  } else {
    const int count = in.byte() % 8;
    for (int k = 0; k < count; ++k) args.push_back(value_of(h::VariantType(in.byte() % 40), in, 0));
    engine.call(cls, method.name, args, object);
  }
  if (object != nullptr) {
    if (std::string_view(cls) == "VesContent")
      engine.unreference(object);
    else
      engine.free_object(object);
  }
  return 0;
}
