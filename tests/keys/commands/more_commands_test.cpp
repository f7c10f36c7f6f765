// The second command set through the dispatcher: its small commands' answers and outcomes, the
// ship flags, the RSI sub-commands and the plan prompt, and the commands whose services are not
// built saying so.
#include "agent/ratchet/rsi_plan.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fstream>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools.h"
#include "app/frame_state.h"
#include "platform/wall_clock.h"
#include "keys/commands/linear_run.h"
#include "keys/commands/more_commands.h"
#include "keys/commands/rsi_command.h"
#include "keys/inquiry_state.h"
#include "app/git_jobs.h"
#include "keys/commands/ship_command.h"
#include "keys/outcome_effect.h"
#include "keys/slash_dispatch.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"
#include "tools/git/git_queue.h"
#include "tools/git/git_errand.h"
#include "tools/linear/auto_worker.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/followups_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/linear_run_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"
#include "app/worktree_move_state.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::keys {
namespace {

// Each test gets its own AppState and drives it through slash_dispatch. expect_notice is for
// commands that answer with a line and a redraw; a command that hands work on is checked through
// the outcome run() returns.
struct MoreCommands : ::testing::Test {
    app::AppState state;

    KeyOutcome run(std::string_view text)
    {
        // An empty optional means that the text was not taken as a command at all, which differs
        // from OUTCOME_NOT_HANDLED, where the command was found but declined.
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    void expect_notice(std::string_view text, std::string_view expected)
    {
        // A notice equal to the last one is merged into it, so only the last line is read.
        state.transcript.clear();
        state.last_notice.reset();
        const KeyOutcome out = run(text);
        // The variant is checked together with the text, so a refusal that also started some work
        // would fail even with the right words.
        EXPECT_EQ(out.variant, OUTCOME_REDRAW) << text;
        EXPECT_NE(last_notice().find(expected), std::string::npos) << text << " gave " << last_notice();
    }
    // Here the command still writes its notice, but the outcome is OUTCOME_NOT_HANDLED and not a
    // redraw. The transcript is not cleared first; the check reads the last line, which names the
    // command itself.
    void expect_not_available(std::string_view text, std::string_view what)
    {
        const KeyOutcome out = run(text);
        EXPECT_EQ(out.variant, OUTCOME_NOT_HANDLED) << text;
        EXPECT_NE(last_notice().find(std::string(what) + " is not available yet"), std::string::npos)
            << text << " gave " << last_notice();
    }
};

TEST(FollowUpsWords, CountsFromThreeToEightAndEveryOtherWordItsAnswer)
{
    const std::string_view usage = "`/follow-ups` \xC2\xB7 `/follow-ups 3..8`";
    const std::string_view range = "`/follow-ups` takes a count from 3 to 8 (for example `/follow-ups 5`)";
    // An ask carries a count, an answer or neither: the empty words give neither and mean the
    // default number. Numbers outside 3 to 8 get the range text, while signs alone, negative
    // numbers, trailing letters and an overflowing number get the usage. The words are
    // case-sensitive, so `On` is not `on`.
    const struct {
        std::string_view words;
        std::optional<uint64_t> count;
        std::optional<std::string_view> answer_start;
    } cases[] = {
        {"", std::nullopt, std::nullopt},
        {"5", 5, std::nullopt},
        {"+5", 5, std::nullopt},
        {"05", 5, std::nullopt},
        {" 3 ", 3, std::nullopt},
        {"8", 8, std::nullopt},
        {"2", std::nullopt, range},
        {"9", std::nullopt, range},
        {"0", std::nullopt, range},
        {"+", std::nullopt, usage},
        {"-", std::nullopt, usage},
        {"-5", std::nullopt, usage},
        {"5x", std::nullopt, usage},
        {"99999999999999999999", std::nullopt, usage},
        {"on", std::nullopt, "follow-ups are always on (3"},
        {"status", std::nullopt, "follow-ups are always on (3"},
        {"off", std::nullopt, "follow-ups are always on and cannot be turned off"},
        {"no", std::nullopt, "follow-ups are always on and cannot be turned off"},
        {"false", std::nullopt, "follow-ups are always on and cannot be turned off"},
        {"On", std::nullopt, usage},
    };
    for (const auto& c : cases) {
        const FollowUpsAsk ask = follow_ups_words(c.words);
        EXPECT_EQ(ask.count, c.count) << c.words;
        // This stops the test when just one side has an answer, so the dereference below is
        // reached with both present.
        ASSERT_EQ(ask.answer.has_value(), c.answer_start.has_value()) << c.words;
        if (c.answer_start) {
            EXPECT_TRUE(ask.answer->starts_with(*c.answer_start)) << c.words << ": " << *ask.answer;
        }
    }
}

TEST_F(MoreCommands, FollowUpsRefusesWhileATurnRunsAndOtherwiseAsksTheWorker)
{
    // A count out of range is refused before anything is posted to the worker.
    expect_notice("/follow-ups 2", "takes a count from 3 to 8");
    EXPECT_TRUE(state.follow_ups->posts.empty());
    // The count is valid this time, so the running turn is the one reason left for refusing.
    state.turn_running = 1;
    expect_notice("/follow-ups 5", "wait for the current turn to finish before generating follow-ups");
    EXPECT_TRUE(state.follow_ups->posts.empty());
    state.turn_running = 0;
    // The choices now on offer are put in by hand; the request must take them along in its `shown`
    // list.
    state.follow_ups->held = app::FollowUpsState{};
    state.follow_ups->held->choices = {"a", "b", "c"};
    struct Case {
        std::string_view words;
        std::optional<uint8_t> count;
    };
    // The plain form leaves the count empty for the worker to settle, while `+5` is passed on as
    // 5.
    for (const Case& c : {Case{"/follow-ups", std::nullopt}, Case{"/follow-ups +5", uint8_t(5)}}) {
        // Emptied for each row so that a size of 1 proves one post for this command.
        state.follow_ups->posts.clear();
        EXPECT_EQ(run(c.words).variant, OUTCOME_REDRAW) << c.words;
        ASSERT_EQ(state.follow_ups->posts.size(), 1u) << c.words;
        EXPECT_EQ(state.follow_ups->posts[0].kind, app::FollowUpsPost::Kind::Requested);
        EXPECT_EQ(state.follow_ups->posts[0].count, c.count) << c.words;
        EXPECT_TRUE(state.status.followups_by_command);
        EXPECT_NE(state.flash_text.find("generating follow-ups"), std::string::npos) << state.flash_text;
    }
    // The last post is still there after the loop and names the choices that were held when it was
    // asked for.
    EXPECT_EQ(state.follow_ups->posts[0].shown, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MoreCommands, InjectNowCarriesThePathAndTheBudgetAndWaitsInTheQueueWhileATurnRuns)
{
    KeyOutcome out = run("/inject");
    ASSERT_EQ(out.variant, OUTCOME_INJECT_CONTEXT);
    EXPECT_TRUE(out.texts.empty()) << "no path: the whole repository";
    // Without a setting the budget is 120000 tokens; the next step sets 5000 and the outcome has
    // to follow it.
    EXPECT_EQ(out.numbers, std::vector<int64_t>{120000});

    state.settings.inject_tokens = 5000;
    // The spaces on both sides of the path are trimmed, so the outcome's single text is exactly
    // the path.
    out = run("/inject  src/app ");
    EXPECT_EQ(out.texts, std::vector<std::string>{"src/app"});
    EXPECT_EQ(out.numbers, std::vector<int64_t>{5000});

    // During a turn the command is queued as it was typed, to be dispatched again later, and the
    // waiting attachments move into the queue entry. If they stayed in the state as well, another
    // message could send them too.
    for (std::string_view text : {"/inject", "/inject docs"}) {
        state.queued_messages.clear();
        state.turn_running = 1;
        state.attachments = {"shot.png"};
        out = run(text);
        EXPECT_EQ(out.variant, OUTCOME_REDRAW) << text;
        ASSERT_EQ(state.queued_messages.size(), 1u) << text;
        EXPECT_EQ(state.queued_messages[0].text, text);
        EXPECT_EQ(state.queued_messages[0].attachments, std::vector<std::string>{"shot.png"});
        EXPECT_TRUE(state.attachments.empty());
    }
    // Behind other queued words it waits too, even between turns.
    state.turn_running = 0;
    // The queue still holds `/inject docs` from the loop's last round, so the second entry proves
    // that this command went behind it and did not overtake it.
    out = run("/inject");
    EXPECT_EQ(out.variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.queued_messages.size(), 2u);
}

TEST_F(MoreCommands, SendLinearBooksJobsAndWtAnswerTheirUsageAndRefusals)
{
    // Incomplete or surplus words get the usage. Extra spaces do not matter, so `/linear  help `
    // is still the help, but words are not completed: `auto of` is neither on nor off, and `auto
    // on now` is refused instead of granting consent.
    const struct {
        std::string_view text;
        std::string_view notice;
    } cases[] = {
        {"/send bob", "`/send NAME TEXT` \xE2\x80\x94 `/peers` names who runs"},
        {"/send", "`/send NAME TEXT`"},
        {"/jobs all", "`/jobs` \xE2\x80\x94 the background jobs"},
        {"/linear help", "/linear \xE2\x80\x94 board of issues (Tab views"},
        {"/linear  help ", "auto on|off \xE2\x80\x94 enable or revoke experimental updates for the attached issue"},
        {"/linear auto", "Use /linear auto on or /linear auto off."},
        {"/linear auto on now", "Use /linear auto on or /linear auto off."},
        {"/linear auto of", "Use /linear auto on or /linear auto off."},
        {"/books shelf", "`/books shelf PATH` \xE2\x80\x94 where the shelf is"},
        {"/books  shelf  ", "`/books` \xE2\x80\x94 pendrax's books"},
        {"/books read", "`/books` \xE2\x80\x94 pendrax's books"},
        {"/wt", "/wt PROMPT \xE2\x80\x94 a worktree for this prompt, and the session in it"},
        {"/wt   ", "/wt PROMPT"},
    };
    for (const auto& c : cases)
        expect_notice(c.text, c.notice);

    // With a name and a text present the form is right, and only then does the answer turn to the
    // peers setting.
    state.settings.peers = state::SettingToggle::Off;
    expect_notice("/send bob  hi ", "peers are off in this session: `/peers on`, then a new session");

    // Without a configuration or a data directory there is nowhere to keep books, whatever the form.
    const struct {
        // The first row leaves a data directory but no place for the configuration, the second the
        // reverse. Either one missing is enough for the refusal. HOME is unset in both, since both
        // directories can be derived from it.
        std::vector<std::string> unset;
        std::map<std::string, std::string> set;
    } homeless[] = {
        {{"QUARNEL_CONFIG_DIR", "XDG_CONFIG_HOME", "APPDATA", "HOME"}, {{"XDG_DATA_HOME", "/d"}}},
        {{"XDG_DATA_HOME", "LOCALAPPDATA", "HOME"}, {{"QUARNEL_CONFIG_DIR", "/c"}}},
    };
    for (const auto& c : homeless) {
        // An optional tells a variable that was unset from one that was empty, so that restoring
        // does not create variables that were not there.
        std::map<std::string, std::optional<std::string>> saved;
        // The list covers each name that either row unsets or sets, so that nothing changed below
        // stays changed for later tests.
        for (const char* name : {"QUARNEL_CONFIG_DIR", "XDG_CONFIG_HOME", "APPDATA", "HOME", "XDG_DATA_HOME", "LOCALAPPDATA"})
            saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
        // Unsetting comes before setting, so the one directory the row allows is in place when the
        // commands run.
        for (const std::string& name : c.unset)
            unsetenv(name.c_str());
        for (const auto& [name, value] : c.set)
            setenv(name.c_str(), value.c_str(), 1);
        for (std::string_view text : {"/books", "/books read", "/books shelf /x"})
            expect_notice(text, "no books here: there is no configuration or data directory to keep them in");
        // Variables that had a value get it back and the others are removed again, before the next
        // row takes its own copy.
        for (const auto& [name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    state.settings.git = state::SettingToggle::Off;
    expect_notice("/wt fix the parser", "git = \"off\" in settings.toml: the repository is not looked at");
    // Git is still off here, yet the answer is about the waiting worktree, so that check comes
    // first. A second prompt must not replace the one already being worked on.
    state.worktree_move->pending_worktree_prompt = "first";
    expect_notice("/wt second", "a worktree is being made: this one waits for it");
    EXPECT_EQ(state.worktree_move->pending_worktree_prompt, "first") << "the first prompt is untouched";
}

// `/git` opens the repository window only where the session's git thread watches a repository,
// and takes no words: any are answered with the window's keys, whatever the repository's state.
TEST_F(MoreCommands, GitSaysWhyTheRepositoryWindowDoesNotOpen)
{
    const std::string_view usage = "`/git` \xE2\x80\x94 the repository: \xE2\x86\x91\xE2\x86\x93, Enter \xE2\x80\x94 "
                                   "a file's diff or a commit, Space \xE2\x80\x94 stage or unstage";
    // The sender goes into the session as its link to the git thread, and the test keeps the
    // receiving end to see what was posted; no thread reads it.
    auto [sender, jobs] = tools::git::git_queue_new<tools::git::GitJob>(16);
    // The rows fix which reason wins when several hold: the setting before the missing repository,
    // and that before the missing worker. The last row, where nothing stands in the way, opens the
    // window.
    const struct {
        state::SettingToggle git;
        bool not_a_repository;
        bool worker;
        std::string_view bare; // the answer to `/git` alone; empty: the window opens
    } cases[] = {
        {state::SettingToggle::Off, false, true, "git = \"off\" in settings.toml: the repository is not looked at"},
        {state::SettingToggle::Off, true, false, "git = \"off\" in settings.toml: the repository is not looked at"},
        {state::SettingToggle::On, true, true, "the session is not in a git repository"},
        {state::SettingToggle::On, false, false, "this session does not look at the repository"},
        {state::SettingToggle::On, false, true, ""},
    };
    for (const auto& c : cases) {
        state.settings.git = c.git;
        state.git_jobs->not_a_repository = c.not_a_repository;
        if (c.worker)
            state.git_jobs->jobs = sender;
        else
            state.git_jobs->jobs.reset();
        // Closed again for each row, so an open window in the checks can only come from that row's
        // command.
        state.git_window->mode = app::GitWindowMode::Closed;
        // Words after `/git` are answered with the usage in each row, even where the bare command
        // would open the window, and must not open it.
        for (std::string_view text : {"/git status", "/git  log -3", "/git help"}) {
            expect_notice(text, usage);
            EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed) << text;
        }
        if (c.bare.empty()) {
            EXPECT_EQ(run("/git").variant, OUTCOME_REDRAW);
            EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Status);
            continue;
        }
        expect_notice("/git", c.bare);
        EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed) << c.bare;
    }
    // The window asks the git thread for the status and then the log; GitHub is not asked for
    // the status view.
    std::vector<size_t> posted;
    // Each wait has the present moment as its deadline, so it takes what is queued without
    // blocking, and the loop ends at the first wait that brings no item.
    for (std::optional<tools::git::GitJob> job;
         jobs.wait(std::chrono::steady_clock::now(), job) == tools::git::GitQueueWait::Item;)
        posted.push_back(job->index());
    // Just the kinds of the jobs are compared, through their variant indexes. One row opened the
    // window, so exactly one refresh followed by one request for commits may be in the queue.
    EXPECT_EQ(posted, (std::vector<size_t>{tools::git::GitJob(tools::git::JobRefreshNow{}).index(),
                                           tools::git::GitJob(tools::git::JobRecentCommits{}).index()}));
}

// The repository window opens in place of the text sheet and of every full-size window the
// frame draws ahead of it; each of those keeps what it held, the memory and schedules windows
// and the swarm board (drawn after it) stay open, and the window starts at the top of its status
// view with no reply.
TEST_F(MoreCommands, GitOpensInPlaceOfTheSheetAndTheWindowsThatWouldCoverIt)
{
    auto [sender, jobs] = tools::git::git_queue_new<tools::git::GitJob>(16);
    state.settings.git = state::SettingToggle::On;
    state.git_jobs->jobs = sender;
    // Opens the sheet and the windows and gives the git window leftovers to be cleared: a return
    // mode, a selection and a scroll. It is called twice because the refusal and the opening each
    // need the same full starting state.
    auto cover = [&] {
        state.sheet_view.open = true;
        state.todo_window->open = true;
        state.linear_board->open = true;
        state.linear_board->detail = true;
        state.linear_board->filter = "parser";
        state.books_window->open = true;
        state.skills_window->open = true;
        state.memory_window->open = true;
        state.memory_window->selected = 2;
        state.jobs_window->open = true;
        state.schedule_window->open = true;
        state.swarm_board->open = true;
        app::GitWindow& window = *state.git_window;
        window.mode = app::GitWindowMode::Closed;
        window.return_mode = app::GitWindowMode::PullRequest;
        window.selection = 4;
        window.scroll = 3;
    };
    // A refusal closes nothing.
    cover();
    // The words make this a refusal, and the windows set up above have to be as open as before.
    expect_notice("/git log", "the repository:");
    EXPECT_TRUE(state.sheet_view.open && state.todo_window->open && state.jobs_window->open);

    cover();
    state.transcript.clear();
    EXPECT_EQ(run("/git").variant, OUTCOME_REDRAW);
    // The window is the reply, so a line in the transcript would be one too many.
    EXPECT_TRUE(state.transcript.empty()) << "no reply: " << last_notice();
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_FALSE(state.todo_window->open);
    EXPECT_FALSE(state.linear_board->open);
    EXPECT_FALSE(state.linear_board->detail) << "closing no sheet may bring the board back";
    EXPECT_FALSE(state.books_window->open);
    EXPECT_FALSE(state.skills_window->open);
    EXPECT_FALSE(state.jobs_window->open);
    // Drawn after the repository window: they stay open under it.
    EXPECT_TRUE(state.memory_window->open);
    EXPECT_TRUE(state.schedule_window->open);
    EXPECT_TRUE(state.swarm_board->open);
    // Closing a window must not lose what the user set in it: the filter and the selected row are
    // there when it is opened again.
    EXPECT_EQ(state.linear_board->filter, "parser");
    EXPECT_EQ(state.memory_window->selected, 2u);
    const app::GitWindow& window = *state.git_window;
    EXPECT_EQ(window.mode, app::GitWindowMode::Status);
    EXPECT_EQ(window.return_mode, app::GitWindowMode::Closed) << "closing the window brings no sheet back";
    EXPECT_EQ(window.selection, 0u);
    EXPECT_EQ(window.scroll, 0u);
}

// `/image` hands its words, trimmed, to the image run; with none it shows what to give.
TEST_F(MoreCommands, ImageTakesTheTrimmedWordsOrShowsItsUsage)
{
    const std::string_view usage = "usage: /image [--out PATH] [--in PATH] [--provider google|openrouter|openai|xai] "
                                   "[--aspect 16:9] [--format png|svg] <prompt>";
    // A tab counts as blank like a space, so words made of nothing else are the same as no words.
    for (std::string_view text : {"/image", "/image   ", "/image \t "}) {
        expect_notice(text, usage);
    }
    // The options stay inside the text: the command trims the ends and passes the rest on as one
    // string, without reading `--out` here.
    const KeyOutcome out = run("/image  a red fox --out fox.png  ");
    EXPECT_EQ(out.variant, OUTCOME_GENERATE_IMAGE);
    EXPECT_EQ(out.texts, std::vector<std::string>{"a red fox --out fox.png"});
}

TEST_F(MoreCommands, CommandsWhoseServicesAreNotBuiltSaySoAndDecline)
{
    // The text is complete and well-formed in both rows, so the missing scheduler is the one
    // reason to decline.
    const struct {
        std::string_view text;
        std::string_view what;
    } cases[] = {
        // A session without the scheduler keeps no schedules.
        {"/remind in 5m stretch", "/remind"},
        {"/loop 10m check the build", "/loop"},
    };
    for (const auto& c : cases)
        expect_not_available(c.text, c.what);
}

TEST_F(MoreCommands, BooksOpensItsWindowOrMovesTheShelf)
{
    // No job spawner has been given yet, so there is nothing to load books with, and the window
    // must stay closed.
    EXPECT_EQ(run("/books").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("no books here"), std::string::npos) << last_notice();
    EXPECT_FALSE(state.books_window->open);
    std::vector<app::BooksJob> jobs;
    // The spawner just records the jobs and never reports a result. That is why the change of the
    // shelf below stays unfinished.
    state.books_window->job_spawner = [&](uint64_t, app::BooksJob job) { jobs.push_back(std::move(job)); };
    EXPECT_EQ(run("/books").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.books_window->open);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].kind, app::BooksJobKind::Load);
    // Setting the shelf posts a second job at once, with the spaces trimmed and the tilde left as
    // typed.
    run("/books shelf  ~/b ");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].kind, app::BooksJobKind::SetShelf);
    EXPECT_EQ(jobs[1].shelf, "~/b");
    state.last_notice.reset();
    // The recorded change has not come back, so another one is refused; the job count below proves
    // that it was not queued either.
    run("/books shelf off");
    EXPECT_NE(last_notice().find("books: wait for the current change before setting the shelf"), std::string::npos)
        << last_notice();
    EXPECT_EQ(jobs.size(), 2u);
}

