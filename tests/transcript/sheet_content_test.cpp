// The sheet's content: opening, paragraphs that rewrap, hanging indents, the context bars, log
// entries in their formats, the transcript sheet following the output log, and the key line.

#include "transcript/sheet_content.h"

#include <gtest/gtest.h>

#include "tests/transcript/transcript_test_support.h"

namespace quarnel::transcript {
namespace {

using app::SheetKind;
using render::TranscriptItemKind;
using Clock = std::chrono::steady_clock;

// Reduces a sheet to pairs of text and style role, so that one comparison covers the content, the
// order and the colouring.
std::vector<std::pair<std::string, uint8_t>> entries(const app::SheetState& sheet)
{
    std::vector<std::pair<std::string, uint8_t>> out;
    for (const app::SheetEntry& entry : sheet.entries)
        out.emplace_back(entry.text, entry.role);
    return out;
}

TEST(SheetOpen, ReplacesContentAndClearsFindHintAndScroll)
{
    app::SheetState sheet;
    sheet_open(sheet, SheetKind::Stats, "stats", "old");
    // Everything a reader could have left behind is set by hand. The second opening uses the same
    // kind and title, so the reset cannot depend on the kind having changed.
    sheet.find_text = "x";
    sheet.find_typing = true;
    sheet.hint = "h";
    sheet.first_row = 9;
    sheet.follow_end = true;
    // Row counts belong to the old entries. Kept after the content was replaced, they would
    // describe lines that no longer exist.
    sheet.row_counts = {1};
    // The carriage return goes, and the newline at the end does not add an empty third entry.
    sheet_open(sheet, SheetKind::Stats, "stats", "new\r\nlines\n");
    EXPECT_TRUE(sheet.open);
    // The sheet stores its kind as a plain number, which is why it is compared with 25 and why
    // other tests cast the enum.
    EXPECT_EQ(sheet.kind, 25);
    EXPECT_EQ(entries(sheet), (std::vector<std::pair<std::string, uint8_t>>{{"new", 0}, {"lines", 0}}));
    EXPECT_TRUE(sheet.find_text.empty());
    EXPECT_FALSE(sheet.find_typing);
    EXPECT_TRUE(sheet.hint.empty());
    EXPECT_EQ(sheet.first_row, 0u);
    EXPECT_FALSE(sheet.follow_end);
    EXPECT_TRUE(sheet.row_counts.empty());
    EXPECT_EQ(sheet.key_line, "\u2191\u2193 PgUp/PgDn Home/End \u2014 scroll \u00B7 a letter or Ctrl+F \u2014 find \u00B7 q, Esc \u2014 close");
    EXPECT_EQ(sheet_kind_title(SheetKind::RoleTemplateRecent), "role templates");
    EXPECT_EQ(sheet_kind_title(SheetKind::ModelTools), "what the model may call");
}

TEST(SheetParagraphs, ContinuationsUnderTheSecondColumnJoinTheirEntry)
{
    // The second column starts at cell 11: two spaces, "Ctrl+F" and three spaces. The next line is
    // indented by the same 11, so it joins with a single space and can be wrapped again as one
    // paragraph. After the blank line the same indent has no entry to join, and the line keeps its
    // spaces.
    const std::string keys = "  Ctrl+F   find in the transcript,\n"
                             "           then n for the next match\n"
                             "  Esc      close\n"
                             "\n"
                             "           not a continuation after a blank line";
    app::SheetState sheet;
    sheet_open(sheet, SheetKind::Keys, "keys", keys);
    EXPECT_EQ(entries(sheet), (std::vector<std::pair<std::string, uint8_t>>{
                                  {"  Ctrl+F   find in the transcript, then n for the next match", 0},
                                  {"  Esc      close", 0},
                                  {"", 0},
                                  {"           not a continuation after a blank line", 0}}));
    app::SheetState role;
    // Joining depends on the kind of sheet: the same five lines stay five entries here.
    sheet_open(role, SheetKind::SessionRole, "session role", keys);
    EXPECT_EQ(role.entries.size(), 5u);
}

TEST(SheetParagraphs, HangingIndentLooksOnlyAtTheFirstTwentyCharacters)
{
    // The hang is where the text after the gap begins: 2 spaces, 6 letters and a gap of 3 make 11.
    EXPECT_EQ(line_hang_width("  Ctrl+F   find"), 11u);
    // Single spaces between words are not a gap, so only the leading indent of 4 counts.
    EXPECT_EQ(line_hang_width("    plain text"), 4u);
    // The gap starts after 19 characters and its text at 21, past the limit of twenty, so the line
    // gets no hang.
    EXPECT_EQ(line_hang_width("a line of twenty ch  then text"), 0u);
    // A gap with nothing after it starts no second column.
    EXPECT_EQ(line_hang_width("key  "), 0u);
    // The result is in cells, not characters: two wide characters take 4 and the gap 2.
    EXPECT_EQ(line_hang_width("\u4e2d\u6587  text"), 6u);
}

TEST(SheetParagraphs, ContextBarsTakeTheirPercentagesRole)
{
    // The number just before the percent sign picks the role: 59 gives 8, 60 gives 14 and 85 gives
    // 5, and the plus sign does not matter. A line with no number there, or with no bar at its
    // start, stays at role 0 even when it says 90%.
    const std::string bars = "  \u2501\u2501\u2500\u2500 history 85%\n"
                             "  \u2500\u2500\u2500 tools 59%\n"
                             "  \u2501\u2500 free +60%\n"
                             "  \u2500\u2500 other x%\n"
                             "  \u2500\u2500 bare %\n"
                             "plain 90%";
    app::SheetState sheet;
    sheet_open(sheet, SheetKind::Context, "context", bars);
    std::vector<uint8_t> roles;
    for (const app::SheetEntry& entry : sheet.entries)
        roles.push_back(entry.role);
    EXPECT_EQ(roles, (std::vector<uint8_t>{5, 8, 14, 0, 0, 0}));
}

TEST(SheetEntries, EachKindHasItsPrefixesStyleAndSeparator)
{
    app::SheetState sheet;
    // One flag is passed through all ten calls. The first entry gets no blank row above it, while
    // the tool call, both letters, the side result and the answer each do.
    bool content = false;
    sheet_push_entry(sheet, TranscriptItemKind::Prompt, "fix it\nplease", content);
    sheet_push_entry(sheet, TranscriptItemKind::Thinking, "hmm", content);
    sheet_push_entry(sheet, TranscriptItemKind::ToolCall, "edit a.c", content);
    // The sign at the start of a diff line becomes the role: minus gives 9, plus gives 8 and
    // context 6. The sign itself is replaced by the common indent of two spaces, and a line
    // without a sign, such as the count of what was left out, is kept whole.
    sheet_push_entry(sheet, TranscriptItemKind::Diff, "-old\n+new\n ctx\n\u2026 more", content);
    // The tab is written out as four spaces, so the stored text has a known width when it is
    // wrapped.
    sheet_push_entry(sheet, TranscriptItemKind::ToolError, "boom\tx", content);
    // The first line of a notice stands at the margin, and only the later ones are indented.
    sheet_push_entry(sheet, TranscriptItemKind::StopNotice, "stopped\nretrying", content);
    // A letter's first line takes the arrow for its direction and the body takes the bar: solid
    // for received, dashed for sent, the same signs as in the transcript.
    sheet_push_entry(sheet, TranscriptItemKind::LetterIn, "from a\nhi", content);
    sheet_push_entry(sheet, TranscriptItemKind::LetterOut, "to b\nyo", content);
    sheet_push_entry(sheet, TranscriptItemKind::SideResult, "recap", content);
    sheet_push_entry(sheet, TranscriptItemKind::Answer, "done", content);
    EXPECT_EQ(entries(sheet), (std::vector<std::pair<std::string, uint8_t>>{
                                  {"\u203A fix it", 3}, {"  please", 3}, {"\u2217 hmm", 6}, {"", 0},
                                  {"\u25CF edit a.c", 1}, {"  old", 9}, {"  new", 8}, {"  ctx", 6},
                                  {"  \u2026 more", 6}, {"  boom    x", 5}, {"stopped", 14}, {"  retrying", 14},
                                  {"", 0}, {"\u2190 from a", 15}, {"\u2503 hi", 15}, {"", 0}, {"\u2192 to b", 15},
                                  {"\u2506 yo", 15}, {"", 0}, {"\u25C7 recap", 6}, {"", 0}, {"done", 0}}));
}

TEST(TranscriptSheet, FollowsTheLogIncrementallyAndRebuildsWhenEntriesWereDropped)
{
    app::AppState state = marked_app(80);
    // All later times are offsets from this one, so the waiting rule is tested without any
    // sleeping.
    const Clock::time_point t0 = Clock::now();
    // An empty log gives one dim placeholder row. It has to vanish with the first real content,
    // which the next check shows.
    transcript_sheet_open(state, {}, t0);
    EXPECT_EQ(entries(state.sheet_view),
              (std::vector<std::pair<std::string, uint8_t>>{{"nothing yet: the transcript starts with the first request", 6}}));

    render::output_log_push(state.output_log, TranscriptItemKind::Prompt, "hello");
    // Only 1 ms has passed since the opening, but a new log item is shown at once. The pair holds
    // the live thinking and the live answer, and the live text is added after the logged entries.
    transcript_sheet_refresh(state, {"", "partial ans"}, t0 + std::chrono::milliseconds(1));
    EXPECT_EQ(entries(state.sheet_view),
              (std::vector<std::pair<std::string, uint8_t>>{{"\u203A hello", 3}, {"", 0}, {"partial ans", 0}}));
    // Only the prompt from the log is settled. The blank row and the live text below it are
    // provisional and get replaced by the next fill.
    EXPECT_EQ(state.transcript_sheet_fill.settled, 1u);

    // The live text alone waits for 100 ms since the last fill.
    transcript_sheet_refresh(state, {"", "partial answer grows"}, t0 + std::chrono::milliseconds(50));
    EXPECT_EQ(state.sheet_view.entries.back().text, "partial ans");
    transcript_sheet_refresh(state, {"thinking", "partial answer grows"}, t0 + std::chrono::milliseconds(120));
    EXPECT_EQ(entries(state.sheet_view),
              (std::vector<std::pair<std::string, uint8_t>>{
                  {"\u203A hello", 3}, {"\u2217 thinking", 6}, {"", 0}, {"partial answer grows", 0}}));

    // The answer lands in the log: the live lines give way to it.
    render::output_log_push(state.output_log, TranscriptItemKind::Answer, "partial answer grows");
    // The row is altered behind the sheet's back. If the next refresh built everything anew, the
    // prompt's text would return; finding the marker still there proves that only the part after
    // the settled rows was replaced.
    state.sheet_view.entries[0].text = "marker: settled lines are kept";
    // The last fill was 1 ms ago, but the log has grown, so there is no wait. The answer appears
    // once, not as both a live and a logged copy.
    transcript_sheet_refresh(state, {}, t0 + std::chrono::milliseconds(121));
    EXPECT_EQ(entries(state.sheet_view),
              (std::vector<std::pair<std::string, uint8_t>>{
                  {"marker: settled lines are kept", 3}, {"", 0}, {"partial answer grows", 0}}));

    // A clear leaves fewer items than were pushed since: the sheet is rebuilt from what is held.
    render::output_log_clear(state.output_log);
    render::output_log_push(state.output_log, TranscriptItemKind::ToolCall, "bash ls");
    // The marker is gone as well, which shows that no earlier row was reused this time.
    transcript_sheet_refresh(state, {}, t0 + std::chrono::milliseconds(122));
    EXPECT_EQ(entries(state.sheet_view), (std::vector<std::pair<std::string, uint8_t>>{{"\u25CF bash ls", 1}}));
}

TEST(TranscriptSheet, FollowsTheEndOnlyWhenTheViewWasThere)
{
    app::AppState state = marked_app(80);
    const Clock::time_point t0 = Clock::now();
    transcript_sheet_open(state, {}, t0);
    app::SheetState& sheet = state.sheet_view;
    sheet.follow_end = false;
    // With 50 rows in all and 10 visible, the last possible first row is 40. Row 10 is therefore
    // in the middle, and a reader there must not be pulled down by new output.
    sheet.total_rows = 50;
    sheet.body_rows = 10;
    sheet.first_row = 10;
    render::output_log_push(state.output_log, TranscriptItemKind::Prompt, "a");
    transcript_sheet_refresh(state, {}, t0);
    EXPECT_FALSE(sheet.follow_end);
    // Now 40 + 10 reaches all 50 rows, so the view is at the end and the next refresh turns
    // following on by itself.
    sheet.first_row = 40;
    render::output_log_push(state.output_log, TranscriptItemKind::Prompt, "b");
    transcript_sheet_refresh(state, {}, t0);
    EXPECT_TRUE(sheet.follow_end);
}

TEST(SheetFooter, FirstRuleThatApplies)
{
    // The test goes from the weakest rule to the strongest without clearing anything in between,
    // so each new text also proves that its rule wins over the ones set before it.
    app::SheetState sheet;
    sheet.kind = static_cast<uint8_t>(SheetKind::Job);
    EXPECT_EQ(sheet_footer_text(sheet), "\u2191\u2193 PgUp/PgDn \u2014 scroll \u00B7 End \u2014 follow \u00B7 Ctrl+F \u2014 find \u00B7 k \u2014 stop \u00B7 Esc \u2014 back");
    // A kind without a line of its own gets the common one; the job sheet above differs by its
    // keys for following and stopping.
    sheet.kind = static_cast<uint8_t>(SheetKind::Git);
    EXPECT_EQ(sheet_footer_text(sheet), "\u2191\u2193 PgUp/PgDn Home/End \u2014 scroll \u00B7 Ctrl+F \u2014 find \u00B7 Esc \u2014 back");
    sheet.hint = "Ctrl+S done";
    EXPECT_EQ(sheet_footer_text(sheet), "Ctrl+S done");
    // A finished search wins over the hint, because its keys for the next and previous match are
    // needed now.
    sheet.find_text = "abc";
    EXPECT_EQ(sheet_footer_text(sheet), "n/N \u2014 next/previous \u00ABabc\u00BB \u00B7 Ctrl+F \u2014 find \u00B7 Esc \u2014 close");
    // While the search is being typed, the line becomes the input field with a cursor mark, and
    // the same text is kept.
    sheet.find_typing = true;
    EXPECT_EQ(sheet_footer_text(sheet), "find: abc\u258F \u00B7 Enter \u2014 find \u00B7 Esc \u2014 cancel");
}

} // namespace
} // namespace quarnel::transcript

