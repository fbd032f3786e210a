#pragma once
// The content's identity on the network: BLAKE3 of one compact JSON text of the whole `Content`.
// Only loaded values decide the text (comments, spacing, key order and number spelling in the
// files do not), so a server built separately reaches the same 32 bytes.

#include <string>

#include "base/blake3.hpp"
#include "content/records.hpp"

namespace ves::content {

// Room for the text's first tokens; the buffer grows as needed.
inline constexpr std::size_t content_json_initial_capacity = 128;

// The JSON text the hash is taken over: the root object with its eleven keys in field order.
std::string content_json(const Content& content);

// BLAKE3 (unkeyed, 32 bytes) of `content_json`. Written and hashed anew on every call.
base::Blake3Digest content_hash(const Content& content);

}  // namespace ves::content
