#pragma once
// The column packers: every primitive position of a wire type becomes one column, and each column
// is packed on its own by one of the forms below. The type walker in codec.hpp decides which
// column an item goes to; this file only knows how a column of items looks as bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ves::protocol {

using Bytes = std::vector<std::uint8_t>;

// Largest total of one length column; beyond it a peer is lying about sizes.
inline constexpr std::uint64_t kMaxLengthTotal = 0x7FFFFFFFFFFFEULL;

// Bounds-checked cursor over one input buffer. It never reads past the end: every take either
// returns the whole run asked for or nothing.
class ColumnReader final {
 public:
  explicit ColumnReader(std::span<const std::uint8_t> input) noexcept
      : pos_(input.empty() ? &kNothing : input.data()), end_(pos_ + input.size()) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  bool at_end() const noexcept { return pos_ == end_; }

  // Returns a pointer to the next n bytes and moves past them, or nullptr when fewer remain.
  const std::uint8_t* take(std::uint64_t n) noexcept {
    if (n > remaining()) return nullptr;
    const std::uint8_t* p = pos_;
    pos_ += n;
    return p;
  }
  bool take_byte(std::uint8_t& out) noexcept {
    if (pos_ == end_) return false;
    out = *pos_++;
    return true;
  }

 private:
  // An empty input still needs a real address, so that a take of zero bytes succeeds.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// Byte and i8 columns. `is_signed` selects the i8 packing choice; the bytes are the bit patterns.
void pack_byte_column(std::span<const std::uint8_t> items, bool is_signed, Bytes& out);
// Appends n items to `out`; false on a short input or a header above 10.
bool unpack_byte_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint8_t>& out);

// Integer columns of u16, i16, u32, i32 and u64 (width and signedness from T).
template <class T>
concept WideInt = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) >= 2 &&
                  sizeof(T) <= 8 && !(std::is_signed_v<T> && sizeof(T) == 8);

template <WideInt T>
void pack_int_column(std::span<const T> items, Bytes& out);
template <WideInt T>
bool unpack_int_column(ColumnReader& in, std::uint64_t n, std::vector<T>& out);

// Length columns: a byte column of each length (255 as an escape), then a u64 column holding
// the escaped lengths in full. `total` receives the checked sum.
void pack_length_column(std::span<const std::uint64_t> lengths, Bytes& out);
bool unpack_length_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint64_t>& out,
                          std::uint64_t& total);

// f32 columns, carried as IEEE 754 bit patterns: the low 3 bytes of every value, then the high
// bytes.
void pack_f32_column(std::span<const std::uint32_t> bits, Bytes& out);
bool unpack_f32_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint32_t>& out);

// bool columns, 8 per byte, first value in bit 0. Items are 0 or 1.
void pack_bit_column(std::span<const std::uint8_t> bits, Bytes& out);
bool unpack_bit_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint8_t>& out);

// Tag columns of a union with `variants` alternatives (2 to 16); also the present flag of an
// optional. Unpacking rejects a tag of `variants` or more.
void pack_tag_column(std::span<const std::uint8_t> tags, unsigned variants, Bytes& out);
bool unpack_tag_column(ColumnReader& in, std::uint64_t n, unsigned variants,
                       std::vector<std::uint8_t>& out);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) noexcept;

}  // namespace ves::protocol
