#include "chunks/trust_store.hpp"

#include <filesystem>
#include <system_error>

namespace ves::chunks {

std::string find_ca_bundle(std::span<const std::string_view> candidates) {
  for (std::string_view c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(c), ec)) return std::string(c);
  }
  return {};
}

void use_system_trust(CURL* easy, const std::string& extra_ca_file,
                      std::span<const std::string_view> bundles) {
#if defined(_WIN32)
  (void)bundles;
  // Schannel asks the certificate's revocation servers and, by default, refuses when none
  // answers (offline, behind a proxy, or a certificate naming none). A certificate reported
  // revoked is still refused; only an unanswered question is let pass.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                   static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!extra_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file.c_str());
#else
  const std::string bundle = find_ca_bundle(bundles);
  if (extra_ca_file.empty()) {
    if (!bundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
    return;
  }
  // libcurl takes one anchor file: the extra one. The system's anchors then come in through the
  // bundle's folder, which GnuTLS reads whole (on Debian the folder of the single certificates).
  curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file.c_str());
  if (!bundle.empty()) {
    const std::string folder = std::filesystem::path(bundle).parent_path().string();
    curl_easy_setopt(easy, CURLOPT_CAPATH, folder.c_str());
  }
#endif
}

}  // namespace ves::chunks
