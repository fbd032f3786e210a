/*
 * Sends seeded random values of each message family through its encoder and decoder and requires
 * both the value and the bytes to come back unchanged. check_family holds the whole procedure; the
 * tests supply the type, a seed of their own and the function pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "protocol/codec.hpp"
#include "protocol/datagrams.hpp"
#include "protocol/messages.hpp"
#include "random_value.hpp"

namespace ves::protocol {
namespace {

// Random values per message family; fixed seeds keep failures reproducible.
constexpr int kCases = 3000;

// T cannot be deduced from the arguments, so callers name it. A failed ASSERT returns from this
// function, which ends the family at its first bad case.
template <class T, class Encode, class Decode>
void check_family(std::uint64_t seed, Encode encode, Decode decode) {
  ves::testing::RandomValues random(seed);
  for (int i = 0; i < kCases; ++i) {
    const T value = random.make<T>();
    const Bytes wire = encode(value);
    const auto back = decode(std::span<const std::uint8_t>(wire));
    ASSERT_TRUE(back.has_value()) << "case " << i;
    ASSERT_EQ(*back, value) << "case " << i;
    // Comparing bytes also catches what value equality ignores, such as -0.0 coming back as 0.0.
    ASSERT_EQ(encode(*back), wire) << "case " << i;
    // The decoder reads front to back and must consume everything, so no cut of a valid
    // encoding decodes, and neither does one byte more.
    if (i % 10 == 0) {
      // An encoding of 5 bytes is cut to 0, 1, 2, 3 and 4 bytes. That is one decode per byte, done
      // for 300 of the 3000 cases.
      for (std::size_t n = 0; n < wire.size(); ++n) {
        ASSERT_FALSE(decode(std::span<const std::uint8_t>(wire.data(), n)).has_value())
            << "case " << i << " cut at " << n;
      }
      Bytes longer = wire;
      longer.push_back(static_cast<std::uint8_t>(i));
      ASSERT_FALSE(decode(std::span<const std::uint8_t>(longer)).has_value()) << "case " << i;
    }
  }
}

TEST(RoundTrip, HubClientMessages) {
  check_family<HubClientMsg>(1, encode_hub_message, decode_hub_client_message);
}
TEST(RoundTrip, SessionClientMessages) {
  check_family<SessionClientMsg>(2, encode_session_message, decode_session_client_message);
}
TEST(RoundTrip, HubServerMessages) {
  check_family<HubServerMsg>(3, encode_hub_server_message, decode_hub_message);
}
TEST(RoundTrip, SessionServerMessages) {
  check_family<SessionServerMsg>(4, encode_session_server_message, decode_session_message);
}
TEST(RoundTrip, ClientDatagrams) {
  check_family<ClientDatagram>(5, encode_datagram, decode_client_datagram);
}
TEST(RoundTrip, ServerDatagrams) {
  check_family<ServerDatagram>(6, encode_server_datagram, decode_datagram);
}
TEST(RoundTrip, Snapshots) { check_family<Snapshot>(7, encode_snapshot, decode_snapshot); }

}  // namespace
}  // namespace ves::protocol
