// Small app helpers: the accounts window's lists replaced on a reload (the removal question
// dropped, the cursor kept), the cached working directory, the session's
// notices and the result slot a worker waits on.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/followups_state.h"
#include "app/stream_state.h"
#include "tests/support/temp_dir.h"

#include "app/models/model_groups.h"
#include "app/models/model_lists.h"
#include "keys/app_helpers.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

// Starts each reload test from an open window with two accounts and one model each. The rows are
// rebuilt last, since they are derived from the models set just before; without that call there
// would be no row to put the cursor on.
app::AppState ah_window()
{
    app::AppState state;
    state.accounts_window.open = true;
    state.models->list_states = {{"anthropic"}, {"openai"}};
    app::AccountsModelRow a;
    a.account = "anthropic";
    a.model = "opus";
    a.reference = "opus@anthropic";
    app::AccountsModelRow b;
    b.account = "openai";
    b.model = "gpt-5";
    b.reference = "gpt-5@openai";
    state.models->accounts_models = {a, b};
    app::accounts_rows_rebuild(state);
    return state;
}

TEST(AppHelpers, AReloadWhileARemovalWaitsCancelsItAndKeepsTheCursor)
{
    app::AppState state = ah_window();
    // The cursor is placed by the model's reference and not by row number. Rows can move when the
    // lists change, so the reference is what the checks below look for after the reload.
    ASSERT_TRUE(app::accounts_window_select_key(state, "gpt-5@openai"));
    state.models->pending_question = 2;
    // The new lists leave out anthropic, so the rows above the chosen model may change. The second
    // list comes in as zeta, alpha to show that it is sorted by name: alpha must end up at index
    // 0.
    accounts_list_replace(state, {{"openai", {}, true, false, false}},
                          {{"zeta", {}, false, false, false}, {"alpha", {}, false, false, false}});
    EXPECT_FALSE(state.models->pending_question);
    EXPECT_EQ(state.accounts_window.status_line, "List changed; removal cancelled");
    // A selected row has to exist before its record is looked up; the assertion stops the test
    // here if the reload lost the cursor.
    ASSERT_TRUE(state.models->selected_row);
    // The model's group row: its one member is the model.
    const app::AccountsModelRow* selected = app::accounts_selected_record(*state.models);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->reference, "gpt-5@openai");
    // The hint counts 1 although two rows went in with the second list, so its number is not the
    // size of that list.
    EXPECT_EQ(state.models->signed_out_hint, "\u2192 Sign in the signed out (1)");
    ASSERT_EQ(state.models->second_account_rows.size(), 2u);
    EXPECT_EQ(state.models->second_account_rows[0].name, "alpha");
}

TEST(AppHelpers, AReloadDropsEveryQuestionOfTheWindowThatWaitsForYes)
{
    using Window = app::SettingsWindow;
    // A captureless lambda converts to a plain function pointer, so each case can carry the one
    // assignment that raises its question. The `what` text names the case in a failure message.
    struct Case {
        const char* what;
        void (*ask)(Window&);
    };
    for (const Case& c : {Case{"sign-out", [](Window& w) { w.account_sign_out = "openai/work"; }},
                          Case{"card question", [](Window& w) { w.account_question = "openai/work"; }},
                          Case{"model removal", [](Window& w) { w.model_removal = {{"openai", "gpt-5"}}; }},
                          Case{"composite removal", [](Window& w) { w.composite_removal = "pair"; }}}) {
        // A fresh window for each case leaves exactly one question set, so a question that
        // survives the reload can be traced to its own case.
        app::AppState state = ah_window();
        c.ask(state.accounts_window);
        // The answer already stands on yes. It has to fall with the question, or a later question
        // could start out with yes chosen.
        state.accounts_window.removal_yes = true;
        accounts_list_replace(state, {{"openai", {}, false, false, false}}, {});
        const Window& window = state.accounts_window;
        // One expression covers all four questions: whichever is still set makes it true and fails
        // the case.
        EXPECT_FALSE(window.account_sign_out || window.account_question || window.model_removal ||
                     window.composite_removal) << c.what;
        EXPECT_FALSE(window.removal_yes) << c.what;
        EXPECT_EQ(window.status_line, "List changed; removal cancelled") << c.what;
    }
    // Nothing waited: the status line stays as it was.
    app::AppState state = ah_window();
    state.accounts_window.status_line = "signed in";
    accounts_list_replace(state, {{"openai", {}, false, false, false}}, {});
    EXPECT_EQ(state.accounts_window.status_line, "signed in");
}

