#include "content/content_error.hpp"

namespace ves::content {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string ContentError::message() const {
  return std::visit(
      Overload{
          [](const Read& r) {
            return "içerik dosyası okunamadı " + r.file + ": " + r.error.message();
          },
          [](const Parse& p) {
            return "içerik dosyası ayrıştırılamadı " + p.file + ": " + text(p.error);
          },
          [](const Validation& v) {
            std::string out = "içerik doğrulaması başarısız:\n";
            for (std::size_t i = 0; i < v.messages.size(); ++i) {
              if (i) out += '\n';
              out += v.messages[i];
            }
            return out;
          },
      },
      detail);
}

std::string text(const ContentError& e) { return e.message(); }

}  // namespace ves::content
