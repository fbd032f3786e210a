/*
 * Rasterises triangle meshes from straight above into an RGB buffer and writes that as an 8-bit
 * PNG. The bounds of the vertices fix the canvas size and the mapping from metres to pixels.
 * Triangles go through a height test at each pixel, so the highest surface wins whatever the mesh
 * order. Tracks are painted afterwards without that test and so lie on top of the terrain.
 */
#include "picture.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ves::session {
namespace {

// Three pixels a metre: a 64 m chunk is 192 pixels wide, and a short walk still shows.
constexpr double kPixelsPerMetre = 3.0;
// Gentle slopes read as relief only when their tilt is exaggerated for the shading.
constexpr double kReliefExaggeration = 3.0;
// Light from the north-west and above, as on a printed map.
constexpr std::array<double, 3> kLight{-0.45, 0.8, -0.4};

// Both buffers are row-major and must be sized to width times height before drawing starts. Pixels
// outside the canvas are dropped in put, so a dot may overhang the edge.
struct Canvas final {
  int width = 0;
  int height = 0;
  double min_x = 0.0;
  double max_z = 0.0;  // north (+z) is up
  std::vector<std::uint8_t> rgb{};
  std::vector<float> top{};  // the highest surface drawn at each pixel so far

  double px(double x) const { return (x - min_x) * kPixelsPerMetre; }
  // Rows grow downwards while z grows north, hence the flip: with max_z = 64, z = 64 is row 0 and
  // z = 60 is row 12.
  double pz(double z) const { return (max_z - z) * kPixelsPerMetre; }
  void put(int x, int y, const std::array<std::uint8_t, 3>& c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::copy(c.begin(), c.end(), rgb.begin() + 3 * (std::ptrdiff_t(y) * width + x));
  }
};

// Clamps first, because the shading factor can reach 1.10, then rounds to nearest: 0.5 becomes
// 128.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

void draw_triangle(Canvas& c, const MeshArrays& m, std::int32_t ia, std::int32_t ib, std::int32_t ic) {
  const std::size_t n = m.vertices.size();
  // Checked once for the whole triangle, so the vertex reads below need no bounds test.
  if (ia < 0 || ib < 0 || ic < 0 || std::size_t(ia) >= n || std::size_t(ib) >= n || std::size_t(ic) >= n) return;
  const std::int32_t idx[3] = {ia, ib, ic};
  double sx[3], sy[3];
  for (int k = 0; k < 3; ++k) {
    sx[k] = c.px(m.vertices[std::size_t(idx[k])][0]);
    sy[k] = c.pz(m.vertices[std::size_t(idx[k])][2]);
  }
  // Twice the signed area. Its sign follows the winding, and dividing by it below makes the
  // weights positive inside for either winding.
  const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  // Skirts hang straight down: from above they cover nothing.
  if (std::abs(area) < 1e-9) return;
  // Clamping the bounding box to the canvas also keeps the index into the height buffer in range.
  const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
  const int x1 = std::min(c.width - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
  const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
  const int y1 = std::min(c.height - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double qx = x + 0.5, qy = y + 0.5;
      // Barycentric weights at the pixel's centre. For corners (0,0), (4,0), (0,4) the area is 16,
      // and pixel (0,0), sampled at (0.5, 0.5), gets 0.75, 0.125 and 0.125.
      const double w0 = ((sx[1] - qx) * (sy[2] - qy) - (sx[2] - qx) * (sy[1] - qy)) / area;
      const double w1 = ((sx[2] - qx) * (sy[0] - qy) - (sx[0] - qx) * (sy[2] - qy)) / area;
      const double w2 = 1.0 - w0 - w1;
      // The small tolerance keeps a centre lying on a shared edge from being rejected by both
      // neighbours through rounding.
      if (w0 < -1e-9 || w1 < -1e-9 || w2 < -1e-9) continue;
      const double w[3] = {w0, w1, w2};
      double h = 0.0, normal[3] = {0, 0, 0}, colour[3] = {0.75, 0.75, 0.75};
      for (int k = 0; k < 3; ++k) {
        const std::size_t v = std::size_t(idx[k]);
        h += w[k] * m.vertices[v][1];
        if (v < m.normals.size())
          for (int a = 0; a < 3; ++a) normal[a] += w[k] * m.normals[v][std::size_t(a)];
      }
      // Vertex colours count only when there is one for each vertex; otherwise the grey set above
      // stays.
      if (m.colours.size() == n) {
        for (int a = 0; a < 3; ++a) {
          colour[a] = 0.0;
          for (int k = 0; k < 3; ++k) colour[a] += w[k] * m.colours[std::size_t(idx[k])][std::size_t(a)];
        }
      }
      float& top = c.top[std::size_t(y) * std::size_t(c.width) + std::size_t(x)];
      // Equal heights pass, so of two coincident surfaces the later one shows.
      if (float(h) < top) continue;
      top = float(h);
      // Scaling x and z but not y tilts the normal further: (0.1, 1, 0) becomes (0.3, 1, 0).
      normal[0] *= kReliefExaggeration;
      normal[2] *= kReliefExaggeration;
      const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      const double ll = std::sqrt(kLight[0] * kLight[0] + kLight[1] * kLight[1] + kLight[2] * kLight[2]);
      double lit = 1.0;
      if (len > 0.0) lit = (normal[0] * kLight[0] + normal[1] * kLight[1] + normal[2] * kLight[2]) / (len * ll);
      // Some ambient light, so slopes facing away stay readable.
      const double shade = 0.35 + 0.75 * std::max(0.0, lit);
      c.put(x, y, {channel(colour[0] * shade), channel(colour[1] * shade), channel(colour[2] * shade)});
    }
  }
}

void draw_dot(Canvas& c, double x, double y, int r, const std::array<std::uint8_t, 3>& colour) {
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) c.put(int(std::floor(x)) + dx, int(std::floor(y)) + dy, colour);
}

