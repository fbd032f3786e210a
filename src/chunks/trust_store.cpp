#include "chunks/trust_store.hpp"

namespace ves::chunks {

void use_system_trust(CURL* easy, const std::string& extra_ca_file) {
#if defined(_WIN32)
  // Schannel asks the certificate's revocation servers and, by default, refuses when none
  // answers (offline, behind a proxy, or a certificate naming none). A certificate reported
  // revoked is still refused; only an unanswered question is let pass.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                   static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  if (!extra_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file.c_str());
}

}  // namespace ves::chunks
