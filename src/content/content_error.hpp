#pragma once
// The one error a content load returns, with its display texts.

#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "content/read_error.hpp"

namespace ves::content {

struct ContentError final {
  // A file that could not be read. No reader of this system fails, so nothing builds it yet.
  struct Read final {
    std::string file{};
    std::error_code error{};
  };
  // A file that does not parse, or does not read as its record.
  struct Parse final {
    std::string file{};
    ReadError error{};
  };
  // Content that reads but breaks validation rules: every message, in the order found.
  struct Validation final {
    std::vector<std::string> messages{};
  };

  std::variant<Read, Parse, Validation> detail{Validation{}};

  // "içerik dosyası okunamadı {}: {}", "içerik dosyası ayrıştırılamadı {}: {}" or
  // "içerik doğrulaması başarısız:\n" followed by the messages joined by line feeds.
  std::string message() const;
};

std::string text(const ContentError& e);

}  // namespace ves::content
