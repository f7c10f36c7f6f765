// The host services the terminal UI calls: sender, accounts, sign-in lines, model cells, jobs.
#include "accounts/usage/pools.h"
#include "cli/host/cli_host.h"
#include "accounts/credentials/config_import.h"
#include "cli/host/account_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "accounts/credentials/auth_store.h"
#include "accounts/usage/usage_share.h"
#include "session/app_event.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::cli;
using state::InjectedEnv;

namespace {

// Records the account keys for which the host asks for a Codex watcher, in call order. The hook
// just stores the key, so a test can compare the whole list and see both missing and repeated
// starts.
struct WatcherLog {
    std::vector<std::string> keys;
    // The returned hook captures this, so the log has to outlive the host that holds the hook. A
    // log declared before the host satisfies that, because locals are destroyed in reverse order.
    HostHooks hooks() {
        HostHooks h;
        h.start_codex_watcher = [this](session::AppEventSender, std::string key, std::optional<std::string>,
                                       std::optional<std::string>, std::optional<std::string>) {
            keys.push_back(std::move(key));
        };
        return h;
    }
};

// An agy report that waits until the test lets it go, counting its calls.
struct HeldReport {
    // Guards released and calls while the report runs on one thread and release() is called from
    // another.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays true once set, so a report that begins after release() returns at once instead of
    // waiting for a notification that has already passed.
    bool released = false;
    // Raised before the wait begins, so a report that is still held is already counted.
    int calls = 0;

    // Builds the function handed to the host as its agy report. It captures this, so the
    // HeldReport must still exist for as long as a call may be waiting inside it.
    accounts::AgyReportFn fn() {
        return [this](const std::string& account, const state::EnvSource&, bool) {
            std::unique_lock lock(mutex);
            ++calls;
            // With a predicate, wait_for gives false only when the time is up and released is
            // still false. The failure is then recorded but the report returns anyway, so a
            // forgotten release() ends in a failed test and not in a hang.
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; }))
                ADD_FAILURE() << "the agy report of " << account << " was held for 30 s and never released";
            // The text contains the account so that a result can be traced to the call that made
            // it. The two model names are what the overview must show once the cell is filled.
            return accounts::AgyModelsReport{true, "models of " + account, {"m1", "m2"}};
        };
    }
    // The flag changes under the mutex. Otherwise a waiter could find it false, miss the
    // notification sent before it went to sleep, and wait out its 30 seconds.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Creates the parent directories first, because an ofstream does not make them. An existing file
// is replaced whole, and binary mode keeps line ends as given. The temporary stream closes at the
// end of its statement, so the text is on disk before the host reads it.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Without an alias the result is the provider's bare account: address("codex") stands for codex,
// address("deepseek", "work") for deepseek/work.
state::AccountAddress address(std::string provider, std::optional<std::string> alias = std::nullopt) {
    return state::AccountAddress{std::move(provider), std::move(alias)};
}

} // namespace

// Follows one host through two sender calls and several account changes. A key enters the log the
// first time its codex account is current while a sender is present, which gives codex and then
// codex/work.
TEST(HostServices, CodexWatcherStartsOncePerAccountKeyAndOnlyWithASender) {
    InjectedEnv env;
    WatcherLog log;
    CliHost host(env, address("codex"), "gpt", std::nullopt, log.hooks());
    // Choosing the account before there is a sender starts nothing, but the choice is not lost:
    // the first set_event_sender below starts the watcher for it.
    host.set_account("codex", "gpt");
    EXPECT_TRUE(log.keys.empty()) << "no sender yet";
    auto [channel, sender] = session::app_event_channel();
    host.set_event_sender(sender);
    // Handing over the sender again for an unchanged account must not add a second codex entry.
    host.set_event_sender(sender);
    EXPECT_EQ(log.keys, std::vector<std::string>{"codex"});
    host.set_account("codex/work", "gpt");
    // An openai account needs no Codex watcher, so it adds no key. Going back to codex/work
    // afterwards adds none either, because that key was started before the detour.
    host.set_account("openai", "gpt");
    host.set_account("codex/work", "gpt");
    EXPECT_EQ(log.keys, (std::vector<std::string>{"codex", "codex/work"}));
    // set_event_sender also stores the sender process-wide, where code without access to the host
    // can reach it. This has to be an ASSERT because the next check dereferences the result.
    ASSERT_TRUE(session::host_event_sender());
    // The stored sender posts into the UI's own channel.
    ASSERT_TRUE(session::host_event_sender()->post(session::AppEventAutoTick{}));
    // try_pop does not wait, so an event that went to some other channel shows up as a failed
    // check and not as a blocked test.
    const std::optional<session::AppEvent> posted = channel->try_pop();
    ASSERT_TRUE(posted.has_value());
    EXPECT_TRUE(std::holds_alternative<session::AppEventAutoTick>(*posted));
    // The stored sender belongs to the process and not to this host. Clearing it keeps later tests
    // in the same run from starting with a sender that points to this test's channel.
    session::host_event_sender_store(std::nullopt);
}

