// What the chunk fetcher does with a cache file's bytes. The input is the file: it is stored in
// a cache folder under the name of its own digest and fetched through the real fetch path with
// the test key. The first byte picks the case:
//  even: the file is named by its digest, so it is used: the result must be exactly what
//        opening the same bytes as a package gives;
//  odd:  the file is damaged after naming (one byte more), so it must not be used: the fetch
//        goes on to the download, which a closed loopback port refuses.
// A breach of either, or a fetch that never ends, traps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "chunk_package_builder.hpp"
#include "chunks/fetcher.hpp"
#include "net/runtime.hpp"
#include "world/chunk_package.hpp"

namespace {

using namespace ves;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

struct Setup final {
  std::filesystem::path dir;
  chunks::ChunkFetcher fetcher;
  world::ChunkKey key = testing::test_key();
};

const Setup& setup() {
  static const Setup s = [] {
    // The refused download must go straight to the loopback port, never to a proxy.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ves-fuzz-cache-" + std::to_string(static_cast<long>(getpid())));
    auto f = chunks::ChunkFetcher::create(dir);
    require(f.has_value());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(setup().dir, ec);
    });
    return Setup{dir, std::move(*f)};
  }();
  return s;
}

void write_file(const std::filesystem::path& p, const std::uint8_t* data, std::size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Setup& s = setup();
  const bool damaged = (data[0] & 1) != 0;
  const std::vector<std::uint8_t> file(data + 1, data + size);

  protocol::ChunkRef ref;
  ref.x = 3;
  ref.z = -4;
  ref.id = base::hash_hex(file);
  ref.key = s.key;
  const auto path = chunks::cache_path(s.dir, ref.id);
  std::vector<std::uint8_t> stored = file;
  if (damaged) stored.push_back(0);
  write_file(path, stored.data(), stored.size());

  auto& rt = net::runtime();
  chunks::FetchControl control{&rt, rt.make_strand()};
  auto done = std::make_shared<std::promise<chunks::ChunkResult>>();
  auto result = done->get_future();
  chunks::fetch_chunk(s.fetcher, "http://127.0.0.1:1/", ref, control,
                      [done](chunks::ChunkResult r) { done->set_value(std::move(r)); });
  require(result.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
  const chunks::ChunkResult got = result.get();
  require(got.x == ref.x && got.z == ref.z);

  if (damaged) {
    require(!got.outcome.has_value());
  } else {
    const auto opened = world::open_chunk_packet(file, s.key);
    require(got.outcome.has_value() == opened.has_value());
    if (opened) require(**got.outcome == *opened);
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return 0;
}
