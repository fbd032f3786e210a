// The scripts' view of the terrain the client holds: ground heights, the conversion between
// node-local positions and chunk coordinates, chunk meshes, placed objects and properties, and
// the world's wall chunks. All of them only read the client.

#include <algorithm>
#include <utility>

#include "extension/terrain_mesh.hpp"
#include "extension/ves_expedition.hpp"
#include "world/heightmap.hpp"

namespace ves::ext {

namespace {

using e::Array;
using e::Dictionary;
using e::String;

// Side of a chunk in metres.
constexpr float kChunkMetres = 64.0f;

// Goes through unsigned arithmetic because signed overflow is undefined; here INT32_MAX plus 1
// gives INT32_MIN.
int32_t wrapping_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapping_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// The node-local offset of chunk (cx, cz)'s minimum corner from the region's origin chunk.
std::pair<float, float> chunk_offset_metres(const world::Region& region, int32_t cx, int32_t cz) {
  // The subtraction is done in integers before the conversion to float, so chunks near the origin
  // keep exact offsets even at large coordinates. With a centre of 10, chunk 12 starts at 2 * 64 =
  // 128 metres.
  return {float(wrapping_sub(cx, region.centre_x())) * kChunkMetres,
          float(wrapping_sub(cz, region.centre_z())) * kChunkMetres};
}

// Gives a borrowed pointer that the client's map still owns. Null covers both a missing key and an
// entry whose pointer is empty, so callers need one check.
const world::ChunkData* held_chunk(const client::SessionClient& c, int64_t cx, int64_t cz) {
  auto it = c.chunks.find({low_i32(cx), low_i32(cz)});
  return it == c.chunks.end() || !it->second ? nullptr : it->second.get();
}

}  // namespace

int64_t VesExpedition::loaded_chunks() const {
  return net_client ? int64_t(net_client->chunks.size()) : 0;
}

Float32 VesExpedition::height_at(float x, float z) const {
  if (!net_client || !net_client->region) return {};
  // A point the region has no height for reads as 0, which scripts cannot tell from real ground at
  // 0.
  return {net_client->region->height_at(x, z).value_or(0.0f)};
}

e::Vector2 VesExpedition::chunk_origin(int64_t cx, int64_t cz) const {
  if (!net_client || !net_client->region) return {};
  auto [x, z] = chunk_offset_metres(*net_client->region, low_i32(cx), low_i32(cz));
  return {x, z};
}

// Goes the opposite way to chunk_origin: an offset of 2 chunks with a centre of 10 gives chunk 12.
// The wrapping addition undoes the wrapping subtraction in chunk_offset_metres.
e::Vector2i VesExpedition::chunk_at(float x, float z) const {
  if (!net_client || !net_client->region) return {};
  const world::Region& r = *net_client->region;
  return {wrapping_add(world::chunk_offset(x), r.centre_x()),
          wrapping_add(world::chunk_offset(z), r.centre_z())};
}

MeshResult VesExpedition::chunk_mesh(int64_t cx, int64_t cz, int64_t lod) const {
  if (!net_client || !net_client->region || !net_client->content) return {};
  const world::ChunkData* chunk = held_chunk(*net_client, cx, cz);
  if (chunk == nullptr) return {};
  auto [off_x, off_z] = chunk_offset_metres(*net_client->region, low_i32(cx), low_i32(cz));
  // Clamped while still 64 bits wide, so a huge level becomes the coarsest one instead of being
  // cut down to a small number.
  const auto level = uint32_t(std::clamp<int64_t>(lod, 0, kCoarsestLod));
  return {build_chunk_mesh(*chunk, off_x, off_z, level, *net_client->content)};
}

Array VesExpedition::chunk_decor(int64_t cx, int64_t cz) const {
  Array out;
  if (!net_client || !net_client->region) return out;
  const world::ChunkData* chunk = held_chunk(*net_client, cx, cz);
  if (chunk == nullptr) return out;
  auto [off_x, off_z] = chunk_offset_metres(*net_client->region, low_i32(cx), low_i32(cz));
  for (const auto& o : chunk->objects) {
    Dictionary d;
    d.set("kind", String(o.kind));
    // Objects are stored relative to their chunk's corner, so x and z get the chunk offset while y
    // stays as it is: x = 5 in a chunk at offset 128 becomes 133.
    d.set("pos", e::Vector3{o.x + off_x, o.y, o.z + off_z});
    d.set("rot", double(o.rot * kTurn));
    d.set("scale", double(o.scale));
    out.push_back(d);
  }
  return out;
}

// Needs no region, unlike the mesh and the objects, because nothing here is a position. An empty
// Dictionary means the chunk is not held.
Dictionary VesExpedition::chunk_info(int64_t cx, int64_t cz) const {
  Dictionary d;
  if (!net_client) return d;
  const world::ChunkData* chunk = held_chunk(*net_client, cx, cz);
  if (chunk == nullptr) return d;
  d.set("biome", String(chunk->biome));
  d.set("fog", double(chunk->fog));
  d.set("moth", double(chunk->moth));
  d.set("flags", int64_t{chunk->flags});
  d.set("epoch", int64_t{uint32_t(chunk->header.epoch)});
  return d;
}

// Reads the list in the welcome rather than the held chunks, so the result does not depend on
// which chunks have arrived.
TypedArray<e::VariantType::vector2i> VesExpedition::wall_chunks() const {
  TypedArray<e::VariantType::vector2i> out;
  if (!net_client || !net_client->welcome) return out;
  for (const auto& ref : net_client->welcome->world.chunks) {
    const auto k = uint8_t(ref.kind);
    // Skips an entry only if its kind is 1 to 4 and it has a key. Kind 2 without a key is listed,
    // and so is kind 0 or 5 with one.
    if (k >= 1 && k <= 4 && ref.key) continue;
    out.array.push_back(e::Vector2i{ref.x, ref.z});
  }
  return out;
}

}  // namespace ves::ext
