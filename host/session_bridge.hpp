#pragma once
// The session driver's one door into the engine host: load the extension, make and free
// objects, call methods the way a script does, and read the results as plain values of the
// driver's own. Everything that knows the host's types lives behind this header.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ves::session {

struct Vec2 final {
  double x = 0.0;
  double y = 0.0;
};
struct Vec3 final {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The first surface of a mesh, as the engine holds it.
struct MeshArrays final {
  std::vector<std::array<float, 3>> vertices{};
  std::vector<std::array<float, 3>> normals{};
  std::vector<std::array<float, 4>> colours{};
  std::vector<std::int32_t> indices{};
};

struct Value;
using List = std::vector<Value>;
using Dict = std::vector<std::pair<std::string, Value>>;
using Frames = std::vector<Vec2>;  // a packed array of stereo frames
using Mesh = std::shared_ptr<const MeshArrays>;

struct Value final {
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Vec2, Vec3, List, Dict, Frames, Mesh> v{};

  Value() = default;
  Value(bool b) : v(b) {}
  Value(std::int64_t i) : v(i) {}
  Value(int i) : v(std::int64_t{i}) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Vec2 p) : v(p) {}
  Value(Vec3 p) : v(p) {}
  Value(List l) : v(std::move(l)) {}
  Value(Dict d) : v(std::move(d)) {}
  Value(Frames f) : v(std::move(f)) {}
  Value(Mesh m) : v(std::move(m)) {}

  bool is_nil() const { return std::holds_alternative<std::monostate>(v); }
  // Lenient readers: a value of another kind reads as the neutral one.
  bool boolean() const;
  std::int64_t integer() const;
  double number() const;  // an int reads as its value
  std::string text() const;
  Vec2 vec2() const;
  Vec3 vec3() const;
  const List& list() const;
  // The list itself, for a loop over a call's result (a temporary would be gone by then).
  List take_list() && { return std::move(std::get_if<List>(&v) ? std::get<List>(v) : v.emplace<List>()); }
  const Dict& dict() const;
  const Frames& frames() const;
  Mesh mesh() const;
  // The entry of a Dictionary, or nil.
  const Value& operator[](std::string_view key) const;
};

struct Object final {
  void* handle = nullptr;
  explicit operator bool() const { return handle != nullptr; }
};

struct CallOutcome final {
  Value value{};
  bool ok = false;
  // Time inside the engine's call, library work included and the driver's reading excluded.
  std::chrono::nanoseconds elapsed{};
  // The calling thread's CPU time over the same call: the elapsed time less any time the
  // system gave the thread's core to others.
  std::chrono::nanoseconds cpu{};
};

class Script final {
 public:
  // Loads the extension through its configuration file and runs the levels up to scene.
  static std::unique_ptr<Script> load(const std::filesystem::path& gdextension, std::string* why);
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  Object make(std::string_view class_name);
  void free(Object object);
  // A dynamic call, as a script makes it; a static method takes no object.
  CallOutcome call(std::string_view class_name, std::string_view method, const List& args, Object object = {});
  // What the library wrote to the engine's error output so far.
  std::vector<std::string> errors() const;

 private:
  struct Host;
  explicit Script(std::unique_ptr<Host> host);
  std::unique_ptr<Host> host_;
};

}  // namespace ves::session
