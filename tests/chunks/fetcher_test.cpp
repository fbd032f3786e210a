// One chunk from descriptor to result: the cache, the download, the checks and the texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/utf8_path.hpp"
#include "fixture.hpp"

namespace ves::testing {
namespace {

using chunks::ChunkFetcher;
using Scheme = ChunkServer::Scheme;

// The whole error text expected when the package bytes match their id but the descriptor's key
// does not open them. It is compared exactly, so a change of wording in the fetcher must be made
// here too.
const std::string kDecryptText = "paket şifresi çözülemedi (yanlış anahtar ya da bozuk veri)";

// Each test gets a new server, an empty cache folder and one package, and nothing is served until
// a test sets a route; an unset route answers 404. Fetchers are local to the test bodies, so they
// are gone before the server and the folder they use are destroyed.
class FetchTest : public ::testing::Test {
 protected:
  ChunkServer https_{Scheme::Https};
  TempDir cache_{};
  Package pkg_ = package_at(3, -4);

  // Only computes the name, whether or not a file exists there. Tests use it both to look at what
  // the fetcher wrote and to plant a file before a fetch.
  std::filesystem::path cached() const { return chunks::cache_path(cache_.path(), pkg_.id); }
  void serve(const Package& p) { https_.set_route(route_of(p.id), Route{200, p.bytes}); }
};

// An id becomes a file name, so only 64 characters of 0-9 and a-f may pass. The "../" case is
// padded with 61 letters to reach 64, so its length alone does not reject it. The case ending in
// '\0' also has size 64, which catches a check that stops at a terminator as C strings do.
TEST(CacheIdTest, OnlyLowerCaseDigestsOfSixtyFourCharactersNameFiles) {
  const std::string good(64, 'a');
  struct Case {
    std::string id;
    bool cacheable;
  };
  const Case cases[] = {
      {good, true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::string(64, 'A'), false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {"../" + std::string(61, 'a'), false},
      {std::string(63, 'a') + "/", false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + '\0', false},
  };
  for (const auto& c : cases) EXPECT_EQ(chunks::is_cache_id(c.id), c.cacheable) << c.id;
}

TEST(DownloadUrlTest, BaseIsTakenVerbatim) {
  EXPECT_EQ(chunks::download_url("https://h/x/", "ab"), "https://h/x/chunks/ab.vkc");
  EXPECT_EQ(chunks::download_url("https://h/x", "ab"), "https://h/xchunks/ab.vkc");
}

TEST_F(FetchTest, MissDownloadsWritesExactBytesThenHitNeedsNoServer) {
  serve(pkg_);
  auto f = make_fetcher(cache_.path(), https_);
  auto first = fetch_one(f, https_.base(), ref_of(3, -4, pkg_.id));
  ASSERT_TRUE(first.outcome) << first.outcome.error();
  EXPECT_EQ(first.x, 3);
  EXPECT_EQ(first.z, -4);
  // The first star opens the expected value, the second reaches the chunk it points to. Only valid
  // after the assertion above, since a failed outcome holds an error text instead.
  EXPECT_EQ(**first.outcome, sample_chunk(3, -4));
  EXPECT_EQ(read_file(cached()), pkg_.bytes);
  EXPECT_EQ(https_.requests(route_of(pkg_.id)), 1u);

  // The route now answers 404: only the cache can give the chunk.
  https_.set_route(route_of(pkg_.id), Route{404, {}});
  // Taken after the first fetch, so an equal time at the end shows that a cache hit does not
  // rewrite the file. The request count staying at 1 shows that it does not ask the server either.
  const auto written = std::filesystem::last_write_time(cached());
  auto second = fetch_one(f, https_.base(), ref_of(3, -4, pkg_.id));
  ASSERT_TRUE(second.outcome) << second.outcome.error();
  EXPECT_EQ(**second.outcome, sample_chunk(3, -4));
  EXPECT_EQ(https_.requests(route_of(pkg_.id)), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(cached()), written);
}

TEST_F(FetchTest, CacheFolderNamedWithTurkishLettersHoldsTheChunkUnderThatName) {
  serve(pkg_);
  const std::string name = "Önbellek çalışma ĞİŞ";
  // The name is converted explicitly because a path built from a narrow string is read in the
  // system's own encoding on Windows, which need not be UTF-8.
  const auto dir = cache_.path() / base::path_from_utf8(name);
  {
    auto f = make_fetcher(dir, https_);
    auto r = fetch_one(f, https_.base(), ref_of(3, -4, pkg_.id));
    ASSERT_TRUE(r.outcome) << r.outcome.error();
  }
  // The system lists the folder under exactly that name, the package inside it.
  std::vector<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(cache_.path()))
    listed.push_back(base::utf8_of(e.path().filename()));
  // Comparing the whole list, not just looking for the name, also rules out a second folder
  // created under a garbled spelling.
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(read_file(chunks::cache_path(dir, pkg_.id)), pkg_.bytes);

  // A new fetcher on the same folder finds the package there without asking the server.
  https_.set_route(route_of(pkg_.id), Route{404, {}});
  auto again = make_fetcher(dir, https_);
  auto hit = fetch_one(again, https_.base(), ref_of(3, -4, pkg_.id));
  ASSERT_TRUE(hit.outcome) << hit.outcome.error();
  EXPECT_EQ(https_.requests(route_of(pkg_.id)), 1u);
}

TEST_F(FetchTest, CacheFileThatDoesNotVerifyIsReplacedByTheDownload) {
  serve(pkg_);
  auto f = make_fetcher(cache_.path(), https_);
  // Four ways to be wrong: empty, one byte short, one byte changed in the middle, and a complete
  // package that belongs to another id. The last is undamaged in itself, so only a comparison with
  // the requested id can reject it.
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      std::vector<std::uint8_t>(pkg_.bytes.begin(), pkg_.bytes.end() - 1),
      flip_byte(pkg_.bytes, pkg_.bytes.size() / 2),
      package_at(9, 9).bytes,
  };
  std::size_t requests = 0;
  for (const auto& bytes : damaged) {
    write_file(cached(), bytes);
    auto r = fetch_one(f, https_.base(), ref_of(3, -4, pkg_.id));
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    EXPECT_EQ(**r.outcome, sample_chunk(3, -4));
    // The server counts across the whole loop, so the expected number grows with each case: 1, 2,
    // 3, 4. A damaged file taken as a hit would leave the count behind.
    EXPECT_EQ(https_.requests(route_of(pkg_.id)), ++requests);
    EXPECT_EQ(read_file(cached()), pkg_.bytes);
  }
}

// Counts direct entries only, whatever their kind; a link or a pipe counts as one.
std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// Whatever is planted at the cache file's name is neither read through nor written through:
// the chunk is downloaded and a plain file of the package takes the name's place.
TEST_F(FetchTest, OnlyRegularFilesAreReadAndAWriteReplacesWhatWasPlanted) {
  serve(pkg_);
  auto f = make_fetcher(cache_.path(), https_);
  // The link targets live in a separate folder, so the cache folder should hold exactly one entry
  // after each fetch.
  TempDir outside;
  const auto copy = outside.path() / "copy.vkc";
  const auto victim = outside.path() / "victim";
  const auto absent = outside.path() / "absent";
  const std::vector<std::uint8_t> precious = {1, 2, 3};
  write_file(copy, pkg_.bytes);
  write_file(victim, precious);
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  // The first link leads to bytes that would verify, so the chunk alone cannot show whether the
  // link was followed; the request count does. The second and third would show a write through the
  // link, by a changed victim or by a newly created absent file.
  const Case cases[] = {
      {"link to the package elsewhere", [&] { std::filesystem::create_symlink(copy, cached()); }},
      {"link to another file", [&] { std::filesystem::create_symlink(victim, cached()); }},
      {"link to nowhere", [&] { std::filesystem::create_symlink(absent, cached()); }},
#ifndef _WIN32
      {"pipe", [&] { ASSERT_EQ(::mkfifo(cached().c_str(), 0600), 0); }},
#endif
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    // Removes the link itself, never its target. On the first pass nothing is there, which remove
    // reports by its return value and not by an exception.
    std::filesystem::remove(cached());
    c.plant();
    auto r = fetch_one(f, https_.base(), ref_of(3, -4, pkg_.id));
    ASSERT_TRUE(r.outcome) << c.what << ": " << error_of(r);
    EXPECT_EQ(https_.requests(route_of(pkg_.id)), ++requests) << c.what;
    // symlink_status looks at the name itself. Plain status would follow a link and call one that
    // leads to a regular file regular as well.
    EXPECT_EQ(std::filesystem::symlink_status(cached()).type(), std::filesystem::file_type::regular) << c.what;
    EXPECT_EQ(read_file(cached()), pkg_.bytes) << c.what;
    EXPECT_EQ(entries(cache_.path()), 1u) << c.what << ": a temporary was left behind";
  }
  EXPECT_EQ(read_file(victim), precious);
  EXPECT_EQ(read_file(copy), pkg_.bytes);
  EXPECT_FALSE(std::filesystem::exists(absent));
}

// A cache file is read no further than a download may be long, whatever it holds.
TEST_F(FetchTest, CacheFileOverTheDownloadCapIsAMiss) {
  serve(pkg_);
  write_file(cached(), pkg_.bytes);
  const std::string url = https_.base() + "chunks/" + pkg_.id + ".vkc";
  struct Case {
    std::size_t cap;
    std::string error;  // empty: the chunk opens from the cache
    std::size_t requests;
  };
  // The same intact file is met with two caps. At exactly its size it is read and no request is
  // made. One byte lower it counts as a miss, and the download that follows breaks the same cap,
  // hence one request and the body error.
  const Case cases[] = {
      {pkg_.bytes.size(), "", 0},
      {pkg_.bytes.size() - 1, "request or response body error for url (" + url + ")", 1},
  };
  for (const auto& c : cases) {
    chunks::HttpOptions capped;
    capped.max_body = c.cap;
    auto f = make_fetcher(cache_.path(), https_, capped);
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
    EXPECT_EQ(error_of(r), c.error) << c.cap;
    EXPECT_EQ(https_.requests(route_of(pkg_.id)), c.requests) << c.cap;
    // The failed download in the second case must leave the file that was already there untouched.
    EXPECT_EQ(read_file(cached()), pkg_.bytes) << c.cap;
  }
}

// With no directory there is nothing to remember a package in, so two fetches of the same id cost
// two requests.
TEST_F(FetchTest, WithoutCacheDirectoryEveryFetchDownloadsAndNothingIsWritten) {
  serve(pkg_);
  auto f = make_fetcher(std::nullopt, https_);
  for (int i = 0; i < 2; ++i) {
    auto r = fetch_one(f, https_.base(), ref_of(3, -4, pkg_.id));
    ASSERT_TRUE(r.outcome) << r.outcome.error();
  }
  EXPECT_EQ(https_.requests(route_of(pkg_.id)), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
}

TEST_F(FetchTest, BodiesThatDoNotMatchTheIdFailIntegrityAndAreNotWritten) {
  const Package other = package_at(1, 1);
  // toupper is undefined for negative values other than EOF, so each char passes through unsigned
  // char first.
  const std::string upper = [&] {
    std::string s = pkg_.id;
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char* what;
    std::string id;
    Route route;
  };
  // The first three have the wrong bytes for a proper id; the 204 shows that a success status with
  // no body reaches the integrity check and is not a status error. The last two have the right
  // bytes, but the id is compared exactly, so another letter case or a missing character fails
  // too.
  const Case cases[] = {
      {"foreign package", pkg_.id, Route{200, other.bytes}},
      {"empty body", pkg_.id, Route{200, {}}},
      {"no content", pkg_.id, Route{204, {}}},
      {"upper-case id, the right bytes", upper, Route{200, pkg_.bytes}},
      {"short id, the right bytes", pkg_.id.substr(0, 63), Route{200, pkg_.bytes}},
  };
  auto f = make_fetcher(cache_.path(), https_);
  for (const auto& c : cases) {
    https_.set_route(route_of(c.id), c.route);
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, c.id));
    // The text ends with the id as the descriptor gave it, so the upper-case id appears in upper
    // case.
    EXPECT_EQ(error_of(r), std::string(chunks::kIntegrityPrefix) + c.id) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(cache_.path())) << c.what;
  }
}

