/*
 * Runs the shared round-trip check on the snapshot decoder and encoder; refused input simply
 * returns.
 */
#include "fuzz_decode.hpp"
#include "protocol/datagrams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ves::fuzzing::check_decoder(data, size, ves::protocol::decode_snapshot,
                              ves::protocol::encode_snapshot);
  return 0;
}
