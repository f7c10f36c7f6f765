// The editor's command line, its file's place and the text the input takes back.
#include <gtest/gtest.h>

#include <fstream>

#include "accounts/claude/home.h"
#include "app/app_effect.h"
#include "app/app_hooks.h"
#include "app/setup_wizard_state.h"
#include "session/worker/session_job.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/counting_host.h"
#include "tui/effects/console_handover.h"
#include "app/models/models_state.h"
#include "session/app_event.h"

namespace quarnel::tui {
namespace {

// The variables come from an injected table, so the cases do not depend on the environment of
// whoever runs the test. VISUAL decides as soon as it is set: the blank one in the fourth case
// gives vi, not the vim that EDITOR names.
TEST(EditorCommand, VisualComesFirstEvenBlankAndItsWordsGoBeforeTheFile)
{
    const std::filesystem::path file = "/run/q/quarnel-7-input.md";
    const struct {
        state::InjectedEnv::Vars vars;
        EditorCommand expected;
    } cases[] = {
        {{{"VISUAL", "code --wait"}, {"EDITOR", "vim"}}, {"code", {"--wait", file.string()}}},
        {{{"EDITOR", "vim"}}, {"vim", {file.string()}}},
        {{{"EDITOR", "\t emacs\xE2\x80\x83-nw  "}}, {"emacs", {"-nw", file.string()}}},
        {{{"VISUAL", "  "}, {"EDITOR", "vim"}}, {"vi", {file.string()}}},
        {{}, {"vi", {file.string()}}},
    };
    // The failure message names the first variable's value; the last case has no variables, so
    // begin() must not be dereferenced there.
    for (const auto& c : cases)
        EXPECT_EQ(editor_command(state::InjectedEnv(c.vars), file), c.expected)
            << (c.vars.empty() ? std::string("no variables") : c.vars.begin()->second);
}

// own_dir tells the two places apart: it is empty when the existing runtime directory is used, and
// holds the new directory when one had to be made. The caller needs it to know what there is to
// remove afterwards.
TEST(EditorFile, LivesInTheRuntimeDirectoryOrInAFreshPrivateOne)
{
    test::TempDir runtime;
    Result<EditorFilePlace> place = editor_file_place(state::InjectedEnv({{"XDG_RUNTIME_DIR", runtime.path().string()}}), 42);
    ASSERT_TRUE(place) << place.error().message();
    EXPECT_EQ(place->file, runtime.path() / "quarnel-42-input.md");
    EXPECT_FALSE(place->own_dir);

    // No runtime directory: never a name in the shared temporary directory that another user could
    // foresee, but one directory of our own there, made anew each time.
    const state::InjectedEnv gone({{"XDG_RUNTIME_DIR", (runtime.path() / "gone").string()}});
    // The first call has the variable set to a directory that does not exist, the second has no
    // variable at all; both must end in the same fallback.
    Result<EditorFilePlace> first = editor_file_place(gone, 42);
    Result<EditorFilePlace> second = editor_file_place(state::InjectedEnv(state::InjectedEnv::Vars{}), 42);
    // Both results are checked here because the loop below dereferences them.
    ASSERT_TRUE(first && second);
    for (const EditorFilePlace* made : {&*first, &*second}) {
        ASSERT_TRUE(made->own_dir);
        EXPECT_EQ(made->file, *made->own_dir / "quarnel-42-input.md");
        EXPECT_EQ(made->own_dir->parent_path(), std::filesystem::temp_directory_path());
        EXPECT_TRUE(made->own_dir->filename().string().starts_with("quarnel-editor-"));
        // The mask keeps the nine read, write and execute bits and drops the set-id and sticky
        // bits. What is left must be exactly 0700, so a directory that the group or others can
        // enter fails.
        EXPECT_EQ(std::filesystem::status(*made->own_dir).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    // The number 42 is the same in both calls, so the difference has to come from the directory's
    // name and not from the file's.
    EXPECT_NE(first->own_dir, second->own_dir);
    // std::filesystem::remove deletes a directory only when it is empty and throws otherwise, so
    // this clean-up relies on no file having been created in the place.
    std::filesystem::remove(*first->own_dir);
    std::filesystem::remove(*second->own_dir);
}

// At most one line ending goes, and its two characters are tested one after the other. "a\r\n\r\n"
// loses the last \n and then the \r before it, which leaves "a\r\n"; "cr\r" loses its \r although
// no \n followed it.
TEST(EditorText, OneLineFeedThenOneCarriageReturnGo)
{
    const struct {
        std::string_view saved;
        std::string_view taken;
    } cases[] = {
        {"line\r\n", "line"}, {"two\n\n", "two\n"}, {"bare", "bare"}, {"cr\r", "cr"}, {"\n", ""}, {"a\r\n\r\n", "a\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor_text_taken(std::string(c.saved)), c.taken) << c.saved;
}

// What reaches the session worker from the foreground sign-ins: the jobs posted and the effects.
struct WorkerRecord {
    // The jobs are kept whole because a test reads the payload of one; of the effects only the
    // kind is kept.
    std::vector<session::SessionJob> jobs;
    std::vector<app::AppEffectKind> effects;
    // The callbacks capture this, so the record must stay in place and outlive the ports and
    // whatever send is built over them. Both answer true, as a worker that took the message does;
    // the test of the gone worker passes callbacks that answer false.
    WorkerPorts ports()
    {
        return {[this](session::SessionJob job) {
                    jobs.push_back(std::move(job));
                    return true;
                },
                [this](const app::AppEffect& effect) {
                    effects.push_back(app::app_effect_kind(effect));
                    return true;
                }};
    }
    // The order of posting is kept, so comparing the result with an expected vector checks the
    // sequence of the jobs and not just which ones came.
    std::vector<session::SessionJobKind> kinds() const
    {
        std::vector<session::SessionJobKind> out;
        for (const session::SessionJob& job : jobs)
            out.push_back(job.kind);
        return out;
    }
};

// The text has to lie within a single transcript line; one that runs over two lines is not found.
bool shown(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Builds the record of one sign-in as sign_in_runs_apply takes it, with the success flag, the
// label and the message all derived from the outcome, so that a case states the outcome alone.
SignInRun run_of(std::string text, session::AccountCommandOutcome outcome)
{
    SignInRun run;
    run.text = std::move(text);
    // There are two ways to fail: the command was refused, or it ran and the run context is
    // unavailable afterwards. Any other kind counts as signed in.
    run.signed_in = !outcome.refused && outcome.change.kind != session::RUN_CONTEXT_UNAVAILABLE;
    // The label is the target account if there is one, else the new main account, else the text
    // asked for. A run that failed keeps the default label.
    if (run.signed_in)
        run.label = outcome.target_account.value_or(outcome.new_main_account.value_or(run.text));
    run.message = outcome.change.message;
    // The outcome is moved last because the lines above still read it; moved any earlier, the
    // label and the message would come from an emptied object.
    run.outcome = std::move(outcome);
    return run;
}

session::AccountCommandOutcome outcome_of(uint8_t kind, std::optional<std::string> new_main,
                                          std::optional<std::string> target, std::string message = "",
                                          bool refused = false)
{
    session::AccountCommandOutcome outcome;
    outcome.change.kind = kind;
    outcome.change.message = std::move(message);
    outcome.new_main_account = std::move(new_main);
    outcome.target_account = std::move(target);
    outcome.refused = refused;
    // The output is the same for refused outcomes, so it cannot serve as the sign of success. The
    // tests look for "signed in: " with its colon, which this text does not contain.
    outcome.output = "signed in";
    return outcome;
}

// A sign-in from the UI must reach the worker: without the credentials job the session would go
// on with the key it held before.
TEST(ForegroundSignIn, EachOutcomeReachesTheAccountAndTheWorker)
{
    using K = session::SessionJobKind;
    const struct {
        const char* name;
        session::AccountCommandOutcome outcome;
        // The expected jobs in their order: with a new main account, AccountSet comes before
        // CredentialsChanged.
        std::vector<K> jobs;
        // Only an outcome with a new main account moves the session off "anthropic"; a target
        // account alone leaves the current one as it is.
        std::string account_after;
        std::string notice;
    } cases[] = {
        // The full screen covers what the console showed: a sign-in that took says so.
        {"a new main account", outcome_of(0, "openai", "openai"), {K::AccountSet, K::CredentialsChanged}, "openai",
         "signed in: openai"},
        {"another account signed in", outcome_of(1, std::nullopt, "openai"), {K::CredentialsChanged}, "anthropic",
         "signed in: openai"},
        {"unavailable still goes to the worker", outcome_of(6, std::nullopt, "openai", "openai: no key saved"),
         {K::CredentialsChanged}, "anthropic", "openai: no key saved"},
        {"refused, nothing changed", outcome_of(7, std::nullopt, std::nullopt, "", true), {}, "anthropic", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppCtx ctx;
        ctx.state->current_account = "anthropic";
        SwitchView view;
        CountingHost host;
        WorkerRecord worker;
        std::vector<SignInRun> runs;
        runs.push_back(run_of("openai", c.outcome));
        sign_in_runs_apply(ctx, view, host, {"openai"}, std::move(runs), false, true,
                           worker_send_over(*ctx.state, worker.ports()));
        EXPECT_EQ(worker.kinds(), c.jobs);
        // sign_in_wait_account is not set in these cases, so there is no turn to start again.
        EXPECT_TRUE(worker.effects.empty()) << "no turn waited";
        EXPECT_EQ(ctx.state->current_account, c.account_after);
        // Cases without a notice are skipped, since find() with an empty text matches every line
        // and the check would prove nothing.
        if (!c.notice.empty()) {
            EXPECT_TRUE(shown(*ctx.state, c.notice));
        }
        // This covers the refused case and the unavailable one: the first posts no job, the second
        // posts one but shows its own message.
        if (c.jobs.empty() || c.notice.find("signed in: ") == std::string::npos) {
            EXPECT_FALSE(shown(*ctx.state, "signed in: ")) << "only a sign-in that took says it did";
        }
        // The payload is a variant, and get_if gives null when it holds something other than a
        // string, so the assertion has to stand before the dereference.
        if (!c.jobs.empty() && c.jobs.front() == K::AccountSet) {
            const auto* text = std::get_if<std::string>(&worker.jobs.front().payload);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, "openai");
        }
    }
}

// The turn that stopped for the sign-in goes on once the account is signed in again: the worker
// gets the new credentials first, then the turn.
TEST(ForegroundSignIn, TheTurnThatWaitedGoesOnAfterTheNewCredentials)
{
    app::AppCtx ctx;
    ctx.hooks = std::make_shared<app::AppHooks>();
    int begun = 0;
    // The hook stands in for the real start of a turn: it counts its calls and returns an empty
    // job, so begun shows how often a turn was started.
    ctx.hooks->turn_begin = [&begun](app::AppState&, std::string_view, std::vector<std::string>) {
        ++begun;
        return app::TurnJob{};
    };
    app::AppState& state = *ctx.state;
    state.current_account = "openai";
    // Together with current_account and the resume flag this is the state of a turn stopped for a
    // sign-in: the account waited for is the session's own.
    state.sign_in_wait_account = "openai";
    state.models->sign_in_resume_turn = true;
    SwitchView view;
    CountingHost host;
    WorkerRecord worker;
    std::vector<SignInRun> runs;
    // The outcome names no new main account, so CredentialsChanged is the only job expected and no
    // AccountSet.
    runs.push_back(run_of("openai", outcome_of(0, std::nullopt, "openai")));
    sign_in_runs_apply(ctx, view, host, {"openai"}, std::move(runs), false, true,
                       worker_send_over(state, worker.ports()));
    EXPECT_EQ(worker.kinds(), std::vector{session::SessionJobKind::CredentialsChanged});
    EXPECT_EQ(worker.effects, std::vector{app::AppEffectKind::StartTurn});
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(state.turn_running, 1);
    // The wait ends with the turn's start, so that a later sign-in does not start the same turn
    // again.
    EXPECT_FALSE(state.sign_in_wait_account);

    // A sign-in that did not take leaves the turn waiting and tells why.
    state.turn_running = 0;
    // The first half ended the wait, so it is set up once more for the sign-in that fails.
    state.sign_in_wait_account = "openai";
    WorkerRecord again;
    // The vector was moved from, which leaves its contents unspecified; clear() makes it surely
    // empty before the next run goes in.
    runs.clear();
    runs.push_back(run_of("openai", outcome_of(6, std::nullopt, "openai", "the browser was closed")));
    sign_in_runs_apply(ctx, view, host, {"openai"}, std::move(runs), false, true,
                       worker_send_over(state, again.ports()));
    // The failed sign-in still posts the credentials job; it is the turn that is held back, and
    // begun stays at 1.
    EXPECT_EQ(again.kinds(), std::vector{session::SessionJobKind::CredentialsChanged});
    EXPECT_TRUE(again.effects.empty());
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(state.sign_in_wait_account, "openai");
}

// A sign-in the set-up guide's account form started: the window closes, and the guide goes on to
// the check of the account signed in; one that did not take leaves the guide where it was.
TEST(ForegroundSignIn, TheGuideThatAskedForTheSignInChecksTheAccount)
{
    struct Case {
        const char* name;
        session::AccountCommandOutcome outcome;
        app::SetupPage page;
        std::string checked;
    };
    const Case cases[] = {
        {"signed in", outcome_of(1, std::nullopt, "openai/work"), app::SetupPage::Checking, "openai/work"},
        {"refused", outcome_of(7, std::nullopt, std::nullopt, "", true), app::SetupPage::Services, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppCtx ctx;
        app::AppState& state = *ctx.state;
        state.setup_wizard.emplace();
        state.setup_wizard->page = app::SetupPage::Services;
        // This flag marks that the guide is waiting for the sign-in it started. It is cleared
        // whether or not the sign-in took, while the page moves on only after a success.
        state.setup_wizard->waiting_answer = true;
        state.accounts_window.open = true;
        SwitchView view;
        CountingHost host;
        WorkerRecord worker;
        std::vector<SignInRun> runs;
        runs.push_back(run_of("openai/work", c.outcome));
        sign_in_runs_apply(ctx, view, host, {"openai/work"}, std::move(runs), false, true,
                           worker_send_over(state, worker.ports()));
        // The accounts window closes after a refused sign-in as well.
        EXPECT_FALSE(state.accounts_window.open);
        ASSERT_TRUE(state.setup_wizard);
        EXPECT_FALSE(state.setup_wizard->waiting_answer);
        EXPECT_EQ(state.setup_wizard->page, c.page);
        EXPECT_EQ(state.setup_wizard->check_text, c.checked);
    }
    // A sign-in the guide did not ask for leaves it alone.
    app::AppCtx ctx;
    // Neither waiting_answer nor the accounts window is set here, so even a successful sign-in
    // must not move the page from Services.
    ctx.state->setup_wizard.emplace();
    ctx.state->setup_wizard->page = app::SetupPage::Services;
    SwitchView view;
    CountingHost host;
    WorkerRecord worker;
    std::vector<SignInRun> runs;
    runs.push_back(run_of("openai", outcome_of(1, std::nullopt, "openai")));
    sign_in_runs_apply(ctx, view, host, {"openai"}, std::move(runs), false, true,
                       worker_send_over(*ctx.state, worker.ports()));
    EXPECT_EQ(ctx.state->setup_wizard->page, app::SetupPage::Services);
}

// A Claude Code account whose sign-out mark still holds (its credential files unchanged) did not
// sign in, whatever the context says: the turn keeps waiting until the files are rewritten.
TEST(ForegroundSignIn, AClaudeCodeMarkThatStillHoldsIsNoSignIn)
{
    namespace fs = std::filesystem;
    quarnel::test::TempDir dir;
    const fs::path credentials = dir / "credentials.json";
    { std::ofstream(credentials) << "{}"; }
    // The stream was closed at the end of its own block, so no late flush can renew the time set
    // here. A full hour back keeps the rewrite further down distinct even where file times are
    // coarse.
    fs::last_write_time(credentials, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string account = "claude-code/handover";
    // The mark has to follow the back-dating: a file time that changes after the mark counts as a
    // rewrite and would lift it at once. The call gets neither ctx nor state, so the mark lives
    // outside them.
    accounts::claude_signout_mark(account, "Not logged in", {credentials});

    app::AppCtx ctx;
    ctx.hooks = std::make_shared<app::AppHooks>();
    ctx.hooks->turn_begin = [](app::AppState&, std::string_view, std::vector<std::string>) { return app::TurnJob{}; };
    app::AppState& state = *ctx.state;
    state.current_account = account;
    state.sign_in_wait_account = account;
    state.models->sign_in_resume_turn = true;
    SwitchView view;
    CountingHost host;
    // Both rounds apply the same successful outcome, so the file's time is the only thing that can
    // make their results differ.
    const auto apply = [&](WorkerRecord& worker) {
        std::vector<SignInRun> runs;
        runs.push_back(run_of(account, outcome_of(0, std::nullopt, account)));
        sign_in_runs_apply(ctx, view, host, {account}, std::move(runs), false, true,
                           worker_send_over(state, worker.ports()));
    };
    WorkerRecord first;
    apply(first);
    EXPECT_TRUE(first.effects.empty());
    EXPECT_EQ(state.sign_in_wait_account, account);

    // Only the time changes and the content stays "{}", which is enough to lift the mark.
    fs::last_write_time(credentials, fs::file_time_type::clock::now());
    WorkerRecord second;
    apply(second);
    EXPECT_EQ(second.effects, std::vector{app::AppEffectKind::StartTurn});
    EXPECT_FALSE(state.sign_in_wait_account);
}

// A queue applies every account's outcome in its order, after the queue's report.
TEST(ForegroundSignIn, AQueueAppliesEachAccountInOrder)
{
    app::AppCtx ctx;
    ctx.state->current_account = "anthropic";
    SwitchView view;
    CountingHost host;
    WorkerRecord worker;
    std::vector<SignInRun> runs;
    runs.push_back(run_of("xai/b", outcome_of(0, std::nullopt, "xai/b")));
    runs.push_back(run_of("openai", outcome_of(0, "openai", "openai")));
    // Three accounts were asked for but only two runs came back; mistral was never tried. Unlike
    // the other calls in these tests, the first flag is true.
    sign_in_runs_apply(ctx, view, host, {"xai/b", "openai", "mistral"}, std::move(runs), true, true,
                       worker_send_over(*ctx.state, worker.ports()));
    using K = session::SessionJobKind;
    // xai/b has no new main account and posts CredentialsChanged alone; openai has one and posts
    // AccountSet and then CredentialsChanged.
    EXPECT_EQ(worker.kinds(), (std::vector{K::CredentialsChanged, K::AccountSet, K::CredentialsChanged}));
    EXPECT_EQ(ctx.state->current_account, "openai");
    EXPECT_TRUE(shown(*ctx.state, "signed in: xai/b, openai; still signed out: mistral"));
}

// A worker that has ended refuses; the sign-in still lands in the UI and nothing fails.
TEST(ForegroundSignIn, AGoneWorkerLosesOnlyTheMessages)
{
    app::AppCtx ctx;
    SwitchView view;
    CountingHost host;
    int refused = 0;
    const WorkerSend send = worker_send_over(*ctx.state, {[&refused](session::SessionJob) {
                                                              ++refused;
                                                              return false;
                                                          },
                                                          [&refused](const app::AppEffect&) {
                                                              ++refused;
                                                              return false;
                                                          }});
    std::vector<SignInRun> runs;
    runs.push_back(run_of("openai", outcome_of(0, "openai", "openai")));
    sign_in_runs_apply(ctx, view, host, {"openai"}, std::move(runs), false, true, send);
    // A new main account means two messages, AccountSet and CredentialsChanged. Both are offered,
    // so the refusal of the first does not hold back the second.
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(ctx.state->current_account, "openai");
}

} // namespace
} // namespace quarnel::tui

namespace quarnel::tui {
namespace {

TEST(SignInQueueSummary, NamesWhoSignedInWhoDidNotAndAStop)
{
    const std::vector<std::string> three = {"openai", "xai/b", "mistral"};
    EXPECT_EQ(signin_queue_summary_text({"openai"}, {{"openai", true, "openai", ""}}, false), "");
    // Those who signed in appear by label and each label once: the runs of openai and mistral both
    // carry the label "openai", which is named a single time. xai/b failed and appears under the
    // name that was asked for.
    EXPECT_EQ(signin_queue_summary_text(three,
                                        {{"openai", true, "openai", ""}, {"xai/b", false, "", ""},
                                         {"mistral", true, "openai", ""}},
                                        false),
              "signed in: openai; still signed out: xai/b");
    // Stopped after the first: the two never tried are still signed out.
    EXPECT_EQ(signin_queue_summary_text(three, {{"openai", false, "", ""}}, true),
              "signed in: none; still signed out: openai, xai/b, mistral \xC2\xB7 Ctrl+C stopped the queue");
}

} // namespace
} // namespace quarnel::tui