// A change of account either happens whole or not at all: rejected text leaves the account and the
// model as they were, while accepted text moves the host and its stored invocation together.
TEST(HostServices, SetAccountIgnoresTextThatIsNoAccountAndReaimsTheInvocation) {
    InjectedEnv env;
    session::Invocation invocation;
    invocation.model = "old";
    CliHost host(env, address("openai"), "gpt-x", invocation);
    // The texts are an empty one, a provider with nothing after the slash, a name starting with
    // "@", and an alias with capitals, a space and "!". The model "other" is passed with each, so
    // a half-applied change would show in model().
    for (std::string_view bad : {"", "openai/", "@openai", "openai/Bad Alias!"}) {
        host.set_account(bad, "other");
        EXPECT_EQ(host.account(), address("openai")) << bad;
        EXPECT_EQ(host.model(), "gpt-x") << bad;
    }
    host.set_account("deepseek/work", "deepseek-flash");
    EXPECT_EQ(host.account(), address("deepseek", "work"));
    EXPECT_EQ(host.model(), "deepseek-flash");
    // The invocation's provider field receives the whole address, alias included, not just
    // "deepseek". Its former model "old" is replaced in the same step.
    EXPECT_EQ(host.invocation()->provider, "deepseek/work");
    EXPECT_EQ(host.invocation()->model, "deepseek-flash");
}

// Sends four UI calls through one recording handler and compares what each became as an account
// command, so the mapping from host method to verb, address and flags is checked without signing
// in anywhere.
TEST(HostServices, AccountOperationsRunTheirLinesWithTheirVerbAndUiFlag) {
    InjectedEnv env;
    // Holds copies of the options, because the handler receives them by reference and the
    // comparison happens after the calls have returned.
    struct Seen {
        session::AccountCommandArgs args;
        uint8_t ui_flag = 0;
        bool from_ui = false;
    };
    std::vector<Seen> seen;
    HostHooks hooks;
    hooks.account_services = cli_account_command_services();
    // Just the general handler is replaced; the other services stay those of the command line. The
    // lambda writes to seen by reference, so seen is declared before the host that will hold the
    // lambda.
    hooks.account_services->general = [&seen](const session::AccountCommandOptions& options, const state::EnvSource&,
                                              session::OutputSink&, bool) -> Result<session::AccountCommandRan> {
        seen.push_back({options.args, options.ui_flag, options.from_ui});
        return session::AccountCommandRan{0, std::nullopt};
    };
    CliHost host(env, std::nullopt, "", std::nullopt, std::move(hooks));
    session::SignInSink sink = [](std::string_view) {};
    (void)host.sign_in("openai", std::nullopt, sink);
    (void)host.sign_in_marked("openai", "work", sink);
    (void)host.sign_in_import("cursor", "me", sink);
    (void)host.logout_line("xai/me --all", sink);
    // The loop below runs over seen but also indexes cases, which has four rows. A fifth recorded
    // call would read past that array, so a wrong count has to stop the test here.
    ASSERT_EQ(seen.size(), 4u);
    struct Case {
        session::AccountVerb verb;
        std::string account;
        uint8_t ui_flag;
        bool import;
        bool all;
    };
    // The rows follow the order of the calls above. The provider "openai" and alias "work" are
    // joined to openai/work, and the marked and import forms set the UI flag to 1 where the plain
    // sign-in leaves it 0. The logout line is split, so "xai/me --all" gives the account xai/me
    // with all set and no option left in the name.
    const Case cases[] = {
        {session::AccountVerb::Login, "openai", 0, false, false},
        {session::AccountVerb::Login, "openai/work", 1, false, false},
        {session::AccountVerb::Login, "cursor/me", 1, true, false},
        {session::AccountVerb::Logout, "xai/me", 0, false, true},
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].args.verb, cases[i].verb) << i;
        EXPECT_EQ(seen[i].args.account, cases[i].account) << i;
        EXPECT_EQ(seen[i].ui_flag, cases[i].ui_flag) << i;
        EXPECT_EQ(seen[i].args.import, cases[i].import) << i;
        EXPECT_EQ(seen[i].args.all, cases[i].all) << i;
        EXPECT_TRUE(seen[i].from_ui) << i;
    }
}

TEST(HostServices, ImportSourceLabelNamesNoOtherSideOutsideWsl) {
    if (accounts::running_inside_wsl())
        GTEST_SKIP() << "inside WSL the Windows side may hold an installation";
    InjectedEnv env;
    CliHost host(env, std::nullopt, "", std::nullopt);
    // When there is no other side, the label is an empty string, so a caller can test for
    // emptiness instead of handling an error.
    EXPECT_EQ(host.import_source_label(), "");
}

// The first overview creates the account's cell and starts a thread that calls the report. Further
// overviews read that same cell: pending while it is empty, the models once it is filled.
TEST(HostServices, AgyOverviewStartsOneThreadAndIsPendingUntilTheCellIsFilled) {
    InjectedEnv env;
    // Holding the report makes the two pending checks independent of thread timing. With a report
    // that answers at once, the cell could be filled before the second check.
    HeldReport report;
    HostHooks hooks;
    hooks.agy_report = report.fn();
    CliHost host(env, std::nullopt, "", std::nullopt, hooks);
    auto [channel, sender] = session::app_event_channel();
    // The sender has to be set before the first overview, since without one no thread is started
    // and the account is not reported as pending.
    host.set_event_sender(sender);

    EXPECT_TRUE(host.account_overview("agy-cli/x").pending);
    // The second call finds the cell already there and still empty. It reports pending again
    // without starting another thread, which the call count at the end confirms.
    EXPECT_TRUE(host.account_overview("agy-cli/x").pending);
    report.release();
    auto event = channel->pop(); // the thread tells the UI once the cell is filled
    ASSERT_TRUE(event);
    // std::get throws if the event is of another type, so this checks the kind of event as well as
    // the account it names.
    EXPECT_EQ(std::get<session::AppEventAgyModels>(*event).account, "agy-cli/x");
    accounts::AccountOverview ready = host.account_overview("agy-cli/x");
    EXPECT_FALSE(ready.pending);
    EXPECT_EQ(ready.models, (std::vector<std::string>{"m1", "m2"}));
    // Two overviews during the wait and one after it cost a single report, because the filled cell
    // is read and not asked for again.
    EXPECT_EQ(report.calls, 1);
    // Clears the process-wide sender that set_event_sender stored, so that the next test really
    // begins without one.
    session::host_event_sender_store(std::nullopt);
}

