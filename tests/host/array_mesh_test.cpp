// The engine's vector, packed-array and object values, and the ArrayMesh surface checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "array_mesh.hpp"
#include "values.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;

TEST(EngineValues, CarryTheEngineTypeNumbers) {
  struct Case final {
    e::Variant value;
    int32_t number;
  };
  // Braced rows convert each value to a Variant implicitly. The shared ArrayMesh and the empty
  // ObjectHandle both expect 24, because the two ways of holding an object share one type number.
  const Case cases[] = {
      {e::Vector2{1.0f, 2.0f}, 5},
      {e::Vector2i{1, -2}, 6},
      {e::Vector3{1.0f, 2.0f, 3.0f}, 9},
      {std::make_shared<e::ArrayMesh>(), 24},
      {e::PackedInt32Array{}, 30},
      {e::PackedVector2Array{}, 35},
      {e::PackedVector3Array{}, 36},
      {e::PackedColorArray{}, 37},
      // The types that were there before keep theirs.
      {e::Variant(), 0},
      {true, 1},
      {int64_t{3}, 2},
      {2.5, 3},
      {e::String("x"), 4},
      {e::Color{}, 20},
      {e::StringName("x"), 21},
      {e::ObjectHandle{}, 24},
      {e::Dictionary(), 27},
      {e::Array(), 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // The cast compares the enumerator's number, not its name, so inserting or reordering an
    // enumerator fails here even where code using the names still compiles.
    EXPECT_EQ(static_cast<int32_t>(c.value.type()), c.number);
  }
}

TEST(EngineValues, VectorsPrintAsScriptsSeeThem) {
  EXPECT_EQ(e::to_text(e::Vector2i{3, -4}), "(3, -4)");
  EXPECT_EQ(e::to_text(e::Vector2{0.5f, -1.0f}), "(0.5, -1.0)");
  // Whole floats keep one decimal, so 2.0f prints as "2.0", while the integer vector above prints
  // bare digits.
  EXPECT_EQ(e::to_text(e::Vector3{0.25f, 2.0f, -8.0f}), "(0.25, 2.0, -8.0)");
  // Components are single precision: 0.1 reads back as written, not widened.
  EXPECT_EQ(e::to_text(e::Vector2{0.1f, 1.5707964f}), "(0.1, 1.5707964)");
}

TEST(PackedArrays, AreValuesAndRefuseReadsPastTheEnd) {
  e::PackedVector3Array a(std::vector<e::Vector3>{{1, 2, 3}, {4, 5, 6}});
  // Taken before a is changed, so the set and push_back below must not show through it: held keeps
  // two elements while a grows to three.
  const e::Variant held = a;
  a.set(0, {9, 9, 9});
  a.push_back({7, 7, 7});
  const auto& copy = held.as<e::PackedVector3Array>();
  // Fatal on a mismatch, because the next line indexes into the copy.
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0], (e::Vector3{1, 2, 3}));
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], (e::Vector3{9, 9, 9}));
  // With three elements the valid indices are 0 to 2, so 3 is the first one outside. Writing there
  // throws too; only push_back grows the array.
  EXPECT_THROW((void)a[3], std::out_of_range);
  EXPECT_THROW(a.set(3, {}), std::out_of_range);
  // Equal contents compare equal across the Variant; different element types never do.
  EXPECT_EQ(held, e::Variant(e::PackedVector3Array(std::vector<e::Vector3>{{1, 2, 3}, {4, 5, 6}})));
  // Both arrays are empty, so only the element type can make them differ.
  EXPECT_NE(e::Variant(e::PackedVector2Array{}), e::Variant(e::PackedVector3Array{}));
}

