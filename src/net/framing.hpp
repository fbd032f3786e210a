#pragma once
// Stream frames (a 4-byte little-endian length, then one encoded message), the stream halves
// they travel on, and the reader task that turns the server's frames into queue items.
//
// The message types come from a protocol description `P` (hub or expedition), which supplies:
//   P::ClientMsg, P::ServerMsg
//   static Bytes P::encode_client(const P::ClientMsg&)
//   static std::expected<P::ServerMsg, std::string> P::decode_server(std::span<const uint8_t>)
//     (the error is the display text of the decode failure)

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "net/asio.hpp"
#include "net/error.hpp"
#include "net/queue.hpp"
#include "net/quic.hpp"
#include "protocol/error.hpp"

namespace ves::net {

// Largest payload accepted in either direction (4 MiB; a length equal to it is allowed).
inline constexpr std::uint32_t MAX_FRAME = static_cast<std::uint32_t>(protocol::MAX_FRAME);

// The sending half of the connection's stream.
class SendStream final {
 public:
  SendStream() = default;
  explicit SendStream(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}
  asio::awaitable<std::expected<void, std::string>> write_all(Bytes bytes) { return conn_->write_stream(std::move(bytes)); }
  bool finish() { return conn_ && conn_->finish_stream(); }
  const std::shared_ptr<Connection>& connection() const noexcept { return conn_; }

 private:
  std::shared_ptr<Connection> conn_{};
};

// The receiving half of the connection's stream.
class RecvStream final {
 public:
  RecvStream() = default;
  explicit RecvStream(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}
  asio::awaitable<StreamRead> read_some(std::span<std::uint8_t> out) { return conn_->read_stream(out); }

 private:
  std::shared_ptr<Connection> conn_{};
};

// The end of the server's stream, exactly at a frame boundary.
struct ReaderEnd final {
  friend bool operator==(const ReaderEnd&, const ReaderEnd&) = default;
};

// One item of the reader queue: a decoded server message, the clean end, or the error that
// ended reading.
template <class Msg>
using ReaderItem = std::variant<Msg, ReaderEnd, NetError>;

// Writes one frame holding `payload` in one complete write. Refuses a payload above MAX_FRAME
// before anything is written.
asio::awaitable<std::expected<void, NetError>> write_frame_bytes(SendStream& stream, Bytes payload);
// Reads one frame's payload: the bytes, the clean end, or NetError (Read, FrameTooLarge).
asio::awaitable<ReaderItem<Bytes>> read_frame_bytes(RecvStream& stream);

template <class P>
asio::awaitable<std::expected<void, NetError>> write_frame(SendStream& stream, const typename P::ClientMsg& msg) {
  co_return co_await write_frame_bytes(stream, P::encode_client(msg));
}

template <class P>
asio::awaitable<ReaderItem<typename P::ServerMsg>> read_frame(RecvStream& stream) {
  using Item = ReaderItem<typename P::ServerMsg>;
  auto raw = co_await read_frame_bytes(stream);
  if (auto* end = std::get_if<ReaderEnd>(&raw)) co_return Item{*end};
  if (auto* err = std::get_if<NetError>(&raw)) co_return Item{std::move(*err)};
  auto decoded = P::decode_server(std::get<Bytes>(raw));
  if (!decoded) co_return Item{NetError::protocol(std::move(decoded.error()))};
  co_return Item{std::move(*decoded)};
}

// Reads frames until the end or an error and puts each into the queue; ends early when the
// queue's receiver is gone. Runs on the connection's strand.
template <class P>
asio::awaitable<void> reader_task(RecvStream stream, Sender<ReaderItem<typename P::ServerMsg>> items) {
  try {
    for (;;) {
      auto item = co_await read_frame<P>(stream);
      const bool last = !std::holds_alternative<typename P::ServerMsg>(item);
      if (!items.send(std::move(item)) || last) co_return;
    }
  } catch (...) {
    // A fault ends reading; the queue's end tells the driver.
  }
}

}  // namespace ves::net
