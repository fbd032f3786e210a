#include "chunks/fetcher.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/blake3.hpp"
#include "base/utf8_path.hpp"
#include "chunks/cache_file.hpp"
#include "world/chunk_package.hpp"

namespace ves::chunks {

namespace {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

constexpr std::size_t kIdLength = 64;

// The cached package for `id`, or nothing when the file is missing, unreadable, larger than a
// download may be, or not it. Never throws: a blocking-pool handler that throws takes its
// fetch's only result with it, and the download stalls behind the missing position.
std::optional<Bytes> cached_package(const std::filesystem::path& path, const std::string& id,
                                    std::size_t max_bytes) noexcept {
  std::optional<Bytes> bytes = read_cache_file(path, max_bytes);
  try {
    if (bytes && base::hash_hex(*bytes) != id) bytes.reset();
  } catch (...) {
    bytes.reset();
  }
  return bytes;
}

// One fetch in progress; every step after the first runs on the control's strand.
struct Fetch final : std::enable_shared_from_this<Fetch> {
  explicit Fetch(FetchControl c) : control(std::move(c)) {}

  FetchControl control;
  ChunkFetcher fetcher{};
  std::string base{};
  protocol::ChunkRef ref{};
  world::ChunkKey key{};
  std::function<void(ChunkResult)> done{};

  bool cancelled() const { return control.cancel && control.cancel->load(); }

  void finish(std::expected<world::SharedChunk, std::string> outcome) {
    // A cancelled fetch never calls done, so whoever sets the flag must not wait for a result;
    // Download::end clears its maps instead.
    if (cancelled()) return;
    auto d = std::move(done);
    d(ChunkResult{ref.x, ref.z, std::move(outcome)});
  }

  void fail(std::string text) { finish(std::unexpected(std::move(text))); }

  void open(const Bytes& package) {
    auto opened = world::open_chunk_packet(package, key);
    if (!opened) return fail(world::text(opened.error()));
    finish(std::make_shared<const world::ChunkData>(std::move(*opened)));
  }

  void start() {
    if (!ref.key) {
      // Posted rather than called, so that done never runs inside fetch_chunk, where it would
      // re-enter Download::pump halfway through its start loop.
      asio::post(control.strand, [self = shared_from_this()] { self->fail(std::string(kNoKey)); });
      return;
    }
    key = *ref.key;
    // An id that is not a plain digest skips the cache and goes straight to the download, so it
    // never becomes a path.
    if (fetcher.cache_dir && is_cache_id(ref.id)) {
      auto path = cache_path(*fetcher.cache_dir, ref.id);
      const std::size_t cap = fetcher.client->options().max_body;
      asio::post(control.runtime->blocking_executor(), [self = shared_from_this(), path, cap] {
        // Digested here too, so the strand only ever sees a verified package or nothing.
        std::optional<Bytes> bytes = cached_package(path, self->ref.id, cap);
        asio::post(self->control.strand, [self, bytes = std::move(bytes)] {
          if (self->cancelled()) return;
          if (bytes) return self->open(*bytes);
          self->download();
        });
      });
      return;
    }
    asio::post(control.strand, [self = shared_from_this()] {
      if (!self->cancelled()) self->download();
    });
  }

  void download() {
    auto self = shared_from_this();
    fetcher.client->get(download_url(base, ref.id), control.cancel, [self](HttpOutcome outcome) {
      auto body = std::make_shared<HttpOutcome>(std::move(outcome));
      // The client's callback need not run on this strand, so the outcome hops over before any
      // step acts on it.
      asio::post(self->control.strand, [self, body] { self->downloaded(std::move(*body)); });
    });
  }

  void downloaded(HttpOutcome outcome) {
    if (cancelled()) return;
    if (!outcome) return fail(std::move(outcome.error()));
    // Checked before the write, so a package with the wrong digest reaches neither the cache nor
    // open.
    if (base::hash_hex(*outcome) != ref.id) return fail(std::string(kIntegrityPrefix) + ref.id);
    auto package = std::make_shared<const Bytes>(std::move(*outcome));
    // A matching digest makes the id a lower-case digest; checked again all the same, since
    // the id is about to become a file name.
    if (!fetcher.cache_dir || !is_cache_id(ref.id)) return open(*package);
    auto path = cache_path(*fetcher.cache_dir, ref.id);
    // The write runs on the pool to keep the strand free. Its failure is ignored because the
    // package in memory is opened either way; the cost is another download later.
    asio::post(control.runtime->blocking_executor(), [self = shared_from_this(), path, package] {
      (void)write_cache_file(path, *package);
      asio::post(self->control.strand, [self, package] {
        if (!self->cancelled()) self->open(*package);
      });
    });
  }
};

// One download: the sorted descriptors and the ordered buffer, all touched only on its strand.
struct Download final : std::enable_shared_from_this<Download> {
  explicit Download(asio::any_io_executor s) : strand(std::move(s)), start_timer(strand) {}

  ChunkFetcher fetcher{};
  std::string base{};
  std::vector<protocol::ChunkRef> refs{};
  std::size_t limit = 1;
  net::Sender<ChunkResult> results{};
  net::Runtime* runtime = nullptr;
  asio::any_io_executor strand;
  asio::steady_timer start_timer;

  std::size_t next_start = 0;
  // Position whose result goes out next; results at higher positions stay in waiting until it
  // arrives.
  std::size_t next_deliver = 0;
  std::map<std::size_t, CancelFlag> running{};
  std::map<std::size_t, ChunkResult> waiting{};
  bool ended = false;