TEST(AppHelpers, AClosedWindowDropsTheNewLists)
{
    app::AppState state;
    // The window was never opened in this state, so the account passed in must leave no row
    // behind, and the status line must stay empty as well.
    accounts_list_replace(state, {{"openai", {}, false, false, false}}, {});
    EXPECT_TRUE(state.models->account_rows.empty());
    EXPECT_TRUE(state.accounts_window.status_line.empty());
}

TEST(AppHelpers, TheWorkingDirectoryIsReadOnce)
{
    app::AppState state;
    const std::string first = cached_working_dir(state);
    EXPECT_FALSE(first.empty());
    // The stored path is swapped for one the process is not in. Getting it back shows that a
    // filled cache is returned as it is, without asking the system again.
    state.working_dir = "/elsewhere";
    EXPECT_EQ(cached_working_dir(state), "/elsewhere");
}

TEST(AppHelpers, TheSessionsNoticeIsNeverMerged)
{
    app::AppState state;
    // The same text is sent twice on purpose. Each call must add its own transcript line, so two
    // events that happen to read alike both stay visible.
    app_push_notice_via_session(state, "peer joined");
    app_push_notice_via_session(state, "peer joined");
    EXPECT_EQ(state.transcript.size(), 2u);
}

TEST(AppHelpers, APathIsAttachedOnceAgainstTheWorkingDirectory)
{
    test::TempDir dir;
    // A PNG head naming 1280×720: 33 bytes in all.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x05\x00\0\0\x02\xd0", 24) + std::string(9, '\0');
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before the code under test reads it; a named stream could still hold the bytes in
    // its buffer.
    std::ofstream(dir / "shot.png", std::ios::binary) << png;
    std::ofstream(dir / "my shot.png", std::ios::binary) << png;
    std::ofstream(dir / "notes.txt") << "plain words";
    app::AppState state;
    // With the cache filled by hand, relative names resolve against the temporary directory and
    // not against wherever the tests were started.
    state.working_dir = dir.path().string();
    attach_path_with_notice(state, "shot.png");
    ASSERT_EQ(state.attachments.size(), 1u);
    EXPECT_EQ(state.attachments[0], (dir / "shot.png").string());
    EXPECT_TRUE(state.transcript.empty()) << "an attached file prints nothing";

    // Captures the state by reference, so each call reads the newest line at that moment. An empty
    // transcript gives an empty string, which lets failure messages call it at any point.
    const auto last = [&state] { return state.transcript.empty() ? std::string() : state.transcript.back(); };
    struct Refused {
        std::string argument;
        std::string notice;
    };
    const std::vector<Refused> refused = {
        {"  'shot.png' ", "shot.png: already attached"},
        {"@shot.png", "shot.png: already attached"},
        {"file://" + dir.path().string() + "/shot.png", (dir / "shot.png").string() + ": already attached"},
        {"notes.txt", "notes.txt: this is text \u2014 no need to attach it, the model will read the file itself, "
                      "mentioning the path is enough"},
        {"nope.png", "nope.png: no such file"},
    };
    for (const Refused& c : refused) {
        // The first two cases give the same notice. Forgetting the last one before each call lets
        // every case be judged on its own, without regard to what was printed before it.
        state.last_notice.reset();
        attach_path_with_notice(state, c.argument);
        EXPECT_NE(last().find(c.notice), std::string::npos) << c.argument << "\n" << last();
        EXPECT_EQ(state.attachments.size(), 1u) << c.argument;
    }
    // Two words are one path: a name with a blank needs no quotes.
    attach_path_with_notice(state, "my shot.png");
    ASSERT_EQ(state.attachments.size(), 2u) << last();
    EXPECT_EQ(state.attachments[1], (dir / "my shot.png").string());

    attach_path_with_notice(state, " ");
    // The next checks count back from the end, as far as `end()[-3]`; with fewer than three lines
    // that would read before the start of the vector. The order is the heading, then attachment 1,
    // then attachment 2.
    ASSERT_GE(state.transcript.size(), 3u);
    EXPECT_NE(state.transcript.end()[-3].find("the attachments of the next message (`/detach N` \u2014 drop one):"),
              std::string::npos)
        << "no path: the list with numbers";
    EXPECT_NE(state.transcript.end()[-2].find("  1  \u25A4 shot.png \u00B7 image 1280\u00D7720 \u00B7 33 B"),
              std::string::npos)
        << state.transcript.end()[-2];
    EXPECT_NE(last().find("  2  \u25A4 my shot.png \u00B7 image 1280\u00D7720 \u00B7 33 B"), std::string::npos) << last();

    // A file added to the waiting message stops the follow-ups asked for before it.
    state.attachments.clear();
    // The test keeps its own share of the flag, so it can still read it if the state lets go of
    // its pointer. The attachments were emptied first, otherwise shot.png would be refused as
    // already attached and would not count as an addition.
    const auto asked = std::make_shared<std::atomic<bool>>(false);
    state.follow_ups->auto_cancel = asked;
    state.followups_running = true;
    attach_path_with_notice(state, "shot.png");
    EXPECT_TRUE(asked->load());
    EXPECT_FALSE(state.followups_running);

    // Twenty is the full count. The filler entries differ from shot.png, so the refusal comes from
    // the limit and not from the check for duplicates.
    state.attachments.assign(20, "x");
    attach_path_with_notice(state, "shot.png");
    EXPECT_NE(last().find("there are already 20 attachments \u2014 no more can go on one message"), std::string::npos);
    EXPECT_EQ(state.attachments.size(), 20u);
}