void draw_track(Canvas& c, const Track& t) {
  for (std::size_t i = 0; i + 1 < t.points.size(); ++i) {
    const double ax = c.px(t.points[i].first), ay = c.pz(t.points[i].second);
    const double bx = c.px(t.points[i + 1].first), by = c.pz(t.points[i + 1].second);
    // Steps are at most a pixel long, so the dots leave no gaps. The minimum of one avoids
    // dividing by zero when two points coincide.
    const int steps = std::max(1, int(std::ceil(std::hypot(bx - ax, by - ay))));
    for (int s = 0; s <= steps; ++s) {
      const double f = double(s) / steps;
      draw_dot(c, ax + (bx - ax) * f, ay + (by - ay) * f, 2, t.colour);
    }
  }
  if (!t.points.empty()) {
    draw_dot(c, c.px(t.points.front().first), c.pz(t.points.front().second), 5, {255, 255, 255});
    draw_dot(c, c.px(t.points.back().first), c.pz(t.points.back().second), 5, t.colour);
  }
}

}  // namespace

bool write_terrain_picture(const std::filesystem::path& file, const std::vector<Mesh>& meshes,
                           const std::vector<Track>& tracks, PictureSize* size, std::string* why) {
  // The bounds start inverted, so a minimum still above the maximum later means that no vertex was
  // seen.
  double min_x = std::numeric_limits<double>::max(), min_z = min_x;
  double max_x = std::numeric_limits<double>::lowest(), max_z = max_x;
  for (const auto& m : meshes) {
    if (!m) continue;
    for (const auto& v : m->vertices) {
      min_x = std::min(min_x, double(v[0]));
      max_x = std::max(max_x, double(v[0]));
      min_z = std::min(min_z, double(v[2]));
      max_z = std::max(max_z, double(v[2]));
    }
  }
  if (min_x > max_x) {
    *why = "no terrain was loaded";
    return false;
  }
  Canvas c;
  c.min_x = min_x;
  c.max_z = max_z;
  c.width = int(std::ceil((max_x - min_x) * kPixelsPerMetre));
  c.height = int(std::ceil((max_z - min_z) * kPixelsPerMetre));
  if (c.width <= 0 || c.height <= 0 || c.width > 8192 || c.height > 8192) {
    *why = "the terrain's extent is not drawable";
    return false;
  }
  c.rgb.assign(std::size_t(c.width) * std::size_t(c.height) * 3, 20);
  // The lowest float lets the first surface at a pixel pass the height test.
  c.top.assign(std::size_t(c.width) * std::size_t(c.height), std::numeric_limits<float>::lowest());
  for (const auto& m : meshes) {
    if (!m) continue;
    for (std::size_t i = 0; i + 2 < m->indices.size(); i += 3)
      draw_triangle(c, *m, m->indices[i], m->indices[i + 1], m->indices[i + 2]);
  }
  for (const auto& t : tracks) draw_track(c, t);

  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    *why = "cannot write " + file.string();
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so a failure in a later png call also
  // ends in this cleanup. The null tests come first because png_jmpbuf needs a valid struct.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    *why = "libpng failed to write " + file.string();
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < c.height; ++y) png_write_row(png, c.rgb.data() + std::size_t(y) * std::size_t(c.width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so a full disk may show up only here.
  const bool closed = std::fclose(out) == 0;
  if (!closed) {
    *why = "cannot finish " + file.string();
    return false;
  }
  size->width = c.width;
  size->height = c.height;
  return true;
}

}  // namespace ves::session
