/*
 * Makes a throwaway self-signed certificate with its key and pin. One key pair is generated, the
 * fields are filled in, and signing comes last because the signature covers them. The finished
 * certificate is then exported as PEM and DER, and the pin is computed from that same DER.
 */
#include "support/certs.hpp"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

#include "net/quic.hpp"

namespace ves::testing {
namespace {

void check(int rv, const char* what) {
  if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Copies the bytes before releasing the buffer GnuTLS allocated, so the same datum can be reused
// for the next export.
std::string take(gnutls_datum_t& out) {
  std::string s(reinterpret_cast<char*>(out.data), out.size);
  gnutls_free(out.data);
  return s;
}

}  // namespace

TestCertificate make_certificate(const CertificateSpec& spec) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  check(gnutls_x509_privkey_init(&key), "privkey_init");
  // Holds references, not copies, so it also sees the certificate handle that is created later.
  // The handles are released on return and when a check throws; one that is still null is skipped.
  struct Guard {
    gnutls_x509_privkey_t& k;
    gnutls_x509_crt_t& c;
    ~Guard() {
      if (c) gnutls_x509_crt_deinit(c);
      if (k) gnutls_x509_privkey_deinit(k);
    }
  } guard{key, crt};
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "privkey_generate");
  check(gnutls_x509_crt_init(&crt), "crt_init");
  check(gnutls_x509_crt_set_version(crt, 3), "set_version");
  unsigned char serial[8];
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "rnd");
  // DER integers are signed, so clearing the top bit keeps the random serial from being read as
  // negative.
  serial[0] &= 0x7F;
  check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "set_serial");
  const std::time_t now = std::time(nullptr);
  check(gnutls_x509_crt_set_activation_time(crt, now + static_cast<std::time_t>(spec.not_before.count()) * 3600),
        "activation");
  check(gnutls_x509_crt_set_expiration_time(crt, now + static_cast<std::time_t>(spec.not_after.count()) * 3600),
        "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, spec.common_name.data(),
                                      static_cast<unsigned>(spec.common_name.size())),
        "set_dn");
  // The name is repeated as a DNS alternative name because TLS clients match host names against
  // that extension.
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, spec.common_name.data(),
                                             static_cast<unsigned>(spec.common_name.size()), GNUTLS_FSAN_SET),
        "set_san");
  check(gnutls_x509_crt_set_key(crt, key), "set_key");
  check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "key_usage");
  // Passing the certificate as its own issuer makes it self-signed.
  check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");

  TestCertificate out;
  gnutls_datum_t pem{};
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem), "export cert");
  out.cert_pem = take(pem);
  check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &pem), "export key");
  out.key_pem = take(pem);
  gnutls_datum_t der{};
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der), "export der");
  out.der.assign(der.data, der.data + der.size);
  gnutls_free(der.data);
  out.pin = ves::net::certificate_fingerprint(out.der);
  return out;
}

ves::net::Pin pin_one_byte_off(const ves::net::Pin& pin) {
  auto p = pin;
  // XOR with 1 changes the byte whatever its value, so the result always differs from the given
  // pin.
  p[17] ^= 0x01;
  return p;
}

}  // namespace ves::testing
