#include "chunks/http_client.hpp"
#include "chunks/trust_store.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "net/runtime.hpp"

namespace ves::chunks {

namespace {

struct Request final {
  std::string url{};
  CancelFlag cancel{};
  std::function<void(HttpOutcome)> done{};

  bool cancelled() const { return cancel && cancel->load(); }
};

struct Transfer final {
  CURL* easy = nullptr;
  Request request{};
  std::vector<std::uint8_t> body{};
  std::size_t max_body = 0;
  bool overflow = false;
  long refused_status = 0;  // an error status seen at the end of a header block
  // The current response's whole head has arrived: a failure from here on is the body's.
  bool head_complete = false;
};

// At the end of each header block: an error status ends the transfer before its body is read,
// as a failure of its own (not a body error). Other statuses, 600 and above included, go on.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const bool block_end = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (!block_end) {
    // A status line starts the head of a new response (after an interim one or a redirect).
    if (std::string_view(data, n).starts_with("HTTP/")) t->head_complete = false;
    return n;
  }
  long status = 0;
  (void)curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) {
    t->refused_status = status;
    return 0;
  }
  t->head_complete = true;
  return n;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t->max_body - t->body.size()) {
    t->overflow = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  try {
    t->body.insert(t->body.end(), data, data + n);
  } catch (...) {  // nothing may unwind through libcurl
    t->overflow = true;
    return 0;
  }
  return n;
}

// The URL's scheme in lower case, or nothing for text that does not parse as an absolute URL.
// libcurl would otherwise guess a scheme for text without one (and contact the host it names).
std::string scheme_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string scheme;
  char* part = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part)
    scheme = part;  // libcurl gives it in lower case
  curl_free(part);
  curl_url_cleanup(u);
  return scheme;
}

// A base comes from the server: a URL that does not parse, or names a scheme that is never
// fetched, is refused before any connection.
bool fetchable(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Plain HTTP without the lower-case proxy variable (the only one libcurl reads for it) goes
// through the upper-case one, as every other proxy variable is read in both cases. NO_PROXY
// still applies: libcurl checks it against a proxy set here too.
void use_upper_case_http_proxy(CURL* easy, std::string_view scheme) {
  if (scheme != "http" || std::getenv("http_proxy")) return;
  const char* proxy = std::getenv("HTTP_PROXY");
  if (proxy && *proxy) curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
}

HttpOutcome outcome_of(Transfer& t, CURLcode code) {
  const std::string& url = t.request.url;
  if (t.refused_status != 0) return std::unexpected(status_text(t.refused_status, url));
  switch (code) {
    case CURLE_OK:
      return std::move(t.body);
    case CURLE_FILESIZE_EXCEEDED:
      return std::unexpected(with_url(kBodyError, url));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // Before any connection only the URL itself can be at fault; later it is an answer (a
      // redirect elsewhere, a reply that is not HTTP) that failed the request.
      char* ip = nullptr;
      (void)curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_IP, &ip);
      if (!ip || !*ip) return std::unexpected(with_url(kBuilderError, url));
      return std::unexpected(with_url(kSendError, url));
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected(with_url(kSendError, url));
    default:
      break;
  }
  if (t.overflow || t.head_complete) return std::unexpected(with_url(kBodyError, url));
  return std::unexpected(with_url(kSendError, url));
}

// One socket libcurl waits on. The descriptor stays libcurl's: Asio only watches it, and lets
// go of it (release, never close) when libcurl says it is done with it, which libcurl does
// before it closes the socket.
struct Watch final {
  explicit Watch(const asio::any_io_executor& ex) : socket(ex) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    asio::error_code ec;
    if (socket.is_open()) (void)socket.release(ec);
  }

  asio::ip::tcp::socket socket;
  std::uint64_t id = 0;  // tells a wait on this watch from one on an earlier socket of the same number
  int what = 0;          // CURL_POLL_IN, _OUT or _INOUT
  bool reading = false;  // a read wait is pending
  bool writing = false;
};

}  // namespace