TEST_F(FetchTest, ErrorStatusesGiveTheStatusTextWithTheUrl) {
  struct Case {
    int status;
    std::string text;
  };
  // Covers both ends of the error range and the switch from client to server at 500. Codes without
  // a standard name, 499 and 599, get the placeholder in place of a reason. The body is always the
  // right package, so the status alone causes the failure.
  const Case cases[] = {
      {400, "HTTP status client error (400 Bad Request)"},
      {404, "HTTP status client error (404 Not Found)"},
      {499, "HTTP status client error (499 <unknown status code>)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
      {503, "HTTP status server error (503 Service Unavailable)"},
      {599, "HTTP status server error (599 <unknown status code>)"},
  };
  auto f = make_fetcher(cache_.path(), https_);
  for (const auto& c : cases) {
    https_.set_route(route_of(pkg_.id), Route{c.status, pkg_.bytes});
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
    const std::string url = https_.base() + "chunks/" + pkg_.id + ".vkc";
    EXPECT_EQ(error_of(r), c.text + " for url (" + url + ")");
    EXPECT_TRUE(std::filesystem::is_empty(cache_.path())) << c.status;
  }
}

TEST_F(FetchTest, StatusesOutsideTheErrorRangeAreAcceptedWithTheirBody) {
  auto f = make_fetcher(std::nullopt, https_);
  // 399 and 600 lie just outside the range 400 to 599 that counts as an error. The 302 names no
  // location, so there is nothing to follow and it is treated as the final response. The fetcher
  // has no cache, so each status must deliver the chunk by itself.
  for (int status : {200, 203, 299, 302, 399, 600}) {
    https_.set_route(route_of(pkg_.id), Route{status, pkg_.bytes});
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
    EXPECT_TRUE(r.outcome) << status << ": " << error_of(r);
  }
}

TEST_F(FetchTest, ServerVerifiedAgainstTheSystemStoreByDefault) {
  serve(pkg_);
  auto f = ChunkFetcher::create(cache_.path());  // production defaults: no test anchor
  ASSERT_TRUE(f) << f.error();
  auto r = fetch_one(*f, https_.base(), ref_of(0, 0, pkg_.id));
  // The server's certificate is unknown to the system store, so the connection fails before any
  // HTTP answer exists. That makes it a send error, not a status or body error.
  EXPECT_EQ(error_of(r), "error sending request for url (" + https_.base() + "chunks/" + pkg_.id + ".vkc)");
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
}

// The id covers the encrypted bytes, so the integrity check passes and the package is stored
// before the key is tried. The second round then fails from the file alone, with the count still
// at 1. A wrong key must not delete the file, because the same bytes open with the right one.
TEST_F(FetchTest, WrongKeyIsCachedAndFailsAgainFromTheCacheWithoutARequest) {
  serve(pkg_);
  auto f = make_fetcher(cache_.path(), https_);
  for (int i = 0; i < 2; ++i) {
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id, test_key(2)));
    EXPECT_EQ(error_of(r), kDecryptText);
  }
  EXPECT_EQ(https_.requests(route_of(pkg_.id)), 1u);
  EXPECT_EQ(read_file(cached()), pkg_.bytes);
}