namespace quarnel::transcript {
namespace {

TEST(DiffTextPush, TheGitSheetKeepsEveryLineAndColoursTheDiff)
{
    app::SheetState sheet;
    // A hanging line under a list-like line stays its own line: a diff is never rewrapped.
    sheet_open(sheet, app::SheetKind::Git, "git",
               "commit 1a2b3c\n"
               "diff --git a/x b/x\n"
               "--- a/x\n"
               "+++ b/x\n"
               "@@ -1,2 +1,2 @@\n"
               "- old item\r\n"
               "  kept under it\n"
               "+ new item\n"
               "\n"
               "@\n"
               "plain");
    std::vector<std::pair<std::string, uint8_t>> got;
    for (const app::SheetEntry& entry : sheet.entries)
        got.emplace_back(entry.text, entry.role);
    // The file headers with three minus or plus signs stay at role 0 although they begin like
    // removed and added lines, so they have to be told apart before the single sign is looked at.
    // A hunk line needs two at signs; one alone is plain text. Unlike the transcript's diff
    // entries, the signs stay in the text here, and the carriage return is dropped.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint8_t>>{{"commit 1a2b3c", 1},
                                                                 {"diff --git a/x b/x", 1},
                                                                 {"--- a/x", 0},
                                                                 {"+++ b/x", 0},
                                                                 {"@@ -1,2 +1,2 @@", 1},
                                                                 {"- old item", 9},
                                                                 {"  kept under it", 0},
                                                                 {"+ new item", 8},
                                                                 {"", 0},
                                                                 {"@", 0},
                                                                 {"plain", 0}}));
}

} // namespace
} // namespace quarnel::transcript
