// The side panel's files, git, pull request, peers and MCP sections, and outside text in every
// list of the panel made terminal-safe.

#include <gtest/gtest.h>

#include <functional>

#include "screen/side_panel_repo.h"
#include "tests/screen/side_panel_fixture.h"
#include "console/width.h"

namespace quarnel::screen {
namespace {

using namespace test_panel;

// Draws the files, Git, pull request, peers and MCP sections from snapshots and compares rows,
// colours and widths, mostly at the default 31 columns. The expected texts depend on those
// columns: paths lose their beginning, labels get shorter and trailing parts drop out when a row
// is full. Several tests change one snapshot step by step, so a field set early still counts in
// later draws. The last test puts hostile text into the panel's lists and looks for control
// sequences in the result.
TEST(SidePanelFiles, TailOfLongPathsAndRightAlignedStats)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.files = {{"src/very/long/directory/name/file.cpp", 12, 3},
               {"exactly/twenty-four/abcd", 12, 3},
               {"a.h", 0, 0}};
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Files");
    std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading], "Files 3");
    EXPECT_EQ(text[heading + 1], "\u2026directory/name/file.cpp +12 \u22123");
    EXPECT_EQ(console::styled_text_width(text[heading + 1]), 31u);
    EXPECT_EQ(text[heading + 2], "exactly/twenty-four/abcd +12 \u22123");
    EXPECT_EQ(text[heading + 3], "a.h" + std::string(22, ' ') + " +0 \u22120");
    EXPECT_NE(d.lines[heading + 1].find(std::string(SP_ADDED) + "+12" + std::string(SP_RESET) + " " +
                                        std::string(SP_REMOVED) + "\u22123"),
              std::string::npos);

    // A wide character that would be split at the cut is dropped whole.
    s.files = {{"\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55/x", 10, 1}};
    text = draw(s, panel_roles()).text();
    EXPECT_EQ(text[heading + 1], "\u2026\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55\u76ee\u5f55/x  +10 \u22121");
    EXPECT_EQ(console::styled_text_width(text[heading + 1]), 31u);

    // Collapsed: the summed stat on the heading.
    s.files = {{"a", 3, 1}, {"b", 2, 0}};
    s.toggles = 4;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading], "Files 2 \u00b7 +5 \u22121");
}

TEST(SidePanelGit, BranchCountsAndChanges)
{
    app::SidePanelSnapshot s = header_snapshot();
    // State 2 is a repository without a pull request, so no PR section may follow. With every
    // change counter at zero the heading says "clean".
    s.git_state = 2;
    s.branch = "main";
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Git");
    EXPECT_EQ(d.text()[heading], "Git main \u00b7 clean");
    EXPECT_EQ(d.find("PR"), -1);

    // Without a branch name the heading falls back to the first seven characters of the head
    // commit.
    s.branch = {};
    s.head = "abc1234def567";
    s.ahead = 2;
    s.behind = 1;
    s.staged = 1;
    s.modified = 2;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[heading], "Git detached abc1234 \u2191" "2 \u2193" "1");
    EXPECT_EQ(d.text()[heading + 1], "  \u25cf 1 staged \u00b7 2 modified");
    EXPECT_NE(d.lines[heading + 1].find(std::string(SP_ADDED) + "\u25cf "), std::string::npos);

    // Too long for long labels: every label short; conflicts colour the dot.
    s.conflicts = 3;
    s.staged = 12;
    s.modified = 40;
    s.untracked = 7;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[heading + 1], "  \u25cf 3 conf \u00b7 12 staged \u00b7 40 mod");
    EXPECT_NE(d.lines[heading + 1].find(std::string(SP_ERROR) + "\u25cf "), std::string::npos);
    s.widths = {52, 49, 25, 17};
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Git") + 1], "  \u25cf 3 conf \u00b7 12 staged \u00b7 40 mod \u00b7 7 new");

    // Compact: the change total after the branch.
    s.widths = {34, 31, 16, 8};
    s.compact = true;
    s.branch = "feature";
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Git")], "Git feature \u2191" "2 \u2193" "1 ~62");
}