TEST_F(MoreCommands, LinearWordsGoToTheSessionsLinearThread)
{
    const KeyOutcome out = run("/linear  show ENG-1 ");
    EXPECT_EQ(out.variant, OUTCOME_EXTENSION_COMMAND);
    // The outcome carries two texts: the command's own name and the remaining words as one trimmed
    // string.
    EXPECT_EQ(out.texts, (std::vector<std::string>{"/linear", "show ENG-1"}));
    // `run` is recognised in any letter case and answered in the session itself. With no autopilot
    // under way both forms say so, and neither goes to the Linear thread.
    for (std::string_view stop : {"/linear RUN stop", "/linear run status"}) {
        state.last_notice.reset();
        EXPECT_EQ(run(stop).variant, OUTCOME_REDRAW) << stop;
        EXPECT_NE(last_notice().find("Linear autopilot is not running."), std::string::npos) << last_notice();
    }
}

TEST_F(MoreCommands, LinearAutoConsentNeedsAnAttachedIssueThatParsesAndQueuesItsStart)
{
    // The three attempts differ only in the attached issue: none, one whose number has a leading
    // zero, and a valid one in lower case, which is stored as `ENG-7`.
    expect_notice("/linear auto on", "Linear auto needs an attached issue.");
    state.linear_run->attached_issue = "ENG-07";
    expect_notice("/linear auto on", "Linear auto cannot grant consent for this issue.");
    EXPECT_FALSE(state.linear_run->consent);
    state.linear_run->attached_issue = "eng-7";
    const KeyOutcome granted = run("/linear auto on");
    ASSERT_EQ(granted.variant, OUTCOME_EXTENSION_COMMAND);
    ASSERT_TRUE(state.linear_run->consent);
    // A copy is taken because `/linear auto off` clears the session's consent. The copy shares the
    // cancel flag through its shared pointer, so the flag can still be read after that.
    const app::LinearAutoConsent consent = *state.linear_run->consent;
    EXPECT_EQ(consent.issue, "ENG-7");
    EXPECT_TRUE(consent.session.starts_with("tui-")) << consent.session;
    // The queued text has five lines: the action, the issue, the consent's session name twice and
    // the issue again. The generation travels apart from it, in the outcome's numbers.
    EXPECT_EQ(granted.texts, (std::vector<std::string>{"/linear auto", "start\nENG-7\n" + consent.session + "\n"
                                                                          + consent.session + "\nENG-7"}));
    EXPECT_EQ(granted.numbers, std::vector<int64_t>{int64_t(consent.generation)});
    expect_notice("/linear auto on", "Linear auto is already enabled for this issue.");
    expect_notice("/linear auto off", "Linear auto consent revoked; an already sent write may still finish.");
    // Revoking sets the flag that the already queued start was given, which is how work waiting in
    // the queue learns that it is no longer wanted.
    EXPECT_TRUE(consent.cancel->load());
    EXPECT_FALSE(state.linear_run->consent);
    // A second grant keeps the session's consent name and takes a new generation.
    (void)run("/linear auto on");
    ASSERT_TRUE(state.linear_run->consent);
    EXPECT_EQ(state.linear_run->consent->session, consent.session);
    EXPECT_GT(state.linear_run->consent->generation, consent.generation);
}

