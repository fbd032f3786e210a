/*
 * Builds the display text of a transport error by choosing a prefix for its kind and adding the
 * payload.
 */
#include "net/error.hpp"

namespace ves::net {

std::string text(const NetError& e) {
  // Has no default, so compilers can warn about a kind without a text.
  switch (e.kind) {
    case NetErrorKind::Tls: return "TLS yapılandırma hatası: " + e.detail;
    case NetErrorKind::Io: return "G/Ç hatası: " + e.detail;
    case NetErrorKind::Connect: return "bağlantı hatası: " + e.detail;
    case NetErrorKind::ConnectionLost: return "bağlantı koptu: " + e.detail;
    case NetErrorKind::Write: return "yazma hatası: " + e.detail;
    case NetErrorKind::Read: return "okuma hatası: " + e.detail;
    case NetErrorKind::Datagram: return "datagram gönderilemedi: " + e.detail;
    case NetErrorKind::Protocol: return "protokol hatası: " + e.detail;
    case NetErrorKind::FrameTooLarge: return "çerçeve çok büyük: " + std::to_string(e.length);
    case NetErrorKind::Certificate: return "sertifika üretilemedi: " + e.detail;
  }
  // Reached only by a value outside the enumerators.
  return e.detail;
}

}  // namespace ves::net