TEST(SidePanelPullRequest, ChecksReviewAndOffline)
{
    app::SidePanelSnapshot s = header_snapshot();
    // State 1 means that the last fetch failed, which is what adds the "offline" row. The values
    // above it are those fetched earlier.
    s.git_state = 1;
    s.branch = "fix";
    s.pr_number = 42;
    s.pr_state = 0;
    s.checks_total = 5;
    s.checks_passed = 2;
    s.checks_failed = 1;
    s.checks_pending = 2;
    s.pr_review = 2;
    s.pr_threads = 2;
    s.pr_age = 120;
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("PR");
    ASSERT_GE(heading, 0);
    std::vector<std::string> text = d.text();
    // The fraction is passed checks over all checks. One failed check decides the mark, although
    // two others are still pending.
    EXPECT_EQ(text[heading], "PR #42 open \u00b7 \u2717 checks 2/5");
    EXPECT_NE(d.lines[heading].find(std::string(SP_ERROR) + "\u2717"), std::string::npos);
    EXPECT_EQ(text[heading + 1], "  changes requested \u00b7 \u22a0 2 open");
    EXPECT_EQ(text[heading + 2], "  offline \u00b7 2m ago");
    // An age below a minute is left out, so only "offline" remains.
    s.pr_age = 30;
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 2], "  offline");

    // Pending checks and none failed; all passed.
    s.checks_failed = 0;
    d = draw(s, panel_roles());
    EXPECT_NE(d.lines[heading].find(std::string(SP_HEADING) + "\u25d0"), std::string::npos);
    // With nothing failed or pending, the mark turns into the tick in the colour for additions.
    s.checks_pending = 0;
    s.checks_passed = 5;
    d = draw(s, panel_roles());
    EXPECT_NE(d.lines[heading].find(std::string(SP_ADDED) + "\u2713"), std::string::npos);

    s.compact = true;
    // The failure is set again so that the compact row has to fit the cross, the fraction, the
    // open threads and the offline mark on one line.
    s.checks_failed = 1;
    s.checks_passed = 2;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("PR")], "PR #42 \u2717 2/5 \u22a0" "2 offline");
}

TEST(SidePanelPeers, BlockedThenBusyThenIdleWithLetters)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.peers_on = true;
    // The second field is the state: 0 idle, 1 busy, 2 blocked. The peers are listed here in the
    // reverse of the order in which they must be drawn, so the test fails if the panel keeps the
    // order given.
    s.peers = {{"ada", 0, "reading", "reviewer", 0, 0, 0},
               {"bob", 1, "", "", 1, 2, 1},
               {"cy", 2, "waiting on a very long explanation", "lead", 0, 0, 0}};
    s.letters_waiting = 4;
    s.letters_held = 1;
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Peers");
    std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading], "Peers 3 \u00b7 \u22a0 4 held");
    EXPECT_NE(d.lines[heading].find(std::string(SP_ERROR) + " \u00b7 \u22a0 4"), std::string::npos);
    EXPECT_EQ(text[heading + 1], "\u25b2 cy  blocked");
    // What a blocked peer waits for gets a row of its own, cut to 31 columns: two of indent, 28 of
    // text and the ellipsis.
    EXPECT_EQ(text[heading + 2], "  waiting on a very long expla\u2026");
    EXPECT_EQ(text[heading + 3], "\u25cf bob \u2191" "2 \u2193" "1 \u22a0" "1");
    EXPECT_EQ(text[heading + 4], "\u25cb ada reading \u00b7 reviewer");
    for (const auto& t : d.targets) {
        if (t.kind == uint16_t(PanelTarget::Peer)) {
            EXPECT_EQ(t.value, 0u);
        }
    }

    // Peers off: no section; collapsed: the heading only.
    s.toggles = 8;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.result.used, size_t(heading) + 1);
    s.peers_on = false;
    EXPECT_EQ(draw(s, panel_roles()).find("Peers"), -1);
}

