/*
 * Turns columns of integers, lengths, floats, flags and tags into bytes and back. Pack functions
 * append to `out`; unpack functions advance a shared ColumnReader and append to a vector. Item
 * counts are not stored, so the reading side must know n and unpack columns in the order they were
 * packed. The forms nest: a length column is a byte column followed by a u64 column, and an
 * integer column whose items shrink to one byte continues as a byte column. A failed unpack leaves
 * the vector at its old length but does not rewind the reader.
 */
#include "protocol/columns.hpp"

#include <bit>
#include <cstring>

namespace ves::protocol {
namespace {

// Items per byte of each byte-column packing level (digit bases 256, 16, 6, 4, 3, 2).
constexpr unsigned kLevelPerByte[6] = {1, 2, 3, 4, 5, 8};
// Highest valid byte-column header (level 5 with a minimum).
constexpr std::uint8_t kMaxByteHeader = 10;
// Below this many items a byte column is written raw; below kMinItemsForMinimum a minimum
// never pays for its own byte.
constexpr std::uint64_t kRawByteItems = 3;
constexpr std::uint64_t kMinItemsForMinimum = 6;

// Picks the densest level whose digit base exceeds x: 5 gives level 2 (base 6), 6 already needs
// level 1 (base 16), and 16 or more needs whole bytes.
constexpr unsigned level_of(std::uint8_t x) noexcept {
  if (x <= 1) return 5;
  if (x == 2) return 4;
  if (x == 3) return 3;
  if (x <= 5) return 2;
  if (x <= 15) return 1;
  return 0;
}

// Packs PerByte items into one byte as digits of base Base, first item lowest. Base to the power
// PerByte is at most 256 in each use here (3 to the 5th is 243), so v fits a byte as long as each
// get(i) - sub is below Base. In base 3, items 1, 0, 2 become 1 + 0 * 3 + 2 * 9 = 19.
template <unsigned Base, unsigned PerByte, class Get>
void put_digits(std::size_t n, const Get& get, std::uint8_t sub, Bytes& out) {
  for (std::size_t i = 0; i < n; i += PerByte) {
    unsigned v = 0;
    unsigned m = 1;
    const std::size_t stop = (n - i < PerByte) ? n - i : PerByte;
    for (std::size_t j = 0; j < stop; ++j) {
      v += static_cast<std::uint8_t>(get(i + j) - sub) * m;
      m *= Base;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
}

template <class Get>
void put_level(unsigned level, std::size_t n, const Get& get, std::uint8_t sub, Bytes& out) {
  switch (level) {
    case 0: {
      const std::size_t at = out.size();
      out.resize(at + n);
      std::uint8_t* p = out.data() + at;
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(get(i) - sub);
      return;
    }
    case 1: put_digits<16, 2>(n, get, sub, out); return;
    case 2: put_digits<6, 3>(n, get, sub, out); return;
    case 3: put_digits<4, 4>(n, get, sub, out); return;
    case 4: put_digits<3, 5>(n, get, sub, out); return;
    default: put_digits<2, 8>(n, get, sub, out); return;
  }
}

// The byte-column packing choice over items given by get(i).
template <class Get>
void pack_bytes(std::size_t n, const Get& get, bool is_signed, Bytes& out) {
  // One or two items go out without a header, so unpack_bytes has to branch on the same count.
  if (n < kRawByteItems) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(get(i));
    return;
  }
  std::uint8_t lo = get(0);
  std::uint8_t hi = lo;
  if (is_signed) {
    auto slo = static_cast<std::int8_t>(lo);
    auto shi = slo;
    for (std::size_t i = 1; i < n; ++i) {
      const auto v = static_cast<std::int8_t>(get(i));
      if (v < slo) slo = v;
      if (v > shi) shi = v;
    }
    lo = static_cast<std::uint8_t>(slo);
    hi = static_cast<std::uint8_t>(shi);
  } else {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint8_t v = get(i);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  // A negative i8 has its top bit set as a byte, so without a minimum only whole bytes can hold
  // it.
  const bool negative = is_signed && static_cast<std::int8_t>(lo) < 0;
  const unsigned b = negative ? 0 : level_of(hi);
  // The subtraction wraps modulo 256, which gives the true range for signed items too: for -1, 0,
  // 1 it is 1 - 255 = 2, level 4.
  const unsigned f = level_of(static_cast<std::uint8_t>(hi - lo));
  // On a tie the plain form wins, as it saves the minimum byte. Ten items from 100 to 103 give b =
  // 0 and f = 3, so the column is header 5, minimum 100 and three digit bytes instead of header 0
  // and ten bytes.
  if (n < kMinItemsForMinimum || b >= f) {
    out.push_back(static_cast<std::uint8_t>(2 * b));
    put_level(b, n, get, 0, out);
  } else {
    // Odd headers announce a minimum byte, even ones do not. f is above b here and so at least 1,
    // which keeps 2 * f - 1 from going below zero.
    out.push_back(static_cast<std::uint8_t>(2 * f - 1));
    out.push_back(lo);
    put_level(f, n, get, lo, out);
  }
}

// Reverses put_digits: the remainder is the earliest item left in the byte and the division drops
// it. The caller must already have claimed ceil(n / PerByte) bytes at p, since no bound is checked
// here. Adding the minimum wraps modulo 256, which restores negative i8 patterns.
template <unsigned Base, unsigned PerByte, class Emit>
void get_digits(const std::uint8_t* p, std::uint64_t n, std::uint8_t add, const Emit& emit) {
  std::uint64_t done = 0;
  while (done < n) {
    unsigned v = *p++;
    const std::uint64_t stop = (n - done < PerByte) ? n - done : PerByte;
    for (std::uint64_t j = 0; j < stop; ++j) {
      emit(static_cast<std::uint8_t>(v % Base + add));
      v /= Base;
    }
    done += stop;
  }
}

// Reads a byte column of n items, handing each to emit(uint8_t).
template <class Emit>
bool unpack_bytes(ColumnReader& in, std::uint64_t n, const Emit& emit) {
  // No false return comes after an emit, so a caller receives either all n items or none.
  if (n < kRawByteItems) {
    const std::uint8_t* p = in.take(n);
    if (p == nullptr) return false;
    for (std::uint64_t i = 0; i < n; ++i) emit(p[i]);
    return true;
  }
  // Even at 8 items per byte the column needs ceil(n / 8) bytes after its header.
  if (n / 8 > in.remaining()) return false;
  std::uint8_t header = 0;
  if (!in.take_byte(header) || header > kMaxByteHeader) return false;
  // Undoes both header forms: 5 gives 5 - 2 = 3 and 6 gives 6 - 3 = 3. The header limit of 10
  // keeps level inside kLevelPerByte.
  const unsigned level = header - header / 2;
  std::uint8_t add = 0;
  if ((header & 1) != 0 && !in.take_byte(add)) return false;
  const unsigned per = kLevelPerByte[level];
  // n was held against the bytes left above, so rounding up here cannot wrap to a small number.
  const std::uint8_t* p = in.take((n + per - 1) / per);
  if (p == nullptr) return false;
  switch (level) {
    case 0:
      if constexpr (requires { emit.run(p, n, add); }) {
        emit.run(p, n, add);
      } else {
        for (std::uint64_t i = 0; i < n; ++i) emit(static_cast<std::uint8_t>(p[i] + add));
      }
      return true;
    case 1: get_digits<16, 2>(p, n, add, emit); return true;
    case 2: get_digits<6, 3>(p, n, add, emit); return true;
    case 3: get_digits<4, 4>(p, n, add, emit); return true;
    case 4: get_digits<3, 5>(p, n, add, emit); return true;
    default: get_digits<2, 8>(p, n, add, emit); return true;
  }
}

template <class U>
void put_le(U v, unsigned width, Bytes& out) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class U>
U get_le(const std::uint8_t* p, unsigned width) noexcept {
  U v = 0;
  for (unsigned i = 0; i < width; ++i) v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
  return v;
}

// Smallest width of the integer tables that holds v.
template <class U>
constexpr unsigned narrow_width(U v) noexcept {
  const auto x = static_cast<std::uint64_t>(v);
  if (x < 0x100) return 1;
  if (x < 0x10000) return 2;
  if (x <= 0xFFFFFFFFULL) return 4;
  return 8;
}

// Packing level of a width in a column of `full` bytes: full width is level 0, each halving one
// more.
constexpr unsigned width_level(unsigned full, unsigned width) noexcept {
  return static_cast<unsigned>(std::countr_zero(full) - std::countr_zero(width));
}

// Items of W bytes each, little-endian, less `sub`; a fixed W lets the compiler fold each item
// into one store (or the whole run into one copy at full width).
template <class U, unsigned W, class T>
void put_items(const T* items, std::size_t n, U sub, std::uint8_t* p) {
  // Memory matches the wire only on a little-endian host with no minimum to take off; otherwise
  // the items go byte by byte.
  if (W == sizeof(T) && sub == 0 && std::endian::native == std::endian::little) {
    std::memcpy(p, items, n * W);
    return;
  }
  for (std::size_t i = 0; i < n; ++i, p += W) {
    // Dropping the bytes above W loses nothing, because pack_int_column picks W to hold every item
    // less sub.
    const U v = static_cast<U>(static_cast<U>(items[i]) - sub);
    for (unsigned b = 0; b < W; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
}

template <class T, unsigned W>
void get_items(const std::uint8_t* p, std::uint64_t n, std::make_unsigned_t<T> add, T* dst) {
  using U = std::make_unsigned_t<T>;
  if (W == sizeof(T) && add == 0 && std::endian::native == std::endian::little) {
    std::memcpy(dst, p, n * W);
    return;
  }
  for (std::uint64_t i = 0; i < n; ++i, p += W) {
    U v = 0;
    for (unsigned b = 0; b < W; ++b) v = static_cast<U>(v | (static_cast<U>(p[b]) << (8 * b)));
    dst[i] = static_cast<T>(static_cast<U>(v + add));
  }
}

template <unsigned Base, unsigned PerByte>
bool get_tags(const std::uint8_t* p, std::uint64_t n, unsigned variants,
              std::vector<std::uint8_t>& out) {
  std::uint64_t done = 0;
  while (done < n) {
    unsigned v = *p++;
    const std::uint64_t stop = (n - done < PerByte) ? n - done : PerByte;
    for (std::uint64_t j = 0; j < stop; ++j) {
      const unsigned t = v % Base;
      // The base can be larger than the number of tags: five variants use base 6, where 5 is a
      // valid digit but not a tag. The caller removes the tags appended before the failure.
      if (t >= variants) return false;
      out.push_back(static_cast<std::uint8_t>(t));
      v /= Base;
    }
    done += stop;
  }
  return true;
}

// This count also selects the digit base in pack_tag_column and unpack_tag_column, so all three
// must change together.
unsigned tags_per_byte(unsigned variants) noexcept {
  if (variants <= 2) return 8;
  if (variants == 3) return 5;
  if (variants == 4) return 4;
  if (variants <= 6) return 3;
  return 2;
}

}  // namespace

// `items` must not point into `out`, which may reallocate while it is being filled.
void pack_byte_column(std::span<const std::uint8_t> items, bool is_signed, Bytes& out) {
  pack_bytes(items.size(), [&](std::size_t i) { return items[i]; }, is_signed, out);
}

namespace {

// Appends to a byte vector, taking unpacked runs (digests, keys, raw payloads) in one copy.
struct ByteSink {
  std::vector<std::uint8_t>& out;
  void operator()(std::uint8_t v) const { out.push_back(v); }
  void run(const std::uint8_t* p, std::uint64_t n, std::uint8_t add) const {
    const std::size_t at = out.size();
    out.insert(out.end(), p, p + n);
    if (add != 0) {
      for (std::size_t i = at; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(out[i] + add);
      }
    }
  }
};

}  // namespace

bool unpack_byte_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  // A loose cap ahead of the reserve, so that a huge n cannot ask for memory out of proportion to
  // the input. unpack_bytes makes the exact checks.
  if (n > in.remaining() * 8 + 2) return false;
  out.reserve(at + n);
  if (!unpack_bytes(in, n, ByteSink{out})) {
    out.resize(at);
    return false;
  }
  return true;
}

template <WideInt T>
void pack_int_column(std::span<const T> items, Bytes& out) {
  using U = std::make_unsigned_t<T>;
  constexpr unsigned full = sizeof(T);
  const std::size_t n = items.size();
  // An empty column takes no bytes, not even a header. unpack_int_column mirrors this, and length
  // columns without escapes use it.
  if (n == 0) return;
  // A lone 16-bit item is written bare in two bytes. No header marks this form, so the reader
  // tests the same condition.
  if (full == 2 && n == 1) {
    put_le(static_cast<U>(items[0]), 2, out);
    return;
  }
  T lo = items[0];
  T hi = lo;
  for (std::size_t i = 1; i < n; ++i) {
    if (items[i] < lo) lo = items[i];
    if (items[i] > hi) hi = items[i];
  }
  const unsigned w_max = (std::is_signed_v<T> && lo < 0) ? full : narrow_width(static_cast<U>(hi));
  // Subtracting in the unsigned type keeps the range right even from the lowest to the highest
  // int32, where signed arithmetic would overflow.
  const U range = static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo));
  const unsigned w_range = narrow_width(range);
  U sub = 0;
  unsigned width = w_max;
  // Six i16 items from -3 to 4 have w_max 2 and range 7, so w_range is 1. They become header 1,
  // the minimum in two bytes, then the differences 0 to 7 as a byte column.
  if (n >= kMinItemsForMinimum && w_range < w_max) {
    width = w_range;
    sub = static_cast<U>(lo);
    out.push_back(static_cast<std::uint8_t>(2 * width_level(full, width) - 1));
    put_le(sub, full, out);
  } else {
    out.push_back(static_cast<std::uint8_t>(2 * width_level(full, width)));
  }
  // The nested byte column has its own header and perhaps its own minimum, so small values can
  // take less than a byte each. The items are never negative here, hence the unsigned choice.
  if (width == 1) {
    pack_bytes(
        n,
        [&](std::size_t i) {
          return static_cast<std::uint8_t>(static_cast<U>(static_cast<U>(items[i]) - sub));
        },
        false, out);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + n * width);
  std::uint8_t* p = out.data() + at;
  switch (width) {
    case 2: put_items<U, 2>(items.data(), n, sub, p); break;
    case 4: put_items<U, 4>(items.data(), n, sub, p); break;
    default: put_items<U, 8>(items.data(), n, sub, p); break;
  }
}

template <WideInt T>
bool unpack_int_column(ColumnReader& in, std::uint64_t n, std::vector<T>& out) {
  using U = std::make_unsigned_t<T>;
  constexpr unsigned full = sizeof(T);
  if (n == 0) return true;
  const std::size_t at = out.size();
  if (full == 2 && n == 1) {
    const std::uint8_t* p = in.take(2);
    if (p == nullptr) return false;
    out.push_back(static_cast<T>(get_le<U>(p, 2)));
    return true;
  }
  // Every form needs at least ceil(n / 8) bytes.
  if (n / 8 > in.remaining()) return false;
  std::uint8_t header = 0;
  if (!in.take_byte(header)) return false;
  // The highest header is twice the number of halvings, 6 for u64 and 2 for u16, which keeps width
  // at 1 or more.
  if (header > 2 * static_cast<unsigned>(std::countr_zero(full))) return false;
  const unsigned level = header - header / 2;
  const unsigned width = full >> level;
  U add = 0;
  if ((header & 1) != 0) {
    const std::uint8_t* p = in.take(full);
    if (p == nullptr) return false;
    add = get_le<U>(p, full);
  }
  if (width == 1) {
    out.reserve(at + n);
    const bool ok = unpack_bytes(in, n, [&](std::uint8_t v) {
      // The sum wraps in U, which undoes the packer's wrapped subtraction and brings negative
      // values back.
      out.push_back(static_cast<T>(static_cast<U>(static_cast<U>(v) + add)));
    });
    if (!ok) out.resize(at);
    return ok;
  }
  // Dividing first means n * width cannot overflow in the take below.
  if (n > in.remaining() / width) return false;
  const std::uint8_t* p = in.take(n * width);
  if (p == nullptr) return false;
  out.resize(at + n);
  T* dst = out.data() + at;
  switch (width) {
    case 2: get_items<T, 2>(p, n, add, dst); break;
    case 4: get_items<T, 4>(p, n, add, dst); break;
    default: get_items<T, 8>(p, n, add, dst); break;
  }
  return true;
}

// The template bodies live in this source file, so other files can link only against the types
// listed here. A new item type needs a line for each direction.
template void pack_int_column<std::uint16_t>(std::span<const std::uint16_t>, Bytes&);
template void pack_int_column<std::int16_t>(std::span<const std::int16_t>, Bytes&);
template void pack_int_column<std::uint32_t>(std::span<const std::uint32_t>, Bytes&);
template void pack_int_column<std::int32_t>(std::span<const std::int32_t>, Bytes&);
template void pack_int_column<std::uint64_t>(std::span<const std::uint64_t>, Bytes&);
template bool unpack_int_column<std::uint16_t>(ColumnReader&, std::uint64_t,
                                               std::vector<std::uint16_t>&);
template bool unpack_int_column<std::int16_t>(ColumnReader&, std::uint64_t,
                                              std::vector<std::int16_t>&);
template bool unpack_int_column<std::uint32_t>(ColumnReader&, std::uint64_t,
                                               std::vector<std::uint32_t>&);
template bool unpack_int_column<std::int32_t>(ColumnReader&, std::uint64_t,
                                              std::vector<std::int32_t>&);
template bool unpack_int_column<std::uint64_t>(ColumnReader&, std::uint64_t,
                                               std::vector<std::uint64_t>&);

// The byte 255 is reserved as the escape, so a length of exactly 255 is escaped too. Lengths 3,
// 255, 300 give the byte items 3, 255, 255 and then a u64 column of 255 and 300, in the same
// order.
void pack_length_column(std::span<const std::uint64_t> lengths, Bytes& out) {
  constexpr std::uint64_t escape = 255;
  pack_bytes(
      lengths.size(),
      [&](std::size_t i) {
        return static_cast<std::uint8_t>(lengths[i] >= escape ? escape : lengths[i]);
      },
      false, out);
  std::vector<std::uint64_t> escaped;
  for (const std::uint64_t l : lengths) {
    if (l >= escape) escaped.push_back(l);
  }
  pack_int_column<std::uint64_t>(escaped, out);
}

bool unpack_length_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint64_t>& out,
                          std::uint64_t& total) {
  constexpr std::uint8_t escape = 255;
  const std::size_t at = out.size();
  if (n > in.remaining() * 8 + 2) return false;
  out.reserve(at + n);
  std::uint64_t escapes = 0;
  const bool ok = unpack_bytes(in, n, [&](std::uint8_t v) {
    // The number of escape bytes is the item count of the u64 column that follows, which is not
    // written anywhere else.
    escapes += (v == escape);
    out.push_back(v);
  });
  std::vector<std::uint64_t> full;
  if (!ok || !unpack_int_column<std::uint64_t>(in, escapes, full)) {
    out.resize(at);
    return false;
  }
  std::uint64_t sum = 0;
  std::size_t next = 0;
  for (std::size_t i = at; i < out.size(); ++i) {
    // `full` has one entry for each escape byte, so `next` stays in range.
    if (out[i] == escape) out[i] = full[next++];
    // sum never passes kMaxLengthTotal, so this subtraction cannot go below zero, whereas sum +
    // out[i] could wrap.
    if (out[i] > kMaxLengthTotal - sum) {
      out.resize(at);
      return false;
    }
    sum += out[i];
  }
  total = sum;
  return true;
}

// There is no header, and the size is always 4 * n. The value 1.0 (0x3F800000) puts 00 00 80 in
// the low run and 3F in the high run.
void pack_f32_column(std::span<const std::uint32_t> bits, Bytes& out) {
  const std::size_t n = bits.size();
  const std::size_t at = out.size();
  out.resize(at + 4 * n);
  std::uint8_t* low = out.data() + at;
  std::uint8_t* high = low + 3 * n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = bits[i];
    low[3 * i] = static_cast<std::uint8_t>(v);
    low[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    low[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
    high[i] = static_cast<std::uint8_t>(v >> 24);
  }
}

bool unpack_f32_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint32_t>& out) {
  if (n > in.remaining() / 4) return false;
  const std::uint8_t* low = in.take(4 * n);
  if (low == nullptr) return false;
  const std::uint8_t* high = low + 3 * n;
  const std::size_t at = out.size();
  out.resize(at + n);
  std::uint32_t* dst = out.data() + at;
  for (std::uint64_t i = 0; i < n; ++i) {
    dst[i] = static_cast<std::uint32_t>(low[3 * i]) |
             (static_cast<std::uint32_t>(low[3 * i + 1]) << 8) |
             (static_cast<std::uint32_t>(low[3 * i + 2]) << 16) |
             (static_cast<std::uint32_t>(high[i]) << 24);
  }
  return true;
}

void pack_bit_column(std::span<const std::uint8_t> bits, Bytes& out) {
  // An item above 1 would carry into its neighbour's bit: a first item of 2 would set bit 1
  // instead of bit 0.
  put_digits<2, 8>(bits.size(), [&](std::size_t i) { return bits[i]; }, 0, out);
}

bool unpack_bit_column(ColumnReader& in, std::uint64_t n, std::vector<std::uint8_t>& out) {
  if (n / 8 > in.remaining()) return false;
  const std::uint8_t* p = in.take((n + 7) / 8);
  if (p == nullptr) return false;
  out.reserve(out.size() + n);
  get_digits<2, 8>(p, n, 0, [&](std::uint8_t v) { out.push_back(v); });
  return true;
}

// No header is written, so both sides must pass the same `variants`. With three variants, tags 2,
// 1, 0 make the single byte 2 + 1 * 3 = 5.
void pack_tag_column(std::span<const std::uint8_t> tags, unsigned variants, Bytes& out) {
  const auto get = [&](std::size_t i) { return tags[i]; };
  switch (tags_per_byte(variants)) {
    case 8: put_digits<2, 8>(tags.size(), get, 0, out); return;
    case 5: put_digits<3, 5>(tags.size(), get, 0, out); return;
    case 4: put_digits<4, 4>(tags.size(), get, 0, out); return;
    case 3: put_digits<6, 3>(tags.size(), get, 0, out); return;
    default: put_digits<16, 2>(tags.size(), get, 0, out); return;
  }
}

bool unpack_tag_column(ColumnReader& in, std::uint64_t n, unsigned variants,
                       std::vector<std::uint8_t>& out) {
  const unsigned per = tags_per_byte(variants);
  // Checked before rounding up, so n + per - 1 cannot wrap and the reserve stays in proportion to
  // the input.
  if (n / per > in.remaining()) return false;
  const std::uint8_t* p = in.take((n + per - 1) / per);
  if (p == nullptr) return false;
  const std::size_t at = out.size();
  out.reserve(at + n);
  bool ok = false;
  switch (per) {
    case 8: ok = get_tags<2, 8>(p, n, variants, out); break;
    case 5: ok = get_tags<3, 5>(p, n, variants, out); break;
    case 4: ok = get_tags<4, 4>(p, n, variants, out); break;
    case 3: ok = get_tags<6, 3>(p, n, variants, out); break;
    default: ok = get_tags<16, 2>(p, n, variants, out); break;
  }
  if (!ok) out.resize(at);
  return ok;
}

// Decodes one sequence at a time and checks the resulting code point; empty text is valid.
bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before its missing bytes would be
    // read.
    if (static_cast<std::size_t>(end - p) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // `min` is the lowest code point that needs this length, so C0 80, which decodes to 0, fails
    // as overlong. ED A0 80 decodes to D800, a surrogate, and fails too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

}  // namespace ves::protocol