// With no sender, nobody could be told that a cell was filled, so the overview neither starts a
// thread nor makes a cell.
TEST(HostServices, AgyOverviewWithoutASenderStartsNothing) {
    InjectedEnv env;
    HeldReport report;
    HostHooks hooks;
    hooks.agy_report = report.fn();
    CliHost host(env, std::nullopt, "", std::nullopt, hooks);
    // The answer must not be pending: with no thread running, the account would otherwise look as
    // if its models were on their way.
    EXPECT_FALSE(host.account_overview("agy-cli").pending);
    EXPECT_EQ(host.agy_cell("agy-cli"), nullptr);
    EXPECT_EQ(report.calls, 0);
}

// Separates making the job from running it. Making it already puts an empty cell in place, so the
// UI shows the account as pending at once; running it fills that cell and returns the report's
// text.
TEST(HostServices, RefreshModelsReplacesTheAgyCellBeforeTheJobRuns) {
    InjectedEnv env;
    HostHooks hooks;
    // This report answers at once because the test waits for run() itself. A held one would block
    // it, with nobody left to call release().
    hooks.agy_report = [](const std::string& account, const state::EnvSource&, bool) {
        return accounts::AgyModelsReport{true, "fresh " + account, {"a"}};
    };
    CliHost host(env, std::nullopt, "", std::nullopt, hooks);
    auto job = host.refresh_models_job("agy-cli/b");
    auto cell = host.agy_cell("agy-cli/b");
    ASSERT_NE(cell, nullptr);
    // Pending comes from the empty cell alone: the job exists but has not run, and no sender was
    // set that could have started a thread.
    EXPECT_TRUE(host.account_overview("agy-cli/b").pending);
    // run() is called on an rvalue because a job is used up by running it, so a job kept in a
    // variable has to be moved from. Elsewhere the job is a temporary and needs no move.
    accounts::ModelsRefreshOutcome outcome = std::move(job).run();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "fresh agy-cli/b");
    EXPECT_FALSE(host.account_overview("agy-cli/b").pending);

    // A second refresh gives the account a new, empty cell at once.
    auto again = host.refresh_models_job("agy-cli/b");
    // The cell is replaced and not emptied in place, so whoever still holds the first one keeps
    // its finished result. The second job is not run, which is why the overview stays pending.
    EXPECT_NE(host.agy_cell("agy-cli/b"), cell);
    EXPECT_TRUE(host.account_overview("agy-cli/b").pending);
}

// For accounts outside agy-cli the job runs the catalog command and turns its output into the
// outcome's text. Three cases are covered: no place for the catalog, no key, and a catalog that is
// made successfully.
TEST(HostServices, RefreshModelsOfOtherAccountsRunsTheCatalogCommand) {
    InjectedEnv nowhere;
    CliHost homeless(nowhere, std::nullopt, "", std::nullopt);
    accounts::ModelsRefreshOutcome outcome = homeless.refresh_models_job("openai").run();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "nowhere to keep the catalog: set HOME or XDG_CONFIG_HOME");
    // The refresh of an openai account leaves no agy cell behind, so such a cell cannot make its
    // overview pending.
    EXPECT_EQ(homeless.agy_cell("openai"), nullptr);

    quarnel::test::TempDir dir;
    // XDG_CONFIG_HOME names the parent directory, so the program's files lie in its quarnel
    // subdirectory. Tests that set QUARNEL_CONFIG_DIR put their files directly into the directory
    // named.
    InjectedEnv env(InjectedEnv::Vars{{"XDG_CONFIG_HOME", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    accounts::ModelsRefreshOutcome keyless = host.refresh_models_job("deepseek").run();
    EXPECT_FALSE(keyless.ok);
    EXPECT_TRUE(keyless.text.starts_with("there is no key: sign in with `quarnel login ")) << keyless.text;
    // typesafe's catalog is made without a request: the report comes back whole, trimmed.
    std::filesystem::create_directories(dir / "quarnel");
    write_file(dir / "quarnel" / "auth.json", R"({"providers":{"typesafe":{"type":"api-key","key":"sk-local"}}})");
    accounts::ModelsRefreshOutcome made = host.refresh_models_job("typesafe").run();
    EXPECT_TRUE(made.ok) << made.text;
    // The searched line includes its line break, while the whole text must not end in one.
    // Together the two checks show that more text follows this line and that trimming touches the
    // end of the report, not the breaks inside it.
    EXPECT_NE(made.text.find("this catalog does not enable conversation generation\n"), std::string::npos) << made.text;
    EXPECT_FALSE(made.text.ends_with("\n")) << made.text;
}

// A job can be made without a configuration directory; the failure comes out of run() as an error.
// Each of the four jobs has its own wording, so a person can tell what could not be saved.
TEST(HostServices, JobsWithoutAConfigurationDirectoryFailWithTheirOwnTexts) {
    InjectedEnv env; // no HOME, no XDG variables
    CliHost host(env, std::nullopt, "", std::nullopt);
    auto history = host.set_history_mode_job("gemini-interactions", 0).run();
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().message(), "cannot find the user configuration directory");
    auto pools = host.save_pools_job({}).run();
    ASSERT_FALSE(pools);
    EXPECT_EQ(pools.error().message(), "no configuration directory");
    // The form's values are, in order, the key, the endpoint, the API type and the optional way to
    // switch reasoning off. This form is valid for deepseek, so the missing directory is what the
    // error reports.
    auto key = host.add_key_account_job("deepseek", "", accounts::KeySignInForm{"sk-1", "", "", std::nullopt}).run();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "no home directory found: nowhere to write the account");
    auto access = host.save_access_key_job("alibaba", "id", "secret").run();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().message(), "no home directory found: nowhere to write the AccessKey");
}

