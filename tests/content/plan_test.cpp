// The macro-plan cell lookup, and the shape of the built-in grid.

#include "content/plan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builtin_content.hpp"

namespace ves::content {
namespace {

const MacroPlan& builtin_plan() { return testing::builtin_content().macro_plan; }

// Takes a whole string because a Character holds UTF-8 text, and one such as ç fills two bytes.
PlanCell glyph(std::string g) { return PlanCell{PlanCell::Kind::Glyph, Character{std::move(g)}}; }
const PlanCell harbor{PlanCell::Kind::Harbor, {}};
const PlanCell procedural{PlanCell::Kind::Procedural, {}};

// Sets just the two members the edge cases vary and leaves the rest of the plan at its defaults.
// No row paired with the default harbour glyph contains an L, so a harbour answer can come only
// from a glyph passed explicitly.
MacroPlan plan_of(std::vector<std::string> rows, std::string harbor_glyph = "L") {
  MacroPlan p;
  p.map = std::move(rows);
  p.harbor_glyph = Character{std::move(harbor_glyph)};
  return p;
}

TEST(CellAt, AnswersOnTheBuiltinGrid) {
  struct Case {
    // Column first, then row: {11, 12} is the cell the rows hold at map[12][11].
    ChunkPair cell;
    std::optional<PlanCell> expected;
  };
  // The grid is 25 by 25, so 24 is the last index on either axis; 25 and -1 are tried on each axis
  // and must give no cell.
  const Case cases[] = {
      {{11, 12}, harbor},     {{0, 0}, glyph("s")},    {{24, 0}, glyph("t")},
      {{10, 2}, procedural},  {{19, 5}, glyph("c")},   {{0, 24}, glyph("~")},
      {{25, 0}, std::nullopt}, {{0, 25}, std::nullopt}, {{-1, 0}, std::nullopt},
      {{0, -1}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cell_at(builtin_plan(), c.cell), c.expected) << c.cell.first << "," << c.cell.second;
}

TEST(CellAt, EdgesOfTheGrid) {
  struct Case {
    const char* what;
    MacroPlan plan;
    ChunkPair cell;
    std::optional<PlanCell> expected;
  };
  // Row 0 sets the width for the whole grid. With rows abc and a, column 2 of row 1 is inside that
  // width but past its own text, so it reads as ~; with ab and abcd the same cell is outside. The
  // ~ filled in this way still goes through the harbour test, so a plan whose harbour glyph is ~
  // answers harbour there.
  const Case cases[] = {
      {"no rows", plan_of({}), {0, 0}, std::nullopt},
      {"empty first row", plan_of({"", "abc"}), {0, 1}, std::nullopt},
      {"short row reads as fog sea", plan_of({"abc", "a"}), {2, 1}, glyph("~")},
      {"short row with a fog-sea harbour glyph", plan_of({"abc", "a"}, "~"), {2, 1}, harbor},
      {"long row read only to the width of row 0", plan_of({"ab", "abcd"}), {2, 1}, std::nullopt},
      {"characters, not bytes", plan_of({"çç"}), {1, 0}, glyph("ç")},
      {"past a two-character row of four bytes", plan_of({"çç"}), {2, 0}, std::nullopt},
      {"harbour test before procedural", plan_of({".."}, "."), {1, 0}, harbor},
      {"a character the validator will report", plan_of({"x"}), {0, 0}, glyph("x")},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_at(c.plan, c.cell), c.expected) << c.what;
}

TEST(BuiltinPlan, GridCountsAndRows) {
  const MacroPlan& p = builtin_plan();
  // Stops the test on a wrong row count, since the fixed indexes below, up to row 24, would
  // otherwise run past the vector.
  ASSERT_EQ(p.map.size(), 25u);
  std::map<std::string, int> counts;
  for (const std::string& row : p.map) {
    EXPECT_EQ(row.size(), 25u) << row;  // ASCII only, so bytes are characters
    for (char ch : row) ++counts[std::string(1, ch)];
  }
  // The counts add up to 625, the full 25 by 25, and map equality also refuses a glyph outside
  // these nine.
  EXPECT_EQ(counts, (std::map<std::string, int>{{"~", 290}, {"a", 74}, {"b", 54}, {"s", 50}, {"c", 47},
                                                {"k", 43}, {"t", 37}, {".", 29}, {"L", 1}}));
  EXPECT_EQ(p.map[12][11], 'L');
  EXPECT_EQ(p.origin_cell, (ChunkPair{11, 12}));
  EXPECT_EQ(p.cell_chunks, 8);
  EXPECT_EQ(p.harbor_glyph.utf8, "L");
  EXPECT_EQ(p.harbor_biome, "kiyi");
  EXPECT_EQ(p.procedural_biomes,
            (std::vector<std::string>{"kul_vadisi", "cam_ormani", "kemik_tepeleri", "sis_bataklik", "tuz_duzlugu"}));
  // These ten rows hold 250 of the 290 sea cells; the other 40 lie above row 15.
  for (std::size_t r = 15; r < 25; ++r) EXPECT_EQ(p.map[r], std::string(25, '~')) << r;
}

// Where each region lies: the runs named for the built-in map.
TEST(BuiltinPlan, Regions) {
  const auto& m = builtin_plan().map;
  // Both ends are inclusive, hence the added one: run(12, 6, 18) is 13 characters, with L at
  // offset 5, which is column 11.
  auto run = [&](std::size_t row, std::size_t first, std::size_t last) {
    return m[row].substr(first, last - first + 1);
  };
  EXPECT_EQ(m[14], std::string(10, '~') + std::string(8, 'k') + std::string(7, '~'));
  EXPECT_EQ(run(12, 6, 18), "kkkkkLkkkkkkk");
  EXPECT_EQ(run(12, 4, 5), "ss");
  EXPECT_EQ(run(0, 0, 4), "sssss");
  EXPECT_EQ(run(13, 20, 21), "cc");
  // The sea enters the west edge at row 9 and the east edge at row 11.
  for (std::size_t r = 0; r < 9; ++r) EXPECT_NE(m[r][0], '~') << r;
  EXPECT_EQ(run(9, 0, 0), "~");
  EXPECT_NE(m[9][1], '~');
  for (std::size_t r = 0; r < 11; ++r) EXPECT_NE(m[r][24], '~') << r;
  EXPECT_EQ(run(11, 23, 24), "~~");
  EXPECT_NE(m[11][22], '~');
  // Every glyph keeps to the rows named for it.
  const std::map<char, std::pair<std::size_t, std::size_t>> rows_of = {
      {'b', {0, 3}}, {'t', {0, 7}}, {'s', {0, 12}}, {'a', {4, 11}}, {'c', {5, 13}}, {'k', {10, 14}}};
  for (std::size_t r = 0; r < m.size(); ++r) {
    for (char ch : m[r]) {
      if (auto it = rows_of.find(ch); it != rows_of.end()) {
        EXPECT_TRUE(r >= it->second.first && r <= it->second.second) << ch << " in row " << r;
      }
    }
  }
  // The two procedural patches and the lone glass-forest cell of row 5.
  for (std::size_t r = 0; r < m.size(); ++r) {
    for (std::size_t c = 0; c < m[r].size(); ++c) {
      if (m[r][c] == '.') {
        // The two rectangles hold 24 and 25 cells while the plan has 29 procedural ones, so they
        // bound the patches without being filled by them.
        EXPECT_TRUE((r >= 2 && r <= 5 && c >= 9 && c <= 14) || (r >= 6 && r <= 10 && c >= 3 && c <= 7))
            << r << "," << c;
      }
    }
  }
  EXPECT_EQ(std::count(m[5].begin(), m[5].end(), 'c'), 1);
  EXPECT_EQ(m[5][19], 'c');
}

}  // namespace
}  // namespace ves::content
