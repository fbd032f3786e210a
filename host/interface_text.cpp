// The interface functions for the version, errors, memory blocks and text: Strings and
// StringNames made from the library's UTF-8 or Latin-1 and read back.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "interface_parts.hpp"

namespace ves::host::iface {

namespace {

// ---- text -------------------------------------------------------------------------------------

// Valid UTF-8 as given; each invalid byte becomes U+FFFD (the engine keeps what it can).
std::string checked_utf8(const char* p, size_t n, bool* valid) {
  // The reservation covers text that is valid throughout. Each replacement adds three bytes for
  // one, so bad input can make the result longer than n.
  std::string out;
  out.reserve(n);
  *valid = true;
  // Each pass either accepts one whole sequence or replaces one byte, so i moves on by at least
  // one and the loop ends. A text of length zero gives an empty result with *valid true.
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte such as 0x82 matches no pattern and gets 0, which marks it invalid as a
    // lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The bound is tested here because the loop below reads up to s[i + len - 1]. With ok false
    // that loop never starts, so a sequence cut off at the end of the text causes no read past n.
    bool ok = len != 0 && i + len <= n;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Well-formed bits can still spell a forbidden value. C0 80 decodes to 0 in two bytes, which
    // is under 0x80 and so overlong. ED A0 80 decodes to 0xD800, a surrogate.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      *valid = false;
      out += "\xEF\xBF\xBD";
      // Skipping one byte and not len keeps good text that follows a broken sequence. For E2 82 41
      // the third byte is no continuation, so E2 and 82 are each replaced and the 'A' survives.
      ++i;
      continue;
    }
    out.append(p + i, len);
    i += len;
  }
  return out;
}

// Latin-1 byte values are the code points themselves, so two UTF-8 bytes are enough for the upper
// half. 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, which is C3 A9. With n of 0 the pointer is not
// read, and callers rely on that when p is null.
std::string latin1_to_utf8(const char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A negative length means that the text ends at its NUL, so p must not be null here; callers test
// it first. A length given outright may cover NUL bytes inside the text.
size_t length_of(const char* p, GDExtensionInt n) {
  return n < 0 ? std::strlen(p) : size_t(n);
}

// ---- version, errors, memory ------------------------------------------------------------------

void get_godot_version2(GDExtensionGodotVersion2* r) {
  if (need_out(r, "get_godot_version2")) *r = in()->version;
}

void get_library_path(GDExtensionClassLibraryPtr library, GDExtensionUninitializedStringPtr r) {
  // The variable is never read: its lifetime does the work. It has to be declared before the
  // placement new and to stay in scope until the function ends.
  const auto made = library_made();
  In* i = in();
  if (library != i->engine.library_handle()) report("get_library_path: an unknown library");
  // The slot is raw storage, so the String is constructed in place; assigning would treat the
  // bytes there as an existing String. An unknown library is reported, but the path is still
  // written.
  if (need_out(r, "get_library_path")) ::new (r) String(i->library_path.string());
}

void record_error(const char* d, const char* m, const char* f, const char* file, int32_t line,
                  GDExtensionBool notify) {
  In* i = in();
  if (i == nullptr) return;
  // Null texts become empty ones, since a std::string cannot be built from a null pointer. A
  // message that is present and not empty is joined on: "Failed" and "no file" give "Failed: no
  // file".
  std::string text = d != nullptr ? d : "";
  if (m != nullptr && *m != 0) text += std::string(": ") + m;
  i->engine.record_error({text, f != nullptr ? f : "", file != nullptr ? file : "", line,
                          notify != 0});
}

// The function table enters this under print_warning and print_script_error as well, so all three
// are recorded in the same way.
void print_error(const char* d, const char* f, const char* file, int32_t line,
                 GDExtensionBool n) {
  record_error(d, nullptr, f, file, line, n);
}

void print_error_with_message(const char* d, const char* m, const char* f, const char* file,
                              int32_t line, GDExtensionBool n) {
  record_error(d, m, f, file, line, n);
}

// The second parameter, the padding flag, is ignored. A request for zero bytes allocates one,
// because malloc(0) may return null and a caller would take that for failure; the size noted in
// blocks is still 0.
void* mem_alloc2(size_t bytes, GDExtensionBool) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (In* i = in(); i != nullptr && p != nullptr) i->blocks[p] = bytes;
  return p;
}

