/*
 * Pins down how the shipped balance text is read, written as JSON and validated. The text goes
 * through read_balance, which yields either a Balance or an error with a message and key path;
 * to_json output is compared with a golden file, and validate_balance returns a list of messages,
 * empty when no rule is broken. Layout and document tests cut the text into blocks, rearrange or
 * drop some and join them again, while the rule tests edit an already parsed Balance. Reading
 * checks shape and validation checks values, so a bad number can pass the first and fail the
 * second.
 */
#include "content/balance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "content/embedded_data.hpp"
#include "source_files.hpp"

namespace ves::content {
namespace {

std::string shipped_text() {
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void. A
  // missing entry is recorded as a failure and the caller goes on with empty text.
  const auto text = embedded_data("balance.toml");
  EXPECT_TRUE(text.has_value());
  return text ? std::string(*text) : std::string();
}

Balance shipped() {
  auto b = read_balance(shipped_text());
  EXPECT_TRUE(b.has_value()) << (b ? "" : text(b.error()));
  return b ? *b : Balance{};
}

// The shipped file as blocks: each table with its header, split at blank lines.
std::vector<std::vector<std::string>> blocks_of(const std::string& text) {
  // Starts with one empty block so that back() is valid from the first line on.
  std::vector<std::vector<std::string>> blocks(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      // Opens a new block only when the current one has lines, so a run of blank lines counts as a
      // single separator.
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  // A trailing blank line, or empty input, leaves an empty last block. Dropping it means each
  // returned block has a first line, which the tests read as b[0] without checking.
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

std::string join(const std::vector<std::vector<std::string>>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    for (const auto& l : b) out += l + "\n";
    out += "\n";
  }
  return out;
}

TEST(ShippedBalance, WritesTheGoldenJson) {
  const std::string golden = ves::testing::source_file("tests/content/data/balance.json");
  // Stops on a missing or altered golden file before the comparison, which is exact to the byte.
  ASSERT_EQ(golden.size(), 2651u);
  EXPECT_EQ(to_json(shipped()), golden);
}

TEST(ShippedBalance, HoldsTheShippedValues) {
  const Balance b = shipped();
  EXPECT_EQ(b.crew.max_size, 4);
  EXPECT_EQ(b.expedition.tick_hz, 30u);
  EXPECT_EQ(b.expedition.target_duration_min, (std::pair<std::uint32_t, std::uint32_t>{20, 40}));
  // The f suffix matters: the field is compared exactly, and 0.45 as a double differs from the
  // nearest float.
  EXPECT_EQ(b.movement.min_speed_mult, 0.45f);
  ASSERT_EQ(b.lantern.tiers.size(), 3u);
  EXPECT_EQ(b.lantern.tiers[2].name, "parlak");
  EXPECT_EQ(b.lantern.tiers[0].burn_per_s, 0.00833f);
  EXPECT_EQ(b.beacon.decay_half_life_h, 48.0);
  EXPECT_EQ(b.world.initial_reservoir_radius_chunks, 20);
  EXPECT_TRUE(validate_balance(b).empty());
}

TEST(ShippedBalance, LayoutDoesNotMatter) {
  const std::string golden = to_json(shipped());
  auto blocks = blocks_of(shipped_text());
  // Thirteen sections plus three lantern tiers make the sixteen tables. A new section or tier in
  // the shipped file changes this count.
  ASSERT_EQ(blocks.size(), 17u);  // the opening comments and sixteen tables

  std::vector<std::string> variants;
  {  // sections in reverse order, [lantern] before its tiers (which keep their own order)
    // Tiers are set apart because an array of tables takes its order from the text, so reversing
    // them would change the data and not just the layout. Block 0 holds the opening comments and
    // stays in front.
    std::vector<std::vector<std::string>> tiers, others, v{blocks[0]};
    for (std::size_t i = 1; i < blocks.size(); ++i)
      (blocks[i][0] == "[[lantern.tiers]]" ? tiers : others).push_back(blocks[i]);
    std::reverse(others.begin(), others.end());
    for (const auto& b : others) {
      v.push_back(b);
      if (b[0] == "[lantern]") v.insert(v.end(), tiers.begin(), tiers.end());
    }
    // Without a block starting with [lantern] the tiers would never be inserted; the count catches
    // that.
    ASSERT_EQ(v.size(), blocks.size());
    variants.push_back(join(v));
  }
  {  // keys in reverse order within each table
    auto v = blocks;
    // The header stays first, since the keys below it belong to it. Reversing by line needs each
    // value to fit on one line; an array spread over several would be torn apart.
    for (std::size_t i = 1; i < v.size(); ++i) std::reverse(v[i].begin() + 1, v[i].end());
    variants.push_back(join(v));
  }
  {  // no comments at all
    auto v = blocks;
    for (auto& b : v) {
      std::erase_if(b, [](const std::string& l) { return l.starts_with('#'); });
      // Cuts trailing comments at the first space and hash, which holds as long as no string value
      // contains that pair.
      for (auto& l : b)
        if (const auto hash = l.find(" #"); hash != std::string::npos) l.erase(hash);
    }
    variants.push_back(join(v));
  }
  for (const std::string& variant : variants) {
    auto b = read_balance(variant);
    ASSERT_TRUE(b.has_value()) << text(b.error());
    EXPECT_EQ(to_json(*b), golden);
  }
}

struct DocumentCase {
  std::string doc;
  const char* message;
  // Keys from the outermost inwards to where the error arose; empty for an error at the root.
  std::vector<std::string> path;
};

TEST(BalanceDocument, RefusesAtTheRoot) {
  const auto blocks = blocks_of(shipped_text());
  // Matches the first line exactly, so removing [lantern] keeps the [[lantern.tiers]] blocks.
  // Those still create a lantern table, which is why that case reports a missing burst_cost inside
  // lantern and not a missing lantern.
  auto without = [&](std::string_view header) {
    auto v = blocks;
    std::erase_if(v, [&](const auto& b) { return b[0] == header; });
    return join(v);
  };
  // Keys put in front of the text land at the root because no header precedes them. The crew and
  // fog cases drop the matching table first, as defining a name twice is a TOML error of its own.
  // With an empty document every section is missing and the first, crew, is the one reported.
  const DocumentCase cases[] = {
      {"", "missing field `crew`", {}},
      {without("[limits]"), "missing field `limits`", {}},
      {without("[lantern]"), "missing field `burst_cost`", {"lantern"}},
      {"Crew = 1\n" + shipped_text(),
       "unknown field `Crew`, expected one of `crew`, `expedition`, `fuel`, `movement`, `exposure`, "
       "`lantern`, `moth`, `fog`, `beacon`, `discovery`, `world`, `economy`, `limits`",
       {}},
      {"crew = 5\n" + without("[crew]"), "invalid type: integer `5`, expected struct CrewBalance", {"crew"}},
      {"fog = 1979-05-27\n" + without("[fog]"),
       "unknown field `$__toml_private_datetime`, expected `depth_density_per_km` or `beacon_intensity`", {"fog"}},
  };
  for (const DocumentCase& c : cases) {
    auto r = read_balance(c.doc);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().key_path, c.path) << c.message;
    EXPECT_EQ(r.error().document, c.doc);
  }
}

TEST(BalanceDocument, CrewAsAnArrayReadsLikeTheTable) {
  const auto blocks = blocks_of(shipped_text());
  auto v = blocks;
  std::erase_if(v, [](const auto& b) { return b[0] == "[crew]"; });
  // Array values are matched to fields by position, the second being the maximum size of 4, so
  // changing the field order changes what this line means. It must come before any header to stay
  // at the root.
  auto r = read_balance("crew = [1, 4, 60.0]\n" + join(v));
  ASSERT_TRUE(r.has_value()) << text(r.error());
  EXPECT_EQ(to_json(*r), to_json(shipped()));
}

TEST(BalanceDocument, AZeroTickRateReadsAndIsLeftToTheRules) {
  std::string doc = shipped_text();
  const auto at = doc.find("tick_hz = 30");
  ASSERT_NE(at, std::string::npos);
  // 12 is the length of "tick_hz = 30", so the search depends on the exact spacing in the shipped
  // file.
  doc.replace(at, 12, "tick_hz = 0");
  auto r = read_balance(doc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(validate_balance(*r), std::vector<std::string>{"geçersiz tick_hz 0"});
}

// Bounds are tested from both sides: ticks 1 and 120 pass while 0 and 121 fail, and a crew minimum
// of 4 passes against the maximum of 4 while 5 fails. Tier values must rise strictly, so equal
// ones fail. NaN passes because comparisons such as <= are false for it; rewriting a rule as a
// negated > would change that.
TEST(BalanceRules, MessagesInTheirOrder) {
  using Edit = void (*)(Balance&);
  const struct {
    const char* what;
    Edit edit;
    // The whole list is compared, so an extra, missing or reordered message fails the case.
    std::vector<std::string> messages;
  } cases[] = {
      {"shipped", [](Balance&) {}, {}},
      {"two tiers, still compared",
       [](Balance& b) {
         b.lantern.tiers.pop_back();
         // Leaves normal before kisik, so the one remaining pair falls in burn, intensity and
         // attraction, and the tier rules report it besides the wrong count.
         std::swap(b.lantern.tiers[0], b.lantern.tiers[1]);
       },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 2 bulundu",
        "fener kademeleri artan tüketim ve yoğunlukta olmalı: normal -> kisik",
        "Pervane algı yarıçapı kademeyle artmalı"}},
      {"no tiers", [](Balance& b) { b.lantern.tiers.clear(); },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 0 bulundu"}},
      {"four tiers",
       [](Balance& b) {
         LanternTier t = b.lantern.tiers.back();
         t.name = "kor";
         // Doubling keeps the fourth tier above the third, so the count is the sole complaint.
         t.burn_per_s *= 2;
         t.intensity *= 2;
         t.attract_radius_m *= 2;
         b.lantern.tiers.push_back(t);
       },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 4 bulundu"}},
      {"equal burn", [](Balance& b) { b.lantern.tiers[2].burn_per_s = b.lantern.tiers[1].burn_per_s; },
       {"fener kademeleri artan tüketim ve yoğunlukta olmalı: normal -> parlak"}},
      {"falling intensity", [](Balance& b) { b.lantern.tiers[1].intensity = 0.5f; },
       {"fener kademeleri artan tüketim ve yoğunlukta olmalı: kisik -> normal"}},
      {"equal attraction", [](Balance& b) { b.lantern.tiers[1].attract_radius_m = 12.0f; },
       {"Pervane algı yarıçapı kademeyle artmalı"}},
      {"radius is not a rule", [](Balance& b) { b.lantern.tiers[2].radius_m = 0.0f; }, {}},
      {"NaN passes the tier order", [](Balance& b) { b.lantern.tiers[1].burn_per_s = std::numeric_limits<float>::quiet_NaN(); }, {}},
      {"tick 0", [](Balance& b) { b.expedition.tick_hz = 0; }, {"geçersiz tick_hz 0"}},
      {"tick 121", [](Balance& b) { b.expedition.tick_hz = 121; }, {"geçersiz tick_hz 121"}},
      {"tick 1", [](Balance& b) { b.expedition.tick_hz = 1; }, {}},
      {"tick 120", [](Balance& b) { b.expedition.tick_hz = 120; }, {}},
      {"crew of 0", [](Balance& b) { b.crew.min_size = 0; }, {"geçersiz tayfa boyutu"}},
      {"crew min above max", [](Balance& b) { b.crew.min_size = 5; }, {"geçersiz tayfa boyutu"}},
      {"crew min equals max", [](Balance& b) { b.crew.min_size = 4; }, {}},
      {"zero world tick", [](Balance& b) { b.world.sim_tick_s = 0.0; }, {"geçersiz dünya tik/gelgit süresi"}},
      {"both world values bad, one message",
       [](Balance& b) {
         b.world.sim_tick_s = 0.0;
         b.world.tide_window_h = -48.0;
       },
       {"geçersiz dünya tik/gelgit süresi"}},
      {"NaN passes the world rule", [](Balance& b) { b.world.tide_window_h = std::nan(""); }, {}},
      {"other sections are not read",
       [](Balance& b) {
         b.movement.min_speed_mult = 1.5f;
         b.fog.beacon_intensity = -1.0f;
         // Tier names appear in messages but are not themselves checked, so an empty one passes.
         b.lantern.tiers[0].name.clear();
       },
       {}},
      {"every rule at once",
       [](Balance& b) {
         b.lantern.tiers.resize(2);
         // An exact copy is equal in burn, intensity and radius, which breaks both ordering rules
         // with one edit.
         b.lantern.tiers[1] = b.lantern.tiers[0];
         b.expedition.tick_hz = 500;
         b.crew.min_size = 0;
         b.world.tide_window_h = 0.0;
       },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 2 bulundu",
        "fener kademeleri artan tüketim ve yoğunlukta olmalı: kisik -> kisik",
        "Pervane algı yarıçapı kademeyle artmalı", "geçersiz tick_hz 500", "geçersiz tayfa boyutu",
        "geçersiz dünya tik/gelgit süresi"}},
  };
  const Balance base = shipped();
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next.
    Balance b = base;
    c.edit(b);
    EXPECT_EQ(validate_balance(b), c.messages) << c.what;
  }
}

}  // namespace
}  // namespace ves::content