TEST_F(FetchTest, TimeLimitCoversWaitingForTheAnswerAndTheBody) {
  chunks::HttpOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  auto f = make_fetcher(cache_.path(), https_, quick);
  const std::string url = https_.base() + "chunks/" + pkg_.id + ".vkc";

  // No answer comes at all, so the 300 ms run out before any headers and the text speaks of
  // sending.
  https_.set_route(route_of(pkg_.id), Route{.hold = true});
  EXPECT_EQ(error_of(fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id))), "error sending request for url (" + url + ")");
  EXPECT_TRUE(https_.wait_abandoned(1, kResultBound));  // the expired request was closed

  // Headers promise more than ever arrives; the connection stays open until the server stops.
  Package second = package_at(5, 5);
  Route stalled{200, second.bytes};
  // Ten bytes more are announced than are sent. The headers have arrived by the time the limit
  // expires, so the same timeout is now reported as a body error.
  stalled.declared_length = second.bytes.size() + 10;
  https_.set_route(route_of(second.id), stalled);
  const std::string url2 = https_.base() + "chunks/" + second.id + ".vkc";
  EXPECT_EQ(error_of(fetch_one(f, https_.base(), ref_of(0, 0, second.id))),
            "request or response body error for url (" + url2 + ")");
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
  https_.release_all();
}

