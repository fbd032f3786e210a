/*
 * Serialises the whole content with write_json into one string, then hashes exactly those bytes
 * with BLAKE3.
 */
#include "content/content_hash.hpp"

namespace ves::content {

std::string content_json(const Content& content) {
  std::string out;
  out.reserve(content_json_initial_capacity);
  write_json(out, content);
  return out;
}

base::Blake3Digest content_hash(const Content& content) { return base::blake3(content_json(content)); }

}  // namespace ves::content
