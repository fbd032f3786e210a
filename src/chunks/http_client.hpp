#pragma once
// The HTTPS client behind the chunk fetcher: one libcurl multi handle per fetcher, driven from
// the runtime's workers with no thread of its own. libcurl names the sockets it waits on and
// when it next wants a turn; Asio waits on those sockets and on one timer, and every call into
// the multi handle runs on the client's one executor. Requests come in and answers go out as
// handlers posted across executors; nothing else is shared.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/asio.hpp"

namespace ves::chunks {

// One request may take this long from its start until its whole body has arrived.
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
// Idle connections kept for reuse; chunk packages all come from one host.
inline constexpr long kIdleConnections = 16;
// Real packages are a few KB; a larger body can only be a misbehaving host filling memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} * 1024 * 1024;
// Redirects followed before a request fails; enough for any sane content host.
inline constexpr long kMaxRedirects = 10;
// Only these schemes are fetched: the base URL comes from the server, and libcurl would
// otherwise also open local files or talk to arbitrary services.
inline constexpr const char* kAllowedSchemes = "http,https";

struct HttpOptions final {
  std::chrono::milliseconds timeout = kRequestTimeout;
  std::size_t max_body = kMaxBodyBytes;
  // Extra trust anchor (PEM file) used in place of the system store; empty means the system
  // store. Only tests set it.
  std::string ca_file{};
};

// Error texts of a failed request, in the client's own words.
inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kBodyError = "request or response body error";

// `url` without the user and password it may carry: no failure text ever shows them.
std::string without_credentials(std::string_view url);
// " for url (<url>)", credentials left out, appended to a failure description.
std::string with_url(std::string_view description, std::string_view url);
// "HTTP status client error (404 Not Found) for url (<url>)" and its 5xx form.
std::string status_text(long status, std::string_view url);
// The canonical reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

// A finished request: the whole body of an accepted response, or the failure text.
using HttpOutcome = std::expected<std::vector<std::uint8_t>, std::string>;

// Set by the owner of a request that no longer wants it; the transfer is then cancelled and
// its completion function is not called.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class HttpClient final {
 public:
  // Builds the multi handle, driven on `executor`. It must run one handler at a time (a strand,
  // or a single-threaded context): libcurl's multi handle is never entered from two threads at
  // once. The error is the client's text.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(const HttpOptions& options,
                                                                        asio::any_io_executor executor);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Requests still in progress are given up (their completion functions are not called) and
  // the multi handle is cleaned up on the client's executor; nothing here waits.
  ~HttpClient();

  // Starts a GET of `url`. `done` runs once on the client's executor, unless `cancel` is set
  // before the transfer finishes. It must only hand the outcome on.
  void get(std::string url, CancelFlag cancel, std::function<void(HttpOutcome)> done);

  // What the client was built with.
  const HttpOptions& options() const noexcept;

  // Gives up, soon, the requests whose cancel flag has been set (their connections close).
  void drop_cancelled() noexcept;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_{};
};

}  // namespace ves::chunks
