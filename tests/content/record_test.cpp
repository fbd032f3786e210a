/*
 * Exercises reading TOML into records through their RecordInfo descriptors and writing the result
 * back as JSON. A case pairs a document with a reader made by as, which hides the record type, so
 * one table can mix many types; the result is either JSON text or a ReadError. Accepted documents
 * are compared as JSON, refused ones by message, key path and the bytes under the error's span.
 * Holder and Sample are defined here, and their descriptors must come before the tests that read
 * them. The remaining tests check float widths, a hand-built table and the texts derived from
 * descriptors.
 */
#include "content/record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/balance.hpp"

namespace ves::content {

// A one-field record that puts any field type (or record) under the key `v`.
template <class T>
struct Holder final {
  // Value-initialised, so a scalar starts at zero rather than indeterminate.
  T v{};
};
// Declared in ves::content itself, before the unnamed namespace opens, because a specialisation
// must be placed in a scope that encloses the template it specialises.
template <class T>
struct RecordInfo<Holder<T>> {
  // Messages use this name without the type argument, so a Holder of int32_t is reported as struct
  // Holder.
  static constexpr std::string_view name = "Holder";
  // A single field is also the case that needs the singular, 1 element, in the array-form text.
  static constexpr auto fields = std::tuple{field("v", &Holder<T>::v)};
};

// A record with defaults, to show which fields the array form and the keyed reader may pass.
struct Sample final {
  std::uint32_t a{};
  // Starts as false while the descriptor's default is true, so a true result for an absent flag
  // shows that the reader applied the descriptor and not the member initialiser.
  bool flag{};
  std::optional<std::string> tint{};
  // Has no default in the descriptor, so it is required even though the two fields before it may
  // be left out.
  std::vector<std::string> list{};
  std::vector<std::uint32_t> more{};
};
template <>
struct RecordInfo<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is both the element order of the array form and the order in which missing
  // fields are looked for. For [1], a takes the element, flag and tint are passed over because
  // they have defaults, and reading stops at the required list, so the reported length is 3
  // although one element was given.
  static constexpr auto fields = std::tuple{
      field("a", &Sample::a),
      field("flag", &Sample::flag, or_default(true)),
      field("tint", &Sample::tint, absent),
      field("list", &Sample::list),
      field("more", &Sample::more, absent),
  };
};

