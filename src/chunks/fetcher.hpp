#pragma once
// Chunk streaming: fetching an expedition's chunk packages nearest first, through the disk
// cache named by each package's digest, and handing the opened chunks (or error texts) to the
// session client in that same order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunks/http_client.hpp"
#include "net/asio.hpp"
#include "net/queue.hpp"
#include "net/runtime.hpp"
#include "protocol/messages.hpp"
#include "world/chunk.hpp"

namespace ves::chunks {

// Outcome texts of a fetch that are this layer's own.
inline constexpr std::string_view kNoKey = "chunk anahtarı yok";
inline constexpr std::string_view kIntegrityPrefix = "paket bütünlüğü bozuk: ";
// Chunks started and not yet delivered by one download, as the session client asks for.
inline constexpr std::size_t kDownloadLimit = 12;
// How long after spawn_download its first requests start. The call comes from inside the
// engine thread's poll: work posted at once wakes a runtime worker, which on a machine with
// few cores the scheduler runs in place of the poll until the burst of request starts is
// done. A timer wakes nobody until it is due, by when the poll has returned.
inline constexpr std::chrono::milliseconds kDownloadStartDelay{2};

struct ChunkResult final {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::expected<world::SharedChunk, std::string> outcome{std::unexpected(std::string())};
};

// True for the ids the cache may be consulted for: exactly 64 characters of 0-9 and a-f.
// Anything else never becomes part of a file path.
bool is_cache_id(std::string_view id) noexcept;
// "<base>chunks/<id>.vkc", the base verbatim and the id unescaped.
std::string download_url(std::string_view base, std::string_view id);
// "<id>.vkc" inside the cache directory.
std::filesystem::path cache_path(const std::filesystem::path& dir, std::string_view id);

// The descriptors a download fetches (keyed, non-empty id), sorted nearest first around
// (cx, cz): by Chebyshev distance, then x, then z; equal keys keep their order.
std::vector<protocol::ChunkRef> download_order(std::vector<protocol::ChunkRef> refs,
                                               std::int32_t cx, std::int32_t cz);

class ChunkFetcher final {
 public:
  // Builds the shared HTTPS client, driven on a strand of the runtime (which this builds on
  // first use), and creates the cache directory with its parents (an existing directory is
  // accepted). No directory, or an empty path, means no cache. `options` exists for tests (a
  // shorter time limit, their own trust anchor); callers leave it at its defaults.
  static std::expected<ChunkFetcher, std::string> create(
      std::optional<std::filesystem::path> cache_dir, const HttpOptions& options = {});

  // Starts one download task on `rt` and returns the receiving end of its results: one per
  // kept descriptor, in download order. Never fails and never waits; the queue closes after
  // the last result (at once when nothing is kept), and dropping the receiver ends the task at
  // its next result. The first requests start kDownloadStartDelay later.
  net::Receiver<ChunkResult> spawn_download(net::Runtime& rt, std::string base,
                                            std::vector<protocol::ChunkRef> refs,
                                            std::int32_t cx, std::int32_t cz,
                                            std::size_t n) const;

  std::shared_ptr<HttpClient> client{};
  std::optional<std::filesystem::path> cache_dir{};
};

// Where a fetch runs: its completion and every step between waits run on `strand` (one
// handler at a time: a strand of the runtime, or one of its single-threaded workers), cache
// files are read and written on the runtime's blocking threads. Setting `cancel` abandons the
// fetch: a request in progress is cancelled, a file operation already started runs to its end,
// and `done` is not called.
struct FetchControl final {
  net::Runtime* runtime = nullptr;
  asio::any_io_executor strand;  // no default: a fetch always names where it runs
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
};

// Turns one descriptor into exactly one result, handed to `done` on the control's strand.
void fetch_chunk(ChunkFetcher fetcher, std::string base, protocol::ChunkRef ref,
                 const FetchControl& control, std::function<void(ChunkResult)> done);

}  // namespace ves::chunks
