// The Linux trust store: the system's CA bundle found at run time on the first of the usual
// paths, and an HTTPS download verified against it, with and without an extra anchor file.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_server.hpp"
#include "chunks/trust_store.hpp"

namespace ves::testing {
namespace {

namespace fs = std::filesystem;

// The candidates are real entries under a temporary directory, and the files hold only the word
// "pem", which is no certificate. The expected results therefore show that a candidate is chosen
// by being a file, not by what it contains.
TEST(TrustStore, TheFirstCandidateThatIsAFileIsTheBundle) {
#if defined(_WIN32)
  GTEST_SKIP() << "the bundle is looked for on Linux only (and Wine cannot create links)";
#endif
  TempDir dir;
  const fs::path file = dir.path() / "bundle.pem";
  const fs::path second = dir.path() / "second.pem";
  const fs::path link = dir.path() / "link.pem";
  const fs::path folder = dir.path() / "folder";
  const fs::path dangling = dir.path() / "dangling.pem";
  std::ofstream(file) << "pem";
  std::ofstream(second) << "pem";
  fs::create_symlink(file, link);
  fs::create_directory(folder);
  // The link's target is never created. A check that follows links finds nothing here, while one
  // that looked only at the directory entry would wrongly accept it.
  fs::create_symlink(dir.path() / "gone.pem", dangling);
  const std::string missing = (dir.path() / "missing.pem").string();

  struct Case final {
    const char* what;
    std::vector<std::string> candidates;
    // The path expected back, spelled as it was passed in: a link is not resolved to its target.
    std::string found;
  };
  const Case cases[] = {
      {"missing paths, a folder and a dangling link are passed over",
       {missing, folder.string(), dangling.string(), second.string(), file.string()}, second.string()},
      {"a link to a file counts, under its own name", {link.string(), file.string()}, link.string()},
      {"order decides, not the name", {file.string(), second.string()}, file.string()},
      {"none there", {missing, folder.string()}, ""},
      {"no candidates", {}, ""},
  };
  for (const auto& c : cases) {
    // The views point into the strings of the case, which outlive the call because `c` refers into
    // `cases`.
    const std::vector<std::string_view> views(c.candidates.begin(), c.candidates.end());
    EXPECT_EQ(chunks::find_ca_bundle(views), c.found) << c.what;
  }
}

// One GET with the trust use_system_trust sets; the curl result code.
CURLcode get_with_trust(const std::string& url, const std::string& extra,
                        const std::vector<std::string>& bundles) {
  CURL* e = curl_easy_init();
  if (!e) return CURLE_FAILED_INIT;
  const std::vector<std::string_view> views(bundles.begin(), bundles.end());
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // The wildcard turns proxies off for every host, so a proxy set in the environment cannot divert
  // the loopback request.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // Bounds the whole transfer at 20 s. A timeout gives a code of its own that matches neither
  // expected outcome, so a stalled exchange fails the case.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 20'000L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Without a callback curl would print the body to stdout. Returning the full size marks it as
  // consumed; a smaller count would end the transfer with a write error. The unary plus turns the
  // lambda into a plain function pointer, which a variadic call like curl_easy_setopt needs.
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
  chunks::use_system_trust(e, extra, views);
  const CURLcode rc = curl_easy_perform(e);
  curl_easy_cleanup(e);
  return rc;
}

TEST(TrustStore, AnHttpsDownloadIsVerifiedAgainstTheBundleFoundOnTheFirstExistingPath) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows trusts the system store through Schannel, not a bundle file";
#else
  ChunkServer server(ChunkServer::Scheme::Https);
  ChunkServer other(ChunkServer::Scheme::Https);  // only for its unrelated certificate
  server.set_route("/ok", Route{200, {1, 2, 3}});
  const std::string url = server.base() + "ok";
  TempDir dir;
  const std::string missing = (dir.path() / "missing.pem").string();

  struct Case final {
    const char* what;
    std::string extra;
    std::vector<std::string> bundles;
    bool trusted;
  };
  // With bundles {missing, other, server} the search would stop at `other`, so a later matching
  // bundle does not help. The extra anchor is different: it adds to whichever bundle is found, so
  // either one holding the server's certificate is enough.
  const Case cases[] = {
      {"the server's certificate in the first existing bundle", "", {missing, server.ca_file()}, true},
      {"an unrelated bundle found first", "", {other.ca_file(), server.ca_file()}, false},
      {"no bundle at all", "", {missing}, false},
      {"the extra anchor beside an unrelated bundle", server.ca_file(), {other.ca_file()}, true},
      {"the extra anchor and no bundle", server.ca_file(), {missing}, true},
      {"an unrelated extra anchor beside the server's bundle", other.ca_file(), {server.ca_file()}, true},
  };
  for (const auto& c : cases) {
    // Each case gets a new curl handle, so neither trust settings nor a connection already
    // verified in an earlier case can carry over.
    const CURLcode rc = get_with_trust(url, c.extra, c.bundles);
    if (c.trusted) {
      EXPECT_EQ(rc, CURLE_OK) << c.what << ": " << curl_easy_strerror(rc);
    } else {
      // The exact code is required, so a refused connection or a timeout cannot pass for a
      // rejected certificate.
      EXPECT_EQ(rc, CURLE_PEER_FAILED_VERIFICATION) << c.what << ": " << curl_easy_strerror(rc);
    }
  }
#endif
}

}  // namespace
}  // namespace ves::testing
