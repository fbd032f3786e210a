#pragma once
// Which certificates a chunk download trusts: the operating system's trust store, plus an
// optional PEM file of further anchors. On Windows that is the system store through Schannel;
// on Linux the distribution's CA bundle, found at run time on the paths distributions use (the
// library's own libcurl has none compiled in: no one path fits every distribution).

#include <curl/curl.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace ves::chunks {

// Where Linux distributions keep the system's CA bundle, in the order they are tried: Debian
// and Ubuntu, Fedora and RHEL, openSUSE, then the BSD-style name several others use.
inline constexpr std::array<std::string_view, 6> kSystemCaBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/etc/pki/tls/cacert.pem",
};

// The first candidate that is a regular file (links followed); empty when there is none.
std::string find_ca_bundle(std::span<const std::string_view> candidates);

// Sets the trust of one transfer. `bundles` are the places searched for the system's bundle on
// Linux (unused on Windows); with none found only the extra file is trusted, and with neither
// every certificate is refused.
void use_system_trust(CURL* easy, const std::string& extra_ca_file,
                      std::span<const std::string_view> bundles = kSystemCaBundles);

}  // namespace ves::chunks
