#pragma once
// The engine's ArrayMesh resource: surfaces made from a mesh array of 13 slots. It checks each
// surface the way the engine does before accepting it (slot kinds, per-vertex lengths, index
// count and range), and refuses what it would not draw rather than storing it. The library
// reaches it only through `ArrayMesh.add_surface_from_arrays`; tests read it directly.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "values.hpp"

namespace ves::host {

// The engine's primitive type numbers.
enum class PrimitiveType : int64_t {
  points = 0,
  lines = 1,
  line_strip = 2,
  triangles = 3,
  triangle_strip = 4,
};

// The slots of a mesh array, by the engine's numbers.
enum MeshArraySlot : size_t {
  array_vertex = 0,
  array_normal = 1,
  array_tangent = 2,
  array_color = 3,
  array_tex_uv = 4,
  array_tex_uv2 = 5,
  array_custom0 = 6,
  array_custom3 = 9,
  array_bones = 10,
  array_weights = 11,
  array_index = 12,
  array_max = 13,
};

enum class MeshErrorKind {
  primitive_invalid,     // not one of the engine's primitive numbers
  array_count,           // the mesh array does not have 13 slots
  vertex_missing,        // no vertex positions, or none at all
  slot_type,             // a slot holds a value of the wrong kind
  slot_length,           // a per-vertex slot's length differs from the vertex count
  slot_unsupported,      // a slot this engine does not model holds a value
  index_count,           // indices (or vertices without them) do not make whole primitives
  index_empty,           // an index array without indices (the engine refuses it)
  index_range,           // an index is negative or not below the vertex count
  blend_shapes_unsupported,
  lods_unsupported,
  flags_unsupported,
};

struct MeshError final {
  MeshErrorKind kind = MeshErrorKind::array_count;
  // The slot the refusal is about (array_max when it is about no slot).
  size_t slot = array_max;
  bool operator==(const MeshError&) const = default;
};

std::string text(const MeshError& e);

class ArrayMesh final : public Object {
 public:
  ArrayMesh() : Object("ArrayMesh") {}

  // Adds one surface; a refused surface leaves the mesh as it was. The mesh keeps its own copy
  // of the arrays, so later changes to `arrays` do not reach it.
  std::expected<void, MeshError> add_surface_from_arrays(int64_t primitive, const Array& arrays,
                                                         const Array& blend_shapes = Array(),
                                                         const Dictionary& lods = Dictionary(),
                                                         uint64_t flags = 0);

  int64_t get_surface_count() const { return static_cast<int64_t>(surfaces_.size()); }
  // A fresh copy of surface i's 13 slots; an empty Array for a surface that does not exist.
  Array surface_get_arrays(int64_t i) const;
  // The primitive of surface i; points for a surface that does not exist.
  PrimitiveType surface_get_primitive_type(int64_t i) const;
  // Vertices and indices of surface i (0 for a surface that does not exist).
  int64_t surface_get_array_len(int64_t i) const;
  int64_t surface_get_array_index_len(int64_t i) const;

 private:
  struct Surface final {
    PrimitiveType primitive = PrimitiveType::triangles;
    std::vector<Variant> slots{};
    int64_t vertices = 0;
    int64_t indices = 0;
  };
  const Surface* surface(int64_t i) const;

  std::vector<Surface> surfaces_{};
};

}  // namespace ves::host