TEST_F(FetchTest, BodyIsCappedWhetherOrNotItsLengthIsAnnounced) {
  chunks::HttpOptions capped;
  capped.max_body = pkg_.bytes.size();
  auto f = make_fetcher(cache_.path(), https_, capped);
  const std::string url = https_.base() + "chunks/" + pkg_.id + ".vkc";

  serve(pkg_);  // exactly at the cap: accepted
  auto ok = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
  ASSERT_TRUE(ok.outcome) << ok.outcome.error();
  // Without this the fetches below would be answered from the cache and never meet the oversized
  // bodies.
  std::filesystem::remove(cached());

  // The filler is one byte over the cap. An announced length gives the excess away before the body
  // is read; an unannounced one shows it only as the bytes arrive. Both must end in the same text.
  for (bool unannounced : {false, true}) {
    Route big{200, {}};
    big.filler_bytes = pkg_.bytes.size() + 1;
    big.unannounced = unannounced;
    https_.set_route(route_of(pkg_.id), big);
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
    EXPECT_EQ(error_of(r), "request or response body error for url (" + url + ")") << unannounced;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
}

TEST_F(FetchTest, OnlyHttpAndHttpsAreFetched) {
  serve(pkg_);
  auto f = make_fetcher(cache_.path(), https_);
  const std::string port = https_.base().substr(std::string("https://127.0.0.1:").size());
  for (const std::string& base : std::vector<std::string>{"file:///", "ftp://127.0.0.1:" + port, "gopher://127.0.0.1:" + port,
                                 "dict://127.0.0.1:" + port}) {
    auto r = fetch_one(f, base, ref_of(0, 0, pkg_.id));
    EXPECT_EQ(error_of(r), "builder error for url (" + base + "chunks/" + pkg_.id + ".vkc)");
  }
  // Zero requests shows that the scheme is refused up front, not after trying to talk to the
  // server.
  EXPECT_EQ(https_.total_requests(), 0u);
}

TEST_F(FetchTest, BaseThatDoesNotParseIsRefusedWithoutAConnection) {
  // A plain HTTP server is used because libcurl by default guesses a scheme for a URL without one,
  // usually http. Such a guess would reach this server and find the package, so the missing scheme
  // has to be caught earlier.
  ChunkServer http(Scheme::Http);
  http.set_route(route_of(pkg_.id), Route{200, pkg_.bytes});
  auto f = make_fetcher(cache_.path(), http);
  const std::string without_scheme = http.base().substr(std::string("http://").size());
  for (const std::string& base : std::vector<std::string>{without_scheme, "", "://127.0.0.1/"}) {
    auto r = fetch_one(f, base, ref_of(0, 0, pkg_.id));
    EXPECT_EQ(error_of(r), "builder error for url (" + base + "chunks/" + pkg_.id + ".vkc)") << base;
  }
  EXPECT_EQ(http.total_requests(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
}

TEST_F(FetchTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
  Route to_https{302, {}};
  to_https.location = https_.base() + "chunks/" + pkg_.id + ".vkc";
  https_.set_route("/moved/chunks/" + pkg_.id + ".vkc", to_https);
  serve(pkg_);
  auto f = make_fetcher(cache_.path(), https_);
  // The base's extra path leads to the redirecting route, which answers with the address of the
  // real one. The id, not the final URL, decides whether the bytes are accepted.
  auto ok = fetch_one(f, https_.base() + "moved/", ref_of(0, 0, pkg_.id));
  ASSERT_TRUE(ok.outcome) << ok.outcome.error();

  Route to_file{302, {}};
  to_file.location = "file://" + cached().string();
  https_.set_route("/evil/chunks/" + pkg_.id + ".vkc", to_file);
  // The redirect that worked has filled the cache. The file has to go, or the next fetch would be
  // a hit and never see the second redirect.
  std::filesystem::remove(cached());
  auto refused = fetch_one(f, https_.base() + "evil/", ref_of(0, 0, pkg_.id));
  EXPECT_FALSE(refused.outcome);
  // A refused redirect counts as a failed request, not as a bad URL: the address the fetcher was
  // given was valid.
  EXPECT_TRUE(error_of(refused).starts_with("error sending request for url (")) << error_of(refused);
}

// An answer that is not HTTP, or that never settles on a final response, fails the request
// itself: it is neither a URL that does not parse nor a body that could not be read.
TEST_F(FetchTest, MalformedAnswersAndRedirectLoopsAreFailedRequests) {
  const std::string url = https_.base() + "chunks/" + pkg_.id + ".vkc";
  const std::string send_error = "error sending request for url (" + url + ")";
  const std::string body_error = "request or response body error for url (" + url + ")";
  Route loop{302, {}};
  // The route redirects to its own URL, so only the client's limit on redirects ends the request.
  loop.location = url;
  struct Case {
    const char* what;
    Route route;
    std::string text;
  };
  // The dividing line is the response head. Without a complete, valid head, the request failed. In
  // the last case the head is fine, but "zz" is not a hexadecimal chunk size, so the fault lies in
  // the body.
  const Case cases[] = {
      {"another protocol", Route{.raw = "SSH-2.0-OpenSSH_9.2\r\n"}, send_error},
      {"status line without a code", Route{.raw = "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n"}, send_error},
      {"head cut off", Route{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Pad"}, send_error},
      {"redirect loop", loop, send_error},
      {"malformed chunked body", Route{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
       body_error},
  };
  auto f = make_fetcher(cache_.path(), https_);
  for (const auto& c : cases) {
    https_.set_route(route_of(pkg_.id), c.route);
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
    EXPECT_EQ(error_of(r), c.text) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cache_.path()));
}

// The base URL may carry a user and a password; no failure text a player or a script sees
// shows them.
TEST_F(FetchTest, FailureTextsNeverShowTheBaseUrlsCredentials) {
  ChunkServer http(Scheme::Http);
  http.set_route(route_of(pkg_.id), Route{404, {}});
  https_.set_route(route_of(pkg_.id), Route{404, {}});
  auto f = make_fetcher(cache_.path(), https_);
  const std::string host = http.base().substr(std::string("http://").size());  // "127.0.0.1:port/"
  const std::string tls_host = https_.base().substr(std::string("https://").size());
  const std::string path = "chunks/" + pkg_.id + ".vkc";
  struct Case {
    std::string base;
    std::string text;
  };
  // Only what stands before an '@' in the host part is a credential. In the third case a second
  // '@' follows the first slash, belongs to the path and must stay. The last two are refused
  // before any connection, one without a scheme and one with a scheme that is not fetched, and
  // their texts must be stripped as well.
  const Case cases[] = {
      {"http://player:s3cret@" + host, "HTTP status client error (404 Not Found) for url (http://" + host + path + ")"},
      {"http://player@" + host, "HTTP status client error (404 Not Found) for url (http://" + host + path + ")"},
      {"http://player:s3cret@" + host + "a@b/", "HTTP status client error (404 Not Found) for url (http://" + host +
                                                    "a@b/" + path + ")"},
      {"https://player:s3cret@" + tls_host, "HTTP status client error (404 Not Found) for url (https://" + tls_host +
                                                path + ")"},
      {"player:s3cret@" + host, "builder error for url (" + host + path + ")"},
      {"ftp://player:s3cret@" + host, "builder error for url (ftp://" + host + path + ")"},
  };
  for (const auto& c : cases) {
    auto r = fetch_one(f, c.base, ref_of(0, 0, pkg_.id));
    EXPECT_EQ(error_of(r), c.text) << c.base;
  }
}

// The proxy variables for the time of one test, put back afterwards. Only set while no
// transfer runs: libcurl reads them when a transfer starts.
class ProxyEnvironment final {
 public:
  // Each value is copied before the environment changes, since a pointer from getenv may not
  // survive that. All names are cleared before the new values are set, so a proxy or an exemption
  // from outside cannot decide the test. The names passed in must come from kNames, or the
  // destructor will not clear them.
  explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      set_environment(name, std::nullopt);
    }
    for (const auto& [name, value] : values) set_environment(name, value);
  }
  // Clears every name first, so a variable that the test set but that did not exist before is gone
  // again and not merely left over. The saved values follow.
  ~ProxyEnvironment() {
    for (const char* name : kNames) set_environment(name, std::nullopt);
    for (const auto& [name, value] : saved_) set_environment(name, value);
  }
  // A copy would restore the saved values a second time, possibly in the middle of another test.
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  // Both spellings are listed because either can choose or bypass a proxy.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_{};
};

// libcurl by itself ignores the upper-case HTTP_PROXY for http URLs, so the first block depends on
// the client's own handling of that name.
TEST_F(FetchTest, UpperCaseHttpProxyIsHonouredAndNoProxyStillApplies) {
  ChunkServer target(Scheme::Http);
  ChunkServer proxy(Scheme::Http);
  const std::string url = target.base() + "chunks/" + pkg_.id + ".vkc";
  proxy.set_route(url, Route{200, pkg_.bytes});  // a proxy is asked for the absolute URL
  auto f = make_fetcher(std::nullopt, target);
  {
    ProxyEnvironment env({{"HTTP_PROXY", proxy.base()}});
    auto r = fetch_one(f, target.base(), ref_of(0, 0, pkg_.id));
    EXPECT_TRUE(r.outcome) << error_of(r);
    EXPECT_EQ(proxy.requests(url), 1u);
    EXPECT_EQ(target.total_requests(), 0u);
  }
  {
    ProxyEnvironment env({{"HTTP_PROXY", proxy.base()}, {"NO_PROXY", "127.0.0.1"}});
    auto r = fetch_one(f, target.base(), ref_of(0, 0, pkg_.id));
    // The target has no route, so its 404 shows that the request went there directly. The proxy
    // would have delivered the chunk, and its count stays at 1 from the first block.
    EXPECT_EQ(error_of(r), "HTTP status client error (404 Not Found) for url (" + url + ")");
    EXPECT_EQ(proxy.total_requests(), 1u);
    EXPECT_EQ(target.total_requests(), 1u);
  }
}

TEST_F(FetchTest, FailedCacheWriteStillDeliversAndTheNextFetchDownloadsAgain) {
  serve(pkg_);
  // The fetcher is created while the folder can still be made, because creation fails when a file
  // is in the way. Only the later writes are meant to fail.
  auto f = make_fetcher(cache_.path() / "sub", https_);
  // The directory is replaced by a file: every write into it fails.
  std::filesystem::remove(cache_.path() / "sub");
  write_file(cache_.path() / "sub", {1, 2, 3});
  for (int i = 0; i < 2; ++i) {
    auto r = fetch_one(f, https_.base(), ref_of(0, 0, pkg_.id));
    ASSERT_TRUE(r.outcome) << r.outcome.error();
  }
  EXPECT_EQ(https_.requests(route_of(pkg_.id)), 2u);
}

TEST_F(FetchTest, NoKeyFailsAtOnceWithoutFileOrNetwork) {
  serve(pkg_);
  // Both the cache and the server could supply the package, so the missing key is the only reason
  // left for the failure.
  write_file(cached(), pkg_.bytes);
  auto f = make_fetcher(cache_.path(), https_);
  auto [tx, rx] = net::make_queue<chunks::ChunkResult>();
  auto& rt = net::runtime();
  chunks::FetchControl control{&rt, rt.make_strand()};
  // Called directly because a download drops descriptors without a key before fetching and would
  // give no result at all. The callback sends its one result and then resets the sender, which
  // closes the queue and lets collect return.
  chunks::fetch_chunk(f, https_.base(), ref_of(7, 8, pkg_.id, std::nullopt), control,
                      [tx = std::make_shared<net::Sender<chunks::ChunkResult>>(std::move(tx))](chunks::ChunkResult r) {
                        tx->send(std::move(r));
                        tx->reset();
                      });
  auto results = collect(rx);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].x, 7);
  EXPECT_EQ(results[0].z, 8);
  EXPECT_EQ(error_of(results[0]), chunks::kNoKey);
  EXPECT_EQ(https_.total_requests(), 0u);
}

// Threads of the process that carry the runtime's name (libcurl's resolver threads would
// inherit it from the worker that started them); the loopback server's threads do not.
std::size_t network_threads() {
  std::size_t n = 0;
  // Linux lists one folder per thread here. Its comm file holds at most 15 characters of the name,
  // so the runtime's name must fit within that to be counted. A thread that ends between listing
  // and reading yields an empty name and is skipped.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == net::kThreadName;
  }
  return n;
}