namespace {

using Reader = std::function<ReadResult<std::string>(std::string_view)>;

// Erases T: the lambda captures nothing, reads a whole document as T and turns a success into
// JSON. Comparing text means these tests need no equality on the records, and the output spelling
// is checked in the same step.
template <class T>
Reader as() {
  return [](std::string_view doc) -> ReadResult<std::string> {
    auto r = read_document<T>(doc);
    // The error is carried over unchanged, which lets the refusal test examine its path and span
    // as well as its message.
    if (!r) return std::unexpected(std::move(r.error()));
    return to_json(*r);
  };
}

struct Accept {
  const char* doc;
  Reader read;
  // Compact JSON with fields in descriptor order, whatever order the document used.
  const char* json;
};

struct Refuse {
  const char* doc;
  Reader read;
  const char* message;
  // Keys from the root down to the fault. Array positions add nothing, and the path is empty when
  // the TOML itself is refused.
  std::vector<std::string> path;
  const char* at;  // the text the error's span covers, or nullptr for "not checked"
};

using Pair = std::pair<std::uint32_t, std::uint32_t>;

TEST(RecordReading, Accepts) {
  // The u8 fields are tried at both bounds, 0 and 255, and an integer literal such as 60 is taken
  // by a float field and written as 60.0. The pair [40, 20] shows that the reader does not sort or
  // compare the two numbers.
  const Accept cases[] = {
      // array form: extra elements are dropped unexamined
      {"v = [1, 4, 60.0]", as<Holder<CrewBalance>>(),
       R"({"v":{"min_size":1,"max_size":4,"disconnect_grace_s":60.0}})"},
      {"v = [0, 255, 60, [true]]", as<Holder<CrewBalance>>(),
       R"({"v":{"min_size":0,"max_size":255,"disconnect_grace_s":60.0}})"},
      {"v = {disconnect_grace_s = 1.5, max_size = 4, min_size = 1}", as<Holder<CrewBalance>>(),
       R"({"v":{"min_size":1,"max_size":4,"disconnect_grace_s":1.5}})"},
      // pairs keep the order written and drop later elements
      {"v = [20, 40, \"x\"]", as<Holder<Pair>>(), R"({"v":[20,40]})"},
      {"v = [40, 20, 60]", as<Holder<Pair>>(), R"({"v":[40,20]})"},
      {"v = -2147483648", as<Holder<std::int32_t>>(), R"({"v":-2147483648})"},
      {"v = -12", as<Holder<std::int32_t>>(), R"({"v":-12})"},
      {"v = 4294967295", as<Holder<std::uint32_t>>(), R"({"v":4294967295})"},
      // lists: empty, and mixing tables with arrays
      {"v = []", as<Holder<std::vector<LanternTier>>>(), R"({"v":[]})"},
      {"v = [{name = \"kısık\", burn_per_s = 1, radius_m = 7, intensity = 0.6, attract_radius_m = 12},"
       " [\"\", 0.5, 1.0, 1.0, 2.0, 1979-05-27]]",
       as<Holder<std::vector<LanternTier>>>(),
       R"({"v":[{"name":"kısık","burn_per_s":1.0,"radius_m":7.0,"intensity":0.6,"attract_radius_m":12.0},)"
       R"({"name":"","burn_per_s":0.5,"radius_m":1.0,"intensity":1.0,"attract_radius_m":2.0}]})"},
      // one character of two bytes
      {"v = \"ı\"", as<Holder<Character>>(), R"({"v":"ı"})"},
      // maps: byte order of keys; a date-time stands for a one-entry map of its text
      {"v = {b = \"2\", a = \"1\", B = \"0\"}", as<Holder<std::map<std::string, std::string>>>(),
       R"({"v":{"B":"0","a":"1","b":"2"}})"},
      {"v = 1979-05-27", as<Holder<std::map<std::string, std::string>>>(),
       R"({"v":{"$__toml_private_datetime":"1979-05-27"}})"},
      {"v = {}", as<Holder<std::map<std::string, std::uint32_t>>>(), R"({"v":{}})"},
      // defaults: the keyed reader settles them, the array form passes over them at its end
      {"v = {list = [], a = 1}", as<Holder<Sample>>(),
       R"({"v":{"a":1,"flag":true,"tint":null,"list":[],"more":[]}})"},
      {"v = [1, false, \"t\", [\"x\"]]", as<Holder<Sample>>(),
       R"({"v":{"a":1,"flag":false,"tint":"t","list":["x"],"more":[]}})"},
      {"v = {a = 7, list = [\"a\\\"/\"], more = [3, 1], tint = \"\"}", as<Holder<Sample>>(),
       R"({"v":{"a":7,"flag":true,"tint":"","list":["a\"/"],"more":[3,1]}})"},
  };
  for (const Accept& c : cases) {
    auto r = c.read(c.doc);
    // Leaves the test before the dereference below. The streamed text is evaluated only on
    // failure, so r.error() is not called on a successful reading.
    ASSERT_TRUE(r.has_value()) << c.doc << "\n" << r.error().message;
    EXPECT_EQ(*r, c.json) << c.doc;
  }
}

