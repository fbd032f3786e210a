/*
 * Pins down how TOML text becomes a sorted tree of values with byte spans, and how values and
 * errors are worded for messages. Most tests parse a small document through parse_ok, look entries
 * up by key or position, and cut the source with slice to prove where a span begins and ends.
 * Refusal tests call parse_toml directly and inspect the error instead. The last tests feed the
 * text helpers built or parsed inputs and compare whole strings, so a change of wording there
 * shows up as a failure.
 */
#include "content/toml_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ves::content {
namespace {

// Spans are half-open byte ranges, so the length is end minus begin and equal ends give empty
// text. The result is a view into doc, which has to outlive it.
std::string_view slice(std::string_view doc, Span s) { return doc.substr(s.begin, s.end - s.begin); }

// A refused document is recorded as a failure with the parser's message, and an empty Value is
// returned so that the calling test carries on.
Value parse_ok(std::string_view doc) {
  auto v = parse_toml(doc);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
  return v ? *v : Value{};
}

TEST(TomlTree, KeysAreInByteOrderWhateverTheDocumentOrder) {
  const Value root = parse_ok("\"é\" = 1\nzz = 2\naa = 3\n\"a b\" = 4\nB = 5\n");
  std::vector<std::string> keys;
  for (const Entry& e : root.entries) keys.push_back(e.key);
  // Bytes decide the order: B is 0x42, the space in "a b" (0x20) sorts before the second a of "aa"
  // (0x61), and é starts with 0xC3, after every ASCII letter.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a b", "aa", "zz", "é"}));
  ASSERT_NE(root.find("aa"), nullptr);
  EXPECT_EQ(root.find("aa")->integer, 3);
  // Lookup needs the whole key; "a" is only a prefix of two keys here.
  EXPECT_EQ(root.find("a"), nullptr);
}

TEST(TomlTree, SpansAreByteRangesEvenAfterMultiByteCharacters) {
  const std::string doc = "# çğ\n\"ılık\" = \"şu\" # é\n[t]\nx = [1, 2]\n";
  const Value root = parse_ok(doc);
  // The root covers the whole document, including the leading comment and the final newline.
  EXPECT_EQ(root.span, (Span{0, doc.size()}));
  // Index 1 although it is written first: "t" is ASCII and sorts ahead of "ılık", whose first byte
  // is 0xC4.
  const Entry& quoted = root.entries[1];
  ASSERT_EQ(quoted.key, "ılık");
  // The key's span keeps the quotes that the key itself has lost.
  EXPECT_EQ(slice(doc, quoted.key_span), "\"ılık\"");
  EXPECT_EQ(slice(doc, quoted.value.span), "\"şu\"");
  const Value* x = root.find("t")->find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind, Kind::Array);
  EXPECT_EQ(slice(doc, x->span), "[1, 2]");
  EXPECT_EQ(slice(doc, x->elements[1].span), "2");
}

TEST(TomlTree, DateTimesAreOneKindWithTheirSourceText) {
  const std::string doc = "a = 1979-05-27\nb = 07:32:00\nc = 1979-05-27 07:32:00+00:00\nd = 1979-05-27T07:32:00.999999\n";
  const Value root = parse_ok(doc);
  const char* texts[] = {"1979-05-27", "07:32:00", "1979-05-27 07:32:00+00:00", "1979-05-27T07:32:00.999999"};
  // Indexing by position works because the keys a to d are in the same order in the document and
  // in byte order.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(root.entries[i].value.kind, Kind::DateTime);
    EXPECT_EQ(root.entries[i].value.text, texts[i]);
  }
}

TEST(TomlTree, ScalarsKeepTheirValues) {
  const Value root = parse_ok("i = -9223372036854775808\nf = -0.0\nn = -nan\np = +inf\ns = 'a\\b'\nt = true\n");
  EXPECT_EQ(root.find("i")->integer, INT64_MIN);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(root.find("f")->number));
  EXPECT_TRUE(std::isnan(root.find("n")->number));
  EXPECT_TRUE(std::isinf(root.find("p")->number));
  EXPECT_EQ(root.find("s")->text, "a\\b");
  EXPECT_TRUE(root.find("t")->boolean);
}

// An empty `at` expects a zero-length span: a position with no text of its own.
struct SyntaxCase {
  const char* doc;
  const char* message;
  const char* at;  // the document text the error's span covers
};

TEST(TomlTree, SyntaxErrorsKeepTheReadersMessageExceptFloatOverflow) {
  // The integers sit one step outside the widest ranges, 2^128 and -2^127 - 1. Their spans include
  // the minus sign, while the span of an overflowing negative float starts after it.
  const SyntaxCase cases[] = {
      {"a = 1e400\n", "floating-point number overflowed", "1e400"},
      {"x = 1\na = -1.5e400\n", "floating-point number overflowed", "1.5e400"},
      {"a = 1\na = 2\n", "Error while parsing key-value pair: cannot redefine existing integer 'a'", ""},
      {"a = 340282366920938463463374607431768211456\n", "integer number overflowed",
       "340282366920938463463374607431768211456"},
      {"a = [1, 2e0,\n -170141183460469231731687303715884105729]\n", "integer number overflowed",
       "-170141183460469231731687303715884105729"},
  };
  for (const auto& c : cases) {
    auto r = parse_toml(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error().message, c.message);
    ASSERT_TRUE(r.error().span.has_value());
    EXPECT_EQ(slice(c.doc, *r.error().span), c.at) << c.doc;
  }
}