TEST(HostServices, AddKeyAccountChecksTheFormFirst) {
    quarnel::test::TempDir dir;
    // A usable configuration directory is given, so the errors below can come just from the form
    // and not from a missing place to write.
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    struct Case {
        std::string provider;
        accounts::KeySignInForm form;
        std::string error;
    };
    // A key of two spaces counts as empty. For a custom endpoint, the ftp scheme and a user name
    // with password inside the URL are refused with the same text. The last row has a good key and
    // fails because "omit" is given for deepseek, which is not a custom endpoint.
    const Case cases[] = {
        {"deepseek", {"  ", "", "", std::nullopt}, "empty key"},
        {"custom", {"k", "ftp://example.com", "openai", std::nullopt},
         "the endpoint must be a public HTTP(S) URL without credentials"},
        {"custom", {"k", "https://user:pw@example.com/v1", "openai", std::nullopt},
         "the endpoint must be a public HTTP(S) URL without credentials"},
        {"deepseek", {"k", "", "", "omit"}, "switching reasoning off is only for a custom endpoint"},
    };
    for (const Case& c : cases) {
        auto outcome = host.add_key_account_job(c.provider, "a", c.form).run();
        ASSERT_FALSE(outcome) << c.error;
        EXPECT_EQ(outcome.error().message(), c.error);
    }
    // An ID without its secret is refused before anything is saved, even though the directory here
    // could be written.
    auto half = host.save_access_key_job("alibaba", "id", "").run();
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().message(), "an AccessKey is a pair: both the ID and the secret");
}

// Adding an account runs in English whatever the interface's language, so its errors read the
// same everywhere; the price line the person reads is in the interface's language.
TEST(HostServices, AddKeyAccountErrorsStayEnglishUnderRussian) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    state::set_ui_language(state::UiLanguage::Russian);
    auto empty = host.add_key_account_job("deepseek", "a", {"  ", "", "", std::nullopt}).run();
    auto price = host.describe_model_job("deepseek", "nothing").run();
    // The language is a process-wide setting and a failed ASSERT leaves the test at once.
    // Restoring English before the first ASSERT keeps a failure here from changing the texts seen
    // by later tests.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "empty key");
    // The true flag marks a line without a price. The model name and the translated text are
    // separated by a tab, as the name and the figures are when there is a price.
    EXPECT_EQ(price, (session::ModelPriceLine{true, "nothing\t\u043d\u0435\u0442 \u0446\u0435\u043d\u044b \u0432 "
                                                    "\u043f\u0440\u0430\u0439\u0441-\u043b\u0438\u0441\u0442\u0435"}));
}

// Saves two accounts through jobs, has a third refused, and then reads auth.json back from disk,
// so the checks cover what was really written and not what the host remembers.
TEST(HostServices, AddKeyAccountSavesTheAccountInAuthJson) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"XDG_CONFIG_HOME", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    // On success the job returns the address of the saved account, here the provider and alias
    // joined as custom/a.
    auto custom = host.add_key_account_job("custom", "a", {"k-1", "https://example.com/v1", "openai", "omit"}).run();
    ASSERT_TRUE(custom) << custom.error().message();
    EXPECT_EQ(*custom, "custom/a");
    // The spaces around the key are cut before saving, so " sk-2 " is stored as "sk-2". An empty
    // alias means the provider's bare account, so the returned address is just deepseek.
    auto bare = host.add_key_account_job("deepseek", "", {" sk-2 ", "", "", std::nullopt}).run();
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(*bare, "deepseek");
    // The writer's own checks still refuse what the form lets through.
    auto elsewhere = host.add_key_account_job("deepseek", "b", {"k", "https://api.openai.com/v1", "", std::nullopt}).run();
    ASSERT_FALSE(elsewhere);
    // The endpoint given for deepseek is OpenAI's own, and the refusal names the provider that
    // address belongs to.
    EXPECT_NE(elsewhere.error().message().find("`openai`"), std::string::npos) << elsewhere.error().message();

    auto store = accounts::auth_load((dir / "quarnel").string());
    ASSERT_TRUE(store) << store.error().message();
    // Two entries, not three: the refused deepseek/b must leave nothing behind in the file.
    ASSERT_EQ(store->entries.size(), 2u);
    const state::AccountAddress custom_a{"custom", "a"};
    // The result points into the loaded store, so the store has to stay alive and unchanged while
    // the entry is in use.
    const accounts::AuthEntry* saved = accounts::auth_entry_of(*store, custom_a);
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(saved->api_key(), nullptr);
    EXPECT_EQ(saved->api_key()->key, "k-1");
    EXPECT_EQ(accounts::auth_base_of(*store, custom_a), "https://example.com/v1");
    EXPECT_EQ(accounts::auth_api_type_of(*store, custom_a), "openai");
    EXPECT_EQ(accounts::auth_thinking_off_of(*store, custom_a), "omit");
    const accounts::AuthEntry* deepseek = accounts::auth_entry_of(*store, state::AccountAddress{"deepseek", std::nullopt});
    ASSERT_NE(deepseek, nullptr);
    ASSERT_NE(deepseek->api_key(), nullptr);
    EXPECT_EQ(deepseek->api_key()->key, "sk-2");
}