// A date-time given where a record is expected acts as a table with one private key, hence the
// unknown field refusals whose span is the literal. Inside a map that same key is accepted and
// enters the path, and its text is what the element type then refuses.
TEST(RecordReading, RefusesWithExactMessagePositionAndKeyPath) {
  // Keys of a table are judged in byte order, not document order. With zz = 1, max_size = 256 and
  // min_size = 1, max_size comes first, so its range fault is reported and zz is not reached; aa
  // sorts before min_size and is reported at once. Missing fields are looked for after the present
  // keys, in declaration order. A faulty value adds its key to the path, while an unknown key
  // leaves the path at the enclosing table and puts the span on the key.
  const Refuse cases[] = {
      // a record given as something else
      {"v = 5", as<Holder<CrewBalance>>(), "invalid type: integer `5`, expected struct CrewBalance", {"v"}, "5"},
      {"v = \"x\"", as<Holder<CrewBalance>>(), "invalid type: string \"x\", expected struct CrewBalance", {"v"}, "\"x\""},
      {"v = 1979-05-27", as<Holder<CrewBalance>>(),
       "unknown field `$__toml_private_datetime`, expected one of `min_size`, `max_size`, `disconnect_grace_s`",
       {"v"}, "1979-05-27"},
      {"v = 1979-05-27T07:32:00", as<Holder<EconomyBalance>>(),
       "unknown field `$__toml_private_datetime`, expected one of `starter_fuel`, `ration_fuel`, "
       "`ration_threshold`, `ration_cooldown_h`",
       {"v"}, "1979-05-27T07:32:00"},
      {"v = 5", as<Holder<MovementBalance>>(), "invalid type: integer `5`, expected struct MovementBalance", {"v"}, "5"},
      {"v = 5", as<Holder<LanternBalance>>(), "invalid type: integer `5`, expected struct LanternBalance", {"v"}, "5"},
      // the array form: too short, counted in elements present
      {"v = [1, 4]", as<Holder<CrewBalance>>(), "invalid length 2, expected struct CrewBalance with 3 elements", {"v"}, "[1, 4]"},
      {"v = []", as<Holder<CrewBalance>>(), "invalid length 0, expected struct CrewBalance with 3 elements", {"v"}, "[]"},
      {"v = [0.15]", as<Holder<FogBalance>>(), "invalid length 1, expected struct FogBalance with 2 elements", {"v"}, "[0.15]"},
      {"v = [60.0, 48.0, 48.0, 6]", as<Holder<WorldBalance>>(),
       "invalid length 4, expected struct WorldBalance with 5 elements", {"v"}, nullptr},
      {"v = [[]]", as<Holder<LanternBalance>>(), "invalid length 1, expected struct LanternBalance with 18 elements", {"v"}, "[[]]"},
      {"v = []", as<Holder<Holder<std::uint32_t>>>(), "invalid length 0, expected struct Holder with 1 element", {"v"}, "[]"},
      // ... passing over defaults on the way (position 3, not 1)
      {"v = [1]", as<Holder<Sample>>(), "invalid length 3, expected struct Sample with 5 elements", {"v"}, "[1]"},
      // element errors come back unchanged: no key for the position, the element's own span
      {"v = [-1, 4, 60.0]", as<Holder<CrewBalance>>(), "invalid value: integer `-1`, expected u8", {"v"}, "-1"},
      {"v = [4.0, 4, 60.0]", as<Holder<CrewBalance>>(), "invalid type: floating point `4.0`, expected u8", {"v"}, "4.0"},
      {"v = [1, 4, true]", as<Holder<CrewBalance>>(), "invalid type: boolean `true`, expected f32", {"v"}, "true"},
      {"v = [2.0, 4.2, 2.0, 0.15, 12.0, 20.0, 60.0, 0.35, 0.6, 1.8, 160.0]", as<Holder<MothBalance>>(),
       "invalid type: floating point `60.0`, expected u32", {"v"}, "60.0"},
      // keyed reader: unknown keys, byte order, missing fields last and in declaration order
      {"[v]\nmin_size = 1\nmax_size = 4\ndisconnect_grace_s = 60.0\nsize = 2\n", as<Holder<CrewBalance>>(),
       "unknown field `size`, expected one of `min_size`, `max_size`, `disconnect_grace_s`", {"v"}, "size"},
      {"[v]\nzz = 1\nmax_size = 256\nmin_size = 1\n", as<Holder<CrewBalance>>(),
       "invalid value: integer `256`, expected u8", {"v", "max_size"}, "256"},
      {"[v]\nmin_size = 1\naa = 1\n", as<Holder<CrewBalance>>(),
       "unknown field `aa`, expected one of `min_size`, `max_size`, `disconnect_grace_s`", {"v"}, "aa"},
      {"[v]\ndisconnect_grace_s = 1.0\n", as<Holder<CrewBalance>>(), "missing field `min_size`", {"v"}, nullptr},
      {"v = {min_size = 1}", as<Holder<CrewBalance>>(), "missing field `max_size`", {"v"}, "{min_size = 1}"},
      {"v = {Min_size = 1}", as<Holder<CrewBalance>>(),
       "unknown field `Min_size`, expected one of `min_size`, `max_size`, `disconnect_grace_s`", {"v"}, "Min_size"},
      {"v = {\"min_size \" = 1}", as<Holder<CrewBalance>>(),
       "unknown field `min_size `, expected one of `min_size`, `max_size`, `disconnect_grace_s`", {"v"}, "\"min_size \""},
      {"v = {Max = 1.0}", as<Holder<ExposureBalance>>(),
       "unknown field `Max`, expected one of `max`, `gain_per_s`, `decay_per_s`, `safe_protection`, "
       "`compass_drift_at`, `muffle_at`, `revive_time_s`, `revive_exposure`, `revive_range_m`, "
       "`revive_min_protection`",
       {"v"}, "Max"},
      {"v = {density = 1.0}", as<Holder<FogBalance>>(),
       "unknown field `density`, expected `depth_density_per_km` or `beacon_intensity`", {"v"}, "density"},
      {"v = {starter_fuel = 1.0, ration_threshold = 1.0}", as<Holder<EconomyBalance>>(), "missing field `ration_fuel`", {"v"}, nullptr},
      {"v = {}", as<Holder<BeaconBalance>>(), "missing field `radius_base_m`", {"v"}, "{}"},
      {"v = {anchor_trigger_m = 10.0, wonder_trigger_m = 14.0}", as<Holder<DiscoveryBalance>>(),
       "missing field `claim_return_window_h`", {"v"}, nullptr},
      // integer ranges and kinds
      {"v = {tick_hz = 4294967296}", as<Holder<ExpeditionBalance>>(),
       "invalid value: integer `4294967296`, expected u32", {"v", "tick_hz"}, "4294967296"},
      {"v = {tick_hz = -1}", as<Holder<ExpeditionBalance>>(), "invalid value: integer `-1`, expected u32", {"v", "tick_hz"}, "-1"},
      {"v = {tick_hz = 30.0}", as<Holder<ExpeditionBalance>>(),
       "invalid type: floating point `30.0`, expected u32", {"v", "tick_hz"}, "30.0"},
      {"v = {region_radius_chunks = 2147483648}", as<Holder<ExpeditionBalance>>(),
       "invalid value: integer `2147483648`, expected i32", {"v", "region_radius_chunks"}, nullptr},
      {"v = 256", as<Holder<std::uint8_t>>(), "invalid value: integer `256`, expected u8", {"v"}, "256"},
      {"v = -2147483649", as<Holder<std::int32_t>>(), "invalid value: integer `-2147483649`, expected i32", {"v"}, nullptr},
      {"v = \"14\"", as<Holder<float>>(), "invalid type: string \"14\", expected f32", {"v"}, "\"14\""},
      {"v = [1.0]", as<Holder<double>>(), "invalid type: sequence, expected f64", {"v"}, "[1.0]"},
      {"v = 1", as<Holder<bool>>(), "invalid type: integer `1`, expected a boolean", {"v"}, "1"},
      {"v = {}", as<Holder<std::string>>(), "invalid type: map, expected a string", {"v"}, "{}"},
      // pairs
      {"v = {target_duration_min = []}", as<Holder<ExpeditionBalance>>(),
       "invalid length 0, expected an array of length 2", {"v", "target_duration_min"}, "[]"},
      {"v = [20]", as<Holder<Pair>>(), "invalid length 1, expected an array of length 2", {"v"}, "[20]"},
      {"v = [20, -1]", as<Holder<Pair>>(), "invalid value: integer `-1`, expected u32", {"v"}, "-1"},
      {"v = [\"x\"]", as<Holder<Pair>>(), "invalid type: string \"x\", expected u32", {"v"}, "\"x\""},
      {"v = 30", as<Holder<Pair>>(), "invalid type: integer `30`, expected an array of length 2", {"v"}, "30"},
      // lists and the lantern tiers
      {"v = {tiers = 3}", as<Holder<LanternBalance>>(), "invalid type: integer `3`, expected a sequence", {"v", "tiers"}, "3"},
      {"[v.tiers]\nname = \"x\"\n", as<Holder<LanternBalance>>(), "invalid type: map, expected a sequence", {"v", "tiers"}, nullptr},
      {"v = {tiers = 1979-05-27}", as<Holder<LanternBalance>>(), "invalid type: map, expected a sequence", {"v", "tiers"}, nullptr},
      {"v = {tiers = [1]}", as<Holder<LanternBalance>>(), "invalid type: integer `1`, expected struct LanternTier", {"v", "tiers"}, "1"},
      {"v = {tiers = [[\"kisik\", 0.00833, 7.0, 0.6]]}", as<Holder<LanternBalance>>(),
       "invalid length 4, expected struct LanternTier with 5 elements", {"v", "tiers"}, "[\"kisik\", 0.00833, 7.0, 0.6]"},
      {"v = {tiers = [[5, 0.00833, 7.0, 0.6, 12.0]]}", as<Holder<LanternBalance>>(),
       "invalid type: integer `5`, expected a string", {"v", "tiers"}, "5"},
      {"v = {color = 1}", as<Holder<LanternTier>>(),
       "unknown field `color`, expected one of `name`, `burn_per_s`, `radius_m`, `intensity`, `attract_radius_m`", {"v"}, "color"},
      {"v = {burn_per_s = 1.0, intensity = 1.0, attract_radius_m = 1.0}", as<Holder<LanternTier>>(), "missing field `name`", {"v"}, nullptr},
      {"v = {burst_cost = 1.0}", as<Holder<LanternBalance>>(), "missing field `tiers`", {"v"}, nullptr},
      {"[[lantern.tiers]]\nname = \"kisik\"\nburn_per_s = 0.00833\nradius_m = 7.0\nintensity = 0.6\nattract_radius_m = 12.0\n"
       "[[lantern.tiers]]\nname = 5\n",
       as<Balance>(), "invalid type: integer `5`, expected a string", {"lantern", "tiers", "name"}, "5"},
      // single characters
      {"v = \"\"", as<Holder<Character>>(), "invalid value: string \"\", expected a character", {"v"}, "\"\""},
      {"v = \"ab\"", as<Holder<Character>>(), "invalid value: string \"ab\", expected a character", {"v"}, "\"ab\""},
      {"v = 5", as<Holder<Character>>(), "invalid type: integer `5`, expected a character", {"v"}, "5"},
      // maps: the smallest failing key is reported and enters the path
      {"v = {b = 1, a = -1, c = \"x\"}", as<Holder<std::map<std::string, std::uint32_t>>>(),
       "invalid value: integer `-1`, expected u32", {"v", "a"}, "-1"},
      {"v = [1]", as<Holder<std::map<std::string, std::uint32_t>>>(), "invalid type: sequence, expected a map", {"v"}, "[1]"},
      {"v = \"x\"", as<Holder<std::map<std::string, std::uint32_t>>>(), "invalid type: string \"x\", expected a map", {"v"}, "\"x\""},
      {"v = 1979-05-27", as<Holder<std::map<std::string, std::uint32_t>>>(),
       "invalid type: string \"1979-05-27\", expected u32", {"v", "$__toml_private_datetime"}, "1979-05-27"},
      {"v = 1979-05-27", as<Holder<std::map<std::string, FogBalance>>>(),
       "invalid type: string \"1979-05-27\", expected struct FogBalance", {"v", "$__toml_private_datetime"}, "1979-05-27"},
      // optional values are read like required ones when present
      {"v = {a = 1, list = [], tint = 5}", as<Holder<Sample>>(), "invalid type: integer `5`, expected a string", {"v", "tint"}, "5"},
      {"v = {a = 1}", as<Holder<Sample>>(), "missing field `list`", {"v"}, "{a = 1}"},
      // the TOML reader's refusals come before any record is read
      {"v = [1, 4, 1e400]", as<Holder<CrewBalance>>(), "floating-point number overflowed", {}, "1e400"},
  };
  for (const Refuse& c : cases) {
    auto r = c.read(c.doc);
    // The dereference in the message runs only when the reading succeeded, which is the case being
    // reported.
    ASSERT_FALSE(r.has_value()) << c.doc << " read as " << *r;
    const ReadError& e = r.error();
    EXPECT_EQ(e.message, c.message) << c.doc;
    EXPECT_EQ(e.key_path, c.path) << c.doc;
    // The error carries the source text that its span refers to.
    EXPECT_EQ(e.document, c.doc);
    ASSERT_TRUE(e.span.has_value()) << c.doc;
    // A null at skips only the comparison of the covered text; the span itself is still required
    // above.
    if (c.at) {
      // A span is a half-open byte range: for the document v = 5 it runs from 4 to 5 and covers
      // the one digit.
      EXPECT_EQ(std::string_view(c.doc).substr(e.span->begin, e.span->end - e.span->begin), c.at) << c.doc;
    }
  }
}

