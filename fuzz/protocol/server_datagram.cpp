/*
 * Runs the shared round-trip check on the datagram decoder paired with the server datagram
 * encoder.
 */
#include "fuzz_decode.hpp"
#include "protocol/datagrams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ves::fuzzing::check_decoder(data, size, ves::protocol::decode_datagram,
                              ves::protocol::encode_server_datagram);
  return 0;
}
