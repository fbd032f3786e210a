#include "content/toml_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ves::content {
namespace {

std::string_view slice(std::string_view doc, Span s) { return doc.substr(s.begin, s.end - s.begin); }

Value parse_ok(std::string_view doc) {
  auto v = parse_toml(doc);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
  return v ? *v : Value{};
}

TEST(TomlTree, KeysAreInByteOrderWhateverTheDocumentOrder) {
  const Value root = parse_ok("\"é\" = 1\nzz = 2\naa = 3\n\"a b\" = 4\nB = 5\n");
  std::vector<std::string> keys;
  for (const Entry& e : root.entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a b", "aa", "zz", "é"}));
  ASSERT_NE(root.find("aa"), nullptr);
  EXPECT_EQ(root.find("aa")->integer, 3);
  EXPECT_EQ(root.find("a"), nullptr);
}

TEST(TomlTree, SpansAreByteRangesEvenAfterMultiByteCharacters) {
  const std::string doc = "# çğ\n\"ılık\" = \"şu\" # é\n[t]\nx = [1, 2]\n";
  const Value root = parse_ok(doc);
  EXPECT_EQ(root.span, (Span{0, doc.size()}));
  const Entry& quoted = root.entries[1];
  ASSERT_EQ(quoted.key, "ılık");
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
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(root.entries[i].value.kind, Kind::DateTime);
    EXPECT_EQ(root.entries[i].value.text, texts[i]);
  }
}

TEST(TomlTree, ScalarsKeepTheirValues) {
  const Value root = parse_ok("i = -9223372036854775808\nf = -0.0\nn = -nan\np = +inf\ns = 'a\\b'\nt = true\n");
  EXPECT_EQ(root.find("i")->integer, INT64_MIN);
  EXPECT_TRUE(std::signbit(root.find("f")->number));
  EXPECT_TRUE(std::isnan(root.find("n")->number));
  EXPECT_TRUE(std::isinf(root.find("p")->number));
  EXPECT_EQ(root.find("s")->text, "a\\b");
  EXPECT_TRUE(root.find("t")->boolean);
}

struct SyntaxCase {
  const char* doc;
  const char* message;
  const char* at;  // the document text the error's span covers
};

TEST(TomlTree, SyntaxErrorsKeepTheReadersMessageExceptFloatOverflow) {
  const SyntaxCase cases[] = {
      {"a = 1e400\n", "floating-point number overflowed", "1e400"},
      {"x = 1\na = -1.5e400\n", "floating-point number overflowed", "1.5e400"},
      {"a = 1\na = 2\n", "Error while parsing key-value pair: cannot redefine existing integer 'a'", ""},
      {"a = 9223372036854775808\n",
       "Error while parsing decimal integer: '9223372036854775808' is not representable in 64 bits", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_toml(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error().message, c.message);
    ASSERT_TRUE(r.error().span.has_value());
    EXPECT_EQ(slice(c.doc, *r.error().span), c.at) << c.doc;
  }
}

TEST(TomlTree, OverflowOnlyForFloats) {
  // A huge but representable literal and an underflow to zero are values, not errors.
  const Value root = parse_ok("a = 1.7976931348623157e308\nb = 1e-400\n");
  EXPECT_EQ(root.find("a")->number, 1.7976931348623157e308);
  EXPECT_EQ(root.find("b")->number, 0.0);
}

TEST(Describe, NamesEachKindAsMessagesShowIt) {
  const Value root = parse_ok(
      "a = 5\nb = -7\nc = 4.0\nd = 1e300\ne = -inf\nf = nan\ng = true\nh = \"x\"\ni = [1]\nj = {}\nk = 1979-05-27\n");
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
  e.span.reset();
  e.key_path.clear();
  EXPECT_EQ(text(e), "missing field `burst_cost`");
}

}  // namespace
}  // namespace ves::content