TEST(RecordReading, WidthDecidesRoundingAndSpelling) {
  // 16777217 is 2^24 + 1, which a float cannot hold, so f32 gives 16777216.0. 1e39 exceeds the
  // float range and becomes an infinity: the reading is accepted, and JSON spells it null. The
  // last integer is 2^60 + 2^36 + 1. Floats are 2^37 apart there, so it lies just above a midpoint
  // and rounds up to 1.1529216e+18; going through a double would drop the final 1, leave an exact
  // tie and round down to 2^60.
  const struct {
    const char* literal;
    const char* f32;
    const char* f64;
  } cases[] = {
      {"60", "60.0", "60.0"},
      {"0.00833", "0.00833", "0.00833"},
      {"123456789", "123456790.0", "123456789.0"},
      {"0.123456789", "0.12345679", "0.123456789"},
      {"16777217", "16777216.0", "16777217.0"},
      {"10.000000001", "10.0", "10.000000001"},
      {"1e39", "null", "1e+39"},
      {"-1e39", "null", "-1e+39"},
      {"3.4028235677973366e38", "null", "3.4028235677973366e+38"},  // rounds up to an infinity
      {"3.4028235e38", "3.4028235e+38", "3.4028235e+38"},
      {"1e13", "1e+13", "10000000000000.0"},
      {"-0.0", "-0.0", "-0.0"},
      {"inf", "null", "null"},
      {"-nan", "null", "null"},
      // straight from the integer to the nearest float; through a double it would round twice
      {"1152921573326323713", "1.1529216e+18", "1.1529215733263237e+18"},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string("v = ") + c.literal;
    auto narrow = read_document<Holder<float>>(doc);
    auto wide = read_document<Holder<double>>(doc);
    // Both must have been read, because the comparisons below dereference them.
    ASSERT_TRUE(narrow && wide) << doc;
    // An infinity and a NaN are both written as null, so this comparison does not tell them apart.
    EXPECT_EQ(to_json(*narrow), std::string(R"({"v":)") + c.f32 + "}") << doc;
    EXPECT_EQ(to_json(*wide), std::string(R"({"v":)") + c.f64 + "}") << doc;
  }
}