// A custom endpoint may be a server that takes no key: the form's empty key is saved as such,
// and a second keyless form for the same account only changes its address.
// A key account saved over a damaged auth.json names where the damaged file is kept on a line
// before the account's name, which the UI's notice keeps before "account saved: …".
TEST(HostServices, AddKeyAccountOverADamagedAuthJsonNamesTheSetAside) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    // The JSON breaks off inside the zai entry, after openai was complete. That gives one account
    // that can be read and one that cannot, and the notice must name the second.
    write_file(dir / "auth.json", R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-o"},)"
                                  R"("zai":{"type")");
    auto saved = host.add_key_account_job("deepseek", "", {"sk-2", "", "", std::nullopt}).run();
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string path = (dir / "auth.json").string();
    // Just the beginning and the end of the notice are compared. The reason between them, why zai
    // could not be read, is left open.
    EXPECT_TRUE(saved->starts_with(path + ": zai: ")) << *saved;
    EXPECT_TRUE(saved->ends_with(" — the damaged file is kept as " + path +
                                 ".broken; auth.json was written whole with the accounts that read\ndeepseek"))
        << *saved;
    // The first save has rewritten auth.json whole, so the second finds a sound file and returns
    // the address without a notice.
    auto again = host.add_key_account_job("deepseek", "b", {"sk-3", "", "", std::nullopt}).run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, "deepseek/b");
}

// An empty key is accepted for the custom provider and refused for deepseek, which shows that the
// exception depends on the provider and not on the form.
TEST(HostServices, ACustomAccountIsSavedWithoutAKey) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    auto keyless = host.add_key_account_job("custom", "lab", {"", "http://127.0.0.1:9/v1", "openai", std::nullopt}).run();
    ASSERT_TRUE(keyless) << keyless.error().message();
    EXPECT_EQ(*keyless, "custom/lab");
    // The same address is saved again with port 10 in place of 9 and the type anthropic in place
    // of openai. Both values must replace the old ones.
    auto moved = host.add_key_account_job("custom", "lab", {"", "http://127.0.0.1:10/v1", "anthropic", std::nullopt}).run();
    ASSERT_TRUE(moved) << moved.error().message();
    auto store = accounts::auth_load(dir.path().string());
    ASSERT_TRUE(store) << store.error().message();
    // One entry after two saves: the second form changed the existing account instead of adding
    // another.
    ASSERT_EQ(store->entries.size(), 1u);
    const state::AccountAddress lab{"custom", "lab"};
    const accounts::AuthEntry* saved = accounts::auth_entry_of(*store, lab);
    ASSERT_NE(saved, nullptr);
    // A saved account without a key still has an API-key record, whose key is the empty string.
    // That differs from a null record, so the two cases must not be treated alike.
    ASSERT_NE(saved->api_key(), nullptr);
    EXPECT_EQ(saved->api_key()->key, "");
    EXPECT_EQ(accounts::auth_base_of(*store, lab), "http://127.0.0.1:10/v1");
    EXPECT_EQ(accounts::auth_api_type_of(*store, lab), "anthropic");
    // Any other provider still needs its key.
    auto deepseek = host.add_key_account_job("deepseek", "a", {"", "", "", std::nullopt}).run();
    ASSERT_FALSE(deepseek);
    EXPECT_EQ(deepseek.error().message(), "empty key");
}

// Runs the same job before and after the key is saved. The host is made while auth.json does not
// exist yet, so the job has to read the file when it runs.
TEST(HostServices, HistoryModeNeedsASavedInteractionsKey) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    auto missing = host.set_history_mode_job("gemini-interactions", 1).run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "history mode requires a saved gemini-interactions API key; add one with `quarnel login "
              "gemini-interactions[/alias]`");
    write_file(dir / "auth.json", R"({"providers":{"gemini-interactions":{"type":"api-key","key":"g-1"}}})");
    auto saved = host.set_history_mode_job("gemini-interactions", 1).run();
    ASSERT_TRUE(saved) << saved.error().message();
    auto store = accounts::auth_load(dir.path().string());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->entries.size(), 1u);
    // Mode 1 is stored as interactions_store on the account's own entry in auth.json, next to its
    // key, and no second entry is made.
    EXPECT_TRUE(store->entries[0].interactions_store);
}

// The UI's notice over a damaged auth.json names where the damaged file is kept on a line before
// the answer, without the command line's program prefix.
TEST(HostServices, HistoryModeOverADamagedAuthJsonNamesTheSetAsideWithoutAPrefix) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    // The gemini-interactions entry is complete and the deepseek one is cut off. The account being
    // changed can therefore still be read, and the job succeeds in spite of the damage.
    write_file(dir / "auth.json", R"({"version":2,"providers":{"gemini-interactions":{"type":"api-key","key":"g"},)"
                                  R"("deepseek":{"type")");
    auto saved = host.set_history_mode_job("gemini-interactions", 1).run();
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string path = (dir / "auth.json").string();
    // The text must begin with the path itself, so anything put in front of it would fail this
    // check. The answer about the history mode follows on a line of its own after the notice.
    EXPECT_TRUE(saved->starts_with(path + ": deepseek: ")) << *saved;
    EXPECT_TRUE(saved->ends_with(" — the damaged file is kept as " + path +
                                 ".broken; auth.json was written whole with the accounts that read\n"
                                 "gemini-interactions: Cloud history: Google stores Interactions for chaining"))
        << *saved;
}

