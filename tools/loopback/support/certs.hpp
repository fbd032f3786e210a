#pragma once
// Server certificates generated at run time with the GnuTLS X.509 API.

#include <chrono>
#include <string>
#include <vector>

#include "net/pin.hpp"

namespace ves::testing {

struct TestCertificate final {
  std::string cert_pem{};
  std::string key_pem{};
  std::vector<std::uint8_t> der{};
  ves::net::Pin pin{};  // SHA-256 of `der`
};

struct CertificateSpec final {
  std::string common_name = "veskaran";
  // Validity relative to now; a negative `not_after` gives an expired certificate.
  std::chrono::hours not_before{-24};
  std::chrono::hours not_after{24 * 365};
};

// A self-signed ECDSA P-256 certificate; throws std::runtime_error when GnuTLS fails.
TestCertificate make_certificate(const CertificateSpec& spec = {});

// The pin with one byte changed.
ves::net::Pin pin_one_byte_off(const ves::net::Pin& pin);

}  // namespace ves::testing
