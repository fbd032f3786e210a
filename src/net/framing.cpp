/*
 * Writes and reads length-prefixed frames on the connection's stream. Writing puts the length in
 * front of the payload and sends both together. Reading fills the header first, then a payload of
 * that length, and separates a clean end between frames from a stream cut off inside one.
 */
#include "net/framing.hpp"

#include <cstring>

namespace ves::net {

asio::awaitable<std::expected<void, NetError>> write_frame_bytes(SendStream& stream, Bytes payload) {
  // Checked at full width, before the size is narrowed to 32 bits.
  if (payload.size() > MAX_FRAME) co_return std::unexpected(NetError::frame_too_large(payload.size()));
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Lowest byte first: a length of 300 becomes 2c 01 00 00.
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  payload.insert(payload.begin(), header, header + 4);
  auto w = co_await stream.write_all(std::move(payload));
  if (!w) co_return std::unexpected(NetError::write(std::move(w.error())));
  co_return std::expected<void, NetError>{};
}

namespace {

enum class ReadOutcome { Full, EndAtStart, EndInside, Error };

// Fills `out` completely, noting whether the stream ended before the first byte.
asio::awaitable<ReadOutcome> read_exact(RecvStream& stream, std::span<std::uint8_t> out, std::string& error) {
  std::size_t got = 0;
  // One read may deliver only part of the bytes, so the loop asks for the rest until the span is
  // full.
  while (got < out.size()) {
    auto r = co_await stream.read_some(out.subspan(got));
    if (r.error) {
      error = *r.error;
      co_return ReadOutcome::Error;
    }
    if (r.fin) co_return got == 0 ? ReadOutcome::EndAtStart : ReadOutcome::EndInside;
    got += r.size;
  }
  co_return ReadOutcome::Full;
}

}  // namespace

asio::awaitable<ReaderItem<Bytes>> read_frame_bytes(RecvStream& stream) {
  using Item = ReaderItem<Bytes>;
  static constexpr const char* kEndInside = "stream ended inside a frame";
  std::uint8_t header[4];
  std::string error;
  switch (co_await read_exact(stream, header, error)) {
    case ReadOutcome::Full: break;
    case ReadOutcome::EndAtStart: co_return Item{ReaderEnd{}};
    case ReadOutcome::EndInside: co_return Item{NetError::read(kEndInside)};
    case ReadOutcome::Error: co_return Item{NetError::read(error)};
  }
  // Each byte is widened before its shift; otherwise it would be promoted to int, and a high top
  // byte would reach the sign bit.
  const std::uint32_t len = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                            std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
  // Checked before any memory for the payload is reserved.
  if (len > MAX_FRAME) co_return Item{NetError::frame_too_large(len)};
  Bytes payload(len);
  // A length of 0 is a valid frame and yields an empty payload.
  if (len > 0) {
    switch (co_await read_exact(stream, payload, error)) {
      case ReadOutcome::Full: break;
      // The header has already been read, so an end before the first payload byte still cuts a
      // frame short.
      case ReadOutcome::EndAtStart:
      case ReadOutcome::EndInside: co_return Item{NetError::read(kEndInside)};
      case ReadOutcome::Error: co_return Item{NetError::read(error)};
    }
  }
  co_return Item{std::move(payload)};
}

}  // namespace ves::net