TEST(TomlTree, NoTextReachesTheParsersUndefinedBehaviour) {
  // Non-ASCII letters outside strings (Turkish ones among the code points toml++'s blank table
  // did not cover) and keys that start with no key character: each is a positioned refusal.
  const char* refused[] = {
      "ş = 1\n",   "[ş]\n",        "a = ş\n",         "[[ğ]]\n",    "a = {ı = 1}\n",
      "x = [ç]\n", "a.ş = 1\n",    "\"a\"ş = 1\n",     "a = 1ş\n",    "[,a]\n",
      "[ ,a]\n",   "a = {,}\n",    "a = {b = 1,,}\n", "、 = 1\n",    "a = ！\n",
      "a = 1 ﻼ\n",  "[a.,b]\n",     "x = [1,,2]\n",    "a = \"\"\"x\\ş\"\"\"\n",
  };
  // Only a non-empty message and a position are required, so the wording of these refusals can
  // change freely.
  for (const char* doc : refused) {
    const auto r = parse_toml(doc);
    ASSERT_FALSE(r.has_value()) << doc;
    EXPECT_FALSE(r.error().message.empty()) << doc;
    EXPECT_TRUE(r.error().span.has_value()) << doc;
  }
  // Inside strings and comments such letters are text, also after a line-ending backslash.
  const Value root = parse_ok("# ş ğ 、\na = \"ş\"\nb = '''ğ'''\nc = \"\"\"\\\n   ş\"\"\"\n");
  // The line-ending backslash swallows the newline and the indentation, leaving just the letter.
  EXPECT_EQ(root.find("a")->text, "ş");
  EXPECT_EQ(root.find("b")->text, "ğ");
  EXPECT_EQ(root.find("c")->text, "ş");
}

TEST(TomlTree, TomlOneElevenFormsReadAndOthersAreRefused) {
  const Value root = parse_ok(
      "t = {\n  a = 1, # first\n  b = 2,\n}\ne = \"\\e[\"\nx = \"\\x41\\xe9\"\nh = 14:15\n"
      "d = 2010-02-03 14:15\n");
  ASSERT_EQ(root.find("t")->kind, Kind::Table);
  EXPECT_EQ(root.find("t")->find("b")->integer, 2);
  EXPECT_EQ(root.find("e")->text, "\x1b[");
  // \xe9 names the code point U+00E9, so the text holds its two UTF-8 bytes and not a single byte
  // 0xE9.
  EXPECT_EQ(root.find("x")->text, "Aé");
  EXPECT_EQ(root.find("h")->kind, Kind::DateTime);
  // The text stays as written; no seconds are filled in.
  EXPECT_EQ(root.find("h")->text, "14:15");
  EXPECT_EQ(root.find("d")->text, "2010-02-03 14:15");
  // Unicode and + in bare keys and hexadecimal floats are not TOML 1.1.
  for (const char* doc : {"ş = 1\n", "a+b = 1\n", "[a+b]\n", "h = 0x1p3\n", "h = [1.0, -0x1.8p1]\n"}) {
    const auto r = parse_toml(doc);
    ASSERT_FALSE(r.has_value()) << doc;
    EXPECT_TRUE(r.error().span.has_value()) << doc;
  }
  // The ordinary float in front checks that the error points at the hexadecimal one and not at the
  // first float.
  const auto hex = parse_toml("a = 1.5\nh = 0x1p3\n");
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(slice("a = 1.5\nh = 0x1p3\n", *hex.error().span), "0x1p3");
}