// Before each goal turn: the consent keeps to the goal it was given for (the first one seen when
// it was given without a goal) and never survives an Ultra cycle.
TEST_F(MoreCommands, LinearAutoConsentFollowsItsGoalAndEndsUnderAnUltraCycle)
{
    // Builds an active goal with nothing but its text, because the consent is weighed against the
    // goal's text.
    const auto goal = [](const char* text) {
        agent::GoalView view;
        view.text = text;
        return std::optional<agent::GoalView>(view);
    };
    const std::string changed = "Linear auto revoked because the goal changed.";
    const std::string cycling = "Linear auto revoked: automatic goal cycling cannot retain this consent.";
    const struct {
        const char* what;
        std::optional<agent::GoalView> at_grant, at_turn;
        uint8_t phase;
        std::optional<std::string> notice; // none: the consent stands
        std::optional<std::string> remembered;
    } cases[] = {
        {"no goal yet", std::nullopt, std::nullopt, app::ULTRA_OFF, std::nullopt, std::nullopt},
        {"the first goal is remembered", std::nullopt, goal("ship it"), app::ULTRA_OFF, std::nullopt, "ship it"},
        {"the same goal", goal("ship it"), goal("ship it"), app::ULTRA_OFF, std::nullopt, "ship it"},
        {"another goal", goal("ship it"), goal("ship more"), app::ULTRA_OFF, changed, std::nullopt},
        {"the goal gone", goal("ship it"), std::nullopt, app::ULTRA_OFF, changed, std::nullopt},
        {"an Ultra cycle", goal("ship it"), goal("ship it"), app::ULTRA_WORKING, cycling, std::nullopt},
        {"an Ultra interview", std::nullopt, std::nullopt, app::ULTRA_ASKING, cycling, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new session for each row, since a consent or a remembered goal from the row before
        // would change the result.
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        // The goal is written straight into the state and not set with `/goal`, so nothing weighs
        // the consent before the explicit check below.
        fresh.goal_state.active = c.at_grant;
        ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND) << c.what;
        // Held outside the state, because the consent may be gone when the flag is read.
        const std::shared_ptr<std::atomic<bool>> cancel = fresh.linear_run->consent->cancel;
        fresh.goal_state.active = c.at_turn;
        fresh.cycle_state.phase = c.phase;
        fresh.transcript.clear();
        linear_auto_consent_check(fresh);
        EXPECT_EQ(fresh.linear_run->consent.has_value(), !c.notice) << c.what;
        EXPECT_EQ(fresh.linear_run->pending_start.has_value(), !c.notice) << c.what;
        EXPECT_EQ(cancel->load(), c.notice.has_value()) << c.what << ": the queued start is withdrawn with it";
        EXPECT_EQ(fresh.linear_run->consent_goal, c.remembered) << c.what;
        const std::string said = fresh.transcript.empty() ? std::string() : fresh.transcript.back();
        // For rows without a notice the search is for the start shared by both revocation texts,
        // and it must find nothing; for the others the exact text must be there.
        EXPECT_EQ(said.find(c.notice.value_or("Linear auto revoked")) != std::string::npos, c.notice.has_value())
            << c.what << " said " << said;
        // Once dropped, a second check and a second release change nothing.
        const size_t lines = fresh.transcript.size();
        linear_auto_consent_check(fresh);
        // This is the other way a consent is released. With none left it must stay silent, or the
        // user would read the same revocation twice.
        tui_cancel_pending_requests(fresh);
        EXPECT_EQ(fresh.transcript.size(), lines) << c.what;
    }
}

// Setting or clearing the goal weighs the consent at once: a grant made before any goal takes the
// goal set next as its own; another goal, or none, releases it and withdraws its queued start.
TEST_F(MoreCommands, LinearAutoConsentTakesTheFirstGoalSetAndEndsWithAnotherOrNone)
{
    const std::string changed = "Linear auto revoked because the goal changed.";
    // Here the goal changes through the command itself, so no turn has to begin before the consent
    // is weighed. Setting the same text again is no change, and clearing a goal that was not there
    // takes nothing from the consent.
    const struct {
        const char* what;
        const char* before; // the goal command before the grant, if any
        const char* after;  // the goal command after it
        bool stands;
        std::optional<std::string> remembered;
    } cases[] = {
        {"the first goal after a grant without one", nullptr, "/goal ship it", true, "ship it"},
        {"the same goal set again", "/goal ship it", "/goal ship it", true, "ship it"},
        {"another goal", "/goal ship it", "/goal ship more", false, std::nullopt},
        {"the goal cleared", "/goal ship it", "/goal off", false, std::nullopt},
        {"no goal to clear", nullptr, "/goal off", true, std::nullopt},
    };
    for (const auto& c : cases) {
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        // A goal set before the grant is remembered with it; a null entry leaves the grant without
        // one.
        if (c.before)
            (void)slash_dispatch(fresh, c.before);
        ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND) << c.what;
        const std::shared_ptr<std::atomic<bool>> cancel = fresh.linear_run->consent->cancel;
        fresh.transcript.clear();
        (void)slash_dispatch(fresh, c.after);
        EXPECT_EQ(fresh.linear_run->consent.has_value(), c.stands) << c.what;
        EXPECT_EQ(fresh.linear_run->pending_start.has_value(), c.stands) << c.what;
        EXPECT_EQ(cancel->load(), !c.stands) << c.what;
        EXPECT_EQ(fresh.linear_run->consent_goal, c.remembered) << c.what;
        // All lines are searched, not just the last, because the goal command also writes its own
        // answer to the transcript.
        bool warned = false;
        for (const std::string& line : fresh.transcript)
            warned = warned || line.find(changed) != std::string::npos;
        EXPECT_EQ(warned, !c.stands) << c.what;
    }
}

// A new check, final check or audit of the goal ends the consent before the command runs; other
// goal commands, and forms that change no verification, leave it standing. Releasing it withdraws
// the queued start and never raises the completion's own flag.
TEST_F(MoreCommands, LinearAutoConsentEndsWhenTheGoalsVerificationChanges)
{
    const std::string revoked = "Linear auto revoked because goal verification changed.";
    // The audit rows show that either direction counts as a change, on as well as off. A word the
    // audit does not know changes nothing, so it must not cost the user the consent.
    const struct {
        const char* what;
        const char* command;
        bool stands;
    } cases[] = {
        {"a new check", "/goal check make test", false},
        {"a new final check", "/goal final make lint", false},
        {"the audit on", "/goal audit on", false},
        {"the audit off", "/goal audit off", false},
        {"an audit word it does not know", "/goal audit maybe", true},
        {"a new limit", "/goal limit 3 turns", true},
        {"the goal sheet", "/goal", true},
    };
    for (const auto& c : cases) {
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        (void)slash_dispatch(fresh, "/goal ship it");
        ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND) << c.what;
        const uint64_t generation = fresh.linear_run->consent->generation;
        // The start's flag and the generation are taken before the command, since afterwards there
        // may be no consent to read them from.
        const std::shared_ptr<std::atomic<bool>> start = fresh.linear_run->consent->cancel;
        const std::shared_ptr<std::atomic<bool>> completion =
            tools::linear::linear_auto_cancel_flag(generation, tools::linear::LinearAutoKind::Completion);
        // The flags are compared as pointers: start and completion of one generation have to be
        // two objects, or withdrawing the start would cancel the completion as well.
        EXPECT_NE(start, completion) << c.what;
        fresh.transcript.clear();
        (void)slash_dispatch(fresh, c.command);
        EXPECT_EQ(fresh.linear_run->consent.has_value(), c.stands) << c.what;
        EXPECT_EQ(start->load(), !c.stands) << c.what;
        // Even where the consent ends, the completion's flag stays down, so a completion already
        // on its way is not cut off.
        EXPECT_FALSE(completion->load()) << c.what;
        bool warned = false;
        for (const std::string& line : fresh.transcript)
            warned = warned || line.find(revoked) != std::string::npos;
        EXPECT_EQ(warned, !c.stands) << c.what;
    }
}

