#pragma once
// A 16-byte identifier as it travels on the wire, and its 36-character lower-case hyphenated text
// form, the one scripts see.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace ves::protocol {

struct Uuid final {
  std::array<std::uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hexadecimal.
  std::string to_string() const;
  // Accepts exactly the 36-character hyphenated form, in either case.
  static std::optional<Uuid> parse(std::string_view text);

  bool is_nil() const noexcept;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.bytes);
  }
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace ves::protocol