// The `@` mentions of a message: an image joins the attachments once, whichever way it is
// named; a text file or an address adds nothing; a directory is told in a notice; a text without
// "@" shows nothing.
TEST(AppHelpers, MentionsOfAMessageAttachItsImages)
{
    quarnel::test::TempDir dir;
    // The signature is followed by zeros alone, so there is no usable header behind it; the file
    // is still expected to be attached as an image.
    std::ofstream(dir / "shot.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(32, '\0');
    std::ofstream(dir / "notes.txt") << "plain words";
    std::filesystem::create_directories(dir / "shots");
    app::AppState state;
    state.working_dir = dir.path().string();
    attach_mentions_take(state, "see (@shot.png), @./shot.png and @notes.txt in @shots; mail a@shot.png");
    // Comparing the whole vector checks two things at once: the image went in a single time, by
    // its full path, and neither the text file nor the directory came along.
    EXPECT_EQ(state.attachments, std::vector<std::string>{(dir / "shot.png").string()});
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("shots: this is a directory"), std::string::npos) << state.transcript.back();

    // Already attached by `/attach`: not a second time.
    attach_mentions_take(state, "and @shot.png");
    EXPECT_EQ(state.attachments.size(), 1u);

    const size_t shown = state.transcript.size();
    attach_mentions_take(state, "no mention here");
    EXPECT_EQ(state.transcript.size(), shown);

    // A message full already takes no mentioned file more, and says so.
    state.attachments.assign(20, "earlier.png");
    // A new file is needed here: shot.png would do as well for the limit, but a name not used
    // before rules out every other reason for leaving it out.
    std::ofstream(dir / "more.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(32, '\0');
    attach_mentions_take(state, "and @more.png");
    EXPECT_EQ(state.attachments.size(), 20u);
    EXPECT_NE(state.transcript.back().find("there are already 20 attachments"), std::string::npos) << state.transcript.back();
}

// `/detach` and `/detach N`: the number counts from 1, a `+` may stand before it, and anything
// else is refused with the argument and changes nothing.
TEST(AppHelpers, DetachDropsAllOrTheNumberedAttachment)
{
    struct Case {
        std::string argument;
        std::vector<std::string> left; // empty with `refused`: the list as it was
        bool refused;
    };
    // The list is a, b, c, so `+3` drops index 2 and leaves a, b. `0` and `4` lie just outside the
    // range 1 to 3. The last number is larger than 64 bits can hold and must be refused; a wrapped
    // value might hit a real attachment.
    const std::vector<Case> cases = {
        {"", {}, false},
        {"  ", {}, false},
        {"2", {"a", "c"}, false},
        {"+3", {"a", "b"}, false},
        {" 1 ", {"b", "c"}, false},
        {"0", {}, true},
        {"4", {}, true},
        {"-1", {}, true},
        {"+", {}, true},
        {"1x", {}, true},
        {"99999999999999999999", {}, true},
    };
    for (const Case& c : cases) {
        // State is built anew for each case, so the transcript holds only what this one call
        // printed, and the check that a working detach is silent means something.
        app::AppState state;
        state.attachments = {"a", "b", "c"};
        detach_with_notice(state, c.argument);
        if (c.refused) {
            EXPECT_EQ(state.attachments, (std::vector<std::string>{"a", "b", "c"})) << c.argument;
            ASSERT_FALSE(state.transcript.empty()) << c.argument;
            // The notice quotes the argument after trimming, so the expected text is built with
            // the same trim function the code base uses for white space.
            EXPECT_NE(state.transcript.back().find("there is no attachment `" +
                                                   std::string(text::trim_unicode_white_space(c.argument)) +
                                                   "`; `/attach` \u2014 the list with numbers"),
                      std::string::npos)
                << state.transcript.back();
        } else {
            EXPECT_EQ(state.attachments, c.left) << c.argument;
            EXPECT_TRUE(state.transcript.empty()) << "a detach that works prints nothing: " << c.argument;
        }
    }
}

TEST(AppHelpers, AttachAloneListsOrSaysHowToAttach)
{
    app::AppState state;
    attach_list_notice(state);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("there are no attachments: `/attach path`, or an `@path` in the text"),
              std::string::npos);
    // The test creates neither file, and both rows are expected to read `0 B`: the list is still
    // shown when a size cannot be had. The second name carries an escape sequence that would
    // colour the terminal if printed raw.
    state.attachments = {"/w/one.png", "/w/two\x1b[31m.pdf"};
    attach_list_notice(state);
    // The list may be spread over several transcript lines, so they are joined and searched as one
    // text.
    std::string list;
    for (const std::string& line : state.transcript)
        list += line + "\n";
    const size_t first = list.find("  1  \u25A4 one.png \u00B7 0 B");
    EXPECT_NE(first, std::string::npos) << list;
    // The search starts at the first row, which also proves the order. The escape byte has to
    // appear as the two visible characters `^[`.
    EXPECT_NE(list.find("  2  \u25A4 two^[[31m.pdf \u00B7 0 B", first), std::string::npos) << list;
    EXPECT_EQ(list.find("\x1b[31m"), std::string::npos) << "a file's name reaches the screen terminal-safe";
}