// The completion goes only for a turn begun under the consent that still stands: not for a turn
// begun before the grant, nor for one begun under a consent since revoked (granted again or not).
TEST_F(MoreCommands, LinearAutoCompletionIsForATurnBegunUnderTheStandingConsent)
{
    // Each row is a short script of these steps, played in order on a fresh session. The scripts
    // use the same three moves, so only their order decides whether a completion is due.
    enum class Step { Grant, Revoke, TurnBegins };
    const struct {
        const char* what;
        std::vector<Step> steps;
        bool sent;
    } cases[] = {
        {"the turn begun under the consent", {Step::Grant, Step::TurnBegins}, true},
        {"a turn begun before the consent", {Step::TurnBegins, Step::Grant}, false},
        {"a consent revoked during the turn", {Step::Grant, Step::TurnBegins, Step::Revoke}, false},
        {"a consent revoked and granted again during the turn",
         {Step::Grant, Step::TurnBegins, Step::Revoke, Step::Grant},
         false},
        {"the next turn begun under the new consent",
         {Step::Grant, Step::TurnBegins, Step::Revoke, Step::Grant, Step::TurnBegins},
         true},
    };
    for (const auto& c : cases) {
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        (void)slash_dispatch(fresh, "/goal ship it");
        // Granting and revoking go through the real commands; the start of a turn is the direct
        // call that notes which consent the turn runs under.
        for (const Step step : c.steps) {
            if (step == Step::Grant)
                ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND) << c.what;
            else if (step == Step::Revoke)
                (void)slash_dispatch(fresh, "/linear auto off");
            else
                linear_auto_turn_started(fresh);
        }
        // Read before the completion is asked for, so the generation and session name are those of
        // the consent standing at that moment.
        const std::optional<app::LinearAutoConsent> consent = fresh.linear_run->consent;
        // A value means that the completion has to be queued, and asking also marks it as sent. In
        // the fourth row a consent stands but has a newer generation than the turn began with, so
        // nothing is due.
        const std::optional<std::pair<uint64_t, std::string>> due = linear_auto_completion_due(fresh);
        ASSERT_EQ(due.has_value(), c.sent) << c.what;
        EXPECT_EQ(fresh.linear_run->completion_sent, c.sent) << c.what;
        if (!due)
            continue;
        EXPECT_EQ(due->first, consent->generation) << c.what;
        // The layout is that of the start's text, with `completion` as the action.
        EXPECT_EQ(due->second, "completion\nENG-7\n" + consent->session + "\n" + consent->session + "\nENG-7")
            << c.what;
        // Once queued it is not queued again.
        EXPECT_FALSE(linear_auto_completion_due(fresh)) << c.what;
    }
}

// A failed start (the worker refused or failed, or the queue would not take it) releases the
// consent it was sent under, so the next `/linear auto on` grants afresh; a done start, a late
// failure of an earlier consent and a done report keep the consent standing.
TEST_F(MoreCommands, LinearAutoFailedStartReleasesTheConsent)
{
    // The worker's reason is put into this text; when the queue refuses there is no reason and the
    // update's own text is shown instead.
    const std::string stopped = "Linear auto update was not confirmed; automatic updates stopped: linear: HTTP 403";
    const std::string unqueued = "Linear auto could not queue the update: Linear auto worker is unavailable.";
    const struct {
        const char* what;
        bool failed;
        int64_t generation_offset; // from the standing consent's generation
        std::string text, reason;
        bool released;
        std::string said;
    } cases[] = {
        {"the start done", false, 0, "Linear auto: start confirmed.", "", false, "Linear auto: start confirmed."},
        {"the worker refused the start", true, 0, "Linear auto: ENG-7: linear: HTTP 403", "linear: HTTP 403", true,
         stopped},
        {"the queue refused the start", true, 0, unqueued, "", true, unqueued},
        {"an earlier consent's start failed", true, -1, "Linear auto: ENG-7: linear: HTTP 403", "linear: HTTP 403",
         false, "An earlier Linear auto update finished after consent changed; check that issue if needed."},
    };
    for (const auto& c : cases) {
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND) << c.what;
        const uint64_t generation = fresh.linear_run->consent->generation;
        const std::shared_ptr<std::atomic<bool>> cancel = fresh.linear_run->consent->cancel;
        session::AppEventLinearAutoUpdate update{0, c.text, std::nullopt, c.reason};
        // A failure names the generation it belongs to. The sum is done in signed numbers so that
        // the offset of -1 gives the generation before the standing one; without a failure the
        // field stays empty.
        if (c.failed)
            update.failed_generation = uint64_t(int64_t(generation) + c.generation_offset);
        fresh.transcript.clear();
        linear_auto_update_apply(fresh, update);
        EXPECT_EQ(fresh.linear_run->consent.has_value(), !c.released) << c.what;
        EXPECT_EQ(fresh.linear_run->pending_start.has_value(), !c.released) << c.what;
        // The flag follows the consent: the late failure of an earlier generation must not cancel
        // the start that is queued now.
        EXPECT_EQ(cancel->load(), c.released) << c.what;
        ASSERT_FALSE(fresh.transcript.empty()) << c.what;
        EXPECT_NE(fresh.transcript.back().find(c.said), std::string::npos) << c.what << " said " << fresh.transcript.back();
        // Released, the consent is granted again; standing, it is refused as already enabled.
        fresh.transcript.clear();
        // Asking once more tests the result from the user's side: a released consent can be
        // granted again, while a standing one is answered as already enabled.
        const std::optional<KeyOutcome> again = slash_dispatch(fresh, "/linear auto on");
        ASSERT_TRUE(again) << c.what;
        EXPECT_EQ(again->variant == OUTCOME_EXTENSION_COMMAND, c.released) << c.what;
    }
}

// An update that comes back under a consent no longer standing changes nothing and only says so:
// a write of unknown outcome names its issue, anything else asks to look at the issue.
TEST_F(MoreCommands, ALinearAutoUpdateOfAnEarlierConsentOnlyAsksToCheckTheIssue)
{
    const struct {
        const char* what;
        bool unknown;
        bool failed;
        std::string said;
    } cases[] = {
        {"an unknown outcome", true, false,
         "An earlier Linear auto update for ENG-7 has an unknown outcome; check it before retrying."},
        {"a confirmed start", false, false,
         "An earlier Linear auto update finished after consent changed; check that issue if needed."},
        {"a refused start", false, true,
         "An earlier Linear auto update finished after consent changed; check that issue if needed."},
    };
    for (const auto& c : cases) {
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND) << c.what;
        // One less than the standing generation stands for a consent that came before it; no such
        // consent has to exist in this session.
        const uint64_t earlier = fresh.linear_run->consent->generation - 1;
        session::AppEventLinearAutoUpdate update{0, "Linear auto: start confirmed.", std::nullopt, {}};
        update.generation = earlier;
        update.issue = "ENG-7";
        update.unknown = c.unknown;
        // A failed start carries the older generation in both fields, so neither of them may
        // release the consent that stands.
        if (c.failed) {
            update.failed_generation = earlier;
            update.reason = "linear: HTTP 403";
        }
        fresh.transcript.clear();
        linear_auto_update_apply(fresh, update);
        EXPECT_TRUE(fresh.linear_run->consent.has_value()) << c.what << ": the standing consent is kept";
        ASSERT_FALSE(fresh.transcript.empty()) << c.what;
        EXPECT_NE(fresh.transcript.back().find(c.said), std::string::npos) << c.what << " said " << fresh.transcript.back();
    }
    // The completion queued before the goal's end released its consent is still awaited: its
    // result is its own report.
    {
        app::AppState fresh;
        fresh.linear_run->attached_issue = "ENG-7";
        ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND);
        // The consent is copied to where a queued completion is awaited, as if the goal had just
        // ended.
        fresh.linear_run->pending_completion = fresh.linear_run->consent;
        const uint64_t generation = fresh.linear_run->consent->generation;
        // This releases the consent but leaves the awaited completion, which is what lets the
        // report below through although no consent stands any more.
        tui_cancel_pending_requests(fresh);
        ASSERT_FALSE(fresh.linear_run->consent.has_value());
        session::AppEventLinearAutoUpdate update{0, "Linear auto: goal completion confirmed.", std::nullopt, {}};
        // The update has the generation of the awaited completion. Without that match it would be
        // reported as an earlier update to be checked.
        update.generation = generation;
        fresh.transcript.clear();
        linear_auto_update_apply(fresh, update);
        ASSERT_FALSE(fresh.transcript.empty());
        EXPECT_NE(fresh.transcript.back().find("Linear auto: goal completion confirmed."), std::string::npos)
            << fresh.transcript.back();
    }
    // The same update under the standing consent is its own report.
    app::AppState fresh;
    fresh.linear_run->attached_issue = "ENG-7";
    ASSERT_EQ(slash_dispatch(fresh, "/linear auto on")->variant, OUTCOME_EXTENSION_COMMAND);
    session::AppEventLinearAutoUpdate update{0, "Linear auto: start confirmed.", std::nullopt, {}};
    // The text is the one used in the loop above; the matching generation alone makes it appear as
    // it is.
    update.generation = fresh.linear_run->consent->generation;
    fresh.transcript.clear();
    linear_auto_update_apply(fresh, update);
    ASSERT_FALSE(fresh.transcript.empty());
    EXPECT_NE(fresh.transcript.back().find("Linear auto: start confirmed."), std::string::npos) << fresh.transcript.back();
}

