#pragma once
// Shared pieces of the fetcher tests: packages of known digest, descriptors, a fetcher pointed
// at a loopback server, and bounded collection of results.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "chunk_package_builder.hpp"
#include "chunk_server.hpp"
#include "chunks/fetcher.hpp"
#include "net/runtime.hpp"

namespace ves::testing {

// No loopback exchange of these tests comes near this; it only keeps a broken one from hanging.
inline constexpr std::chrono::milliseconds kResultBound{30'000};

struct Package final {
  std::vector<std::uint8_t> bytes{};
  std::string id{};
};

inline Package package_at(std::int32_t x, std::int32_t z, std::uint8_t key_seed = 1) {
  Package p;
  p.bytes = build_chunk_package(sample_chunk(x, z), test_key(key_seed));
  p.id = base::hash_hex(p.bytes);
  return p;
}

inline protocol::ChunkRef ref_of(std::int32_t x, std::int32_t z, std::string id,
                                 std::optional<world::ChunkKey> key = test_key()) {
  protocol::ChunkRef r;
  r.x = x;
  r.z = z;
  r.id = std::move(id);
  r.key = key;
  return r;
}

inline std::string route_of(const std::string& id) { return "/chunks/" + id + ".vkc"; }

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every result until the queue closes; stops early (and fails the test) at the bound.
inline std::vector<chunks::ChunkResult> collect(net::Receiver<chunks::ChunkResult>& rx,
                                                std::chrono::milliseconds bound = kResultBound) {
  std::vector<chunks::ChunkResult> out;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = rx.try_receive();
    if (auto* item = std::get_if<chunks::ChunkResult>(&r)) {
      out.push_back(std::move(*item));
      continue;
    }
    if (std::holds_alternative<net::QueueEnded>(r)) return out;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ADD_FAILURE() << "the download did not end within the bound";
  return out;
}

// One fetch through a one-descriptor download; a missing result fails the test.
inline chunks::ChunkResult fetch_one(const chunks::ChunkFetcher& f, const std::string& base,
                                     protocol::ChunkRef ref) {
  auto rx = f.spawn_download(net::runtime(), base, {std::move(ref)}, 0, 0, chunks::kDownloadLimit);
  auto results = collect(rx);
  if (results.size() != 1) {
    ADD_FAILURE() << "expected one result, got " << results.size();
    return {};
  }
  return std::move(results.front());
}

inline chunks::ChunkFetcher make_fetcher(std::optional<std::filesystem::path> dir, const ChunkServer& server,
                                         chunks::HttpOptions options = {}) {
  options.ca_file = server.ca_file();
  auto f = chunks::ChunkFetcher::create(std::move(dir), options);
  if (!f) throw std::runtime_error(f.error());
  return std::move(*f);
}

inline std::string error_of(const chunks::ChunkResult& r) { return r.outcome ? std::string() : r.outcome.error(); }

}  // namespace ves::testing