// Everything here runs on `executor`, libcurl's callbacks included (they are only ever called
// from inside the multi calls made here). Handlers keep the state alive; the client's handle
// going away posts `shutdown`, after which every pending handler finds it closed.
struct HttpClient::Impl final : std::enable_shared_from_this<Impl> {
  Impl(const HttpOptions& o, asio::any_io_executor ex) : executor(std::move(ex)), options(o), timer(executor) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { shutdown(); }

  asio::any_io_executor executor;
  HttpOptions options{};
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::uint64_t timer_arms = 0;  // the latest arming; an earlier one that still fires is ignored
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches{};
  std::uint64_t watch_ids = 0;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers{};
  bool closed = false;

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    try {
      static_cast<Impl*>(user)->watch(fd, what);
      return 0;
    } catch (...) {  // nothing may unwind through libcurl; it fails the transfer instead
      return -1;
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    try {
      static_cast<Impl*>(user)->arm_timer(timeout_ms);
      return 0;
    } catch (...) {
      return -1;
    }
  }

  void watch(curl_socket_t fd, int what) {
    if (closed) return;
    if (what == CURL_POLL_REMOVE) {
      watches.erase(fd);  // cancels its waits; they find no watch of their id
      return;
    }
    auto& slot = watches[fd];
    if (!slot) {
      auto w = std::make_unique<Watch>(executor);
      // Asio keeps the protocol only for address queries, which are never made here; the
      // waits work alike for IPv4, IPv6 and libcurl's internal socket pairs.
      asio::error_code ec;
      w->socket.assign(asio::ip::tcp::v4(), fd, ec);
      if (ec) {
        // Not watchable: the transfer ends at its time limit rather than never.
        watches.erase(fd);
        return;
      }
      w->id = ++watch_ids;
      slot = std::move(w);
    }
    slot->what = what;
    arm(fd, *slot);
  }

  Watch* find(curl_socket_t fd, std::uint64_t id) {
    auto it = watches.find(fd);
    return it != watches.end() && it->second->id == id ? it->second.get() : nullptr;
  }

  void arm(curl_socket_t fd, Watch& w) {
    if ((w.what & CURL_POLL_IN) && !w.reading) {
      w.reading = true;
      w.socket.async_wait(asio::socket_base::wait_read,
                          [self = shared_from_this(), fd, id = w.id](const asio::error_code& ec) {
                            self->ready(fd, id, CURL_CSELECT_IN, ec);
                          });
    }
    if ((w.what & CURL_POLL_OUT) && !w.writing) {
      w.writing = true;
      w.socket.async_wait(asio::socket_base::wait_write,
                          [self = shared_from_this(), fd, id = w.id](const asio::error_code& ec) {
                            self->ready(fd, id, CURL_CSELECT_OUT, ec);
                          });
    }
  }

  void ready(curl_socket_t fd, std::uint64_t id, int direction, const asio::error_code& ec) {
    Watch* w = find(fd, id);
    if (!w) return;
    (direction == CURL_CSELECT_IN ? w->reading : w->writing) = false;
    if (closed || ec == asio::error::operation_aborted) return;
    act(fd, ec ? direction | CURL_CSELECT_ERR : direction);
    // Waited for again only while libcurl still wants it; a wait that failed would fail again
    // at once, so libcurl's own time limit ends that transfer instead.
    if (Watch* again = ec ? nullptr : find(fd, id)) arm(fd, *again);
  }