// The settings window's address form and its Host line change a saved account without a key:
// the address is written, the key it had stays; an account that is not saved is told to bring a
// key. A new account's form with only an address does the same; with neither it is refused.
TEST(HostServices, AKeylessChangeOfASavedAccountKeepsItsKey) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    write_file(dir / "auth.json", R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d"}}})");
    CliHost host(env, std::nullopt, "", std::nullopt);
    accounts::KeySignInForm change{"", "https://proxy.example/v1", "", std::nullopt};
    // Marks the form as a change to an account that is already saved. An empty key then means
    // "keep the one on file", provided there is one.
    change.saved_account = true;
    auto changed = host.add_key_account_job("deepseek", "work", change).run();
    ASSERT_TRUE(changed) << changed.error().message();
    auto store = accounts::auth_load(dir.path().string());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->entries.size(), 1u);
    ASSERT_NE(store->entries[0].api_key(), nullptr);
    EXPECT_EQ(store->entries[0].api_key()->key, "sk-d");
    EXPECT_EQ(store->entries[0].base, "https://proxy.example/v1");
    // The identical form fails for deepseek/other because no saved entry can supply the key. The
    // message names the full address that was looked up.
    auto missing = host.add_key_account_job("deepseek", "other", change).run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no key saved for deepseek/other: type the key too");
    // From here on the form is that of a new account, still without a key. The address changes
    // from v1 to v2 so that this second write can be told from the first.
    change.saved_account = false;
    change.endpoint = "https://proxy.example/v2";
    auto fresh = host.add_key_account_job("deepseek", "work", change).run();
    ASSERT_TRUE(fresh) << fresh.error().message();
    // The file is loaded again because the earlier store is a copy from before this save and would
    // still show the v1 address.
    store = accounts::auth_load(dir.path().string());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->entries.size(), 1u);
    ASSERT_NE(store->entries[0].api_key(), nullptr);
    EXPECT_EQ(store->entries[0].api_key()->key, "sk-d");
    EXPECT_EQ(store->entries[0].base, "https://proxy.example/v2");
    auto unsaved = host.add_key_account_job("deepseek", "other", change).run();
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().message(), "no key saved for deepseek/other: type the key too");
    // With neither a key nor an address there is nothing to change, so the form is refused
    // although deepseek/work has a key on file.
    change.endpoint.clear();
    auto neither = host.add_key_account_job("deepseek", "work", change).run();
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().message(), "empty key");
}

// Checks the whole card for a saved key and for an account text that cannot be parsed. In both
// cases the job returns a readable card, not an error.
TEST(HostServices, BalanceCardNamesTheSourceWithoutTheSecret) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    write_file(dir / "auth.json", R"({"providers":{"openai/work":{"type":"api-key","key":"sk-secret-123"}}})");
    CliHost host(env, std::nullopt, "", std::nullopt);
    accounts::UsageOutcome card = host.balance_card_job("openai/work", "").run();
    // An OpenAI API key has no usage address: the balance line says so without asking anyone.
    EXPECT_EQ(card.text, "  account  openai/work\n           Key saved; server acceptance not checked\n"
                         "  balance  an API key: its usage is on the provider's site, not asked here");
    // The comparison above already fixes the full text. This check states the rule by itself, so
    // it still holds the line if the card's wording is changed later.
    EXPECT_EQ(card.text.find("sk-secret"), std::string::npos);
    // Text that is no valid account is shown on the account line as it was given, and the reason
    // for rejecting it takes the place of the balance.
    accounts::UsageOutcome unparsed = host.balance_card_job("openai/Bad Alias!", "").run();
    EXPECT_EQ(unparsed.text, "  account  openai/Bad Alias!\n  balance  invalid alias in \"openai/Bad Alias!\": only "
                             "lowercase Latin letters, digits, \"_\", \".\" and \"-\" are allowed");
}

TEST(HostServices, RemoveModelReportsUnparsedAccountsAndModelsNotListed) {
    // A home directory is named but does not exist, so the place of the settings is known while no
    // saved list can be found there.
    InjectedEnv env(InjectedEnv::Vars{{"HOME", "/nonexistent-home"}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    auto bad = host.remove_model_job("openai/Bad Alias!", "m").run();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "the account \"openai/Bad Alias!\" cannot be parsed");
    auto absent = host.remove_model_job("openai", "gpt-z").run();
    // Removing a model that is not listed succeeds with an explanation, because the list already
    // is as the caller wanted it. An account that cannot be parsed is an error instead.
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, "the model \"gpt-z\" was not in the list of account openai to begin with");
}

// The jobs' refusals and reports follow the interface's language.
TEST(HostServices, JobTextsReadInRussianToo) {
    InjectedEnv bare; // no HOME, no XDG variables
    CliHost homeless(bare, std::nullopt, "", std::nullopt);
    InjectedEnv env(InjectedEnv::Vars{{"HOME", "/nonexistent-home"}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    state::set_ui_language(state::UiLanguage::Russian);
    auto history = homeless.set_history_mode_job("gemini-interactions", 0).run();
    auto access = homeless.save_access_key_job("alibaba", "id", "secret").run();
    auto bad = host.remove_model_job("openai/Bad Alias!", "m").run();
    auto absent = host.remove_model_job("openai", "gpt-z").run();
    // English is restored before the first ASSERT, since a failed one returns at once and would
    // leave the whole process in Russian.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().message(), "каталог настроек пользователя не найден");
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().message(), "домашний каталог не найден: некуда записать AccessKey");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "аккаунт \"openai/Bad Alias!\" не удалось разобрать");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, "модели \"gpt-z\" в списке аккаунта openai и не было");
}