TEST(SidePanelMcp, ServersWithCallsAndMore)
{
    app::SidePanelSnapshot s = header_snapshot();
    // Two names fit on the row, and the other three of the five servers are only counted.
    s.mcp_servers = {"github", "linear", "sentry", "figma", "slack"};
    Drawn d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("MCP")], "MCP github \u00b7 linear \u00b7 3 more");
    // The call counts go with the servers by position and the list may be shorter; a server
    // without an entry is drawn without a number.
    s.mcp_calls = {12};
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("MCP")], "MCP github 12 \u00b7 linear \u00b7 3 more");
    s.mcp_servers = {"one", "two"};
    EXPECT_EQ(draw(s, panel_roles()).text()[d.find("MCP")], "MCP one 12 \u00b7 two");
    // Compact mode replaces the names by the number of servers and the total of their calls.
    s.compact = true;
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("MCP")], "MCP 2 \u00b7 12 calls");
}

// Outside text with an escape sequence, an OSC 52 clipboard write and a C1 control, placed in
// each list of the panel in turn: none reaches the lines as itself.
TEST(SidePanelOutsideText, EveryListIsMadeTerminalSafe)
{
    // The last literal is split because "2" is a hexadecimal digit and would otherwise become part
    // of the \x9b escape. The bytes c2 9b are the UTF-8 form of U+009B, the one-character form of
    // ESC [.
    const std::string_view payloads[] = {"a\x1b[31mred", "\x1b]52;c;aGVsbG8=\x07", "x\xc2\x9b" "2Jy"};
    using Place = std::function<void(app::SidePanelSnapshot&, std::string_view)>;
    // Each entry puts the payload into one list and also sets the state or flag its section needs
    // to be drawn, such as peers_on or memory_flag. A new list in the panel that shows outside
    // text needs an entry here.
    const std::vector<std::pair<std::string_view, Place>> lists = {
        {"title", [](auto& s, auto t) { s.title = t; }},
        {"account", [](auto& s, auto t) { s.account = t; }},
        {"model", [](auto& s, auto t) { s.model = t; }},
        {"todo", [](auto& s, auto t) { s.todo = {{t, {}, 0, false, 0}}; }},
        {"running call", [](auto& s, auto t) { s.calls = {{t, t, t, {}, {}}}; }},
        {"job", [](auto& s, auto t) { s.jobs = {{1, t, 0, 0, {}}}; }},
        {"schedule", [](auto& s, auto t) { s.schedule = {{t, t, t, false}}; }},
        {"goal", [](auto& s, auto t) { s.goal_state = 0, s.goal_ceiling = 3, s.goal_objective = t, s.goal_detail = t; }},
        {"memory fact", [](auto& s, auto t) { s.memory_flag = 1, s.last_fact = t; }},
        {"file path", [](auto& s, auto t) { s.files = {{t, 1, 1}}; }},
        {"branch", [](auto& s, auto t) { s.git_state = 0, s.branch = t; }},
        {"detached head", [](auto& s, auto t) { s.git_state = 2, s.head = t; }},
        {"peer", [](auto& s, auto t) { s.peers_on = true, s.peers = {{t, 2, t, t, 0, 0, 0}, {t, 0, "", t, 0, 0, 0}}; }},
        {"mcp", [](auto& s, auto t) { s.mcp_servers = {t, t}; }},
    };
    for (const auto& [name, place] : lists) {
        for (std::string_view payload : payloads) {
            app::SidePanelSnapshot s = header_snapshot();
            place(s, payload);
            // Empty roles add no colour sequences of their own, so an escape character in a line
            // can only come from the payload.
            const Drawn d = draw(s, SidePanelRoles{});
            for (const std::string& line : d.lines) {
                EXPECT_EQ(line.find('\x1b'), std::string::npos) << name << ": " << line;
                EXPECT_EQ(line.find('\x07'), std::string::npos) << name;
                // The two-byte form is searched for because 9b alone can be a valid trailing byte
                // of another UTF-8 character.
                EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << name;
            }
        }
    }
}

} // namespace
} // namespace quarnel::screen
