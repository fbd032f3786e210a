#include "chunks/cache_file.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ves::chunks {

namespace {

using Bytes = std::vector<std::uint8_t>;

#ifndef _WIN32

struct FileDescriptor final {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads at most `want` bytes into `out` from the current position; false on a read error.
bool read_some(int fd, std::uint8_t* out, std::size_t want, std::size_t& got) {
  got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, out + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<Bytes> read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
  // A link is not followed, and a pipe put in the file's place opens at once (and is then
  // refused by its type) instead of blocking a pool thread for good.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  if (!read_some(file.fd, bytes.data(), bytes.size(), got)) return std::nullopt;
  bytes.resize(got);
  // A file that grew after its size was taken is a miss: the cap must hold for what is read.
  std::uint8_t extra = 0;
  std::size_t more = 0;
  if (got == static_cast<std::size_t>(st.st_size) && (!read_some(file.fd, &extra, 1, more) || more != 0))
    return std::nullopt;
  return bytes;
}

#else

std::optional<Bytes> read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular || ec)
    return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() == size && in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
  return bytes;
}

#endif

// A name no other write of this or another process uses at the same time; a clash would only
// make that one write fail, since the temporary is created exclusively.
std::string temporary_suffix() {
  // libsodium's system random source, not std::random_device: that would bring the C++
  // runtime's arc4random call, which C libraries before 2.36 lack.
  static const std::uint64_t process_base = [] {
    std::uint64_t base = 0;
    if (sodium_init() >= 0) randombytes_buf(&base, sizeof base);
    return base;
  }();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = process_base + counter.fetch_add(1, std::memory_order_relaxed);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = ".";
  for (int shift = 60; shift >= 0; shift -= 4) s += kDigits[(n >> shift) & 0xf];
  s += ".part";
  return s;
}

// Writes `bytes` to a file made by this call; `created` tells whether one was made.
bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool& created) {
#ifdef _WIN32
  // The C runtime of Windows builds has no exclusive-creation mode, so std::ios::noreplace
  // opens nothing there; the system's own call creates the file only where none exists.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  created = true;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    ok = WriteFile(file, bytes.data() + done, want, &wrote, nullptr) != 0 && wrote > 0;
    done += wrote;
  }
  return CloseHandle(file) != 0 && ok;
#else
  std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::noreplace);
  if (!out) return false;
  created = true;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
#endif
}

}  // namespace

std::optional<Bytes> read_cache_file(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
  try {
    return read_regular(path, max_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

bool write_cache_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept {
  std::filesystem::path temporary;
  bool created = false;  // only a file this call made is ever removed
  std::error_code ec;
  try {
    temporary = path;
    temporary += temporary_suffix();
    // Exclusive creation: a link or file already at the temporary name is never written through.
    const auto written = write_new_file(temporary, bytes, created);
    // Replaces whatever name is at `path` (a link included) without touching what it points to.
    if (written) std::filesystem::rename(temporary, path, ec);
    if (written && !ec) return true;
  } catch (...) {
  }
  if (created) std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace ves::chunks
