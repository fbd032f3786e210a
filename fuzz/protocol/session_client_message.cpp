/*
 * Runs the shared round-trip check on the session client message decoder with the session message
 * encoder.
 */
#include "fuzz_decode.hpp"
#include "protocol/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ves::fuzzing::check_decoder(data, size, ves::protocol::decode_session_client_message,
                              ves::protocol::encode_session_message);
  return 0;
}