void* mem_realloc2(void* p, size_t bytes, GDExtensionBool pad) {
  if (p == nullptr) return mem_alloc2(bytes, pad);
  In* i = in();
  if (i == nullptr) return std::realloc(p, bytes == 0 ? 1 : bytes);
  auto it = i->blocks.find(p);
  // Only addresses listed in blocks may reach realloc. Passing it a foreign or already freed
  // pointer would be undefined behaviour, so the request is refused and the pointer stays
  // untouched.
  if (it == i->blocks.end()) {
    report("mem_realloc2: a block this engine did not hand out");
    return nullptr;
  }
  i->blocks.erase(it);
  void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
  if (q != nullptr) i->blocks[q] = bytes;
  return q;
}

void mem_free2(void* p, GDExtensionBool) {
  if (p == nullptr) return;
  In* i = in();
  // The erase is test and removal in one step. A second free of the same address finds no entry,
  // is reported and never reaches std::free. With no engine running there is no list to consult
  // and the block is simply freed.
  if (i != nullptr && i->blocks.erase(p) == 0) {
    report("mem_free2: a block this engine did not hand out");
    return;
  }
  std::free(p);
}

// ---- strings ----------------------------------------------------------------------------------

void string_name_new_with_latin1_chars(GDExtensionUninitializedStringNamePtr r, const char* p,
                                       GDExtensionBool is_static) {
  const auto made = library_made();
  if (!need_out(r, "string_name_new_with_latin1_chars")) return;
  ::new (r) StringName(latin1_to_utf8(p, p != nullptr ? std::strlen(p) : 0));
  // The node can be read only now that the name has been constructed in the slot.
  // destroy_string_name in interface_variant.cpp looks it up in static_names to recognise a static
  // name being destroyed.
  if (In* i = in(); i != nullptr && is_static != 0) i->static_names.insert(handle_node(r));
}

void string_name_new_with_utf8_chars_and_len(GDExtensionUninitializedStringNamePtr r,
                                             const char* p, GDExtensionInt n) {
  const auto made = library_made();
  if (!need_out(r, "string_name_new_with_utf8_chars")) return;
  // The flag is needed for the call but not passed on, since this function returns nothing: bad
  // bytes show only as replacement characters in the name. A null p gives the empty name.
  bool valid = true;
  ::new (r) StringName(p != nullptr ? checked_utf8(p, length_of(p, n), &valid) : std::string());
}

void string_name_new_with_utf8_chars(GDExtensionUninitializedStringNamePtr r, const char* p) {
  const auto made = library_made();
  string_name_new_with_utf8_chars_and_len(r, p, -1);
}

GDExtensionInt string_new_with_utf8_chars_and_len2(GDExtensionUninitializedStringPtr r,
                                                   const char* p, GDExtensionInt n) {
  const auto made = library_made();
  if (!need_out(r, "string_new_with_utf8_chars_and_len2")) return 1;
  // Stays true for a null p, which gives an empty String and counts as success. On invalid data
  // the String is still constructed, with its replacements, so the caller owns it whatever this
  // function returns after the storage check.
  bool valid = true;
  ::new (r) String(p != nullptr ? checked_utf8(p, length_of(p, n), &valid) : std::string());
  // The engine's "invalid data" error.
  return valid ? 0 : 30;
}

void string_new_with_utf8_chars(GDExtensionUninitializedStringPtr r, const char* p) {
  string_new_with_utf8_chars_and_len2(r, p, -1);
}

void string_new_with_latin1_chars(GDExtensionUninitializedStringPtr r, const char* p) {
  const auto made = library_made();
  if (need_out(r, "string_new_with_latin1_chars"))
    ::new (r) String(latin1_to_utf8(p, p != nullptr ? std::strlen(p) : 0));
}

