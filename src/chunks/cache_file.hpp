#pragma once
// The chunk cache's files. Whatever lies in the cache folder is treated as untrusted: anything
// but a plain file of sensible size is a miss, and a write never lands anywhere but on the
// cache file's own name. Neither function throws; every failure is a miss or an unwritten file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ves::chunks {

// The whole content of `path` when it is a regular file (not a link, a folder, a pipe or a
// device) of at most `max_bytes`; nothing otherwise, and nothing on any read failure.
std::optional<std::vector<std::uint8_t>> read_cache_file(const std::filesystem::path& path,
                                                         std::size_t max_bytes) noexcept;

// Writes `bytes` to a new file of its own in the same folder and renames it onto `path`, so
// that a reader sees either the old file or the whole new one, and a link planted at `path` is
// replaced rather than followed. False when nothing was put in place (the temporary is removed).
bool write_cache_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace ves::chunks