// A task's usage line: the row of that name and model takes the numbers and its cost joins the
// tasks' and the session's totals; lines that do not read leave the cost unknown when the row
// had usage before; another model's row of the same name is not touched.
TEST(TaskUsageLine, TheRowTakesItsNumbersAndTheTotalsTheirCost)
{
    struct Case {
        const char* what;
        std::string line;
        std::string previous_usage;
        bool priced;
        uint64_t input, output, fourth;
        uint64_t cost;    // of the row and added to both totals
        bool unknown;
    };
    // A line holds the name and three numbers, split by tabs. At prices 3 and 15 the full line
    // costs 1000 * 3 + 200 * 15 = 6000. In the `ten` case the field reads as 0 and the 2 is kept,
    // yet nothing is charged for it; the cost is not flagged as unknown because that row had no
    // usage before. Without a price it is flagged even then.
    const std::vector<Case> cases = {
        {"a full line", "t1\t1000\t200\t0", "", true, 1000, 200, 0, 1000 * 3 + 200 * 15, false},
        {"a leading plus reads", "t1\t+10\t+2", "", true, 10, 2, 0, 10 * 3 + 2 * 15, false},
        {"both zero is not complete", "t1\t0\t0\t5", "in 9", true, 0, 0, 5, 0, true},
        {"a missing field is not complete", "t1\t10", "in 9", true, 10, 0, 0, 0, true},
        {"an invalid field, no usage before", "t1\tten\t2", "", true, 0, 2, 0, 0, false},
        {"a lone minus is invalid", "t1\t-\t2", "x", true, 0, 2, 0, 0, true},
        {"no price: the cost is unknown", "t1\t10\t2", "", false, 10, 2, 0, 0, true},
    };
    for (const Case& c : cases) {
        app::AppState state;
        // A price row is found by model and account together, so the current account has to match
        // the one in the price row added below.
        state.current_account = "openai";
        if (c.priced)
            state.stream->cost.price_rows.push_back({"m1", "openai", accounts::CatalogPrices{3, 15, 1}});
        // Both rows are called t1, and the one of the other model stands first. A search by name
        // alone would stop there and write the numbers into the wrong row.
        state.tasks.rows = {{"t1", "m2"}, {"t1", "m1"}};
        state.tasks.rows[1].previous_usage = c.previous_usage;
        // Both totals start at 7 so that adding can be told from overwriting: the full line must
        // give 6007. The tasks' own total starts at zero and so equals the row's cost.
        state.stream->cost.total = 7;
        state.session_cost = 7;
        task_usage_line_apply(state, "m1", c.line);
        const app::TaskRow& row = state.tasks.rows[1];
        EXPECT_TRUE(row.reported) << c.what;
        // The earlier usage is used up by the line in every case, even one that does not read, so
        // it cannot count again when another line arrives.
        EXPECT_TRUE(row.previous_usage.empty()) << c.what;
        EXPECT_EQ(row.input, c.input) << c.what;
        EXPECT_EQ(row.output, c.output) << c.what;
        EXPECT_EQ(row.fourth, c.fourth) << c.what;
        EXPECT_EQ(row.cost, c.cost) << c.what;
        EXPECT_EQ(state.tasks.cost_total, c.cost) << c.what;
        EXPECT_EQ(state.stream->cost.total, 7 + c.cost) << c.what;
        EXPECT_EQ(state.session_cost, 7 + c.cost) << c.what;
        EXPECT_EQ(state.tasks.cost_unknown, c.unknown) << c.what;
        EXPECT_FALSE(state.tasks.rows[0].reported) << c.what;
    }
}

TEST(TaskUsageLine, TheMainTaskIsUpdatedWhenNamedAndTotalsSaturate)
{
    app::AppState state;
    state.current_account = "openai";
    state.stream->cost.price_rows.push_back({"m1", "openai", accounts::CatalogPrices{1, 1, 1}});
    state.tasks.main = app::TaskRow{"main", "m1"};
    // One below the maximum, so the cost of 8 (4 + 4 at a price of 1) passes the end. Plain
    // unsigned addition would wrap round to 6; the total must stop at the maximum.
    state.tasks.cost_total = UINT64_MAX - 1;
    task_usage_line_apply(state, "m1", "main\t4\t4\t0");
    // The main task is optional and is read through its pointer below, so the test stops here if
    // it is gone.
    ASSERT_TRUE(state.tasks.main);
    EXPECT_TRUE(state.tasks.main->reported);
    EXPECT_EQ(state.tasks.main->cost, 8u);
    EXPECT_EQ(state.tasks.cost_total, UINT64_MAX);
    // A name nobody has changes nothing.
    task_usage_line_apply(state, "m1", "other\t4\t4\t0");
    EXPECT_EQ(state.tasks.main->input, 4u);
}

} // namespace
} // namespace quarnel::keys