  void arm_timer(long timeout_ms) {
    if (closed) return;
    const std::uint64_t arming = ++timer_arms;
    if (timeout_ms < 0) {
      timer.cancel();
      return;
    }
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([self = shared_from_this(), arming](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted || arming != self->timer_arms || self->closed) return;
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void act(curl_socket_t fd, int bits) {
    int running = 0;
    (void)curl_multi_socket_action(multi, fd, bits, &running);
    finish_done();
  }

  void drop(CURL* easy) {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }

  void start(Request request) {
    if (closed || request.cancelled()) return;
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->max_body = options.max_body;
    const std::string scheme = scheme_of(t->request.url);
    if (!fetchable(scheme)) return t->request.done(std::unexpected(with_url(kBuilderError, t->request.url)));
    CURL* e = curl_easy_init();
    if (!e) return t->request.done(std::unexpected(with_url(kBuilderError, t->request.url)));
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    use_upper_case_http_proxy(e, scheme);
    use_system_trust(e, options.ca_file);
    Transfer& placed = *transfers.emplace(e, std::move(t)).first->second;
    // Adding arms the timer at once; the first turn happens when it fires.
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      auto done = std::move(placed.request.done);
      auto url = std::move(placed.request.url);
      transfers.erase(e);
      curl_easy_cleanup(e);
      done(std::unexpected(with_url(kSendError, url)));
    }
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = transfers.find(msg->easy_handle);
      if (it == transfers.end()) continue;
      const CURLcode code = msg->data.result;  // `msg` is not valid after the handle is removed
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers.erase(it);
      HttpOutcome outcome = outcome_of(*t, code);
      drop(t->easy);
      if (!t->request.cancelled()) t->request.done(std::move(outcome));
    }
  }

  void drop_cancelled() {
    if (closed) return;
    for (auto it = transfers.begin(); it != transfers.end();) {
      if (!it->second->request.cancelled()) {
        ++it;
        continue;
      }
      std::unique_ptr<Transfer> t = std::move(it->second);
      it = transfers.erase(it);
      drop(t->easy);
    }
  }

  void shutdown() {
    if (closed) return;
    closed = true;  // from here libcurl's callbacks and every pending handler do nothing
    // Let go of the sockets first, while libcurl still holds them open: a descriptor it
    // closes must not stay registered, or its number, reused, would meet a stale registration.
    watches.clear();
    timer.cancel();
    for (auto& [easy, t] : transfers) drop(easy);
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
  }
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(const HttpOptions& options,
                                                                          asio::any_io_executor executor) {
  net::ensure_crypto_provider();
  auto impl = std::make_shared<Impl>(options, std::move(executor));
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(std::string(kBuilderError));
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::~HttpClient() {
  try {
    asio::post(impl_->executor, [impl = impl_] { impl->shutdown(); });
  } catch (...) {
    // Could not be posted: the state stays allocated, which is harmless, rather than being
    // torn down from a thread that may not enter the multi handle.
  }
}

void HttpClient::get(std::string url, CancelFlag cancel, std::function<void(HttpOutcome)> done) {
  asio::post(impl_->executor, [impl = impl_, r = Request{std::move(url), std::move(cancel), std::move(done)}]() mutable {
    impl->start(std::move(r));
  });
}

const HttpOptions& HttpClient::options() const noexcept { return impl_->options; }

void HttpClient::drop_cancelled() noexcept {
  try {
    asio::post(impl_->executor, [impl = impl_] { impl->drop_cancelled(); });
  } catch (...) {
    // The cancelled transfers then end at their time limits.
  }
}

std::string without_credentials(std::string_view url) {
  // The authority starts after "//" when a scheme comes first, else at the start (for text
  // that does not parse), and ends at the first '/', '?' or '#'; anything up to its last '@'
  // is a user and maybe a password.
  std::size_t start = 0;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos && url.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos)
    start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  std::string s(url);
  if (at != std::string_view::npos) s.erase(start, at + 1);
  return s;
}

std::string with_url(std::string_view description, std::string_view url) {
  std::string s(description);
  s += " for url (";
  s += without_credentials(url);
  s += ')';
  return s;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_text(long status, std::string_view url) {
  std::string s = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  s += std::to_string(status);
  s += ' ';
  s += reason_phrase(status);
  s += ')';
  return with_url(s, url);
}

}  // namespace ves::chunks