// The price line comes from the account's catalog row, else (also when the row's prices are
// zero) from any listing by name or alias.
TEST(HostServices, ModelPriceLineComesFromTheAccountThenAnyEntryByNameOrAlias) {
    quarnel::test::TempDir dir;
    // The price lists run parallel to the models list. In the openai table position 0 is gpt-a
    // with input and output 0, and position 1 is gpt-b with 1250000, 10000000 and 125000. The
    // openrouter table lists the same gpt-a under the longer name openai/gpt-a.
    write_file(dir / "models.toml", "version = 1\n"
                                    "[\"openai\"]\nupdated = 50\nmodels = [\"gpt-a\", \"gpt-b\"]\n"
                                    "input = [0, 1250000]\noutput = [0, 10000000]\ncached = [5, 125000]\n"
                                    "[\"openrouter\"]\nupdated = 50\nmodels = [\"openai/gpt-a\"]\n"
                                    "input = [2000000]\noutput = [8000000]\ncached = [500000]\n");
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    struct Case {
        std::string account;
        std::string model;
        session::ModelPriceLine line;
    };
    // openai/work finds gpt-b in the table of the bare provider, and the line gives the name,
    // input, output and cached price, separated by tabs. For gpt-a the zero input and output count
    // as no price, even with 5 as its cached price, so openrouter's figures are used under the
    // name that was asked for. The deepseek account has no table and ends at the same listing.
    const Case cases[] = {
        {"openai/work", "gpt-b", {false, "gpt-b\t1250000\t10000000\t125000"}},
        {"openai", "gpt-a", {false, "gpt-a\t2000000\t8000000\t500000"}}, // zero prices: any listing
        {"deepseek", "gpt-a", {false, "gpt-a\t2000000\t8000000\t500000"}},
        {"deepseek", "nothing", {true, "nothing\tno list price"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host.describe_model_job(c.account, c.model).run(), c.line) << c.account << " " << c.model;
    InjectedEnv bare;
    CliHost without(bare, std::nullopt, "", std::nullopt);
    // gpt-b has a price in the file above, but this host has no configuration directory to read it
    // from. The result is the ordinary "no list price" line, not a failure.
    EXPECT_EQ(without.describe_model_job("openai", "gpt-b").run(), (session::ModelPriceLine{true, "gpt-b\tno list price"}));
}

// Asks for three accounts in different states: one saved and expired, one with just a key
// variable, one with nothing. Each gets an entry, in the order asked for, so a caller can match
// results by position.
TEST(HostServices, DescribeAccountsKeepsTheOrderAndEmptyGivesEmpty) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}, {"DEEPSEEK_API_KEY", "k"}});
    write_file(dir / "auth.json",
               R"({"providers":{"openai":{"type":"oauth","access":"t","expires":1000,"models":["gpt-1","gpt-2"]}}})");
    CliHost host(env, std::nullopt, "", std::nullopt);
    EXPECT_TRUE(host.describe_accounts({}).empty());
    auto described = host.describe_accounts({"openai", "deepseek", "xai"});
    ASSERT_EQ(described.size(), 3u);
    EXPECT_EQ(described[0].first, "openai");
    // The saved expiry of 1000 lies far in the past, so the note asks for a new sign-in even
    // though an access token is on file.
    EXPECT_EQ(described[0].second.source_note, "Token expired; sign in again");
    // The models come from the account's own entry and keep the order of the file.
    EXPECT_EQ(described[0].second.models, (std::vector<accounts::AccountModelRow>{{"gpt-1", "recent", "", "", 0, false},
                                                                             {"gpt-2", "recent", "", "", 0, false}}));
    EXPECT_EQ(described[0].second.notes.size(), 2u);
    // DEEPSEEK_API_KEY is set here, yet the note still says that no credential is saved: a key in
    // the environment does not count as a saved one.
    EXPECT_EQ(described[1].second.source_note, "No saved credential; environment or sign-in required");
    // With no saved models the provider's default is offered as a single row. Its last field is
    // true, where the rows of saved models above have false.
    EXPECT_EQ(described[1].second.models,
              (std::vector<accounts::AccountModelRow>{{"deepseek-flash", "default", "1M", "", 0, true}}));
    EXPECT_EQ(described[2].first, "xai");
}

// Sources come from auth.json and from key variables. The saved account is listed first and the
// variables follow as accounts with the alias env.
TEST(HostServices, CredentialSourcesFollowTheProviderTable) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()},
                                      {"XAI_API_KEY", "x"},
                                      {"OPENAI_API_KEY", "   "},
                                      {"GOOGLE_API_KEY", "g"}});
    write_file(dir / "auth.json", R"({"providers":{"openai/work":{"type":"api-key","key":"sk"}}})");
    CliHost host(env, address("openai", "work"), "", std::nullopt);
    auto sources = host.credential_sources();
    // Three sources from four candidates: OPENAI_API_KEY holds just spaces and is not counted.
    // Google comes before xAI although the variables were given the other way round.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].address, "openai/work");
    EXPECT_EQ(sources[1].address, "google/env");
    // Marks a credential that comes from the environment and not from auth.json.
    EXPECT_TRUE(sources[1].outside);
    EXPECT_EQ(sources[2].address, "xai/env");
    // The selection follows the account the host was made with, openai/work, so the entry for a
    // variable is not selected.
    EXPECT_TRUE(sources[0].selected);
    EXPECT_FALSE(sources[1].selected);
}

