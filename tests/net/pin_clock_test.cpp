// Fingerprint parsing, the clock estimates and the error texts.

#include <gtest/gtest.h>

#include "net/clock_sync.hpp"
#include "net/error.hpp"
#include "net/pin.hpp"
#include "net/quic.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;

// Checks certificate pins, clock estimation and the wording of network errors without opening a
// connection. One hex string feeds the pin tests, which compare the parser with a separate
// decoding of the same text. The clock tests feed hand-picked pongs, given as receive time, echoed
// send time and server tick, and check the round trip and server time worked out from them. The
// last tests compare error and close texts word for word and match a digest against lists of pins.
const std::string kLower = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

Pin expected_pin() {
  Pin p{};
  // Two hex digits make one byte, so byte i comes from characters 2i and 2i+1: byte 1 is "11",
  // which is 0x11.
  for (std::size_t i = 0; i < 32; ++i) p[i] = static_cast<std::uint8_t>(std::stoi(kLower.substr(2 * i, 2), nullptr, 16));
  return p;
}

std::string upper(std::string s) {
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ParsePin, AcceptsTrimmedHexOfEitherCase) {
  // Trimming covers Unicode white space such as the no-break and ideographic spaces, which take
  // several bytes in UTF-8, so it can't work on single ASCII bytes alone.
  for (const std::string& text : {kLower, upper(kLower), " \t" + kLower + "\r\n", "\u00A0\u3000" + kLower + "\u2028",
                                  "\u0085" + kLower + "\u202F"}) {
    auto p = parse_pin(text);
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(*p, expected_pin());
  }
}

TEST(ParsePin, RefusesEverythingElse) {
  std::string with_g = kLower;
  with_g[10] = 'g';
  std::string with_plus = kLower;
  with_plus[0] = '+';
  std::string inner_space = kLower;
  inner_space[32] = ' ';
  // 62 digits plus a two-byte letter pass a check on byte length, so only a check of the
  // characters can refuse this.
  std::string non_ascii = kLower.substr(0, 62) + "\u00e7";  // 64 bytes, one letter not ASCII
  ASSERT_EQ(non_ascii.size(), 64u);
  for (const std::string& text : {kLower.substr(1), kLower + "0", with_g, with_plus, inner_space, non_ascii,
                                  std::string(), std::string("   "), std::string("\xff") + kLower,
                                  kLower + "\xc3", "\u200B" + kLower /* zero-width space is no white space */}) {
    EXPECT_FALSE(parse_pin(text).has_value()) << text;
  }
}

TEST(ClockSync, EmptyGivesZero) {
  ClockSync c(20);
  EXPECT_EQ(c.rtt(), 0.0);
  EXPECT_EQ(c.server_time(12345), 0.0);
}

TEST(ClockSync, OneSampleExtrapolatesAtTheRate) {
  ClockSync c(20);
  c.record_pong(1000, 960, 50);  // rtt 40: tick 50 + 0.5*40/1000*20 = 50.4
  EXPECT_EQ(c.rtt(), 40.0);
  EXPECT_DOUBLE_EQ(c.samples().front().server_tick, 50.4);
  EXPECT_DOUBLE_EQ(c.server_time(1500), 0.5 * 20 + 50.4);
  EXPECT_DOUBLE_EQ(c.server_time(500), -0.5 * 20 + 50.4);  // earlier clocks go backwards
}

TEST(ClockSync, ANewRateRedoesTheCorrectionAndTheExtrapolation) {
  ClockSync c(20);
  c.record_pong(1000, 960, 50);
  c.set_rate(60);  // the welcome's rate: 50 + 0.5*40/1000*60 = 51.2
  EXPECT_DOUBLE_EQ(c.samples().front().server_tick, 51.2);
  EXPECT_DOUBLE_EQ(c.server_time(1500), 0.5 * 60 + 51.2);
  c.record_pong(2000, 1990, 70);  // rtt 10, at the new rate from the start
  EXPECT_DOUBLE_EQ(c.samples().back().server_tick, 70.3);
  // The estimate now rests on the second sample, whose round trip of 10 beats 40; its tick is 70 +
  // 0.5*10/1000*60 = 70.3.
  EXPECT_DOUBLE_EQ(c.server_time(2500), 0.5 * 60 + 70.3);
}

TEST(ClockSync, FasterHalfForRttFastestSampleForTime) {
  ClockSync c(10);
  c.record_pong(100, 90, 1);    // rtt 10
  c.record_pong(200, 170, 2);   // rtt 30
  c.record_pong(300, 280, 3);   // rtt 20
  // The half is rounded up: of 10, 20 and 30 the two fastest count, and their mean is 15.
  EXPECT_EQ(c.rtt(), 15.0);
  EXPECT_DOUBLE_EQ(c.server_time(100), 1.0 + 0.5 * 10 / 1000.0 * 10);
  c.record_pong(400, 390, 9);  // another rtt 10: the older one still wins
  // On a tie the earlier sample stays the base, giving 1.05; the new one would give 9.05 - 3 =
  // 6.05.
  EXPECT_DOUBLE_EQ(c.server_time(100), 1.0 + 0.5 * 10 / 1000.0 * 10);
}