TEST(RecordReading, RefusesAFieldMetTwice) {
  // TOML cannot repeat a key, so build the table directly.
  Value table;
  table.kind = Kind::Table;
  for (std::size_t i = 0; i < 2; ++i) {
    Value one;
    one.kind = Kind::Integer;
    one.integer = 1;
    // Value spans are 0 to 1 and 10 to 11, key spans 5 to 6 and 15 to 16. No two are equal, so the
    // span in the error tells which key or value was blamed.
    one.span = Span{10 * i, 10 * i + 1};
    table.entries.push_back(Entry{"min_size", Span{10 * i + 5, 10 * i + 6}, one});
  }
  // Starts from a Value and not from text, so no parsing takes place. The table also lacks
  // max_size and disconnect_grace_s, yet the repeated key is what is reported, since present keys
  // are judged before missing ones.
  auto r = read_value<CrewBalance>(table);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "duplicate field `min_size`");
  // The second key is at fault: the span is its own, not that of its value or of the first
  // occurrence.
  EXPECT_EQ(r.error().span, (Span{15, 16}));
}

TEST(RecordTexts, DerivedFromTheDescriptor) {
  EXPECT_EQ(name_text<CrewBalance>(), "struct CrewBalance");
  EXPECT_EQ(array_form_text<CrewBalance>(), "struct CrewBalance with 3 elements");
  // Three or more keys are listed after "one of"; two are joined by "or", and a single key stands
  // alone.
  EXPECT_EQ(key_list<CrewBalance>(), "one of `min_size`, `max_size`, `disconnect_grace_s`");
  EXPECT_EQ(key_list<FogBalance>(), "`depth_density_per_km` or `beacon_intensity`");
  EXPECT_EQ(array_form_text<Holder<int32_t>>(), "struct Holder with 1 element");
  EXPECT_EQ(key_list<Holder<int32_t>>(), "`v`");
  // The count and the key list below come from the same descriptor, so a field added to Balance
  // changes both.
  EXPECT_EQ(array_form_text<Balance>(), "struct Balance with 13 elements");
  EXPECT_EQ(key_list<Balance>(),
            "one of `crew`, `expedition`, `fuel`, `movement`, `exposure`, `lantern`, `moth`, `fog`, "
            "`beacon`, `discovery`, `world`, `economy`, `limits`");
  // Pins the number of fields per record. The counts appear in refusals of short arrays, so adding
  // a field to one of these records changes its messages too.
  const struct {
    // Brace initialisation of the aggregate extends the life of a temporary bound to this
    // reference to that of the array, so the texts stay valid through the loop.
    const std::string& text;
    const char* expected;
  } counts[] = {
      {array_form_text<ExpeditionBalance>(), "struct ExpeditionBalance with 10 elements"},
      {array_form_text<FuelBalance>(), "struct FuelBalance with 6 elements"},
      {array_form_text<MovementBalance>(), "struct MovementBalance with 13 elements"},
      {array_form_text<ExposureBalance>(), "struct ExposureBalance with 10 elements"},
      {array_form_text<LanternTier>(), "struct LanternTier with 5 elements"},
      {array_form_text<LanternBalance>(), "struct LanternBalance with 18 elements"},
      {array_form_text<MothBalance>(), "struct MothBalance with 11 elements"},
      {array_form_text<BeaconBalance>(), "struct BeaconBalance with 9 elements"},
      {array_form_text<DiscoveryBalance>(), "struct DiscoveryBalance with 4 elements"},
      {array_form_text<WorldBalance>(), "struct WorldBalance with 5 elements"},
      {array_form_text<EconomyBalance>(), "struct EconomyBalance with 4 elements"},
      {array_form_text<LimitsBalance>(), "struct LimitsBalance with 3 elements"},
  };
  for (const auto& c : counts) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace ves::content