// The `/rsi` replies in a Russian UI read as their own Russian texts.
TEST(RsiRussianTexts, EachReplyHasItsOwnTwin)
{
    // The English text is the key to its translation, so each must match to the last character,
    // the dash and the ellipsis included. When a reply is reworded, its key here has to be changed
    // with it.
    const struct {
        std::string_view english, russian;
    } cases[] = {
        {"rsi: starts between turns \xE2\x80\x94 wait for this turn or press Esc",
         "rsi: \xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F \xD0\xBC\xD0\xB5\xD0\xB6\xD0\xB4\xD1\x83 \xD1\x85\xD0\xBE\xD0\xB4\xD0\xB0\xD0\xBC\xD0\xB8 \xE2\x80\x94 \xD0\xB4\xD0\xBE\xD0\xB6\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5\xD1\x81\xD1\x8C \xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBD\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F \xD0\xB8\xD0\xBB\xD0\xB8 \xD0\xBD\xD0\xB0\xD0\xB6\xD0\xBC\xD0\xB8\xD1\x82\xD0\xB5 Esc"},
        {"rsi: an evaluation or audit is already running \xE2\x80\x94 wait or press Esc",
         "rsi: \xD0\xBE\xD1\x86\xD0\xB5\xD0\xBD\xD0\xBA\xD0\xB0 \xD0\xB8\xD0\xBB\xD0\xB8 \xD0\xB0\xD1\x83\xD0\xB4\xD0\xB8\xD1\x82 \xD1\x83\xD0\xB6\xD0\xB5 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xBE\xD0\xBB\xD0\xBD\xD1\x8F\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F \xE2\x80\x94 \xD0\xB4\xD0\xBE\xD0\xB6\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5\xD1\x81\xD1\x8C \xD0\xB8\xD0\xBB\xD0\xB8 \xD0\xBD\xD0\xB0\xD0\xB6\xD0\xBC\xD0\xB8\xD1\x82\xD0\xB5 Esc"},
        {"rsi: auditing session journals\xE2\x80\xA6",
         "rsi: \xD0\xB8\xD0\xB4\xD1\x91\xD1\x82 \xD0\xB0\xD1\x83\xD0\xB4\xD0\xB8\xD1\x82 \xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB2 \xD1\x81\xD0\xB5\xD1\x81\xD1\x81\xD0\xB8\xD0\xB9\xE2\x80\xA6"},
        {"rsi: drafting optimization plan\xE2\x80\xA6",
         "rsi: \xD1\x81\xD0\xBE\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD0\xBB\xD1\x8F\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F \xD0\xBF\xD0\xBB\xD0\xB0\xD0\xBD \xD0\xBE\xD0\xBF\xD1\x82\xD0\xB8\xD0\xBC\xD0\xB8\xD0\xB7\xD0\xB0\xD1\x86\xD0\xB8\xD0\xB8\xE2\x80\xA6"},
        {"rsi: plan awaiting confirmation",
         "rsi: \xD0\xBF\xD0\xBB\xD0\xB0\xD0\xBD \xD0\xBE\xD0\xB6\xD0\xB8\xD0\xB4\xD0\xB0\xD0\xB5\xD1\x82 \xD0\xBF\xD0\xBE\xD0\xB4\xD1\x82\xD0\xB2\xD0\xB5\xD1\x80\xD0\xB6\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F"},
        {"rsi: measuring baseline\xE2\x80\xA6",
         "rsi: \xD0\xB8\xD0\xB7\xD0\xBC\xD0\xB5\xD1\x80\xD1\x8F\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F \xD0\xB1\xD0\xB0\xD0\xB7\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9 \xD0\xBF\xD0\xBE\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xE2\x80\xA6"},
        {"rsi audit: `--since` expects a duration like `7d`, `24h`, or `all`",
         "rsi audit: \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 `--since` \xD1\x83\xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB8\xD1\x82\xD0\xB5 \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB8\xD0\xBE\xD0\xB4, \xD0\xBD\xD0\xB0\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80 `7d`, `24h` \xD0\xB8\xD0\xBB\xD0\xB8 `all`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state::translate_message(true, c.english), c.russian) << c.english;
}

TEST(ShipFlags, RepeatsAreTakenAndTheFirstOtherWordIsRejected)
{
    // In the flags the first value is for `--no-ci` and the second for `--no-deploy`. A value
    // attached with `=` makes it a different word, and of several unknown words the first is
    // reported, so `now later` gives `now`.
    const struct {
        std::string_view words;
        ShipFlags flags;
        std::optional<std::string> rejected;
    } cases[] = {
        {"", {}, std::nullopt},
        {"--no-ci --no-ci", {true, false}, std::nullopt},
        {"  --no-deploy\t--no-ci ", {true, true}, std::nullopt},
        {"--no-ci=1", {}, "--no-ci=1"},
        {"--no-ci now later", {true, false}, "now"},
    };
    for (const auto& c : cases) {
        const ShipFlagsRead read = ship_flags_parse(c.words);
        EXPECT_EQ(read.rejected, c.rejected) << c.words;
        // When a word was rejected the flags are not compared, since the command refuses and does
        // not use them.
        if (!c.rejected) {
            EXPECT_EQ(read.flags, c.flags) << c.words;
        }
    }
}

TEST_F(MoreCommands, ShipRefusesInItsOrder)
{
    // After this first step the causes of refusal are added one by one and none is taken away.
    // Each new answer therefore shows that its cause is checked before the earlier ones: a run
    // under way, then git off, then GitHub off, then the running turn.
    expect_notice("/ship --no-ci=1", "`/ship` does not take `--no-ci=1` \xC2\xB7 `/ship [--no-ci] [--no-deploy]` "
                                     "\xE2\x80\x94 commit, push, open the pull request, wait for its checks, merge, deploy");
    state.turn_running = 1;
    expect_notice("/ship", "/ship runs between turns: let this one end first");
    state.settings.github = state::GithubMode::Off;
    expect_notice("/ship", "github = \"off\" in settings.toml: GitHub is not asked");
    state.settings.git = state::SettingToggle::Off;
    expect_notice("/ship --no-deploy", "git = \"off\" in settings.toml");
    state.ship_run = app::ShipRun{};
    expect_notice("/ship", "/ship is under way: its row says where it stands");
}

// At rest the repository's view decides, as the session's git thread reports it: none running, no
// status yet, a clean branch with nothing to ship, then a change on main, which starts the run
// with the branch made from the last request.
TEST_F(MoreCommands, ShipAtRestReadsTheRepositoryTheGitThreadReports)
{
    // The repository, the worker and the status are missing at first. They are supplied one after
    // another, and each notice names the next thing that is lacking.
    expect_notice("/ship", "this session does not look at the repository");
    state.git_jobs->not_a_repository = true;
    expect_notice("/ship", "the session is not in a git repository");
    state.git_jobs->not_a_repository = false;
    auto [sender, receiver] = tools::git::git_queue_new<tools::git::GitJob>(4);
    state.git_jobs->jobs = std::move(sender);
    expect_notice("/ship", "the repository's status has not come yet: try again in a moment");
    // The local snapshot is changed step by step and published each time as a new shared copy. The
    // state holds const copies, so a change to `status` is not seen until it is published again.
    tools::git::StatusSnapshot status;
    state.git_jobs->status = std::make_shared<const tools::git::StatusSnapshot>(status);
    // A snapshot without a branch name stands for a detached HEAD, and that is reported before the
    // clean tree is.
    expect_notice("/ship", "HEAD is detached: /ship works on a branch");
    status.head = "main";
    state.git_jobs->status = std::make_shared<const tools::git::StatusSnapshot>(status);
    expect_notice("/ship", "nothing to ship: the tree is clean");
    EXPECT_FALSE(state.ship_run);

    // One untracked file is enough to make the tree worth shipping, with the commit scope set to
    // All.
    status.entries.push_back(tools::git::StatusEntry{"a.txt", {}, tools::git::EntryKind::Untracked, '?', '?'});
    state.git_jobs->status = std::make_shared<const tools::git::StatusSnapshot>(status);
    state.settings.commit_scope = state::CommitScope::All;
    // The last prompt names the branch: `Fix the parser` becomes `fix-the-parser` under `ship/`. A
    // new branch is needed because the change sits on main.
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "Fix the parser");
    // Two hours back, so that a row clocked from the last turn instead of from this run would fail
    // the comparison with `before`.
    state.activity_started_at = std::chrono::steady_clock::now() - std::chrono::hours(2); // the last turn's start
    const app::Instant before = std::chrono::steady_clock::now();
    EXPECT_EQ(run("/ship --no-deploy").variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.ship_run);
    // Making the branch is the first step and already running, and the same action is waiting for
    // its verdict from the git thread.
    EXPECT_EQ(state.ship_run->steps.front(),
              (app::ShipStep{app::ShipStepState::Running, app::ShipStepKind::Branch, "ship/fix-the-parser"}));
    EXPECT_EQ(state.ship_run->phase, app::ShipPhase::AwaitingVerdict);
    ASSERT_TRUE(state.ship_run->asked);
    EXPECT_EQ(state.ship_run->asked->git, tools::git::ShipAction(tools::git::ShipBranch{"ship/fix-the-parser"}));
    ASSERT_FALSE(state.running_jobs.empty());
    ASSERT_TRUE(state.running_jobs.back().started);
    EXPECT_GE(*state.running_jobs.back().started, before) << "the row's clock starts with the run";
    // Deploy is missing from the row because the command was given `--no-deploy`; the current step
    // alone carries a mark and the branch's name.
    EXPECT_EQ(state.running_jobs.back().status_text, "/ship \xC2\xB7 \xE2\x9F\xB3 branch ship/fix-the-parser \xC2\xB7 "
                                                     "commit \xC2\xB7 push \xC2\xB7 PR \xC2\xB7 checks \xC2\xB7 merge");
    // The run just started blocks another, and `/ship` now answers with the run and not with the
    // repository's state.
    expect_notice("/ship", "/ship is under way: its row says where it stands");
}

TEST_F(MoreCommands, RsiSubCommandsFollowThePhase)
{
    // Each row sets the phase directly and checks the phase after it as well, because a refused
    // command must leave it alone. `stop` ends a draft or a waiting plan at once, while `pause`
    // needs a running ratchet. In the last row the words are a task, refused because a run is
    // busy.
    const struct {
        uint8_t phase;
        std::string_view text;
        std::string_view notice;
        uint8_t phase_after;
    } cases[] = {
        {RSI_NONE, "/rsi stop", "rsi: nothing is running", RSI_NONE},
        {RSI_AWAITING, "/rsi stop", "rsi stopped", RSI_NONE},
        {RSI_DRAFTING, "/rsi stop now", "rsi stopped", RSI_NONE},
        {RSI_MEASURING, "/rsi pause", "rsi: no running ratchet to pause", RSI_MEASURING},
        {RSI_NONE, "/rsi pause", "rsi: no running ratchet to pause", RSI_NONE},
        {RSI_PAUSED, "/rsi pause", "rsi: already paused \xE2\x80\x94 `/rsi resume` continues", RSI_PAUSED},
        {RSI_AUDITING, "/rsi status", "rsi: auditing session journals\xE2\x80\xA6", RSI_AUDITING},
        {RSI_DRAFTING, "/rsi status", "rsi: drafting optimization plan\xE2\x80\xA6", RSI_DRAFTING},
        {RSI_AWAITING, "/rsi status", "rsi: plan awaiting confirmation", RSI_AWAITING},
        {RSI_MEASURING, "/rsi status", "rsi: measuring baseline\xE2\x80\xA6", RSI_MEASURING},
        {RSI_MEASURING, "/rsi resume", "rsi: already running", RSI_MEASURING},
        {RSI_RUNNING, "/rsi make it faster", "rsi: an evaluation or audit is already running", RSI_RUNNING},
    };
    for (const auto& c : cases) {
        state.rsi_slot.state = c.phase;
        expect_notice(c.text, c.notice);
        EXPECT_EQ(state.rsi_slot.state, c.phase_after) << c.text;
    }
    state.rsi_slot.state = RSI_NONE;
    // With the phase idle, the turn is what stands in the way: both `resume` and a new task wait
    // for its end.
    state.turn_running = 1;
    expect_notice("/rsi resume", "rsi: wait for the current turn to end before `/rsi resume`");
    expect_notice("/rsi go", "rsi: starts between turns \xE2\x80\x94 wait for this turn or press Esc");
    // The turn is still marked as running, yet the answer now names the goal, so a running goal is
    // checked before a running turn.
    agent::GoalView goal;
    goal.status.kind = agent::GoalStatus::Kind::Running;
    state.goal_state.active = goal;
    expect_notice("/rsi resume", "rsi: a goal is running \xE2\x80\x94 `/goal pause` first");
    expect_notice("/rsi go", "rsi: a goal is running \xE2\x80\x94 `/goal pause` first");
}

TEST_F(MoreCommands, RsiStatusLogAndUndoAskTheWorker)
{
    using session::RsiStatusAction;
    // The expected job gives the action, whether everything is to be undone, and the number of
    // steps, 1 by default. The phases used for `status` are the two that need the ledger; the busy
    // phases are answered on the spot. `+3` is read as 3, and `ALL` in any letter case.
    const struct {
        uint8_t phase;
        std::string_view text;
        session::RsiStatusJob job;
    } cases[] = {
        {RSI_NONE, "/rsi status", {RsiStatusAction::Summary, false, 1}},
        {RSI_PAUSED, "/rsi status", {RsiStatusAction::Summary, false, 1}},
        {RSI_NONE, "/rsi log", {RsiStatusAction::Log, false, 1}},
        {RSI_MEASURING, "/rsi log", {RsiStatusAction::Log, false, 1}},
        {RSI_NONE, "/rsi undo", {RsiStatusAction::Undo, false, 1}},
        {RSI_NONE, "/rsi undo +3", {RsiStatusAction::Undo, false, 3}},
        {RSI_RUNNING, "/rsi undo  ALL ", {RsiStatusAction::Undo, true, 1}},
    };
    for (const auto& c : cases) {
        state.rsi_slot.state = c.phase;
        KeyOutcome out = run(std::string(c.text));
        ASSERT_TRUE(out.is(app::UiActionKind::RsiCommand)) << c.text;
        ASSERT_TRUE(out.rsi && out.rsi->status) << c.text;
        EXPECT_EQ(*out.rsi->status, c.job) << c.text;
        // These commands ask without changing anything in the slot, even when a run or a
        // measurement is under way.
        EXPECT_EQ(state.rsi_slot.state, c.phase) << c.text;
        // The outcome is moved here, so its job is compared first; the effect must then carry the
        // same job to the worker.
        const app::AppEffect effect = outcome_into_effect(state, {}, std::move(out));
        ASSERT_TRUE(std::holds_alternative<app::EffectRsiCommand>(effect)) << c.text;
        EXPECT_EQ(std::get<app::EffectRsiCommand>(effect).data.status, c.job) << c.text;
    }
    // Zero, a negative number, a word and a number with a letter behind it are refused, and the
    // reply quotes what was typed.
    for (std::string_view bad : {"0", "-2", "two", "3x"})
        expect_notice("/rsi undo " + std::string(bad),
                      "rsi undo: expected step count or `all`, got `" + std::string(bad) + "`");
}

TEST_F(MoreCommands, RsiTaskStartsAPlanTurnAndLongOrUnknownFirstWordsAreTasks)
{
    // The plan prompt names the project's directory, so the session gets a known one and the
    // expected prompt can be built from the same path.
    test::TempDir project;
    state.frame->working_dir = project.path();
    state.attachments = {"graph.png"};
    // A sub-command has to be a whole word: `statuses` and `status-quo` merely begin like `status`
    // and are therefore tasks.
    for (std::string_view task : {"make the tests faster", "statuses", "status-quo of builds"}) {
        // The turn before left the phase at drafting, which would make the next task be refused as
        // busy.
        state.rsi_slot.state = RSI_NONE;
        const KeyOutcome out = run("/rsi " + std::string(task));
        ASSERT_EQ(out.variant, OUTCOME_START_TURN) << task;
        ASSERT_TRUE(out.job.has_value());
        EXPECT_EQ(out.job->echo, "\xE2\x80\xBA /rsi " + std::string(task));
        // Echo and preface are separate: the user sees the typed task, while the model is sent the
        // plan prompt built around it.
        EXPECT_EQ(out.job->preface, agent::rsi_plan_prompt(task, project.path()));
        EXPECT_EQ(out.job->message, "") << "the transcript shows the echo, the model reads the prompt";
        EXPECT_TRUE(state.rsi_slot.turn_out);
        EXPECT_EQ(state.rsi_slot.state, RSI_DRAFTING) << task;
    }
    EXPECT_TRUE(state.attachments.empty()) << "the waiting attachments went with the first turn";
}

// `/rsi` and `/rsi audit` post the audit of the journals with its window, focus and scope; bad
// windows are refused with their replies.
TEST_F(MoreCommands, RsiAuditPostsItsWindowFocusAndScope)
{
    // The default window of 7 days is 604800 seconds, and 24 hours are 86400. `all` in any letter
    // case leaves the seconds empty, meaning no limit. `--all-projects` is recognised even after
    // the focus words and does not become part of them.
    const struct {
        std::string_view text;
        std::optional<uint64_t> secs;
        std::string_view window;
        std::string_view focus;
        bool all;
    } cases[] = {
        {"/rsi", 604800, "7d", "", false},
        {"/rsi audit --since=24h fix flaky tests --all-projects", 86400, "24h", "fix flaky tests", true},
        {"/rsi audit --since ALL", std::nullopt, "all", "", false},
    };
    for (const auto& c : cases) {
        // A fresh slot for each row, since the audit just posted leaves the phase at auditing and
        // another would be refused.
        state.rsi_slot = app::RsiSlot{};
        KeyOutcome out = run(std::string(c.text));
        ASSERT_TRUE(out.is(app::UiActionKind::RsiCommand)) << c.text;
        ASSERT_TRUE(out.rsi && out.rsi->status) << c.text;
        const session::RsiStatusJob& job = *out.rsi->status;
        EXPECT_EQ(job.action, session::RsiStatusAction::Audit) << c.text;
        EXPECT_EQ(job.window_secs, c.secs) << c.text;
        EXPECT_EQ(job.window_text, c.window) << c.text;
        EXPECT_EQ(job.text, c.focus) << c.text;
        EXPECT_EQ(job.all_projects, c.all) << c.text;
        EXPECT_EQ(state.rsi_slot.state, RSI_AUDITING) << c.text;
        EXPECT_EQ(state.status.rsi_text, "rsi auditing\xE2\x80\xA6");
    }
    state.rsi_slot = app::RsiSlot{};
    // `--since` stands last with no value behind it, which is a different mistake from a value
    // such as `0d` that can be read but covers no time.
    expect_notice("/rsi audit focus --since", "rsi audit: `--since` expects a duration like `7d`, `24h`, or `all`");
    expect_notice("/rsi audit --since 0d", "rsi audit: invalid duration `0d` (expected e.g. `7d`, `24h`, `30m`, or `all`)");
    // Neither refusal may leave the slot busy, or the next audit would be turned away.
    EXPECT_EQ(state.rsi_slot.state, RSI_NONE);
}

// The end of a drafting turn: a plan opens its card (the commands first, unread limits named), no
// plan or a failed turn go back to idle; the card's Start posts the plan, anything else cancels.
TEST_F(MoreCommands, RsiDraftingTurnEndsInThePlanCardAndItsAnswers)
{
    // Plays a whole drafting turn without a model: starts it with the command, puts in the answer,
    // marks the turn as ended and settles it. The slot, the card and the transcript are cleared
    // first so that calls do not influence each other.
    const auto drafted = [&](std::string answer, bool answered) {
        state.rsi_slot = app::RsiSlot{};
        state.inquiry.reset();
        state.transcript.clear();
        (void)run("/rsi make it faster");
        state.rsi_slot.answer = std::move(answer);
        state.rsi_slot.turn_out = false;
        state.rsi_slot.turn_answered = answered;
        return rsi_turn_settle(state);
    };
    // The plan gives a metric, a guard and one limit that can be read; `forever` cannot. The mode,
    // the time of 30m and the plateau of 3 on the card are filled in from defaults.
    const std::string plan = "Here.\nRSI_PLAN\nmetric: ./m\nguard: make test\nlimit: 1 iters, forever\nEND_RSI_PLAN";
    (void)run("/rsi make it faster");
    EXPECT_EQ(state.status.rsi_text, "rsi drafting\xE2\x80\xA6");
    drafted(plan, true);
    ASSERT_EQ(state.rsi_slot.state, RSI_AWAITING);
    EXPECT_EQ(state.status.rsi_text, "rsi plan");
    // Stops here if no card was opened, since the lines below read through it.
    ASSERT_TRUE(state.inquiry);
    EXPECT_EQ(state.inquiry->mode, app::InquiryMode::RsiPlan);
    ASSERT_EQ(state.inquiry->questions.size(), 1u);
    const app::InquiryQuestion& card = state.inquiry->questions.front();
    EXPECT_EQ(card.text, "Proposed RSI plan\nMetric: `./m`\nGuard: `make test`\nMode: metric ratchet (min)\n"
                         "Task: optimize metric\nLimits: 1 iters, 30m, plateau 3\n"
                         "limit not understood: `forever` (skipped)");
    ASSERT_EQ(card.options.size(), 2u);
    EXPECT_EQ(card.options[0].label, "Start");
    EXPECT_EQ(card.options[1].label, "Cancel");
    EXPECT_EQ(card.free_label, "Refine plan");
    EXPECT_EQ(card.free_hint, "enter a clarification");

    app::InquiryOutcome start;
    start.kind = app::InquiryOutcomeKind::Submitted;
    // An answer is a choice counted from 1 and the typed text: 1 is Start and 2 is Cancel, while 0
    // means that the free field was used.
    start.answers = {{1, ""}};
    (void)inquiry_take(state);
    // The plan kept in the slot supplies the job's options; the answer itself only says to start.
    KeyOutcome started = rsi_plan_apply(state, start);
    ASSERT_TRUE(started.is(app::UiActionKind::RsiCommand));
    ASSERT_TRUE(started.rsi && started.rsi->status);
    EXPECT_EQ(started.rsi->status->action, session::RsiStatusAction::Start);
    ASSERT_TRUE(started.rsi->status->options);
    EXPECT_EQ(started.rsi->status->options->metric_cmd, "./m");
    EXPECT_EQ(started.rsi->status->options->guard_cmd, "make test");
    EXPECT_EQ(state.rsi_slot.state, RSI_MEASURING);
    EXPECT_EQ(state.status.rsi_text, "rsi baseline\xE2\x80\xA6");
    EXPECT_EQ(state.live.rsi_phase.kind, 4u) << "the baseline's progress row shows";
    EXPECT_TRUE(state.live.rsi_phase.started);

    // A clarification drafts again, with the task and what was typed; a second one follows the
    // first.
    drafted(plan, true);
    app::InquiryOutcome refine = start;
    // Choice 0 with typed words is a clarification. The words are trimmed before they go into the
    // prompt and the echo.
    refine.answers = {{0, "  only the parser  "}};
    KeyOutcome again = rsi_plan_apply(state, refine);
    ASSERT_EQ(again.variant, OUTCOME_START_TURN);
    ASSERT_TRUE(again.job);
    EXPECT_NE(again.job->preface.find("> make it faster\n\nRefinement: only the parser\n"), std::string::npos)
        << again.job->preface;
    EXPECT_EQ(again.job->echo, "\xE2\x80\xBA /rsi only the parser");
    EXPECT_EQ(state.rsi_slot.state, RSI_DRAFTING);
    // The second drafting turn is ended by hand and not through the helper, which would reset the
    // slot and lose the first refinement.
    state.rsi_slot.answer = plan; // the new draft's turn ended with a plan
    state.rsi_slot.turn_out = false;
    state.rsi_slot.turn_answered = true;
    (void)rsi_turn_settle(state);
    ASSERT_EQ(state.rsi_slot.state, RSI_AWAITING);
    refine.answers = {{0, "and the lexer"}};
    again = rsi_plan_apply(state, refine);
    ASSERT_TRUE(again.job);
    // The task stays first and the refinements follow in the order they were typed, so the model
    // reads the later one last.
    EXPECT_NE(again.job->preface.find("> make it faster\n\nRefinement: only the parser\n\nRefinement: and the lexer\n"),
              std::string::npos)
        << again.job->preface;

    // Closing the card and choosing Cancel must end alike: the phase is idle, the cancellation is
    // said, and no job is posted.
    for (const app::InquiryOutcomeKind kind : {app::InquiryOutcomeKind::Exit, app::InquiryOutcomeKind::Submitted}) {
        drafted(plan, true);
        app::InquiryOutcome cancel;
        cancel.kind = kind;
        cancel.answers = {{2, ""}};
        EXPECT_EQ(rsi_plan_apply(state, cancel).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.rsi_slot.state, RSI_NONE);
        EXPECT_NE(last_notice().find("rsi: plan cancelled"), std::string::npos) << last_notice();
    }

    // The turn was answered but holds no plan block, which is said to the user; a turn that did
    // not finish, as below, has nothing to parse and must not be blamed for it.
    drafted("no block here", true);
    EXPECT_EQ(state.rsi_slot.state, RSI_NONE);
    EXPECT_FALSE(state.inquiry);
    EXPECT_NE(last_notice().find("rsi: could not parse RSI_PLAN from the reply"), std::string::npos) << last_notice();
    drafted(plan, false);
    EXPECT_EQ(state.rsi_slot.state, RSI_NONE);
    EXPECT_FALSE(state.inquiry) << "a failed or stopped drafting turn opens no card";
    EXPECT_EQ(last_notice().find("could not parse"), std::string::npos) << last_notice();
}

// The end of an iteration turn: its hypothesis goes to the worker; a failed or stopped turn pauses
// the run with its reason.
TEST_F(MoreCommands, RsiIterationTurnEndsInAnEvaluationOrAPause)
{
    using session::RsiStatusAction;
    // The expected text depends on the end: an answered turn sends its hypothesis, the other two
    // send the reason for the pause, although the same answer with a hypothesis is in the slot.
    const struct {
        bool answered;
        bool stopped;
        RsiStatusAction action;
        std::string text;
        // RSI_RUNNING + 1 is the phase in which the worker evaluates an iteration; it has no name
        // of its own here.
        uint8_t phase_after;
    } cases[] = {
        {true, false, RsiStatusAction::Evaluate, "a smaller table", RSI_RUNNING + 1},
        {false, false, RsiStatusAction::Pause, "turn failed", RSI_PAUSED},
        {false, true, RsiStatusAction::Pause, "interrupted", RSI_PAUSED},
    };
    for (const auto& c : cases) {
        state.rsi_slot = app::RsiSlot{};
        state.rsi_slot.state = RSI_RUNNING;
        session::RsiRunState run;
        // The run's name and resume time have to come back unchanged in the job, so the worker can
        // tell which run and which stretch of it is meant.
        run.name = "20260101-000000";
        run.resumed_ms = 42;
        state.rsi_slot.run = run;
        // The hypothesis is what follows `HYPOTHESIS:` on its line; the `Done.` before it is not
        // sent.
        state.rsi_slot.answer = "Done.\nHYPOTHESIS: a smaller table\n";
        state.rsi_slot.turn_answered = c.answered;
        state.rsi_slot.turn_stopped = c.stopped;
        KeyOutcome out = rsi_turn_settle(state);
        ASSERT_TRUE(out.is(app::UiActionKind::RsiCommand)) << c.text;
        ASSERT_TRUE(out.rsi && out.rsi->status) << c.text;
        EXPECT_EQ(out.rsi->status->action, c.action) << c.text;
        EXPECT_EQ(out.rsi->status->run_id, "20260101-000000");
        EXPECT_EQ(out.rsi->status->resumed_ms, 42u);
        EXPECT_EQ(out.rsi->status->text, c.text);
        EXPECT_EQ(state.rsi_slot.state, c.phase_after) << c.text;
        EXPECT_FALSE(state.rsi_slot.turn_answered) << "settled once";
        // No iteration has been measured yet, so the best value is shown as a dash.
        EXPECT_EQ(state.status.rsi_text, c.answered ? "rsi eval\xE2\x80\xA6" : "rsi paused \xC2\xB7 best -") << c.text;
        EXPECT_EQ(state.live.rsi_phase.text, c.answered ? "rsi \xC2\xB7 evaluating iter #1\xE2\x80\xA6" : "") << c.text;
    }
    // The loop's last settle cleared the marks of the ended turn, so a second call finds nothing
    // to do and posts no second pause.
    EXPECT_EQ(rsi_turn_settle(state).variant, OUTCOME_NOT_HANDLED) << "no RSI turn ended";
}

// A run that a cancel pauses says how to go on in Russian when the UI is.
TEST_F(MoreCommands, AnRsiRunPausedByACancelSaysSoInTheUiLanguage)
{
    // An evaluation under way is the case in which a cancel keeps the run as paused, and so the
    // one that needs the words on how to go on.
    state.rsi_slot.state = RSI_RUNNING + 1;
    state.rsi_slot.run = session::RsiRunState{};
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_TRUE(rsi_cancel(state));
    // The language is put back before the check, so a failure here does not turn later tests
    // Russian.
    state::set_ui_language(before);
    EXPECT_NE(last_notice().find("rsi на паузе — /rsi resume"), std::string::npos) << last_notice();
}

// Esc and `/stop` cancel what the worker measures: the flag the job carries is set; an audit or a
// start leaves the slot idle, an evaluation leaves the run paused; other phases are not touched.
TEST_F(MoreCommands, RsiCancelSetsTheFlagOfWhatTheWorkerMeasures)
{
    // Only the three phases in which the worker measures are cancelled. In the others the function
    // returns false, writes nothing and leaves the flag down, so the caller can treat the key in
    // another way.
    const struct {
        uint8_t phase;
        bool cancels;
        uint8_t phase_after;
        std::string_view notice;
    } cases[] = {
        {RSI_AUDITING, true, RSI_NONE, "rsi cancelled"},
        {RSI_MEASURING, true, RSI_NONE, "rsi cancelled"},
        {RSI_RUNNING + 1, true, RSI_PAUSED, "rsi paused \xE2\x80\x94 /rsi resume"},
        {RSI_NONE, false, RSI_NONE, ""},
        {RSI_DRAFTING, false, RSI_DRAFTING, ""},
        {RSI_AWAITING, false, RSI_AWAITING, ""},
        {RSI_RUNNING, false, RSI_RUNNING, ""},
        {RSI_PAUSED, false, RSI_PAUSED, ""},
    };
    for (const auto& c : cases) {
        state.transcript.clear();
        state.last_notice.reset();
        state.rsi_slot = app::RsiSlot{};
        state.rsi_slot.state = c.phase;
        state.rsi_slot.run = session::RsiRunState{};
        // The test keeps its own pointer because the slot drops its one on a cancel, while the
        // worker's job would still hold the flag.
        const auto flag = std::make_shared<std::atomic<bool>>(false);
        state.rsi_slot.cancel = flag;
        EXPECT_EQ(rsi_cancel(state), c.cancels) << int(c.phase);
        EXPECT_EQ(flag->load(), c.cancels) << int(c.phase);
        EXPECT_EQ(state.rsi_slot.state, c.phase_after) << int(c.phase);
        if (c.cancels) {
            EXPECT_NE(last_notice().find(c.notice), std::string::npos) << last_notice();
            // A new measurement gets a new flag; were the raised one kept, the next job would
            // start out cancelled.
            EXPECT_FALSE(state.rsi_slot.cancel) << "one flag per measuring";
        } else {
            EXPECT_TRUE(state.transcript.empty()) << int(c.phase);
        }
    }
    state.rsi_slot.state = RSI_RUNNING + 1;
    state.rsi_slot.run = session::RsiRunState{};
    ASSERT_TRUE(rsi_cancel(state));
    ASSERT_TRUE(state.rsi_slot.run);
    // The reason is stored with the run and not just shown, so that it can be sent on when the run
    // is parked.
    EXPECT_EQ(state.rsi_slot.run->reason, "paused by interrupt");
    EXPECT_EQ(state.status.rsi_text, "rsi paused \xC2\xB7 best -");

    // While a turn runs, the draft and a plan waiting for its answer are cancelled too, and an
    // iteration turn pauses the run; when the stopped turn ends, the run is parked in the ledger.
    const struct {
        // These rows go through rsi_interrupt, with a turn marked as running. Compared with the
        // table above, drafting, a waiting plan and an iteration turn are now handled, while a
        // paused or idle slot still returns false.
        uint8_t phase;
        bool handled;
        uint8_t phase_after;
        std::string_view notice;
    } running[] = {
        {RSI_DRAFTING, true, RSI_NONE, "rsi cancelled"},
        {RSI_AWAITING, true, RSI_NONE, "rsi cancelled"},
        {RSI_PAUSED, false, RSI_PAUSED, ""},
        {RSI_NONE, false, RSI_NONE, ""},
        {RSI_RUNNING, true, RSI_PAUSED, "rsi paused \xE2\x80\x94 /rsi resume"}, // last: the settle below
    };
    for (const auto& c : running) {
        state.transcript.clear();
        state.last_notice.reset();
        state.rsi_slot = app::RsiSlot{};
        state.rsi_slot.state = c.phase;
        state.rsi_slot.run = session::RsiRunState{};
        // Marks the RSI turn as still out, so the interrupt deals with a turn that has not been
        // settled.
        state.rsi_slot.turn_out = true;
        EXPECT_EQ(rsi_interrupt(state), c.handled) << int(c.phase);
        EXPECT_EQ(state.rsi_slot.state, c.phase_after) << int(c.phase);
        if (c.handled)
            EXPECT_NE(last_notice().find(c.notice), std::string::npos) << last_notice();
        else
            EXPECT_TRUE(state.transcript.empty()) << int(c.phase);
    }
    state.rsi_slot.turn_answered = false; // the stopped iteration turn ended
    // The phase is already paused, yet settling the stopped turn still posts a pause job, with the
    // interrupt as its reason and not `turn failed`.
    const KeyOutcome parked = rsi_turn_settle(state);
    ASSERT_TRUE(parked.rsi && parked.rsi->status) << "the Pause job";
    EXPECT_EQ(parked.rsi->status->action, session::RsiStatusAction::Pause);
    EXPECT_EQ(parked.rsi->status->text, "paused by interrupt");

    // The Start and the Evaluate jobs carry the slot's flag; `/rsi stop` sets it too.
    state.rsi_slot = app::RsiSlot{};
    state.rsi_slot.state = RSI_AWAITING;
    // Default options stand in for a parsed plan; Start takes them from the slot.
    state.rsi_slot.options = agent::RsiOptions{};
    app::InquiryOutcome start;
    start.kind = app::InquiryOutcomeKind::Submitted;
    start.answers = {{1, ""}};
    const KeyOutcome started = rsi_plan_apply(state, start);
    ASSERT_TRUE(started.rsi && started.rsi->status);
    ASSERT_TRUE(started.rsi->status->cancel);
    // The pointers are compared, not the values: job and slot have to share one flag, or a cancel
    // in the session would not reach the worker.
    EXPECT_EQ(started.rsi->status->cancel, state.rsi_slot.cancel);
    // Kept apart from the slot, which `/rsi stop` empties before the flag is read.
    const auto measuring = started.rsi->status->cancel;
    (void)run("/rsi stop");
    EXPECT_TRUE(measuring->load()) << "/rsi stop cuts the baseline";

    state.rsi_slot = app::RsiSlot{};
    state.rsi_slot.state = RSI_RUNNING;
    state.rsi_slot.run = session::RsiRunState{};
    // An iteration turn that ended with an answer leads to an evaluation, which again has to share
    // its flag with the slot.
    state.rsi_slot.turn_answered = true;
    const KeyOutcome evaluated = rsi_turn_settle(state);
    ASSERT_TRUE(evaluated.rsi && evaluated.rsi->status);
    EXPECT_EQ(evaluated.rsi->status->action, session::RsiStatusAction::Evaluate);
    ASSERT_TRUE(evaluated.rsi->status->cancel);
    EXPECT_EQ(evaluated.rsi->status->cancel, state.rsi_slot.cancel);
}

TEST_F(MoreCommands, UsageResetAsksFirstAndTheSecondAskUsesTheReset)
{
    // Without an account the command is refused and arms nothing, so the first ask further down is
    // really the first.
    expect_notice("/usage reset", "the session has no account to reset");
    state.current_account = "openai";
    state.transcript.clear();
    const KeyOutcome asked = run("/usage  reset ");
    EXPECT_EQ(asked.variant, OUTCOME_REDRAW) << "the first ask only arms the confirmation";
    EXPECT_NE(last_notice().find("a limit reset turns openai's windows over at once"), std::string::npos) << last_notice();
    // The same command again, with nothing in between, is the confirmation; only now does the
    // account's name go out in the outcome.
    KeyOutcome used = run("/usage reset");
    ASSERT_EQ(used.variant, OUTCOME_USE_LIMIT_RESET);
    EXPECT_EQ(used.texts, std::vector<std::string>{"openai"});
    const app::AppEffect effect = outcome_into_effect(state, {}, std::move(used));
    // The effect is recognised by its index in the variant and read with the same index, since
    // several alternatives may share one type.
    ASSERT_EQ(effect.index(), app::EFFECT_USE_LIMIT_RESET);
    EXPECT_EQ(std::get<app::EFFECT_USE_LIMIT_RESET>(effect).texts, std::vector<std::string>{"openai"});
    // An account whose resets are the web site's is used at once, with no second ask.
    state.current_account = "anthropic";
    EXPECT_EQ(run("/usage reset").variant, OUTCOME_USE_LIMIT_RESET);
}

TEST_F(MoreCommands, AnswersHaveTheirRussianTwins)
{
    // The language holds for the whole process, so it is set back to English at the end. The
    // expected pieces are short, enough to tell the Russian answer from the English one.
    state::set_ui_language(state::UiLanguage::Russian);
    expect_notice("/rsi stop", "rsi: \xD0\xBD\xD0\xB8\xD1\x87\xD0\xB5\xD0\xB3\xD0\xBE"); // "ничего"
    expect_notice("/ship --x", "`/ship` \xD0\xBD\xD0\xB5 "); // "не"
    expect_notice("/image", "\xD0\xB8\xD1\x81\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5: /image [--out "); // "использование"
    EXPECT_EQ(state::translate_ui_text("written into settings.toml: "),
              "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD\xD0\xBE \xD0\xB2 settings.toml: ");
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::keys

namespace quarnel::keys {
namespace {

// The session runs on the pair fast@openai/a of the composite Work; the other pairs are what
// `/switch` moves to.
struct SwitchCommand : ::testing::Test {
    // Work has four pairs, the first of them in use, and Solo has only the pair in use. Two of
    // Work's pairs are on the same account and one has no model, which is what the choices below
    // turn on.
    app::AppState state;
    void SetUp() override
    {
        state.current_model = "fast";
        state.current_account = "openai/a";
        accounts::CompositeAccount work;
        work.name = "Work";
        work.policy = accounts::CompositePolicy::Sticky;
        // A source names a model and an account, and the third also an effort. An empty model
        // means that the session's current one is kept.
        work.sources = {{"fast", "openai/a", {}, std::nullopt, false},
                        {"", "openai/b", {}, std::nullopt, false},
                        {"deep", "anthropic", {}, "low", false},
                        {"big", "openai/b", {}, std::nullopt, false}};
        accounts::CompositeAccount solo;
        solo.name = "Solo";
        solo.sources = {{"fast", "openai/a", {}, std::nullopt, false}};
        state.models->composites = {work, solo};
        // The running composite is known by the panel's label, the mark followed by its name, so
        // this must match a name in the list above.
        state.accounts_panel.selected_label = "\xE2\x9D\x96 Work";
    }
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
};

TEST_F(SwitchCommand, PicksThePairTheWordsNameAndKeepsTheComposite)
{
    // The dispatcher only returns the switch and leaves the current pair as it was. That is why
    // the third row, after a move to `deep`, still expects `fast` for the pair without a model.
    // Names are matched in any letter case.
    const struct {
        std::string_view text;
        std::string_view switched_to;
    } cases[] = {
        // Without words: the next pair, not the one in use; a pair without a model keeps the
        // session's model.
        {"/switch", "fast@openai/b"},
        {"/switch DEEP@Anthropic", "deep@anthropic"},
        // Two pairs on the account: the first of them.
        {"/switch openai/b", "fast@openai/b"},
        {"/switch big", "big@openai/b"},
    };
    for (const auto& c : cases) {
        const std::optional<KeyOutcome> out = slash_dispatch(state, c.text);
        ASSERT_TRUE(out.has_value()) << c.text;
        EXPECT_EQ(out->variant, OUTCOME_SWITCH_MODEL) << c.text;
        ASSERT_FALSE(out->texts.empty()) << c.text;
        EXPECT_EQ(out->texts[0], c.switched_to) << c.text;
        // The label in front shows that the move stays inside the composite, which the selected
        // label confirms below.
        EXPECT_NE(last_notice().find(std::string("switched \xE2\x9D\x96 Work \xE2\x86\x92 ") + std::string(c.switched_to)),
                  std::string::npos)
            << last_notice();
        EXPECT_EQ(state.accounts_panel.selected_label, "\xE2\x9D\x96 Work") << c.text;
    }
    // The composite's effort for the pair becomes the session's for its model.
    bool low = false;
    // The second row moved to `deep`, whose source asks for `low`; the later rows name other
    // models and must not remove the entry.
    for (const app::ModelEffort& entry : state.models->model_efforts)
        low = low || (entry.base == "deep" && entry.level == ai::EffortLevel::Low);
    EXPECT_TRUE(low);
}

TEST_F(SwitchCommand, WithoutWordsAPairHeldByALimitIsPassedOverUnlessAllAre)
{
    // The clock gives milliseconds and the registry is given seconds, hence the division.
    const uint64_t now = platform::unix_time_millis() / 1000;
    // The registry is shared by the whole process, so it is emptied before the test and again at
    // its end; a hit left behind would hold accounts in other tests.
    quarnel::test::limit_registry_reset();
    // The limit lasts an hour and names no model, so it holds the whole account and with it both
    // the second and the fourth pair.
    accounts::limit_registry_record_hit("openai/b", "", now + 3600, now);
    std::optional<KeyOutcome> out = slash_dispatch(state, "/switch");
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->texts.empty());
    EXPECT_EQ(out->texts[0], "deep@anthropic") << "both pairs on openai/b are held";
    // With anthropic held too, none of the other pairs is free. The command then falls back to the
    // first pair after the one in use instead of refusing.
    accounts::limit_registry_record_hit("anthropic", "", now + 3600, now);
    out = slash_dispatch(state, "/switch");
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->texts.empty());
    EXPECT_EQ(out->texts[0], "fast@openai/b") << "every pair is held: the first";
    quarnel::test::limit_registry_reset();
}

// A source for every account of a provider stands for the accounts the machine has: the pair
// the session runs on is one of them, and so is the next; before the accounts were read, the
// session's own account stands in for them.
TEST_F(SwitchCommand, AProviderWideSourceStandsForTheAccountsOfThatProvider)
{
    accounts::CompositeAccount team;
    team.name = "Team";
    team.policy = accounts::CompositePolicy::Sticky;
    // Neither source names a single account: `openai` stands for the session's `openai/a` as well
    // as for `openai/b`.
    team.sources = {{"fast", "openai", {}, std::nullopt, false}, {"deep", "anthropic", {}, std::nullopt, false}};
    state.models->composites = {team};
    state.accounts_panel.selected_label = "\xE2\x9D\x96 Team";
    std::optional<KeyOutcome> out = slash_dispatch(state, "/switch");
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->texts.empty()) << last_notice();
    // No accounts have been read yet, so `openai` can only mean the one in use, and the next pair
    // is the one of the other source.
    EXPECT_EQ(out->texts[0], "deep@anthropic");
    // Now the provider has two accounts, and its source opens into two pairs. The next one after
    // `openai/a` is `openai/b`, ahead of `anthropic`.
    for (std::string_view address : {"openai/a", "openai/b", "anthropic"}) {
        accounts::CredentialSource row;
        row.address = std::string(address);
        state.models->credential_rows.push_back(row);
    }
    out = slash_dispatch(state, "/switch");
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->texts.empty()) << last_notice();
    EXPECT_EQ(out->texts[0], "fast@openai/b");
}