TEST(Arrays, ResizeFillsWithNullsAndSetChecksTheSlot) {
  e::Array a;
  a.resize(13);
  ASSERT_EQ(a.size(), 13u);
  for (const auto& v : a.values()) EXPECT_TRUE(v.is_nil());
  // Slot 12 is the last of 13, and 13 is the first that set refuses; set never extends the array.
  a.set(12, e::PackedInt32Array(std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(a[12].type(), e::VariantType::packed_int32_array);
  EXPECT_THROW(a.set(13, e::Variant()), std::out_of_range);
  a.resize(2);
  EXPECT_EQ(a.size(), 2u);
}

TEST(Arrays, TypedToVector2iHoldOnlyThat) {
  e::Array walls = e::Array::typed(e::VariantType::vector2i);
  EXPECT_EQ(walls.element_type(), e::VariantType::vector2i);
  EXPECT_TRUE(walls.empty());
  walls.push_back(e::Vector2i{1, 0});
  // The numbers match the Vector2i accepted above, yet the push is refused: a typed array does not
  // convert between vector types.
  EXPECT_THROW(walls.push_back(e::Vector2{1.0f, 0.0f}), std::invalid_argument);
  // Null is no exception to the element type, which is why growing a typed array cannot fill it
  // with nulls as an untyped one does.
  EXPECT_THROW(walls.push_back(e::Variant()), std::invalid_argument);
  // Grows from one element to three; the new slots 1 and 2 hold the zero Vector2i.
  walls.resize(3);
  EXPECT_EQ(walls[2], e::Variant(e::Vector2i{}));
  // Slot 1 exists after the resize, so the exception is about the type and not the range.
  EXPECT_THROW(walls.set(1, int64_t{1}), std::invalid_argument);
  // An empty typed array is not an empty untyped one.
  EXPECT_NE(e::Array::typed(e::VariantType::vector2i), e::Array());
}

TEST(Objects, AreSharedByTheirVariantsAndEachHasItsOwnId) {
  auto first = std::make_shared<e::ArrayMesh>();
  auto second = std::make_shared<e::ArrayMesh>();
  const e::Variant a = first;
  const e::Variant copy = a;
  EXPECT_EQ(a.object_as<e::ArrayMesh>(), first);
  EXPECT_EQ(copy.object_as<e::ArrayMesh>(), first);
  EXPECT_EQ(a, copy);
  // Both meshes are empty, so the inequality shows that object Variants compare by identity and
  // not by content.
  EXPECT_NE(a, e::Variant(second));
  EXPECT_NE(first->instance_id(), second->instance_id());
  EXPECT_EQ(first->get_class(), "ArrayMesh");
  // Asking for an object from a Variant of another type gives null instead of throwing, and so
  // does an empty handle on the next line.
  EXPECT_EQ(e::Variant(int64_t{1}).object_as<e::ArrayMesh>(), nullptr);
  EXPECT_EQ(e::Variant(e::ObjectHandle{}).object_as<e::ArrayMesh>(), nullptr);
  // The expected text is built from the live id, so the test does not depend on how many objects
  // were made before.
  EXPECT_EQ(e::to_text(a), "<ArrayMesh#" + std::to_string(first->instance_id()) + ">");
}

// A valid surface of two triangles over four vertices with every slot the terrain uses.
e::Array quad() {
  e::Array a;
  // Resizing first leaves each slot null; those not set below stay null, which the mesh accepts as
  // absent.
  a.resize(e::array_max);
  a.set(e::array_vertex, e::PackedVector3Array(std::vector<e::Vector3>{
                             {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}));
  a.set(e::array_normal, e::PackedVector3Array(std::vector<e::Vector3>(4, {0, 1, 0})));
  a.set(e::array_color, e::PackedColorArray(std::vector<e::Color>(4, {1, 1, 1, 1})));
  a.set(e::array_tex_uv, e::PackedVector2Array(std::vector<e::Vector2>(4)));
  // Triangles 0-1-2 and 1-3-2 share the edge between vertices 1 and 2. Six indices are a multiple
  // of three, and all lie below the vertex count of 4.
  a.set(e::array_index, e::PackedInt32Array(std::vector<int32_t>{0, 1, 2, 1, 3, 2}));
  return a;
}

// Swaps one slot of an otherwise valid surface, so a refusal can only come from that slot. Passing
// a null Variant clears the slot. Each call builds a new quad, so no change leaks into another
// case.
e::Array quad_with(size_t slot, e::Variant value) {
  e::Array a = quad();
  a.set(slot, std::move(value));
  return a;
}

TEST(ArrayMesh, RefusesSurfacesTheEngineWouldNotDraw) {
  using K = e::MeshErrorKind;
  // The value that reads back as PrimitiveType::triangles in the next test. Being constexpr, it
  // can be used in the lambdas below that capture nothing.
  constexpr int64_t tri = 3;
  struct Case final {
    const char* what;
    std::function<std::expected<void, e::MeshError>(e::ArrayMesh&)> add;
    // The kind of fault and the slot it concerns. Faults that belong to no single slot, such as a
    // bad primitive or flags, carry array_max in place of a slot.
    e::MeshError error;
  };
  // Makes n zero vectors, for slots of the wrong length or the wrong type. Lambdas below capture
  // it by reference, which holds because the cases run in this same scope.
  const auto v3 = [](size_t n) { return e::PackedVector3Array(std::vector<e::Vector3>(n)); };
  const Case cases[] = {
      {"primitive 5", [](e::ArrayMesh& m) { return m.add_surface_from_arrays(5, quad()); },
       {K::primitive_invalid, e::array_max}},
      {"primitive -1", [](e::ArrayMesh& m) { return m.add_surface_from_arrays(-1, quad()); },
       {K::primitive_invalid, e::array_max}},
      {"12 slots",
       [](e::ArrayMesh& m) {
         e::Array a = quad();
         a.resize(12);
         return m.add_surface_from_arrays(tri, a);
       },
       {K::array_count, e::array_max}},
      {"no vertices",
       [](e::ArrayMesh& m) {
         // A null slot and an empty packed array, in the next row, are both reported as
         // vertex_missing.
         return m.add_surface_from_arrays(tri, quad_with(e::array_vertex, e::Variant()));
       },
       {K::vertex_missing, e::array_vertex}},
      {"empty vertices",
       [&](e::ArrayMesh& m) { return m.add_surface_from_arrays(tri, quad_with(e::array_vertex, v3(0))); },
       {K::vertex_missing, e::array_vertex}},
      {"vertices as 2D",
       [](e::ArrayMesh& m) {
         // Four elements is the right length, so only the element type is wrong.
         return m.add_surface_from_arrays(
             tri, quad_with(e::array_vertex, e::PackedVector2Array(std::vector<e::Vector2>(4))));
       },
       {K::slot_type, e::array_vertex}},
      {"normals too few",
       [&](e::ArrayMesh& m) { return m.add_surface_from_arrays(tri, quad_with(e::array_normal, v3(3))); },
       {K::slot_length, e::array_normal}},
      {"colours too many",
       [](e::ArrayMesh& m) {
         // Five colours for four vertices. With the three normals above, this shows that a slot
         // may be neither shorter nor longer than the vertex array.
         return m.add_surface_from_arrays(
             tri, quad_with(e::array_color, e::PackedColorArray(std::vector<e::Color>(5))));
       },
       {K::slot_length, e::array_color}},
      {"uv as 3D",
       [&](e::ArrayMesh& m) { return m.add_surface_from_arrays(tri, quad_with(e::array_tex_uv, v3(4))); },
       {K::slot_type, e::array_tex_uv}},
      {"tangent given",
       [&](e::ArrayMesh& m) { return m.add_surface_from_arrays(tri, quad_with(e::array_tangent, v3(4))); },
       {K::slot_unsupported, e::array_tangent}},
      {"indices as an int",
       [](e::ArrayMesh& m) {
         return m.add_surface_from_arrays(tri, quad_with(e::array_index, int64_t{0}));
       },
       {K::slot_type, e::array_index}},
      {"five indices",
       [](e::ArrayMesh& m) {
         // 0, 1, 2 make one triangle and 1, 3 leave another incomplete. All five are in range, so
         // the count alone is at fault.
         return m.add_surface_from_arrays(
             tri, quad_with(e::array_index, e::PackedInt32Array(std::vector<int32_t>{0, 1, 2, 1, 3})));
       },
       {K::index_count, e::array_index}},
      {"an empty index array",
       [](e::ArrayMesh& m) {
         // Not the same as a null slot, which means the surface has no indices. Zero is a multiple
         // of three, so the count rule alone would let this through.
         return m.add_surface_from_arrays(tri, quad_with(e::array_index, e::PackedInt32Array()));
       },
       {K::index_empty, e::array_index}},
      {"index equal to the vertex count",
       [](e::ArrayMesh& m) {
         // Four vertices allow indices 0 to 3. Three indices satisfy the count rule, so the 4 is
         // what gets refused.
         return m.add_surface_from_arrays(
             tri, quad_with(e::array_index, e::PackedInt32Array(std::vector<int32_t>{0, 1, 4})));
       },
       {K::index_range, e::array_index}},
      {"negative index",
       [](e::ArrayMesh& m) {
         return m.add_surface_from_arrays(
             tri, quad_with(e::array_index, e::PackedInt32Array(std::vector<int32_t>{0, -1, 2})));
       },
       {K::index_range, e::array_index}},
      {"four vertices, no indices",
       [](e::ArrayMesh& m) {
         // Without indices the vertices themselves are counted: four leave one over after a
         // triangle, so the error names the vertex slot and not the index slot.
         return m.add_surface_from_arrays(tri, quad_with(e::array_index, e::Variant()));
       },
       {K::index_count, e::array_vertex}},
      {"blend shapes",
       [](e::ArrayMesh& m) {
         e::Array shapes;
         shapes.push_back(quad());
         return m.add_surface_from_arrays(tri, quad(), shapes);
       },
       {K::blend_shapes_unsupported, e::array_max}},
      {"lods",
       [](e::ArrayMesh& m) {
         e::Dictionary lods;
         lods.set(0.5, e::PackedInt32Array(std::vector<int32_t>{0, 1, 2}));
         // The empty blend shape array passes its own check, so the error reached is the one for
         // lods.
         return m.add_surface_from_arrays(tri, quad(), e::Array(), lods);
       },
       {K::lods_unsupported, e::array_max}},
      {"flags",
       [](e::ArrayMesh& m) { return m.add_surface_from_arrays(tri, quad(), e::Array(), e::Dictionary(), 1); },
       {K::flags_unsupported, e::array_max}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mesh for each case, so a count of 0 afterwards shows that the refused surface left
    // nothing behind.
    e::ArrayMesh mesh;
    auto r = c.add(mesh);
    // Must stop the test on failure, since error() may not be read from an expected that holds a
    // value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(e::text(r.error()).empty());
    EXPECT_EQ(mesh.get_surface_count(), 0);
  }
}

TEST(ArrayMesh, KeepsItsOwnCopyOfAnAcceptedSurface) {
  e::ArrayMesh mesh;
  e::Array a = quad();
  ASSERT_TRUE(mesh.add_surface_from_arrays(3, a).has_value());
  // Clears the caller's index slot after the surface was accepted. If the mesh shared this array,
  // the index count of 6 and the comparison with quad() below would fail.
  a.set(e::array_index, e::Variant());
  // Points and strips take their own element counts; vertices alone are enough.
  e::Array strip = quad_with(e::array_index, e::Variant());
  // The same four unindexed vertices are refused as triangles, but a strip needs no multiple of
  // three: they form two triangles.
  ASSERT_TRUE(mesh.add_surface_from_arrays(4, strip).has_value());

  ASSERT_EQ(mesh.get_surface_count(), 2);
  EXPECT_EQ(mesh.surface_get_primitive_type(0), e::PrimitiveType::triangles);
  EXPECT_EQ(mesh.surface_get_primitive_type(1), e::PrimitiveType::triangle_strip);
  EXPECT_EQ(mesh.surface_get_array_len(0), 4);
  EXPECT_EQ(mesh.surface_get_array_index_len(0), 6);
  EXPECT_EQ(mesh.surface_get_array_index_len(1), 0);
  const e::Array stored = mesh.surface_get_arrays(0);
  EXPECT_EQ(stored, quad());
  EXPECT_FALSE(stored.same_as(a));
  // Surfaces 0 and 1 exist, so 2 is one past the end. Bad surface numbers give an empty array or a
  // length of 0, not an exception.
  EXPECT_TRUE(mesh.surface_get_arrays(2).empty());
  EXPECT_EQ(mesh.surface_get_array_len(-1), 0);
}

}  // namespace
}  // namespace ves::testing