TEST(TomlTree, IntegersBeyondSixtyFourBitsAreValuesOfTheirRange) {
  struct Case {
    const char* literal;
    IntegerRange range;
    const char* named;
  };
  // The narrowest fitting range wins, tried as signed 64, unsigned 64, signed 128, then unsigned
  // 128 bits. So 2^64 - 1 is U64, 2^64 is I128 and 2^127 is U128. The described number is plain
  // decimal, without the plus sign, underscores or base prefix of the literal.
  const Case cases[] = {
      {"9223372036854775808", IntegerRange::U64, "integer `9223372036854775808`"},
      {"+18446744073709551615", IntegerRange::U64, "integer `18446744073709551615`"},
      {"0xFFFF_FFFF_FFFF_FFFF", IntegerRange::U64, "integer `18446744073709551615`"},
      {"18446744073709551616", IntegerRange::I128, "integer `18446744073709551616` as i128"},
      {"1_000_000_000_000_000_000_000", IntegerRange::I128, "integer `1000000000000000000000` as i128"},
      {"-9223372036854775809", IntegerRange::I128, "integer `-9223372036854775809` as i128"},
      {"0b1" "0000000000000000000000000000000000000000000000000000000000000000", IntegerRange::I128,
       "integer `18446744073709551616` as i128"},
      {"170141183460469231731687303715884105727", IntegerRange::I128,
       "integer `170141183460469231731687303715884105727` as i128"},
      {"-170141183460469231731687303715884105728", IntegerRange::I128,
       "integer `-170141183460469231731687303715884105728` as i128"},
      {"170141183460469231731687303715884105728", IntegerRange::U128,
       "integer `170141183460469231731687303715884105728` as u128"},
      {"0o3777777777777777777777777777777777777777777", IntegerRange::U128,
       "integer `340282366920938463463374607431768211455` as u128"},
  };
  for (const auto& c : cases) {
    // Placed in an array and before more text, so the positions after it are checked too.
    const std::string doc = std::string("a = [") + c.literal + ", 1]\nb = 'é' # ş\n";
    const Value root = parse_ok(doc);
    ASSERT_EQ(root.entries.size(), 2u) << c.literal;
    const Value& v = root.find("a")->elements.at(0);
    EXPECT_EQ(v.kind, Kind::Integer) << c.literal;
    EXPECT_EQ(v.range, c.range) << c.literal;
    EXPECT_EQ(describe(v), c.named);
    // Unlike the description, the span keeps the literal's own spelling.
    EXPECT_EQ(slice(doc, v.span), c.literal);
    EXPECT_EQ(root.find("a")->elements.at(1).integer, 1);
    EXPECT_EQ(slice(doc, root.find("b")->span), "'é'");
  }
  // Several in one document, each one a value.
  const Value many = parse_ok("x = 9223372036854775808\ny = -9223372036854775809\nz = {w = 18446744073709551616}\n");
  // 2^63 is one more than a signed 64-bit integer can hold, so the value is read from `wide`.
  EXPECT_EQ(many.find("x")->wide, 9223372036854775808u);
  EXPECT_EQ(many.find("y")->range, IntegerRange::I128);
  EXPECT_EQ(many.find("z")->find("w")->range, IntegerRange::I128);
}

TEST(TomlTree, OverflowOnlyForFloats) {
  // A huge but representable literal and an underflow to zero are values, not errors.
  const Value root = parse_ok("a = 1.7976931348623157e308\nb = 1e-400\n");
  // This is the largest finite double, while 1e-400 lies below the smallest subnormal and rounds
  // to zero.
  EXPECT_EQ(root.find("a")->number, 1.7976931348623157e308);
  EXPECT_EQ(root.find("b")->number, 0.0);
}

TEST(Describe, NamesEachKindAsMessagesShowIt) {
  const Value root = parse_ok(
      "a = 5\nb = -7\nc = 4.0\nd = 1e300\ne = -inf\nf = nan\ng = true\nh = \"x\"\ni = [1]\nj = {}\nk = 1979-05-27\n");
  // Entries pair with the keys a to k by index. The null skips d, whose long text is built
  // separately below, and a date-time is described as a map.
  const char* expected[] = {"integer `5`",
                            "integer `-7`",
                            "floating point `4.0`",
                            nullptr,
                            "floating point `-inf`",
                            "floating point `NaN`",
                            "boolean `true`",
                            "string \"x\"",
                            "sequence",
                            "map",
                            "map"};
  for (std::size_t i = 0; i < root.entries.size(); ++i) {
    if (!expected[i]) continue;
    EXPECT_EQ(describe(root.entries[i].value), expected[i]);
  }
  // Large floats are written out in full, without an exponent: a 1, 300 zeros, then ".0".
  EXPECT_EQ(describe(*root.find("d")), "floating point `1" + std::string(300, '0') + ".0`");
}

TEST(Describe, QuotesStringsWithEscapes) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"kiyi", "\"kiyi\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x7f\u0085", "\"\\u{1}\\u{7f}\\u{85}\""},
      {"kısık é 🔥", "\"kısık é 🔥\""},
      // Format characters, separators other than the space, private use and unassigned.
      {"a\u200Bb\u00ADc", "\"a\\u{200b}b\\u{ad}c\""},
      {"\u00A0\u3000\u2028\uFEFF", "\"\\u{a0}\\u{3000}\\u{2028}\\u{feff}\""},
      {"\uE000\u0378\U000E0001", "\"\\u{e000}\\u{378}\\u{e0001}\""},
      {"a b e\u0301", "\"a b e\u0301\""},  // a combining mark is printable
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_for_message(c.in), c.out);
}

TEST(ReadErrorText, ShowsLineColumnMessageAndKeyPath) {
  ReadError e;
  e.message = "missing field `burst_cost`";
  e.document = "a = 1\nşş = 2\n";
  e.span = Span{11, 12};  // after "şş " on line 2: three characters in
  e.key_path = {"lantern", "tiers"};
  EXPECT_EQ(text(e), "line 2, column 4: missing field `burst_cost` (key lantern.tiers)");
  // Without a span or key path, the position prefix and the key suffix both disappear, even though
  // the document is still set.
  e.span.reset();
  e.key_path.clear();
  EXPECT_EQ(text(e), "missing field `burst_cost`");
}

}  // namespace
}  // namespace ves::content
