/*
 * Validates a mesh array slot by slot and stores it as a surface only when every check has passed.
 * A request runs through the primitive number, the slot count, the features not modelled, the
 * vertex slot and the other per-vertex slots, and ends at the indices; the first check that fails
 * returns a MeshError and skips the rest. Since the surface is appended last, a refusal leaves the
 * stored list untouched. The readers share one bounds-checked lookup and answer with an empty or
 * default value for an index out of range.
 */
#include "array_mesh.hpp"

#include <algorithm>

namespace ves::host {

std::string text(const MeshError& e) {
  // array_max doubles as "no slot": slot 12 adds " (slot 12)", while 13 adds nothing.
  std::string slot = e.slot < array_max ? " (slot " + std::to_string(e.slot) + ")" : "";
  switch (e.kind) {
    case MeshErrorKind::primitive_invalid: return "invalid primitive type" + slot;
    case MeshErrorKind::array_count: return "the mesh array must have 13 slots" + slot;
    case MeshErrorKind::vertex_missing: return "the mesh array has no vertices" + slot;
    case MeshErrorKind::slot_type: return "mesh array slot of the wrong type" + slot;
    case MeshErrorKind::slot_length:
      return "mesh array slot length differs from the vertex count" + slot;
    case MeshErrorKind::slot_unsupported: return "mesh array slot not supported" + slot;
    case MeshErrorKind::index_count:
      return "the element count does not make whole primitives" + slot;
    case MeshErrorKind::index_range: return "mesh index out of range" + slot;
    case MeshErrorKind::index_empty: return "the index array is empty" + slot;
    case MeshErrorKind::blend_shapes_unsupported: return "blend shapes not supported";
    case MeshErrorKind::lods_unsupported: return "mesh levels of detail not supported";
    case MeshErrorKind::flags_unsupported: return "surface format flags not supported";
  }
  // The switch has no default, so a compiler can warn about a new kind without a text; this line
  // serves only a value outside the enumerators.
  return "mesh error";
}

namespace {

std::unexpected<MeshError> refuse(MeshErrorKind kind, size_t slot = array_max) {
  return std::unexpected(MeshError{kind, slot});
}

// The engine draws these in whole groups of this many elements (a strip needs at least this
// many and then any count).
size_t group_size(PrimitiveType p) {
  switch (p) {
    case PrimitiveType::points: return 1;
    case PrimitiveType::lines: return 2;
    case PrimitiveType::line_strip: return 2;
    case PrimitiveType::triangles: return 3;
    case PrimitiveType::triangle_strip: return 3;
  }
  return 1;
}

// Seven elements pass as a triangle strip (7 >= 3) but not as triangles (7 % 3 is 1). A count of 0
// passes for points, lines and triangles, so callers must refuse empty input themselves.
bool whole_primitives(PrimitiveType p, size_t count) {
  const size_t g = group_size(p);
  if (p == PrimitiveType::line_strip || p == PrimitiveType::triangle_strip) return count >= g;
  return count % g == 0;
}

// A per-vertex slot: null, or an array of type A with exactly `vertices` elements.
template <class A>
std::expected<void, MeshError> check_per_vertex(const Variant& v, size_t slot, size_t vertices) {
  // A null slot counts as not supplied and passes; an empty array of the right type does not,
  // because its length differs from the vertex count.
  if (v.is_nil()) return {};
  const A* a = v.get_if<A>();
  if (!a) return refuse(MeshErrorKind::slot_type, slot);
  if (a->size() != vertices) return refuse(MeshErrorKind::slot_length, slot);
  return {};
}

// Whether every index lies in [0, vertices). Read as unsigned, a negative index is at least 2^31,
// so one bound on the largest covers both ends; four running maxima and no early exit keep it
// at about twice the speed of a test per index (a terrain mesh has 27648).
bool indices_in_range(const std::vector<int32_t>& indices, size_t vertices) {
  // The cap matters only for more than 2^31 vertices: without it, a negative index read as a large
  // unsigned number could fall below the vertex count and pass.
  const size_t limit = std::min(vertices, size_t{1} << 31);
  const int32_t* p = indices.data();
  const size_t count = indices.size();
  uint32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    m0 = std::max(m0, static_cast<uint32_t>(p[i]));
    m1 = std::max(m1, static_cast<uint32_t>(p[i + 1]));
    m2 = std::max(m2, static_cast<uint32_t>(p[i + 2]));
    m3 = std::max(m3, static_cast<uint32_t>(p[i + 3]));
  }
  // Takes the zero to three indices left after the groups of four: with 10 indices the loop above
  // reads 8 and this one reads 2.
  for (; i < count; ++i) m0 = std::max(m0, static_cast<uint32_t>(p[i]));
  // The maxima start at 0, so with no indices and no vertices the comparison 0 < 0 would fail; an
  // empty list is accepted explicitly.
  return count == 0 || std::max({m0, m1, m2, m3}) < limit;
}

}  // namespace

