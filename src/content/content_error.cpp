/*
 * Renders whichever alternative detail holds: Read and Parse put the file name before the inner
 * error's own text, and Validation joins its messages.
 */
#include "content/content_error.hpp"

namespace ves::content {

std::string ContentError::message() const {
  if (const auto* r = std::get_if<Read>(&detail))
    return "içerik dosyası okunamadı " + r->file + ": " + r->error.message();
  if (const auto* p = std::get_if<Parse>(&detail))
    return "içerik dosyası ayrıştırılamadı " + p->file + ": " + text(p->error);
  // Only Validation is left after the two returns above.
  const auto& v = std::get<Validation>(detail);
  std::string out = "içerik doğrulaması başarısız:\n";
  for (std::size_t i = 0; i < v.messages.size(); ++i) {
    if (i) out += '\n';
    out += v.messages[i];
  }
  return out;
}

std::string text(const ContentError& e) { return e.message(); }

}  // namespace ves::content