TEST(ClockSync, EchoFromTheFutureCountsAsZeroRoundTrip) {
  ClockSync c(30);
  // The echoed time is 50 ms ahead of the receive time; the round trip is held at zero, so the
  // tick gets no correction.
  c.record_pong(100, 150, 77);
  EXPECT_EQ(c.samples().front().rtt_ms, 0.0);
  EXPECT_EQ(c.samples().front().server_tick, 77.0);
}

TEST(ClockSync, KeepsTheNewestSixteen) {
  ClockSync c(20);
  for (std::uint64_t i = 0; i < 17; ++i) c.record_pong(1000 * (i + 1), 1000 * (i + 1) - (i + 1), i);  // rtt i+1
  ASSERT_EQ(c.samples().size(), 16u);
  EXPECT_EQ(c.samples().front().rtt_ms, 2.0);  // the rtt-1 sample was pushed out
  // Sixteen samples remain, with round trips 2 to 17; the faster eight are 2 to 9, with mean 5.5.
  EXPECT_EQ(c.rtt(), (2.0 + 3 + 4 + 5 + 6 + 7 + 8 + 9) / 8);
}

TEST(NetErrorText, EveryKindFillsItsTemplate) {
  struct Case {
    NetError e;
    const char* text;
  };
  for (const auto& c : {Case{NetError::tls("x"), "TLS yapılandırma hatası: x"}, Case{NetError::io("x"), "G/Ç hatası: x"},
                        Case{NetError::connect("x"), "bağlantı hatası: x"},
                        Case{NetError::connection_lost("x"), "bağlantı koptu: x"},
                        Case{NetError::write("x"), "yazma hatası: x"}, Case{NetError::read("x"), "okuma hatası: x"},
                        Case{NetError::datagram("x"), "datagram gönderilemedi: x"},
                        Case{NetError::protocol("mesaj kod çözme hatası"), "protokol hatası: mesaj kod çözme hatası"},
                        Case{NetError::frame_too_large(4194305), "çerçeve çok büyük: 4194305"},
                        Case{NetError::certificate("x"), "sertifika üretilemedi: x"}}) {
    EXPECT_EQ(text(c.e), c.text);
  }
}

TEST(PeerCloseText, NamesTheCodeWhereQuicOrTlsNamesIt) {
  struct Case {
    PeerClose close;
    const char* text;
  };
  // Transport codes 0x100 to 0x1ff carry a TLS alert in the low byte: 0x178 gives 0x78, alert 120.
  // 0x200 is just past that range and prints as a plain transport code. A reason is added in
  // brackets only when it isn't empty.
  const Case cases[] = {
      {{true, 7, "bye"}, "peer closed the connection with application code 7 (bye)"},
      {{true, 0, ""}, "peer closed the connection with application code 0"},
      {{false, 0x178, ""}, "peer refused the TLS handshake: no_application_protocol (TLS alert 120)"},
      {{false, 0x12a, "bad"}, "peer refused the TLS handshake: bad_certificate (TLS alert 42) (bad)"},
      {{false, 0x1ff, ""}, "peer refused the TLS handshake: TLS alert 255"},
      {{false, 0xa, ""}, "peer closed the connection with transport code 10 PROTOCOL_VIOLATION"},
      {{false, 0x200, ""}, "peer closed the connection with transport code 512"},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_close_text(c.close), c.text);
}

TEST(PinnedVerifier, ComparesTheDigestWithEveryPin) {
  const std::vector<std::uint8_t> der{1, 2, 3, 4};
  const Pin fp = certificate_fingerprint(der);
  Pin other = fp;
  // Flipping one bit guarantees a pin that differs from the real digest.
  other[0] ^= 0x80;
  auto provider = default_crypto_provider();
  // The matching pin comes second, so the check must go on past the first mismatch.
  EXPECT_TRUE(PinnedVerifier({other, fp}, provider).verify_end_entity(der));
  EXPECT_FALSE(PinnedVerifier({other}, provider).verify_end_entity(der));
  // With no pins nothing can match, so an empty list refuses the certificate.
  EXPECT_FALSE(PinnedVerifier({}, provider).verify_end_entity(der));
  EXPECT_TRUE(PinnedVerifier({fp}, provider).describe().starts_with("PinnedVerifier { pins: ["));
}

}  // namespace
}  // namespace ves::testing
