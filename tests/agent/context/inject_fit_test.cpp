// Fitting the snapshot under tight ceilings: the water-fill cap, one titled section, the map cut
// first, the commits whole or dropped, the weighted shares and the signatures kept by rank.
#include "agent/context/inject_fit.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Builds equal lines of known length, so a section's size can be worked out by hand: each line
// costs `length` + 1 bytes once its newline is added.
std::vector<std::string> fit_lines(size_t count, size_t length, char fill = 'x')
{
    return std::vector<std::string>(count, std::string(length, fill));
}

// A cap is the longest length an entry may keep so that all of them together fit the budget. No
// value means no cap is needed, which holds even when the sum equals the budget (10 + 10 + 100 =
// 120). For a budget of 60, the two tens stay whole and leave 40 for the long entry.
TEST(InjectFitCap, WaterfillTable)
{
    struct Case {
        std::vector<uint64_t> lengths;
        uint64_t budget;
        std::optional<uint64_t> cap;
    };
    // The expected caps are the even share with only its four leading binary digits kept: 150 / 2
    // = 75 becomes 72, and 999 becomes 960. In the last case 3 stays whole and the other two split
    // the remaining 6, so the cap is 3. A budget of 1 for two entries gives a cap of 0, which is
    // distinct from no value.
    const std::vector<Case> cases = {
        {{10, 10, 100}, 120, std::nullopt}, {{10, 10, 100}, 60, 40}, {{100, 100}, 150, 72},
        {{}, 0, std::nullopt},              {{5, 5}, 1, 0},          {{1000}, 1000, std::nullopt},
        {{1000}, 999, 960},                 {{3, 100, 7}, 9, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(waterfill_cap(c.lengths, c.budget), c.cap) << c.budget;
}

TEST(InjectFitSection, WholeDroppedAndCut)
{
    const std::string heading = "## README.md\n";
    // These lines take 5 bytes with their newlines, and the closing blank line makes 6. A budget
    // of heading + 6 is therefore the smallest that passes the strict comparison, and heading + 5
    // is the first that fails it.
    const std::vector<std::string> small = {"a", "bb"};
    // Whole when heading + lines are strictly below the budget.
    EXPECT_EQ(inject_fit_section(heading, small, heading.size() + 6, "lines").text, heading + "a\nbb\n\n");
    EXPECT_FALSE(inject_fit_section(heading, small, heading.size() + 6, "lines").cut);
    // An empty section yields no heading and does not count as cut, even at a budget of 0, so a
    // source that gave nothing is not reported as left out.
    EXPECT_EQ(inject_fit_section(heading, {}, 0, "lines").text, "");
    EXPECT_FALSE(inject_fit_section(heading, {}, 0, "lines").cut);

    // Below heading + 241 the section is dropped even though a line would fit.
    const FittedSection dropped = inject_fit_section(heading, small, heading.size() + 5, "lines");
    EXPECT_EQ(dropped.text, "");
    EXPECT_TRUE(dropped.cut);

    // Too many lines: a count of the rest, within the budget.
    const std::vector<std::string> many = fit_lines(100, 20);
    const FittedSection counted = inject_fit_section(heading, many, 600, "lines of the file");
    EXPECT_TRUE(counted.cut);
    EXPECT_LE(counted.text.size(), 600u);
    EXPECT_NE(counted.text.find("more lines of the file\n\n"), std::string::npos) << counted.text;
    EXPECT_TRUE(counted.text.starts_with(heading + many[0] + "\n"));

    // Long lines are cut at a character start with "…".
    std::vector<std::string> wide = {std::string(1000, 'a'), "short", std::string(400, 'b') + "жжжжж"};
    for (std::string& line : wide)
        line.insert(0, "ж");
    // The three lines take 1424 bytes with their newlines, about twice the budget. Only lines
    // longer than the cap lose bytes, so "жshort", at 7 bytes, must come through whole directly
    // after the shortened first line.
    const FittedSection capped = inject_fit_section(heading, wide, 700, "lines");
    EXPECT_TRUE(capped.cut);
    EXPECT_LE(capped.text.size(), 700u);
    EXPECT_NE(capped.text.find("…\nжshort\n"), std::string::npos) << capped.text;
}

// Builds a map and a commits section of exactly the requested byte sizes, so that tests can sit on
// a boundary and one byte past it. A nonzero `commits_size` must be at least 20, the bytes taken
// by its heading and two newlines; a smaller one would wrap the unsigned subtraction.
InjectParts fit_parts_map(size_t map_size, size_t commits_size)
{
    InjectParts parts;
    parts.map = "## Repository & module map\n";
    while (parts.map.size() + 2 < map_size) {
        // Two bytes stay reserved: one for the closing newline and one for the `#` put in front
        // afterwards. A line takes at most `room` bytes with its newline, so the loop cannot
        // overshoot. For 400, seven lines of 51 bytes leave room for 14; a line of 13 and an empty
        // one of 1 fill it, ending at 398.
        const size_t room = map_size - 2 - parts.map.size();
        std::string line = "- `m` — " + std::string(std::min<size_t>(room > 12 ? room - 12 : 0, 40), 'd');
        if (line.size() + 1 > room)
            line = std::string(room - 1, 'z');
        parts.map += line + "\n";
    }
    parts.map += "\n";
    // The loop stops two bytes short and the blank line adds one, so a single `#` completes the
    // size. It goes in front because the end must keep its blank line.
    if (parts.map.size() < map_size)
        parts.map.insert(0, std::string(map_size - parts.map.size(), '#'));
    if (commits_size > 0)
        parts.commits = "## Recent commits\n" + std::string(commits_size - 20, 'c') + "\n\n";
    parts.signatures_heading = "## Public signatures\n";
    return parts;
}

TEST(InjectFitSnapshot, MapFirstThenCommitsWholeOrNothing)
{
    // Budget 1000 with 600 bytes of commits: the map's budget is 400.
    InjectParts exact = fit_parts_map(400, 600);
    ASSERT_EQ(exact.map.size(), 400u);
    ASSERT_EQ(exact.commits.size(), 600u);
    InjectFitted whole = inject_fit(exact, 1000);
    EXPECT_EQ(whole.map, exact.map);
    EXPECT_EQ(whole.commits, exact.commits);
    EXPECT_TRUE(whole.left_out.empty());

    // One more byte of map against the same 400 must shorten the map and leave the commits out of
    // the bargain, which is why "map" is the first name listed.
    InjectParts over = fit_parts_map(401, 600);
    ASSERT_EQ(over.map.size(), 401u);
    InjectFitted cut = inject_fit(over, 1000);
    EXPECT_NE(cut.map, over.map);
    EXPECT_LE(cut.map.size(), 400u);
    ASSERT_FALSE(cut.left_out.empty());
    EXPECT_EQ(cut.left_out.front(), "map");

    // Commits one byte longer than the room after the map: dropped whole, "history" named.
    InjectParts commits = fit_parts_map(300, 701);
    InjectFitted dropped = inject_fit(commits, 1000);
    EXPECT_EQ(dropped.map, commits.map);
    EXPECT_EQ(dropped.commits, "");
    EXPECT_EQ(dropped.left_out, std::vector<std::string>{"history"});
    // Two newlines go and one comes back, so the commits shrink from 701 to 700 bytes. 300 + 700
    // is exactly the budget, which shows that this limit is inclusive.
    commits.commits.pop_back();
    commits.commits.pop_back();
    commits.commits += "\n";
    EXPECT_EQ(inject_fit(commits, 1000).commits, commits.commits);
}

TEST(InjectFitSnapshot, TinyMapCapKeepsOnlyPaths)
{
    InjectParts parts;
    parts.map = "## Repository & module map\n";
    for (int i = 0; i < 20; ++i)
        parts.map += "- `src/file" + std::to_string(i) + ".rs` — " + std::string(300, 'd') + "\n";
    parts.map += "\n";
    parts.signatures_heading = "## Public signatures\n";
    // Reduced to their paths, the 20 lines take 350 bytes; with the heading and the blank line the
    // map is 378, so 500 holds every path once the descriptions are gone. At 250 even the paths
    // are too many.
    const InjectFitted fitted = inject_fit(parts, 500);
    EXPECT_EQ(fitted.left_out, std::vector<std::string>{"map"});
    EXPECT_NE(fitted.map.find("- `src/file0.rs`\n- `src/file1.rs`\n"), std::string::npos) << fitted.map;
    EXPECT_EQ(fitted.map.find("ddd"), std::string::npos);
    EXPECT_LE(fitted.map.size(), 500u);
    // Fewer bytes still: the lines that do not fit become a count.
    const InjectFitted counted = inject_fit(parts, 250);
    EXPECT_NE(counted.map.find("more lines of the map: `find` lists the files\n\n"), std::string::npos) << counted.map;
    EXPECT_LE(counted.map.size(), 250u);
}

TEST(InjectFitSnapshot, WeightedShares)
{
    InjectParts parts;
    parts.map = "## Repository & module map\n\n";
    parts.memory_lines = {std::string(100 - 20, 'm')}; // 100 bytes with its heading
    parts.readme_lines = fit_lines(100, 49);          // 5014 bytes
    parts.signatures_heading = "## Public signatures\n";
    for (int f = 0; f < 50; ++f) {
        SignatureFile file{"src/f" + std::to_string(f) + ".rs", {}};
        for (int i = 0; i < 10; ++i)
            file.items.push_back({0, "  " + std::to_string(i) + "-1: pub fn " + std::string(80, 'a')});
        parts.signatures.push_back(file);
    }
    // Adding the map's size leaves exactly 20000 bytes for the other sections. After memory's 100,
    // the 19900 left are split in 14 parts: about 1421 for the README and 18478 for the
    // signatures. Both want more than that, so both must be named as left out.
    const uint64_t budget = 20000 + parts.map.size();
    const InjectFitted fitted = inject_fit(parts, budget);
    // Memory is granted whole; README and signatures share the rest at 1 : 13.
    EXPECT_EQ(fitted.memory, "## Project memory\n" + parts.memory_lines[0] + "\n\n");
    EXPECT_LE(fitted.readme.size(), (20000u - 100u) / 14u);
    EXPECT_GT(fitted.readme.size(), 1000u);
    EXPECT_LE(fitted.map.size() + fitted.memory.size() + fitted.readme.size() + fitted.signatures.size(), budget);
    EXPECT_GT(fitted.signatures.size(), 15000u);
    EXPECT_EQ(fitted.left_out, (std::vector<std::string>{"README", "signatures"}));
}

TEST(InjectFitSnapshot, SignaturesKeepRanksAndCountWhatIsMissing)
{
    InjectParts parts;
    parts.map = "## Repository & module map\n\n";
    parts.signatures_heading = "## Public signatures\n";
    // A big file: constants (rank 2) and members (rank 1) go before the top-level items do.
    SignatureFile big{"src/big.rs", {}};
    big.items.push_back({2, "  1-1: pub const A: u8 = " + std::string(200, '1') + ";"});
    big.items.push_back({0, "  2-9: pub struct Top {"});
    for (int i = 0; i < 20; ++i)
        big.items.push_back({1, "  3-3:     pub field" + std::to_string(i) + ": " + std::string(60, 't') + ","});
    big.items.push_back({0, "  10-10: pub fn tail()"});
    parts.signatures.push_back(big);
    // A file whose single item is larger than any item budget.
    parts.signatures.push_back({"src/huge.rs", {{0, "  1-1: pub fn " + std::string(3000, 'h') + "()"}}});
    for (int f = 0; f < 60; ++f)
        parts.signatures.push_back({"src/s" + std::to_string(f) + ".rs", {{0, "  1-1: pub fn s()"}}});

    // `tail` comes after twenty members in the file, so finding it in the text shows that items
    // are chosen by rank and not by position. A file whose only item does not fit still keeps its
    // path line with a count, and files that get no room at all are summed up in one closing line.
    const InjectFitted fitted = inject_fit(parts, 1200);
    const std::string& text = fitted.signatures;
    EXPECT_TRUE(text.starts_with("## Public signatures\nsrc/big.rs\n  2-9: pub struct Top {\n")) << text;
    EXPECT_NE(text.find("  10-10: pub fn tail()\n"), std::string::npos);
    EXPECT_EQ(text.find("pub const A"), std::string::npos);
    EXPECT_NE(text.find(" more\nsrc/huge.rs\n  … 1 more\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" more files: outline a subdirectory or a file\n"), std::string::npos) << text;
    EXPECT_LE(text.size() + 81, 1200u - parts.map.size() + 81);
    EXPECT_EQ(fitted.left_out, std::vector<std::string>{"signatures"});

    // Members are kept with the item they sit in.
    SignatureFile nested{"n.rs", {}};
    nested.items.push_back({0, "  1-1: pub struct Outer {" + std::string(150, 'o')});
    nested.items.push_back({1, "  2-2:     pub inner: u8,"});
    nested.items.push_back({0, "  3-3: pub fn " + std::string(150, 'f')});
    InjectParts small;
    small.map = "\n";
    small.signatures_heading = "## Public signatures\n";
    small.signatures = {nested};
    // This item alone is longer than the whole budget of 540, so the signatures cannot pass
    // through whole and the choice between items really runs.
    small.signatures.push_back({"pad.rs", {{0, "  1-1: pub fn " + std::string(600, 'p')}}});
    const InjectFitted kept = inject_fit(small, 540);
    EXPECT_NE(kept.signatures.find("n.rs\n  1-1: pub struct Outer {"), std::string::npos) << kept.signatures;
}

TEST(InjectFitSnapshot, EverythingFitsWhole)
{
    InjectParts parts;
    parts.map = "## Repository & module map\n- `a.rs`\n\n";
    parts.memory_lines = {"- `k` (person): fact"};
    parts.commits = "## Recent commits\nabc first\n\n";
    parts.readme_lines = {"# Title", "", "text"};
    parts.signatures_heading = "## Public signatures\n";
    parts.signatures = {{"a.rs", {{0, "  1-1: pub fn a()"}}}};
    // The expected text fixes the order of the sections and who supplies the headings. Map and
    // commits arrive complete with heading and blank line, whereas memory and README arrive as
    // bare lines and get theirs during fitting.
    const InjectFitted fitted = inject_fit(parts, 100000);
    EXPECT_EQ(fitted.map + fitted.memory + fitted.commits + fitted.readme + fitted.signatures,
              "## Repository & module map\n- `a.rs`\n\n## Project memory\n- `k` (person): fact\n\n"
              "## Recent commits\nabc first\n\n## README.md\n# Title\n\ntext\n\n"
              "## Public signatures\na.rs\n  1-1: pub fn a()\n\n");
    EXPECT_TRUE(fitted.left_out.empty());
    // Nothing gathered: nothing named.
    InjectParts empty;
    empty.map = "\n";
    empty.signatures_heading = "## Public signatures\n";
    // The one-byte map is already over a budget of 0, yet nothing is named, because there was no
    // content to lose.
    EXPECT_TRUE(inject_fit(empty, 0).left_out.empty());
}

} // namespace
} // namespace quarnel::agent