// Returns the full length in bytes, however much was copied, so a library can call once with a
// null r to learn the size and again with a buffer. "héllo" with max 3 copies three bytes and
// returns 6. No NUL is written, and a cut may fall inside a character.
GDExtensionInt string_to_utf8_chars(GDExtensionConstStringPtr self, char* r, GDExtensionInt max) {
  const String* s = need_string(self, "string_to_utf8_chars");
  if (s == nullptr) return 0;
  const std::string& t = s->utf8();
  if (r != nullptr && max > 0) std::memcpy(r, t.data(), std::min(t.size(), size_t(max)));
  return GDExtensionInt(t.size());
}

GDExtensionInt string_to_latin1_chars(GDExtensionConstStringPtr self, char* r,
                                      GDExtensionInt max) {
  const String* s = need_string(self, "string_to_latin1_chars");
  if (s == nullptr) return 0;
  std::string out;
  const std::string& t = s->utf8();
  for (size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    // No checks as in checked_utf8: the String's text is taken to be valid UTF-8, and any other
    // lead counts as four bytes.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < len && i + k < t.size(); ++k) cp = (cp << 6) | (t[i + k] & 0x3Fu);
    // One byte goes out for each character, so the length returned counts characters. C3 A9 gives
    // (3 << 6) | 0x29 = 0xE9 and is kept, while U+20AC is above 0xFF and becomes '?'.
    out += cp <= 0xFF ? char(cp) : '?';
    i += len;
  }
  if (r != nullptr && max > 0) std::memcpy(r, out.data(), std::min(out.size(), size_t(max)));
  return GDExtensionInt(out.size());
}

}  // namespace

void add_text_functions(FunctionTable& t) {
  // Naming the interface's pointer type in as_fn makes the compiler check each signature before
  // the cast erases it. The keys are views of string literals, which live as long as the program.
  t.insert({
      {"get_godot_version2", as_fn<GDExtensionInterfaceGetGodotVersion2>(&get_godot_version2)},
      {"get_library_path", as_fn<GDExtensionInterfaceGetLibraryPath>(&get_library_path)},
      {"print_error", as_fn<GDExtensionInterfacePrintError>(&print_error)},
      {"print_warning", as_fn<GDExtensionInterfacePrintWarning>(&print_error)},
      {"print_script_error", as_fn<GDExtensionInterfacePrintScriptError>(&print_error)},
      {"print_error_with_message",
       as_fn<GDExtensionInterfacePrintErrorWithMessage>(&print_error_with_message)},
      {"mem_alloc2", as_fn<GDExtensionInterfaceMemAlloc2>(&mem_alloc2)},
      {"mem_realloc2", as_fn<GDExtensionInterfaceMemRealloc2>(&mem_realloc2)},
      {"mem_free2", as_fn<GDExtensionInterfaceMemFree2>(&mem_free2)},
      {"string_name_new_with_latin1_chars",
       as_fn<GDExtensionInterfaceStringNameNewWithLatin1Chars>(&string_name_new_with_latin1_chars)},
      {"string_name_new_with_utf8_chars",
       as_fn<GDExtensionInterfaceStringNameNewWithUtf8Chars>(&string_name_new_with_utf8_chars)},
      {"string_name_new_with_utf8_chars_and_len",
       as_fn<GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen>(
           &string_name_new_with_utf8_chars_and_len)},
      {"string_new_with_utf8_chars",
       as_fn<GDExtensionInterfaceStringNewWithUtf8Chars>(&string_new_with_utf8_chars)},
      {"string_new_with_utf8_chars_and_len2",
       as_fn<GDExtensionInterfaceStringNewWithUtf8CharsAndLen2>(
           &string_new_with_utf8_chars_and_len2)},
      {"string_new_with_latin1_chars",
       as_fn<GDExtensionInterfaceStringNewWithLatin1Chars>(&string_new_with_latin1_chars)},
      {"string_to_utf8_chars", as_fn<GDExtensionInterfaceStringToUtf8Chars>(&string_to_utf8_chars)},
      {"string_to_latin1_chars",
       as_fn<GDExtensionInterfaceStringToLatin1Chars>(&string_to_latin1_chars)},
  });
}

}  // namespace ves::host::iface
