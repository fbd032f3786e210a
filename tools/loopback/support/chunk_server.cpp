#include "chunk_server.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

namespace ves::testing {

namespace {

// The acceptor notices the stop flag within this long.
constexpr int kAcceptPollMs = 50;
// A connection that sends nothing for this long is dropped.
constexpr int kReadTimeoutSec = 10;
// Checked before each read of up to 1024 bytes, so a head can grow to 8191 + 1024 = 9215 bytes
// before reading stops.
constexpr std::size_t kMaxRequestHead = 8192;
// How often a held request looks at its connection.
constexpr std::chrono::milliseconds kHoldStep{20};

// ---- the few socket calls that differ between the systems ----

#if defined(_WIN32)
SOCKET native(std::intptr_t fd) { return static_cast<SOCKET>(fd); }
// Winsock raises no signal on a write to a closed connection.
constexpr int kNoSignal = 0;
// Also true when the peer has closed, since poll reports that as an event too; answer relies on
// this to notice a client that left. A timeout of 0 only looks and returns at once.
bool readable(std::intptr_t fd, int timeout_ms) {
  WSAPOLLFD p{native(fd), POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0;
}
void close_socket(std::intptr_t fd) { ::closesocket(native(fd)); }
void set_timeouts(std::intptr_t fd, int seconds) {
  // Winsock takes these timeouts as a DWORD of milliseconds, so 10 seconds becomes 10000; the
  // POSIX variant below passes a timeval.
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(native(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(native(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
unsigned long process_id() { return GetCurrentProcessId(); }
// Winsock counts its users; the server is one for its life.
struct SocketLibrary final {
  SocketLibrary() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
  }
  ~SocketLibrary() { WSACleanup(); }
};
#else
int native(std::intptr_t fd) { return static_cast<int>(fd); }
// A client that gave up has closed its end; writing to it must fail, not raise SIGPIPE.
constexpr int kNoSignal = MSG_NOSIGNAL;
bool readable(std::intptr_t fd, int timeout_ms) {
  pollfd p{native(fd), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}
void close_socket(std::intptr_t fd) { ::close(native(fd)); }
void set_timeouts(std::intptr_t fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(native(fd), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(native(fd), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }
// Empty, so that the constructor can declare its static object on both systems without a
// condition.
struct SocketLibrary final {};
#endif

// One send call, which may take fewer than n bytes; send_all does the looping.
long send_some(std::intptr_t fd, const void* data, std::size_t n) {
  return static_cast<long>(::send(native(fd), static_cast<const char*>(data), static_cast<int>(n), kNoSignal));
}
long recv_some(std::intptr_t fd, void* data, std::size_t n) {
  return static_cast<long>(::recv(native(fd), static_cast<char*>(data), static_cast<int>(n), 0));
}

// GnuTLS reports errors as negative codes, so zero and positive results pass.
void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

// GnuTLS allocates the output buffer, so the text is copied out before gnutls_free. The void*
// signature lets certificates and private keys share this helper through small casting lambdas.
std::string export_pem(int (*fn)(void*, gnutls_x509_crt_fmt_t, gnutls_datum_t*), void* obj) {
  gnutls_datum_t out{};
  check(fn(obj, GNUTLS_X509_FMT_PEM, &out), "export");
  std::string s(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return s;
}

// A self-signed certificate for 127.0.0.1 that can serve as its own trust anchor.
void make_loopback_certificate(std::string& cert_pem, std::string& key_pem) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  check(gnutls_x509_privkey_init(&key), "privkey_init");
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "privkey_generate");
  check(gnutls_x509_crt_init(&crt), "crt_init");
  const std::time_t now = std::time(nullptr);
  unsigned char serial[8];
  std::random_device rd;
  // Clearing the top bit of each byte keeps the serial a positive number in its DER encoding.
  for (auto& b : serial) b = static_cast<unsigned char>(rd() & 0x7f);
  const unsigned char ip[4] = {127, 0, 0, 1};
  check(gnutls_x509_crt_set_version(crt, 3), "version");
  check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
  // Starts an hour in the past, so a small clock difference does not make the certificate not yet
  // valid; it expires a day from now.
  check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(crt, now + 86400), "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "127.0.0.1", 9), "dn");
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, ip, 4, GNUTLS_FSAN_SET), "san");
  // Schannel's host check (as libcurl drives it) compares an address host with the names of
  // type DNS only, so the address is listed there as text too.
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "127.0.0.1", 9, GNUTLS_FSAN_APPEND),
        "san dns");
  // Marks the certificate as a CA with no path length limit (-1), which together with the
  // cert-sign usage lets clients load it as a trust anchor.
  check(gnutls_x509_crt_set_basic_constraints(crt, 1, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_CERT_SIGN), "usage");
  check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
  check(gnutls_x509_crt_set_key(crt, key), "set_key");
  // Issuer and subject are the same object. Signing comes after every field is set, because the
  // signature covers them all.
  check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");
  cert_pem = export_pem(
      [](void* o, gnutls_x509_crt_fmt_t f, gnutls_datum_t* d) { return gnutls_x509_crt_export2(static_cast<gnutls_x509_crt_t>(o), f, d); },
      crt);
  key_pem = export_pem(
      [](void* o, gnutls_x509_crt_fmt_t f, gnutls_datum_t* d) {
        return gnutls_x509_privkey_export2(static_cast<gnutls_x509_privkey_t>(o), f, d);
      },
      key);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
}

// Combines the process id with two random numbers, so that parallel test processes do not share a
// directory. It only forms the name; the callers create the directory.
std::filesystem::path unique_temp_path(const char* stem) {
  std::random_device rd;
  return std::filesystem::temp_directory_path() /
         (std::string(stem) + std::to_string(process_id()) + "-" + std::to_string(rd()) + std::to_string(rd()));
}

}  // namespace

// Changes the variable for the whole process, replacing an earlier value; nullopt removes it.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // An empty value removes the variable there.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

// Both spellings are set because programs differ in which one they read. Earlier values are
// overwritten, not extended.
void bypass_proxies_for_loopback() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) set_environment(name, "127.0.0.1");
}

TempDir::TempDir() : path_(unique_temp_path("ves-chunks-")) { std::filesystem::create_directories(path_); }
TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner's rights back first, since a directory left without write permission could not
  // be emptied. Both calls report through ec, so the destructor does not throw for a failed
  // cleanup.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ChunkServer::ChunkServer(Scheme scheme) : scheme_(scheme) {
  if (scheme_ == Scheme::Https) {
    make_loopback_certificate(cert_pem_, key_pem_);
    dir_ = unique_temp_path("ves-chunk-server-");
    std::filesystem::create_directories(dir_);
    ca_file_ = dir_ / "ca.pem";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // constructor goes on.
    std::ofstream(ca_file_) << cert_pem_;
    gnutls_certificate_credentials_t cred = nullptr;
    check(gnutls_certificate_allocate_credentials(&cred), "credentials");
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(cert_pem_.data()), static_cast<unsigned>(cert_pem_.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(key_pem_.data()), static_cast<unsigned>(key_pem_.size())};
    check(gnutls_certificate_set_x509_key_mem(cred, &c, &k, GNUTLS_X509_FMT_PEM), "key_mem");
    credentials_ = cred;
  }
  // A function-local static: the first server starts the library before any socket call, and it
  // stays up until the process exits, shared by later servers.
  static SocketLibrary sockets;
  listen_fd_ = static_cast<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(native(listen_fd_), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so servers can run side by side; getsockname below
  // reads back the number for base().
  addr.sin_port = 0;
  if (::bind(native(listen_fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(native(listen_fd_), 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(native(listen_fd_), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the new thread at once uses the socket, the scheme and the credentials
  // set up above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ChunkServer::~ChunkServer() {
  {
    // The flag is set under the mutex so that a held request cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is the only thread that changes this list, so it can be walked without a lock
  // once that thread is joined.
  for (auto& w : connections_)
    if (w.thread.joinable()) w.thread.join();
  if (listen_fd_ >= 0) close_socket(listen_fd_);
  if (credentials_) gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(credentials_));
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string ChunkServer::base() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

// Replaces an existing route and arms its hold again: a release made before this call no longer
// counts. The path is the request target as sent, with its leading slash.
void ChunkServer::set_route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
  released_[path] = false;
}

// Stays in force for later requests to the path as well, until set_route is called for it again.
void ChunkServer::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    released_[path] = true;
  }
  changed_.notify_all();
}

void ChunkServer::release_all() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [p, r] : released_) r = true;
  }
  changed_.notify_all();
}

// Counts requests on arrival, including held ones and those for paths without a route.
std::size_t ChunkServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}
std::size_t ChunkServer::total_requests() const {
  std::lock_guard lock(mutex_);
  return total_;
}
std::size_t ChunkServer::peak_in_progress() const {
  std::lock_guard lock(mutex_);
  return peak_;
}
std::size_t ChunkServer::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}
// Returns at once if the count is already reached, and false if the limit passes first. The
// counters never go down, so a waiter cannot miss a short-lived value.
bool ChunkServer::wait_abandoned(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return abandoned_ >= n; });
}
std::size_t ChunkServer::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}
bool ChunkServer::wait_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return total_ >= n; });
}
bool ChunkServer::wait_answered(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return answered_ >= n; });
}

void ChunkServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!readable(listen_fd_, kAcceptPollMs)) continue;
    const auto fd = static_cast<Socket>(::accept(native(listen_fd_), nullptr, nullptr));
    if (fd < 0) continue;
    set_timeouts(fd, kReadTimeoutSec);
    // Joins workers that have finished, so the list does not grow with every connection served.
    // The flag is a worker's last step, so this join hardly waits.
    std::erase_if(connections_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    // Shared by the thread and its list entry, so the flag stays valid whichever of them goes
    // first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back(Worker{std::thread([this, fd, done] {
                                    serve(fd);
                                    close_socket(fd);
                                    done->store(true);
                                  }),
                                  done});
  }
}

namespace {

// Loops over partial writes. A TLS record carries at most 16384 bytes, so a 40000-byte body goes
// out as 16384, 16384 and 7232. With n = 0 it sends nothing and returns true.
bool send_all(std::intptr_t fd, gnutls_session_t s, const char* data, std::size_t n) {
  while (n > 0) {
    const long w = s ? static_cast<long>(gnutls_record_send(s, data, n)) : send_some(fd, data, n);
    if (s && (w == GNUTLS_E_AGAIN || w == GNUTLS_E_INTERRUPTED)) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void ChunkServer::serve(Socket fd) {
  gnutls_session_t session = nullptr;
  if (scheme_ == Scheme::Https) {
    if (gnutls_init(&session, GNUTLS_SERVER) < 0) return;
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
    // GnuTLS keeps a socket as an int on both systems (its own reads rely on that).
    gnutls_transport_set_int(session, static_cast<int>(fd));
    // Replaces the default push function so that TLS writes also go through send_some and its
    // no-signal flag.
    gnutls_transport_set_push_function(session, [](gnutls_transport_ptr_t p, const void* data, std::size_t n) {
      return static_cast<ssize_t>(send_some(reinterpret_cast<std::intptr_t>(p), data, n));
    });
    gnutls_handshake_set_timeout(session, GNUTLS_DEFAULT_HANDSHAKE_TIMEOUT);
    int rc;
    // Non-fatal results, such as a warning alert, are retried; only success or a fatal error ends
    // the loop.
    do {
      rc = gnutls_handshake(session);
    } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
    if (rc < 0) {
      gnutls_deinit(session);
      return;
    }
  }
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const long r = session ? static_cast<long>(gnutls_record_recv(session, buf, sizeof buf)) : recv_some(fd, buf, sizeof buf);
    if (session && (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)) continue;
    if (r <= 0) break;
    head.append(buf, static_cast<std::size_t>(r));
  }
  // For "GET /a HTTP/1.1" the second space is at index 6, so the path is the 2 characters from
  // index 4, "/a". Other methods get no answer and are not counted.
  if (head.rfind("GET ", 0) == 0) {
    const auto end = head.find(' ', 4);
    if (end != std::string::npos) answer(fd, session, head.substr(4, end - 4));
  }
  if (session) {
    // Sends the TLS close notice without waiting for the client's, so the client can tell a
    // finished stream from a cut one.
    gnutls_bye(session, GNUTLS_SHUT_WR);
    gnutls_deinit(session);
  }
}

void ChunkServer::answer(Socket fd, void* session_ptr, const std::string& path) {
  auto session = static_cast<gnutls_session_t>(session_ptr);
  Route route;
  {
    std::unique_lock lock(mutex_);
    ++counts_[path];
    ++total_;
    ++in_progress_;
    peak_ = std::max(peak_, in_progress_);
    auto it = routes_.find(path);
    // The route is copied under the lock, so a later set_route does not alter an answer already
    // under way.
    route = it == routes_.end() ? Route{404, {}} : it->second;
    // Announced before the hold, so wait_requests can see a request that is still being held.
    changed_.notify_all();
    if (route.hold) {
      // Held in short steps, watching the connection: a client that closes it (or sends
      // anything more) has given the request up.
      const auto deadline = std::chrono::steady_clock::now() + kMaxHold;
      // Release, shutdown and the deadline all lead on to the normal answer; only an abandoned
      // connection returns early.
      while (!stopping_ && !released_[path] && std::chrono::steady_clock::now() < deadline) {
        // Waiting gives up the mutex, so other requests and release() can proceed meanwhile.
        changed_.wait_for(lock, kHoldStep);
        if (readable(fd, 0)) {
          ++abandoned_;
          --in_progress_;
          changed_.notify_all();
          return;
        }
      }
    }
  }
  // Raw bytes replace the whole response, status line and headers included.
  if (!route.raw.empty()) {
    send_all(fd, session, route.raw.data(), route.raw.size());
  } else {
    std::vector<std::uint8_t> body = route.body;
    if (route.filler_bytes) body.assign(route.filler_bytes, 0xAB);
    std::string h = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (!route.location.empty()) h += "Location: " + route.location + "\r\n";
    // declared_length may differ from the body: 100 declared over 10 bytes sent makes the client
    // see the connection end early. Without the header, only the close marks the end of the body.
    if (!route.unannounced)
      h += "Content-Length: " + std::to_string(route.declared_length.value_or(body.size())) + "\r\n";
    h += "\r\n";
    if (send_all(fd, session, h.data(), h.size()))
      send_all(fd, session, reinterpret_cast<const char*>(body.data()), body.size());
  }
  {
    // Taken again only after sending, so a slow client does not block the others. The request
    // counts as answered whether or not the sends succeeded.
    std::lock_guard lock(mutex_);
    --in_progress_;
    ++answered_;
  }
  changed_.notify_all();
}

}  // namespace ves::testing
