#pragma once
// The loaded terrain drawn from above into a PNG: each mesh's vertex colours shaded by its
// normals, with tracks (the player's walk, the others' paths) drawn over it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session_bridge.hpp"

namespace ves::session {

struct Track final {
  std::vector<std::pair<double, double>> points{};  // node-local (x, z) metres
  std::array<std::uint8_t, 3> colour{};
};

struct PictureSize final {
  int width = 0;
  int height = 0;
};

// False with the reason when there is nothing to draw or the file cannot be written.
bool write_terrain_picture(const std::filesystem::path& file, const std::vector<Mesh>& meshes,
                           const std::vector<Track>& tracks, PictureSize* size, std::string* why);

}  // namespace ves::session