std::expected<void, MeshError> ArrayMesh::add_surface_from_arrays(int64_t primitive,
                                                                  const Array& arrays,
                                                                  const Array& blend_shapes,
                                                                  const Dictionary& lods,
                                                                  uint64_t flags) {
  // Tested as a plain integer before the cast, so -1 or 5 never becomes a PrimitiveType that
  // group_size has no case for.
  if (primitive < 0 || primitive > static_cast<int64_t>(PrimitiveType::triangle_strip))
    return refuse(MeshErrorKind::primitive_invalid);
  const auto prim = static_cast<PrimitiveType>(primitive);
  // Every arrays[slot] below relies on this size, since slots up to 12 are read without another
  // bounds check.
  if (arrays.size() != array_max) return refuse(MeshErrorKind::array_count);
  if (!blend_shapes.empty()) return refuse(MeshErrorKind::blend_shapes_unsupported);
  if (!lods.empty()) return refuse(MeshErrorKind::lods_unsupported);
  if (flags != 0) return refuse(MeshErrorKind::flags_unsupported);

  const Variant& vertex_slot = arrays[array_vertex];
  const auto* vertices = vertex_slot.get_if<PackedVector3Array>();
  // Null is tested before the type, so an unset vertex slot is reported as vertex_missing and not
  // as slot_type.
  if (vertex_slot.is_nil()) return refuse(MeshErrorKind::vertex_missing, array_vertex);
  if (!vertices) return refuse(MeshErrorKind::slot_type, array_vertex);
  if (vertices->empty()) return refuse(MeshErrorKind::vertex_missing, array_vertex);
  const size_t n = vertices->size();

  if (auto r = check_per_vertex<PackedVector3Array>(arrays[array_normal], array_normal, n); !r)
    return r;
  if (auto r = check_per_vertex<PackedColorArray>(arrays[array_color], array_color, n); !r)
    return r;
  if (auto r = check_per_vertex<PackedVector2Array>(arrays[array_tex_uv], array_tex_uv, n); !r)
    return r;
  if (auto r = check_per_vertex<PackedVector2Array>(arrays[array_tex_uv2], array_tex_uv2, n); !r)
    return r;
  for (size_t slot : {size_t{array_tangent}, size_t{6}, size_t{7}, size_t{8}, size_t{9},
                      size_t{array_bones}, size_t{array_weights}}) {
    if (!arrays[slot].is_nil()) return refuse(MeshErrorKind::slot_unsupported, slot);
  }

  size_t index_count = 0;
  const Variant& index_slot = arrays[array_index];
  if (!index_slot.is_nil()) {
    const auto* indices = index_slot.get_if<PackedInt32Array>();
    if (!indices) return refuse(MeshErrorKind::slot_type, array_index);
    index_count = indices->size();
    if (index_count == 0) return refuse(MeshErrorKind::index_empty, array_index);
    if (!whole_primitives(prim, index_count)) return refuse(MeshErrorKind::index_count, array_index);
    if (!indices_in_range(indices->values(), n))
      return refuse(MeshErrorKind::index_range, array_index);
  } else if (!whole_primitives(prim, n)) {
    return refuse(MeshErrorKind::index_count, array_vertex);
  }

  Surface s;
  s.primitive = prim;
  s.slots = arrays.values();
  s.vertices = static_cast<int64_t>(n);
  s.indices = static_cast<int64_t>(index_count);
  surfaces_.push_back(std::move(s));
  return {};
}

// Common lookup for the readers. The pointer goes into surfaces_, so adding a surface may
// invalidate it; use it at once and don't keep it.
const ArrayMesh::Surface* ArrayMesh::surface(int64_t i) const {
  if (i < 0 || i >= get_surface_count()) return nullptr;
  return &surfaces_[static_cast<size_t>(i)];
}

Array ArrayMesh::surface_get_arrays(int64_t i) const {
  Array out;
  if (const Surface* s = surface(i)) {
    out.resize(s->slots.size());
    for (size_t k = 0; k < s->slots.size(); ++k) out.set(k, s->slots[k]);
  }
  return out;
}

PrimitiveType ArrayMesh::surface_get_primitive_type(int64_t i) const {
  const Surface* s = surface(i);
  return s ? s->primitive : PrimitiveType::points;
}

int64_t ArrayMesh::surface_get_array_len(int64_t i) const {
  const Surface* s = surface(i);
  return s ? s->vertices : 0;
}

int64_t ArrayMesh::surface_get_array_index_len(int64_t i) const {
  const Surface* s = surface(i);
  return s ? s->indices : 0;
}

}  // namespace ves::host
