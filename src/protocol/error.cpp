/*
 * Builds the user-facing text of a wire error; the refused size is shown for `FrameTooLarge`
 * alone.
 */
#include "protocol/error.hpp"

namespace ves::protocol {

std::string text(const ProtocolError& e) {
  switch (e.kind) {
    case ProtocolError::FrameTooLarge:
      return "çerçeve çok büyük: " + std::to_string(e.bytes) + " bayt";
    case ProtocolError::Decode:
      break;
  }
  return "mesaj kod çözme hatası";
}

}  // namespace ves::protocol
