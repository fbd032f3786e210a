#include "chunks/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "net/runtime.hpp"
#include "net/thread_name.hpp"

namespace ves::chunks {

namespace {

// How long the client's thread sleeps in one wait when nothing wakes it; a wake (new request,
// cancellation, shutdown) ends the wait early, so this only bounds the loop's idle turns.
constexpr int kIdleWaitMs = 1000;

struct Transfer final {
  CURL* easy = nullptr;
  HttpClient::Request request{};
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
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

// True for an absolute http or https URL. libcurl would otherwise guess a scheme for text
// without one (and contact the host it names); such a base comes from the server, and a URL
// that does not parse, or names a scheme that is never fetched, is refused before any
// connection.
bool parses(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  char* scheme = nullptr;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    const std::string_view s(scheme);  // libcurl gives it in lower case
    ok = s == "http" || s == "https";
  } else {
    ok = false;
  }
  curl_free(scheme);
  curl_url_cleanup(u);
  return ok;
}

// A base without its own proxy setting for plain HTTP (libcurl reads only the lower-case
// variable there) goes through the upper-case one, as for every other proxy variable.
void use_upper_case_http_proxy(CURL* easy, const std::string& url) {
  if (!url.starts_with("http:") && !url.starts_with("HTTP:")) return;
  if (std::getenv("http_proxy")) return;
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

}  // namespace

struct HttpClient::Impl final {
  CURLM* multi = nullptr;
  HttpOptions options{};
  std::vector<std::unique_ptr<Transfer>> active{};
  bool orphaned = false;  // only touched on the client's thread

  ~Impl() {
    for (auto& t : active) drop(*t);
    active.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  void drop(Transfer& t) {
    curl_multi_remove_handle(multi, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
  }

  void start(Request request) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->max_body = options.max_body;
    if (!parses(t->request.url)) {
      t->request.done(std::unexpected(with_url(kBuilderError, t->request.url)));
      return;
    }
    CURL* e = curl_easy_init();
    if (!e) {
      t->request.done(std::unexpected(with_url(kBuilderError, t->request.url)));
      return;
    }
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
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    use_upper_case_http_proxy(e, t->request.url);
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      auto done = std::move(t->request.done);
      auto url = t->request.url;
      curl_easy_cleanup(e);
      done(std::unexpected(with_url(kSendError, url)));
      return;
    }
    active.push_back(std::move(t));
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(active.begin(), active.end(),
                             [&](const auto& t) { return t->easy == msg->easy_handle; });
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(*it);
      active.erase(it);
      HttpOutcome outcome = outcome_of(*t, msg->data.result);
      drop(*t);
      if (!t->request.cancel || !t->request.cancel->load()) t->request.done(std::move(outcome));
    }
  }

  void drop_cancelled() {
    std::erase_if(active, [&](std::unique_ptr<Transfer>& t) {
      if (!t->request.cancel || !t->request.cancel->load()) return false;
      drop(*t);
      return true;
    });
  }

  void run(net::Receiver<Request>& requests) {
    for (;;) {
      for (;;) {
        auto r = requests.try_receive();
        if (auto* req = std::get_if<Request>(&r)) {
          start(std::move(*req));
          continue;
        }
        if (std::holds_alternative<net::QueueEnded>(r)) return;
        break;
      }
      drop_cancelled();
      int running = 0;
      curl_multi_perform(multi, &running);
      finish_done();
      curl_multi_poll(multi, nullptr, 0, kIdleWaitMs, nullptr);
    }
  }
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(const HttpOptions& options) {
  net::ensure_crypto_provider();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(std::string(kBuilderError));
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, kIdleConnections);

  auto [tx, rx] = net::make_queue<Request>();
  CURLM* multi = impl->multi;
  rx.set_wake([multi] { curl_multi_wakeup(multi); });

  std::shared_ptr<HttpClient> client(new HttpClient());
  Impl* raw = impl.get();
  try {
    auto receiver = std::make_shared<net::Receiver<Request>>(std::move(rx));
    client->thread_ = net::Runtime::spawn_thread([raw, receiver] {
      net::set_current_thread_name(net::kThreadName);
      raw->run(*receiver);
      receiver->reset();
      // The client was released on this very thread (by a completion function letting go of
      // the last handle); its destructor left the state to be freed here.
      if (raw->orphaned) delete raw;
    });
  } catch (const std::exception&) {
    return std::unexpected(std::string(kBuilderError));
  }
  client->impl_ = std::move(impl);
  client->requests_ = std::move(tx);
  return client;
}

HttpClient::~HttpClient() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // Released from inside a completion function: the thread cannot join itself, so it
    // finishes its loop on its own and frees the state when it leaves.
    impl_->orphaned = true;
    (void)impl_.release();
    requests_.reset();
    thread_.detach();
    return;
  }
  requests_.reset();  // the thread sees the end, cancels what is left and returns
  if (thread_.joinable()) thread_.join();
  impl_.reset();
}

void HttpClient::get(std::string url, CancelFlag cancel, std::function<void(HttpOutcome)> done) {
  requests_.send(Request{std::move(url), std::move(cancel), std::move(done)});
}

const HttpOptions& HttpClient::options() const noexcept { return impl_->options; }

void HttpClient::wake() noexcept {
  if (impl_ && impl_->multi) curl_multi_wakeup(impl_->multi);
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