// Fetchers and their downloads run on the runtime's workers: however many there are, and
// while their requests are in progress, the process has no more network threads than before.
TEST(FetcherThreadsTest, FetchersAndTheirDownloadsStartNoThreadOfTheirOwn) {
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no per-thread listing here";
  (void)net::runtime();
  ChunkServer http(Scheme::Http);
  // A thread the runtime has just started may not have taken its name yet.
  std::size_t before = network_threads();
  // Waits for ten equal readings in a row, 10 ms apart, and gives up after 200 turns, about two
  // seconds. Any change starts the count again: with readings 2, then 3 from there on, the first 3
  // resets it and ten more end the loop at turn 11.
  for (int settled = 0, turns = 0; settled < 10 && turns < 200; ++turns) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::size_t now = network_threads();
    settled = now == before ? settled + 1 : 0;
    before = now;
  }
  // With no named thread found, the comparisons below would hold as 0 == 0 and prove nothing.
  ASSERT_GT(before, 0u);
  std::vector<ChunkFetcher> fetchers;
  std::vector<net::Receiver<chunks::ChunkResult>> downloads;
  std::vector<Package> packages;
  for (std::int32_t i = 0; i < 3; ++i) {
    packages.push_back(package_at(i, 0));
    // The answers are held back, so all three requests are still open when the threads are
    // counted.
    http.set_route(route_of(packages.back().id), Route{200, packages.back().bytes, true});
    fetchers.push_back(make_fetcher(std::nullopt, http));
    downloads.push_back(fetchers.back().spawn_download(net::runtime(), http.base(),
                                                       {ref_of(i, 0, packages.back().id)}, 0, 0,
                                                       chunks::kDownloadLimit));
  }
  ASSERT_TRUE(http.wait_requests(3, kResultBound));
  EXPECT_EQ(network_threads(), before);
  http.release_all();
  for (auto& rx : downloads) {
    auto results = collect(rx);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].outcome) << error_of(results[0]);
  }
  EXPECT_EQ(network_threads(), before);
}