  void start_fetch(std::size_t pos) {
    FetchControl control{runtime, strand, std::make_shared<std::atomic<bool>>(false)};
    running.emplace(pos, control.cancel);
    fetch_chunk(fetcher, base, refs[pos], control,
                [self = shared_from_this(), pos](ChunkResult r) { self->finished(pos, std::move(r)); });
  }

  void finished(std::size_t pos, ChunkResult r) {
    if (ended) return;
    running.erase(pos);
    waiting.emplace(pos, std::move(r));
    pump();
  }

  // Unsent results count against the limit, so a slow head cannot make the buffer grow without
  // bound. With limit 2 and three refs, 0 and 1 start; if 1 finishes first it waits and nothing
  // starts, and when 0 finishes it is sent, 2 starts, then 1 is sent.
  void pump() {
    while (!ended) {
      while (running.size() + waiting.size() < limit && next_start < refs.size()) start_fetch(next_start++);
      auto head = waiting.begin();
      if (head == waiting.end() || head->first != next_deliver) {
        if (running.empty() && waiting.empty() && next_start == refs.size()) end();
        return;
      }
      ChunkResult r = std::move(head->second);
      waiting.erase(head);
      ++next_deliver;
      if (!results.send(std::move(r))) return end();
    }
  }

  void end() {
    ended = true;
    // Flags are set before drop_cancelled so that they already read true when the client is
    // called, and before running is cleared, which drops the map's hold on them.
    for (auto& [pos, flag] : running) flag->store(true);
    if (!running.empty()) fetcher.client->drop_cancelled();
    running.clear();
    waiting.clear();
    refs.clear();
    results.reset();
  }
};

}  // namespace

// Upper-case letters are refused, as are dots and separators, so an accepted id cannot lead out of
// the cache directory.
bool is_cache_id(std::string_view id) noexcept {
  return id.size() == kIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The base is used as given and must end in a slash: "a/" and "b" give "a/chunks/b.vkc".
std::string download_url(std::string_view base, std::string_view id) {
  std::string url(base);
  url += "chunks/";
  url += id;
  url += ".vkc";
  return url;
}

std::filesystem::path cache_path(const std::filesystem::path& dir, std::string_view id) {
  std::string name(id);
  name += ".vkc";
  return dir / name;
}

std::vector<protocol::ChunkRef> download_order(std::vector<protocol::ChunkRef> refs, std::int32_t cx,
                                               std::int32_t cz) {
  std::erase_if(refs, [](const protocol::ChunkRef& r) { return !r.key || r.id.empty(); });
  // Distances in 64 bits: the difference of two 32-bit coordinates does not fit in 32.
  auto order_key = [cx, cz](const protocol::ChunkRef& r) {
    const std::int64_t dx = std::int64_t{r.x} - cx;
    const std::int64_t dz = std::int64_t{r.z} - cz;
    // Square rings around the centre: from (0, 0), the chunk (2, 2) at distance 2 comes before (1,
    // -3) at distance 3; ties go by x, then z.
    return std::tuple(std::max(dx < 0 ? -dx : dx, dz < 0 ? -dz : dz), r.x, r.z);
  };
  std::stable_sort(refs.begin(), refs.end(),
                   [&](const auto& a, const auto& b) { return order_key(a) < order_key(b); });
  return refs;
}

std::expected<ChunkFetcher, std::string> ChunkFetcher::create(std::optional<std::filesystem::path> cache_dir,
                                                              const HttpOptions& options) {
  net::ensure_crypto_provider();
  // An empty path names no directory at all; callers that pass one mean "no cache".
  if (cache_dir && cache_dir->empty()) cache_dir.reset();
  auto client = HttpClient::create(options, net::runtime().make_strand());
  if (!client) return std::unexpected(std::move(client.error()));
  if (cache_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*cache_dir, ec);
    if (!ec && !std::filesystem::is_directory(*cache_dir, ec) && !ec)
      ec = std::make_error_code(std::errc::not_a_directory);
    // The system's text alone ("Not a directory") does not say which folder: a game programmer
    // needs the one it was given.
    if (ec) return std::unexpected(base::utf8_of(*cache_dir) + ": " + ec.message());
  }
  ChunkFetcher f;
  f.client = std::move(*client);
  f.cache_dir = std::move(cache_dir);
  return f;
}

net::Receiver<ChunkResult> ChunkFetcher::spawn_download(net::Runtime& rt, std::string base,
                                                        std::vector<protocol::ChunkRef> refs, std::int32_t cx,
                                                        std::int32_t cz, std::size_t n) const {
  auto [tx, rx] = net::make_queue<ChunkResult>();
  auto order = download_order(std::move(refs), cx, cz);
  if (order.empty()) return std::move(rx);  // the sender goes here: the queue has ended
  auto d = std::make_shared<Download>(rt.make_strand());
  d->fetcher = *this;
  d->base = std::move(base);
  d->refs = std::move(order);
  d->limit = n == 0 ? 1 : n;
  d->results = std::move(tx);
  d->runtime = &rt;
  // Armed here, on the calling thread, before anything else can touch the download; from then
  // on only its strand does.
  d->start_timer.expires_after(kDownloadStartDelay);
  d->start_timer.async_wait([d](const std::error_code&) { d->pump(); });
  return std::move(rx);
}

// Returns without waiting; done is called later on control.strand with the single result, unless
// the fetch is cancelled first.
void fetch_chunk(ChunkFetcher fetcher, std::string base, protocol::ChunkRef ref, const FetchControl& control,
                 std::function<void(ChunkResult)> done) {
  auto f = std::make_shared<Fetch>(control);
  f->fetcher = std::move(fetcher);
  f->base = std::move(base);
  f->ref = std::move(ref);
  f->done = std::move(done);
  f->start();
}

}  // namespace ves::chunks
