#pragma once
// A loopback chunk server for the fetcher's tests and the local server: HTTP/1.1 over plain TCP
// or over GnuTLS, on 127.0.0.1 with an ephemeral port, answering GET requests from a table of
// routes. It counts requests and the number in progress, can hold a request until released, and
// stops by itself when destroyed (a held request is let go at the latest after kMaxHold).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ves::testing {

struct Route final {
  int status = 200;
  std::vector<std::uint8_t> body{};
  // Held until released (or the server stops) before anything is answered.
  bool hold = false;
  // Announce this Content-Length, send the body and close: a truncated response.
  std::optional<std::size_t> declared_length{};
  // Send this many filler bytes as the body with a matching Content-Length, or without any
  // length (closing at the end) when `unannounced` is set.
  std::size_t filler_bytes = 0;
  bool unannounced = false;
  // A Location header (with status 3xx).
  std::string location{};
  // Sent as it is in place of a response (then the connection closes): for answers that are
  // not well-formed HTTP.
  std::string raw{};
};

class ChunkServer final {
 public:
  enum class Scheme { Http, Https };
  // A held request is answered at the latest after this long, so no test can hang on it.
  static constexpr std::chrono::seconds kMaxHold{30};

  explicit ChunkServer(Scheme scheme);
  ChunkServer(const ChunkServer&) = delete;
  ChunkServer& operator=(const ChunkServer&) = delete;
  ~ChunkServer();

  // "http://127.0.0.1:<port>/" or "https://127.0.0.1:<port>/".
  std::string base() const;
  // PEM file of the server's self-signed certificate (HTTPS only).
  std::string ca_file() const { return ca_file_.string(); }

  void set_route(const std::string& path, Route route);
  void release(const std::string& path);
  void release_all();

  std::size_t requests(const std::string& path) const;
  std::size_t total_requests() const;
  std::size_t peak_in_progress() const;
  std::size_t answered() const;
  // Held requests whose client closed the connection (or sent more) before the answer.
  std::size_t abandoned() const;
  bool wait_abandoned(std::size_t n, std::chrono::milliseconds limit) const;
  // Bounded waits on the counters; false when the limit passed first.
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit) const;
  bool wait_answered(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  // A socket as an integer wide enough for both systems' handles; -1 is none on both.
  using Socket = std::intptr_t;
  void serve(Socket fd);
  void answer(Socket fd, void* session, const std::string& path);

  Scheme scheme_;
  Socket listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path dir_{};
  std::filesystem::path ca_file_{};
  std::string cert_pem_{};
  std::string key_pem_{};
  void* credentials_ = nullptr;

  mutable std::mutex mutex_{};
  mutable std::condition_variable changed_{};
  std::map<std::string, Route> routes_{};
  std::map<std::string, bool> released_{};
  std::map<std::string, std::size_t> counts_{};
  std::size_t total_ = 0;
  std::size_t in_progress_ = 0;
  std::size_t peak_ = 0;
  std::size_t answered_ = 0;
  std::size_t abandoned_ = 0;
  bool stopping_ = false;

  // One thread per connection, joined once it has finished (at the next accept), so that a
  // server left running does not keep every finished thread's stack.
  struct Worker final {
    std::thread thread{};
    std::shared_ptr<std::atomic<bool>> done{};
  };
  std::vector<Worker> connections_{};  // the acceptor's, then the destructor's
  std::thread acceptor_{};
};

// Sets an environment variable of this process, or removes it given no value.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// A proxy from the surrounding environment must not stand between a client of this process and
// the loopback server; call before any client thread starts.
void bypass_proxies_for_loopback();

// A unique empty directory under the system's temporary directory, removed on destruction.
class TempDir final {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_{};
};

}  // namespace ves::testing