// What a fetcher built for the game uses: tests pass shorter limits, so only this shows the
// limits a player actually gets.
TEST(FetcherCreateTest, ProductionClientHasTheTwentySecondLimitAndTheSixteenMebibyteCap) {
  auto f = ChunkFetcher::create(std::nullopt);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->client->options().timeout, std::chrono::milliseconds(20'000));
  // 16 * 1024 * 1024 is 16777216 bytes. The empty ca_file checked next means that no extra trust
  // anchor is set.
  EXPECT_EQ(f->client->options().max_body, std::size_t{16} * 1024 * 1024);
  EXPECT_TRUE(f->client->options().ca_file.empty());
}

TEST(FetcherCreateTest, CacheDirectoryIsCreatedOrAcceptedAndAFileIsRefused) {
  TempDir dir;
  // Neither level exists yet, so creation has to make the parent too. The second call on the same
  // path shows that an existing folder is no error.
  auto nested = ChunkFetcher::create(dir.path() / "a" / "b");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
  auto existing = ChunkFetcher::create(dir.path() / "a" / "b");
  EXPECT_TRUE(existing) << existing.error();
  // An empty path means the same as none: the fetcher is created, but without a cache.
  for (auto no_dir : {std::optional<std::filesystem::path>{}, std::optional<std::filesystem::path>{""}}) {
    auto none = ChunkFetcher::create(no_dir);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->cache_dir);
  }

  write_file(dir.path() / "file", {1});
  // The system's text follows the folder it was given.
  auto refused = ChunkFetcher::create(dir.path() / "file");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(base::utf8_of(dir.path() / "file") + ": "))
      << refused.error();
  // The system's wording differs between platforms, so the test only asks that something follows
  // the path and the two characters ": ".
  EXPECT_GT(refused.error().size(), base::utf8_of(dir.path() / "file").size() + 2);
  // Here the parent is the file. The error must still name the folder that was asked for, not the
  // part of the path that stood in the way.
  auto below_file = ChunkFetcher::create(dir.path() / "file" / "x");
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().starts_with(base::utf8_of(dir.path() / "file" / "x") + ": "))
      << below_file.error();
  EXPECT_EQ(read_file(dir.path() / "file"), std::vector<std::uint8_t>{1});
}

}  // namespace
}  // namespace ves::testing
