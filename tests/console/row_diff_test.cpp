// Changed cells of a row: the bytes of a change, fed into a real screen model over the old row,
// leave it looking exactly like the new row drawn whole (characters, attributes, colours), and
// start no earlier and end no later than the changed cells need.

#include "console/row_diff.h"
#include "console/width.h"
#include "tests/console/vterm_screen.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel::console {
namespace {

// Width of the model screens. Random rows are cut to it, so they can't wrap onto the second row,
// where change_on_screen writes its probe word.
constexpr int COLUMNS = 40;

// Cursor positions in the sequence count from 1 while the diff counts from 0: column 2 becomes
// "\x1b[1;3H".
std::string at_column(uint64_t column)
{
    return "\x1b[1;" + std::to_string(column + 1) + "H";
}

// The old row drawn whole, then the change written at its column; and the new row drawn whole.
struct Outcome {
    std::optional<RowChange> change;
    std::string bytes;
    std::vector<std::string> changed_screen;
    std::vector<std::string> wanted_screen;
    int cursor_col = 0;
};

// Plays the change on one screen over the old row and draws the new row whole on another, so that
// the two can be compared cell by cell. The word "end" on the second row is a probe: a style or
// colour that the change leaves switched on would show up on it and make the screens differ.
Outcome change_on_screen(std::string_view shown, std::string_view wanted)
{
    Outcome outcome;
    RowDiffScratch scratch;
    outcome.change = row_diff(shown, wanted, scratch, outcome.bytes);
    test::VtermScreen changed(COLUMNS, 2), whole(COLUMNS, 2);
    // The reset and the empty link close whatever the old row left open, so the change starts from
    // the default style.
    changed.feed(std::string(shown) + "\x1b[0m\x1b]8;;\x1b\\");
    if (outcome.change && !outcome.change->same)
        changed.feed(at_column(outcome.change->column) + outcome.bytes + "\x1b[2;1Hend");
    else
        changed.feed("\x1b[2;1Hend");
    whole.feed(std::string(wanted) + "\x1b[0m\x1b]8;;\x1b\\\x1b[2;1Hend");
    outcome.changed_screen = changed.styled_rows();
    outcome.wanted_screen = whole.styled_rows();
    return outcome;
}

TEST(RowDiff, ChangesLandExactlyAndOnlyWhereCellsDiffer)
{
    const std::string bg = "\x1b[48;5;235m", bold = "\x1b[1m", green = "\x1b[38;5;77m", reset = "\x1b[0m";
    const std::string link = "\x1b]8;;https://x.example\x1b\\", unlink = "\x1b]8;;\x1b\\";
    struct Case {
        const char* name;
        std::string shown, wanted;
        // The first changed cell and the one past the last cell written, both counted from 0.
        // Going from "status: running tools" to "status: idle" gives 8 and 12, although cells 12
        // to 20 are erased as well.
        uint64_t column, end_column;
        bool same = false;
    };
    // Some literals are split, as in "\x80" "cd", because c and d are hex digits and would
    // otherwise be read as part of the escape. A wide character fills two cells: in
    // "ab\xe4\xb8\x80" "cd" it covers 2 and 3, so putting "cx" in its place changes columns 2 to
    // 4.
    const Case cases[] = {
        {"a typed character after a styled prompt", bg + bold + green + "> " + reset + bg + reset,
         bg + bold + green + "> " + reset + bg + "x" + reset, 2, 3},
        {"a shorter row erases what it gave up", "status: running tools", "status: idle", 8, 12},
        {"a changed middle word only", "one two three", "one TWO three", 4, 7},
        {"only the style of a word changes", "plain word here", "plain " + bold + "word" + reset + " here", 6, 10},
        {"a style grows by one attribute", bold + "abc" + reset, bold + "ab" + green + "c" + reset, 2, 3},
        {"a style is dropped mid-run", bold + green + "abc" + reset, bold + green + "a" + reset + bold + "bc" + reset, 1, 3},
        {"a wide character's right half is overwritten", "ab\xe4\xb8\x80" "cd", "abcxcd", 2, 4},
        {"a narrow character becomes a wide one", "abcdef", "ab\xe4\xb8\x80" "ef", 2, 4},
        {"a link is added", "see docs now", "see " + link + "docs" + unlink + " now", 4, 8},
        {"a combining mark joins its character", "cafe!", "cafe\xcc\x81!", 3, 4},
        {"trailing blanks equal erased cells", "abc   ", "abc", 0, 0, true},
        {"a coloured blank is not an erased cell", "abc", "abc" + bg + " " + reset, 3, 4},
        {"nothing visible changed", bold + reset + "same", "same", 0, 0, true},
        {"from empty", "", "hello", 0, 5},
        {"to empty", "hello", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = change_on_screen(c.shown, c.wanted);
        ASSERT_TRUE(outcome.change);
        EXPECT_EQ(outcome.changed_screen, outcome.wanted_screen);
        EXPECT_EQ(outcome.change->same, c.same);
        // The columns are compared only for a real change; for rows that look the same, the zeros
        // in the table are just fillers.
        if (!outcome.change->same) {
            EXPECT_EQ(outcome.change->column, c.column);
            EXPECT_EQ(outcome.change->end_column, c.end_column);
        }
    }
}

TEST(RowDiff, TheTypedCharacterCostsItsStyleAndItself)
{
    const std::string bg = "\x1b[48;5;235m";
    const std::string prompt = bg + "\x1b[1m\x1b[38;5;77m\xe2\x80\xba \x1b[0m" + bg;
    std::string bytes;
    RowDiffScratch scratch;
    const std::optional<RowChange> change = row_diff(prompt + "ab" + bg + "\x1b[0m", prompt + "abc" + bg + "\x1b[0m", scratch, bytes);
    ASSERT_TRUE(change);
    // The prompt's bold and green are reset before the typed text, so the new cell needs only the
    // background sent again, then itself and a closing reset.
    EXPECT_EQ(bytes, bg + "c\x1b[m");
}

TEST(RowDiff, AStyleOfSeveralSequencesIsSentAsOne)
{
    struct Case {
        const char* name;
        std::string shown, wanted, bytes;
    };
    const std::string bg = "\x1b[48;5;235m", bold = "\x1b[1m", green = "\x1b[38;5;77m";
    std::string many;
    // Six sequences of three parameters make 18. Five of them fill 15, and the sixth would pass
    // 16, so the expected bytes start a second sequence for it.
    for (int i = 0; i < 6; ++i)
        many += "\x1b[1;3;4m";
    // Joining must not change the meaning. "38;5" without its index would take a following 1 as
    // the colour number, so that sequence stays on its own. The colon form carries its index
    // inside one parameter and can be joined. A reset may lead a joined sequence, as it acts
    // before the parameters behind it.
    const Case cases[] = {
        {"three sequences join", "ab", "a" + bg + bold + green + "b\x1b[0m", "\x1b[48;5;235;1;38;5;77mb\x1b[m"},
        {"a reset joins the style after it", "axyz", "a" + bold + "bc\x1b[0m" + bg + bold + "d\x1b[0m",
         "\x1b[1mbc\x1b[0;48;5;235;1md\x1b[m"},
        {"back to the default style mid-run is a bare reset", "axyz", "a" + bold + "b\x1b[0mcd", "\x1b[1mb\x1b[mcd"},
        {"an extended colour cut short takes nothing after it", "ab", "a\x1b[38;5m" + bold + "b\x1b[0m", "\x1b[38;5m\x1b[1mb\x1b[m"},
        {"a colon colour is whole", "ab", "a\x1b[38:5:77m" + bold + "b\x1b[0m", "\x1b[38:5:77;1mb\x1b[m"},
        {"no sequence holds more than 16 parameters", "ab", "a" + many + "b\x1b[0m",
         "\x1b[1;3;4;1;3;4;1;3;4;1;3;4;1;3;4m\x1b[1;3;4mb\x1b[m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = change_on_screen(c.shown, c.wanted);
        ASSERT_TRUE(outcome.change);
        EXPECT_EQ(outcome.bytes, c.bytes);
        EXPECT_EQ(outcome.changed_screen, outcome.wanted_screen);
    }
}

// An erase sequence, a tab, a cut UTF-8 character, a combining mark with nothing before it and an
// unterminated link each make row_diff give no result, whether the row is the old one or the new
// one.
TEST(RowDiff, RowsWithOtherSequencesOrControlsAreWrittenWhole)
{
    const char* const unreadable[] = {"a\x1b[2Jb", "tab\there", "broken \xe2\x80", "\xcc\x81 mark first", "a\x1b]8;;open"};
    for (const char* line : unreadable) {
        SCOPED_TRACE(line);
        std::string bytes;
        RowDiffScratch scratch;
        EXPECT_FALSE(row_diff("plain", line, scratch, bytes));
        EXPECT_FALSE(row_diff(line, "plain", scratch, bytes));
    }
}

// Builds a row of up to 15 pieces and cuts it to the screen width. Styles and links may stay open
// at its end, which is part of what is tested.
std::string random_row(std::mt19937& random)
{
    static const char* const PIECES[] = {
        "a", "b", " ", "  ", "word", "\x1b[1m", "\x1b[0m", "\x1b[m", "\x1b[38;5;77m", "\x1b[48;5;235m", "\x1b[4m",
        "\x1b[7m", "\x1b[22m", "\x1b[0;2m", "\xe4\xb8\x80", "\xe3\x81\x82", "\xcc\x81", "\xe2\x94\x80", "\xc3\xa9",
        "\x1b]8;;https://a.example\x1b\\", "\x1b]8;;https://b.example\x07", "\x1b]8;;\x1b\\", "\x1b[38;5m",
        "\x1b[48;2;10;20;30m", "\x1b[38:5:160m", "\x1b[1;3;9;53;2;5m", "\x1b[58;5;12;4m", "\x1b[48;7m"};
    std::string row;
    for (size_t n = random() % 16; n > 0; --n) {
        const char* piece = PIECES[random() % std::size(PIECES)];
        // Each escape piece ends in m, a backslash or BEL and no printable piece does, so the last
        // byte tells whether a character comes right before the mark. A mark that has none is left
        // out.
        if (piece[0] == '\xcc' && (row.empty() || row.back() == '\\' || row.back() == 'm' || row.back() == '\x07'))
            continue; // a mark needs a character right before it
        row += piece;
    }
    return row.substr(0, styled_prefix_fit(row, COLUMNS).length);
}

TEST(RowDiff, RandomRowPairsEndOnTheNewRowDrawnWhole)
{
    // Each pair has its own seed, so a seed named in a failure reproduces that pair without
    // running the ones before it.
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        std::mt19937 random(seed);
        std::string shown = random_row(random), wanted = random_row(random);
        // Often the two share a start, as a row does from one frame to the next.
        if (random() % 2)
            wanted = shown.substr(0, styled_prefix_fit(shown, random() % COLUMNS).length) + wanted;
        // A shared start of up to 39 cells in front of a row of up to 40 can be too wide for the
        // screen, hence the second cut.
        wanted = wanted.substr(0, styled_prefix_fit(wanted, COLUMNS).length);
        const Outcome outcome = change_on_screen(shown, wanted);
        ASSERT_TRUE(outcome.change) << "seed " << seed;
        ASSERT_EQ(outcome.changed_screen, outcome.wanted_screen) << "seed " << seed;
    }
}

} // namespace
} // namespace quarnel::console