// The text lists the accounts usable without asking (sign-ins; neither a plain key entry nor a
// key variable), then the pools part; a missing or empty pools.toml adds nothing.
TEST(HostServices, PoolsTextListsTheUsableAccountsThenThePools) {
    struct Case {
        const char* name;
        std::optional<std::string> pools_file;
    };
    // A missing value means that no file is written, an empty string that an empty file is. The
    // two must give the same text.
    const Case cases[] = {{"no pools.toml", std::nullopt}, {"an empty pools.toml", ""}};
    for (const Case& c : cases) {
        quarnel::test::TempDir dir;
        // The key variable is set so that the test can show deepseek staying out of the list, just
        // as the plain key entry openai/work does.
        InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}, {"DEEPSEEK_API_KEY", "d"}});
        write_file(dir / "auth.json", R"({"providers":{"openai/work":{"type":"api-key","key":"sk"},)"
                                      R"("xai":{"type":"oauth","access":"at","refresh":"rt"},)"
                                      R"("xai/two":{"type":"oauth","access":"at2","refresh":"rt2"}}})");
        if (c.pools_file)
            write_file(dir / "pools.toml", *c.pools_file);
        CliHost host(env, std::nullopt, "", std::nullopt);
        auto text = host.pools_text_job().run();
        ASSERT_TRUE(text) << c.name << ": " << text.error().message();
        // The comparison is exact, so it also rules out a trailing line break or an empty pools
        // part after the two sign-ins.
        EXPECT_EQ(*text, "xai\nxai/two") << c.name;
    }
}

// The pools handed over are written in their canonical form and the answer says so; a source
// the file cannot hold is refused with its reason and the file kept.
TEST(HostServices, SavePoolsWritesTheCanonicalFile) {
    quarnel::test::TempDir dir;
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    // The source is given as model and then account, while the file writes the account first. The
    // quote inside the model name checks that it is escaped in the TOML string.
    accounts::CompositeAccount w{"w", {accounts::CompositeSource{"m\"x", "xai"}}};
    const auto saved = host.save_pools_job(accounts::PoolsFile{{w}, {{"advisor", "w"}}, false, {}}).run();
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, "pools.toml written");
    // The policy line is written out although the pool above does not mention a policy, so the
    // saved file shows the value in effect.
    const std::string written = "[composite.w]\npolicy = \"round-robin\"\nsources = [\"xai = m\\\"x\"]\n\n"
                                "[roles]\nadvisor = \"w\"\n";
    EXPECT_EQ(quarnel::test::read_file(dir / "pools.toml"), written);
    // The space after xai would be lost on reading, so the source would come back as a different
    // one. Saving compares the two forms and refuses when they differ.
    w.sources[0].account = "xai ";
    const auto refused = host.save_pools_job(accounts::PoolsFile{{w}, {}, false, {}}).run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "pools.toml was not written: the source \"xai  = m\\\"x\" of the composite "
                                         "\"w\" cannot be written to pools.toml: it would read back as \"xai = m\\\"x\"");
    // The refused pools had no roles, so even a partial write would have changed the text. The
    // unchanged file shows that the check comes before writing.
    EXPECT_EQ(quarnel::test::read_file(dir / "pools.toml"), written);

    state::set_ui_language(state::UiLanguage::Russian);
    // Saving no pools at all is allowed and gives the ordinary answer.
    const auto saved_ru = host.save_pools_job(accounts::PoolsFile{{}, {}, false, {}}).run();
    const auto refused_ru = host.save_pools_job(accounts::PoolsFile{{w}, {}, false, {}}).run();
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_TRUE(saved_ru) << saved_ru.error().message();
    EXPECT_EQ(*saved_ru, "pools.toml \xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD"); // записан
    ASSERT_FALSE(refused_ru);
    // Just the translated beginning is compared; the reason that follows it is checked in English
    // above.
    EXPECT_TRUE(refused_ru.error().message().starts_with(
        "pools.toml \xD0\xBD\xD0\xB5 \xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD: ")) // не записан:
        << refused_ru.error().message();
}

// Three jobs that fail in run() with a message saying what is missing or unknown: an image key, a
// directory for the accounts, a provider name.
TEST(HostServices, ImageAndImportJobsWithoutAnythingConfigured) {
    InjectedEnv env;
    CliHost host(env, std::nullopt, "", std::nullopt);
    // No key anywhere: the image run names the variables that would give one.
    auto image = host.image_job("a cat").run();
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().message().starts_with("no image-generation API key configured (set GEMINI_API_KEY, "))
        << image.error().message();
    // Without a configuration directory there is nowhere to import into.
    auto import = host.import_auth_job().run();
    ASSERT_FALSE(import);
    EXPECT_EQ(import.error().message(), "nowhere to keep the accounts: set HOME or XDG_CONFIG_HOME");
    auto limit = host.limit_reset_job("nosuch").run();
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().message(), "unknown provider: nosuch");
}

// A job does its work in run() and not when it is made or destroyed, so the UI can drop one
// without side effects.
TEST(HostServices, UnrunJobsDoNothingWhenDropped) {
    InjectedEnv env;
    HeldReport report;
    HostHooks hooks;
    hooks.agy_report = report.fn();
    CliHost host(env, std::nullopt, "", std::nullopt, hooks);
    { auto job = host.refresh_models_job("agy-cli"); }
    // The report is not released in this test. A call made by dropping the job would be counted
    // before its wait, so zero means that none was begun.
    EXPECT_EQ(report.calls, 0);
}

// Closing stops new events but keeps those already queued, so a thread that finishes late gets a
// plain false from post and the UI can still drain what arrived in time.
TEST(HostServices, EventsPostedAfterTheUiClosedItsChannelAreRefused) {
    auto [channel, sender] = session::app_event_channel();
    EXPECT_TRUE(sender.post(session::AppEventAgyModels{"agy-cli"}));
    channel->close();
    // The clone is made after the close and is refused as well, because it posts to the same
    // channel.
    EXPECT_FALSE(sender.clone().post(session::AppEventAgyModels{"agy-cli/b"}));
    auto first = channel->pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<session::AppEventAgyModels>(*first).account, "agy-cli");
    // On a closed channel with nothing left, pop returns empty instead of waiting, which lets a
    // reading loop end.
    EXPECT_FALSE(channel->pop());
}