TEST_F(SwitchCommand, RefusesWhileATurnRunsOffACompositeAndForAnUnknownPair)
{
    // The pair in use is not one to switch to.
    for (std::string_view words : {"/switch nowhere", "/switch fast@openai/a"}) {
        std::optional<KeyOutcome> out = slash_dispatch(state, words);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->variant, OUTCOME_REDRAW);
        // The list of what is available leaves out the pair in use and shows the pair without a
        // model by its account alone.
        EXPECT_NE(last_notice().find("in \xE2\x9D\x96 Work (available: openai/b, deep@anthropic, big@openai/b)"),
                  std::string::npos)
            << last_notice();
    }
    // The transcript still ends with the answer to the loop's second text, which quotes the words
    // that matched nothing.
    EXPECT_NE(last_notice().find("no pair matching `fast@openai/a`"), std::string::npos) << last_notice();
    // The command has no words from here on, so each refusal comes from the state: a running turn,
    // then a composite with one pair, then no composite at all.
    state.turn_running = 1;
    slash_dispatch(state, "/switch");
    EXPECT_NE(last_notice().find("wait for the current turn to finish before `/switch`"), std::string::npos);
    state.turn_running = 0;
    state.accounts_panel.selected_label = "\xE2\x9D\x96 Solo";
    slash_dispatch(state, "/switch");
    EXPECT_NE(last_notice().find("\xE2\x9D\x96 Solo has no other pair to switch to"), std::string::npos) << last_notice();
    state.accounts_panel.selected_label.reset();
    slash_dispatch(state, "/switch");
    EXPECT_NE(last_notice().find("not running on a composite \xE2\x80\x94 pick one in /model"), std::string::npos);
}

} // namespace
} // namespace quarnel::keys
