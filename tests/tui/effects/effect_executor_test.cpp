// The effect executor and the settings writer against a real settings.toml in a scratch
// configuration directory (read back by Python's tomllib): the theme, sidebar, index and peers
// writes with their notices, the remembered effort level, the remembered prompt button, the jobs
// a settings reload posts, and the kinds the executor leaves alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app/frame_state.h"
#include "session/app_event.h"
#include "tests/app/models/app_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tomllib_peer.h"
#include "agent/permissions/model_slots.h"
#include "state/lang/lang.h"
#include "state/settings/load.h"
#include "state/settings/sections.h"
#include "tests/tui/counting_host.h"
#include "tui/effects/effect_executor.h"
#include "tui/errands.h"
#include "tui/effects/settings_writer_roles.h"
#include "app/models/models_state.h"

namespace quarnel::tui {
namespace {

// The payload is a variant that the tests open with std::get, which throws when another
// alternative is held, so a job with the wrong kind of payload fails its test.
struct PostedJob {
    session::SessionJobKind kind;
    session::SessionJobPayload payload;
};

// Each test gets its own state, job list and scratch directory. run() builds an EffectPlace over
// them, hands it to app_execute_effect and keeps the outcome in last; the checks then look at the
// file, the transcript, the flash text and the posted jobs.
class EffectExecutor : public ::testing::Test {
protected:
    // The data directory is moved into the scratch directory so that nothing the executor stores
    // there reaches the home of whoever runs the tests. The variable holds for the whole process,
    // hence the removal in TearDown.
    void SetUp() override { setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // Passing no directory plays a machine without a configuration directory, which is how the
    // tests reach the failure notices. Members of EffectPlace not listed here, errands among them,
    // keep their defaults.
    EffectPlace place(std::optional<std::filesystem::path> dir)
    {
        return EffectPlace{state, std::move(dir),
                           [this](session::SessionJob job) {
                               // Jobs pile up over all the runs of a test, so a test that counts
                               // them has to clear the list first.
                               jobs.push_back({job.kind, std::move(job.payload)});
                               return true;
                           },
                           std::chrono::steady_clock::now()};
    }
    // The fixture does not create this directory. Tests that start from an existing file make it
    // themselves; in the others the writer has to make it.
    std::filesystem::path config() const { return m_dir / "cfg"; }
    std::string file() const { return test::read_file(config() / "settings.toml"); }
    // Values come back as text with their type in front, such as S:nord for a string or I:5 for an
    // integer, and keys inside tables are joined by a dot, as in efforts.gpt-6. A missing key read
    // with [] looks like an empty string, so absence is checked with count().
    std::map<std::string, std::string> toml() const
    {
        auto read = state::test::tomllib_read(file());
        EXPECT_TRUE(read.has_value()) << file();
        // An unreadable file has already failed the expectation above; the empty map only lets the
        // test run on to its other checks.
        return read.value_or(std::map<std::string, std::string>{});
    }
    std::string last_line() const
    {
        // An empty transcript gives an empty string, because back() on an empty vector is
        // undefined.
        const std::vector<std::string> lines = app::test::plain_lines(state);
        return lines.empty() ? std::string() : lines.back();
    }
    void run(const app::AppEffect& effect, std::optional<std::filesystem::path> dir)
    {
        // The place is built anew for every effect, with a fresh time, while the state and the job
        // list carry over from one run to the next.
        EffectPlace p = place(std::move(dir));
        last = app_execute_effect(p, effect);
    }

    app::AppState state;
    std::vector<PostedJob> jobs;
    ExecuteOutcome last;

private:
    test::TempDir m_dir;
};

// Waits up to ten seconds for what a thread of the executor does.
bool eventually(const std::function<bool()>& ready)
{
    // 1000 rounds of 10 ms make the ten seconds; the time that ready() itself takes comes on top.
    for (int round = 0; round < 1000; ++round) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so that what became ready during it still counts.
    return ready();
}

// An effect's number is also its index in the AppEffect variant, so N picks both the alternative
// and the slot type. The texts and numbers are passed by position, and their meaning depends on
// the effect.
template <uint8_t N>
app::AppEffect slot(std::vector<std::string> texts, std::vector<int64_t> numbers = {})
{
    return app::AppEffect(std::in_place_index<N>, app::EffectSlot<N>{std::move(texts), std::move(numbers), {}});
}

TEST_F(EffectExecutor, TheThemeIsWrittenKeepingThePersonsLinesAndAFailureSaysWhatStaysInForce)
{
    // std::ofstream does not create directories, so without this line the file below would
    // silently not be written.
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.toml") << "# mine\nsteps = 5\n";
    // The session runs on the file as it was, and the command already put the theme in force.
    state.settings = state::settings_parse("steps = 5\n");
    // The baseline is taken before the theme changes, which leaves the theme as the one difference
    // between the session and the file.
    state.models->follow.settings_saved = state::settings_clone(state.settings);
    state.settings.theme = "dracula";
    run(slot<EFFECT_SAVE_THEME>({"dracula"}), config());
    EXPECT_FALSE(last.used_up);
    EXPECT_EQ(toml()["theme"], "S:dracula");
    EXPECT_EQ(toml()["steps"], "I:5");
    // The comment line survives, so the writer edits the file's text instead of writing it out
    // anew from the settings.
    EXPECT_TRUE(file().starts_with("# mine\n"));
    EXPECT_EQ(state.flash_text, "theme dracula: written into settings.toml");
    EXPECT_TRUE(state.models->follow.settings_read_at.has_value()) << "the after-write ending ran";

    const std::string before = file();
    // The flash text is emptied first; otherwise the text left by the first save would satisfy the
    // check below.
    state.flash_text.clear();
    run(slot<EFFECT_SAVE_THEME>({"dracula"}), config());
    EXPECT_EQ(file(), before) << "the same theme again writes nothing";
    EXPECT_EQ(state.flash_text, "theme dracula: written into settings.toml") << "and still counts as success";

    state.settings.theme = "nord";
    run(slot<EFFECT_SAVE_THEME>({"nord"}), std::nullopt);
    EXPECT_EQ(last_line(), "the theme is in force, but was not written: there is no configuration directory "
                           "(XDG_CONFIG_HOME, APPDATA or HOME)");

    // This replaces the whole file with an array that is never closed, which is not valid TOML.
    // The writer must notice that before it writes.
    std::ofstream(config() / "settings.toml") << "steps = [1, 2\n";
    run(slot<EFFECT_SAVE_THEME>({"nord"}), config());
    EXPECT_NE(last_line().find("the theme is in force, but was not written: "), std::string::npos);
    EXPECT_NE(last_line().find(" \xE2\x80\x94 fix the file and try again"), std::string::npos) << last_line();
    EXPECT_EQ(file(), "steps = [1, 2\n") << "a broken file is left alone";

    // The language is shared by the whole process. It is set back as soon as the notice has been
    // made, because every later test compares English texts.
    state::set_ui_language(state::UiLanguage::Russian);
    run(slot<EFFECT_SAVE_SIDEBAR>({}, {int64_t(state::SidebarMode::Wide)}), std::nullopt);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_TRUE(last_line().starts_with("боковая панель широкая для этой сессии, но не записано: ")) << last_line();
}

TEST_F(EffectExecutor, SidebarIndexAndPeersWriteTheirWordsOrLeaveTheKeyOut)
{
    struct Case {
        app::AppEffect effect;
        std::string key;
        std::optional<std::string> value; // none: the key is left out
        std::string flash;
    };
    // The cases share one file and their order matters: the sidebar and peers keys are written
    // first and taken out by a later case. Taking out a key that was never there would prove
    // nothing.
    const std::vector<Case> cases = {
        {slot<EFFECT_SAVE_SIDEBAR>({}, {int64_t(state::SidebarMode::Off)}), "sidebar", "S:off",
         "sidebar hidden: written into settings.toml \xC2\xB7 F4 shows it"},
        {slot<EFFECT_SAVE_SIDEBAR>({}, {int64_t(state::SidebarMode::Auto)}), "sidebar", std::nullopt,
         "sidebar shown in full: written into settings.toml"},
        {slot<EFFECT_SAVE_INDEX_MODE>({}, {int64_t(state::IndexMode::On)}), "index", "S:on",
         "code index on: written into settings.toml"},
        {app::EffectPeerAction{{}, {PEERS_SWITCH_CASE, 0}}, "peers", "S:off",
         "peers off: letters are held here, and the next session has none \xC2\xB7 written into settings.toml"},
        {app::EffectPeerAction{{}, {PEERS_SWITCH_CASE, 1}}, "peers", std::nullopt,
         "peers on from the next session \xC2\xB7 written into settings.toml"},
    };
    for (const Case& c : cases) {
        state.flash_text.clear();
        // The control already changed the session's own record.
        state.settings.sidebar = c.key == "sidebar" && c.value ? state::SidebarMode::Off : state::SidebarMode::Auto;
        // The index mode stays on for the cases after its own, so the peers writes run with a
        // session that already differs from the defaults.
        state.settings.index = c.key == "index" ? state::IndexMode::On : state.settings.index;
        // Peers switched on is recorded as Unset, not as a value of its own, which is why the file
        // then has no key for it.
        if (c.key == "peers")
            state.settings.peers = c.value ? state::SettingToggle::Off : state::SettingToggle::Unset;
        run(c.effect, config());
        const std::map<std::string, std::string> read = toml();
        // at() throws on a missing key, so the count is tested first and an absent key shows up as
        // an ordinary mismatch.
        if (c.value)
            EXPECT_EQ(read.count(c.key) ? read.at(c.key) : "", *c.value) << c.flash;
        else
            EXPECT_EQ(read.count(c.key), 0u) << c.flash;
        EXPECT_EQ(state.flash_text, c.flash);
    }
    // Another case of the peers effect is not the writer's.
    const std::string before = file();
    // The first number picks the case of the peers effect; only PEERS_SWITCH_CASE concerns the
    // settings file.
    run(app::EffectPeerAction{{}, {2, 0}}, config());
    EXPECT_EQ(file(), before);
}

TEST_F(EffectExecutor, ASavedEffortLevelIsRememberedForTheModelWithItsOutputLimit)
{
    // The file's entries are keyed by the part before the @, so this model is stored under gpt-6.
    state.current_model = "gpt-6@openai";
    state.models->output_limit_override = std::pair<std::string, uint32_t>{"gpt-6", 32000};
    // The first number says whether the level is to be saved and the second is the level. With 0
    // the writer must not even create the file.
    run(slot<EFFECT_EFFORT_CHANGED>({}, {0, int64_t(ai::EffortLevel::High)}), config());
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.toml")) << "a level not saved is not written";

    run(slot<EFFECT_EFFORT_CHANGED>({}, {1, int64_t(ai::EffortLevel::High)}), config());
    EXPECT_EQ(toml()["efforts.gpt-6"], "S:high") << file();
    EXPECT_EQ(toml()["output.gpt-6"], "I:32000") << file();
    EXPECT_TRUE(state.transcript.empty()) << "no message of success";

    // Neither the session nor its settings keep a limit now: the file's entry goes.
    state.models->output_limit_override.reset();
    state.settings.model_output_limits.clear();
    run(slot<EFFECT_EFFORT_CHANGED>({}, {1, int64_t(ai::EffortLevel::High)}), config());
    EXPECT_EQ(toml()["efforts.gpt-6"], "S:high");
    EXPECT_EQ(toml().count("output.gpt-6"), 0u) << "no limit in force: the entry goes";

    // Unlike the theme, a level that cannot be written leaves no notice.
    run(slot<EFFECT_EFFORT_CHANGED>({}, {1, int64_t(ai::EffortLevel::Low)}), std::nullopt);
    EXPECT_TRUE(state.transcript.empty()) << "without a directory: silent";
}

TEST_F(EffectExecutor, ARememberedPromptButtonIsWrittenOnceAndAFailureIsNotRetried)
{
    // No save is asked for. The executor finds by itself that the remembered choice differs from
    // settings_saved, and an effect with nothing to do is enough to set it off.
    state.settings.prompt_button = "pov";
    run(app::EffectNone{}, config());
    EXPECT_EQ(toml()["prompt_button"], "S:pov");
    // The baseline moves along with the write, which is what keeps the next run from writing the
    // same choice again.
    EXPECT_EQ(state.models->follow.settings_saved.prompt_button, "pov");

    // With the file gone, an unwanted second write would show by bringing it back.
    std::filesystem::remove(config() / "settings.toml");
    run(app::EffectNone{}, config());
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.toml")) << "an unchanged choice is not written again";

    // A second remembered choice changes, this time with nowhere to write it.
    state.settings.deep_depth = "thorough";
    run(app::EffectNone{}, std::nullopt);
    EXPECT_TRUE(state.transcript.empty()) << "the failure is silent";
    // The directory is available again, yet nothing is written: the failed attempt already counts
    // as dealt with.
    run(app::EffectNone{}, config());
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.toml")) << "and not tried again";
}

TEST_F(EffectExecutor, AReloadPostsTheEffortJobByTheModelsOwnLevelAndTheVerificationPair)
{
    state.current_model = "gpt-6@openai";
    // The model's own level is xhigh. A reload that reports that same level posts
    // EffortLevelPerModel, a reported high differs from it and posts EffortLevelSet, and a reload
    // without a level posts no effort job.
    state::settings_set_model_effort(state.settings, "gpt-6", "xhigh");
    struct Case {
        std::optional<ai::EffortLevel> effort;
        std::optional<session::SessionJobKind> job;
    };
    const Case cases[] = {
        {ai::EffortLevel::Xhigh, session::SessionJobKind::EffortLevelPerModel},
        {ai::EffortLevel::High, session::SessionJobKind::EffortLevelSet},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The jobs of the previous case would otherwise be compared as well.
        jobs.clear();
        app::EffectSettingsFollowUp follow_up;
        follow_up.form = app::SettingsFollowUpForm::Reloaded;
        follow_up.report.effort = c.effort;
        run(follow_up, config());
        std::vector<session::SessionJobKind> kinds;
        for (const PostedJob& job : jobs)
            kinds.push_back(job.kind);
        std::vector<session::SessionJobKind> expected;
        // The effort job, when there is one, comes before the two that every reload in this test
        // posts.
        if (c.job)
            expected.push_back(*c.job);
        expected.push_back(session::SessionJobKind::SettingsFlags);
        expected.push_back(session::SessionJobKind::LeanCheck);
        EXPECT_EQ(kinds, expected);
        if (c.job) {
            // The level travels as a plain number in the first of the pair's two values.
            EXPECT_EQ(std::get<session::JobValues>(jobs[0].payload).first, uint64_t(*c.effort));
        }
    }
    // The list still holds the last case, which had no effort job: SettingsFlags and then
    // LeanCheck. The last but one is therefore the flags job.
    const session::JobValues pair = std::get<session::JobValues>(jobs[jobs.size() - 2].payload);
    EXPECT_EQ(pair, (session::JobValues{uint64_t(state::VerifyEdits::Unset), 1})) << "unset adaptive effort counts as on";
    // The proof-check mode follows the settings, unset as warn; the tool's offer is left alone.
    EXPECT_EQ(std::get<session::JobValues>(jobs.back().payload), (session::JobValues{2, 0}));
    // Only the second number follows the setting; the first stays 2 for every mode.
    for (const state::LeanVerify verify : {state::LeanVerify::Retry, state::LeanVerify::Off}) {
        jobs.clear();
        state.settings.lean_verify = verify;
        app::EffectSettingsFollowUp follow_up;
        follow_up.form = app::SettingsFollowUpForm::Reloaded;
        run(follow_up, config());
        // back() on an empty list is undefined, so the test stops here if the reload posted
        // nothing.
        ASSERT_FALSE(jobs.empty());
        EXPECT_EQ(jobs.back().kind, session::SessionJobKind::LeanCheck);
        EXPECT_EQ(std::get<session::JobValues>(jobs.back().payload), (session::JobValues{2, uint64_t(verify)}));
    }
}

TEST_F(EffectExecutor, KindsOutsideTheTableChangeNothingAndTheUnbuiltOnesSaySo)
{
    run(app::EffectStopTurn{}, config());
    // An effect the executor does not handle is not used up, which leaves it to go on to the
    // worker.
    EXPECT_FALSE(last.used_up);
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.toml"));

    // Without the console reader (the main loop's own), the editor cannot run.
    run(slot<5>({"draft"}), config());
    // place() supplies no console reader, so the request ends in this notice instead of a started
    // program.
    EXPECT_EQ(last_line(), "the external editor is not available yet");
    run(slot<35>({}), config());
    EXPECT_TRUE(last.used_up) << "the role presets never go on to the worker";
}

// `/usage reset`, asked twice: the account's limit reset runs as its errand, once however often
// it is asked while it runs; without the errands of the command-line side it says so.
TEST_F(EffectExecutor, UsingALimitResetStartsTheAccountsErrand)
{
    run(slot<app::EFFECT_USE_LIMIT_RESET>({"anthropic"}), config());
    // The effect is used up even though it could not run; it is not handed on to the worker
    // instead.
    EXPECT_TRUE(last.used_up);
    EXPECT_EQ(last_line(), "the errands of the command-line side is not available yet");

    // The errand reports its end as an event through the sender, so the test reads the outcome
    // from the channel and not from the call's return value.
    auto [channel, sender] = session::app_event_channel();
    CountingHost host;
    // The registry keeps working with the host from its errands; the host is declared first and so
    // is destroyed after it.
    ErrandRegistry registry(std::move(sender), &host);
    EffectPlace p = place(config());
    p.errands = &registry;
    // This only starts the errand. The same request follows at once, and its return value is
    // dropped because the number of answers below tells whether it started a second errand.
    last = app_execute_effect(p, slot<app::EFFECT_USE_LIMIT_RESET>({"anthropic"}));
    EXPECT_TRUE(last.used_up);
    (void)app_execute_effect(p, slot<app::EFFECT_USE_LIMIT_RESET>({"anthropic"}));
    std::vector<session::AppEventErrandDone> done;
    // The first answer within ten seconds; a second, which must not come, is waited for a moment.
    for (int round = 0; round < 2; ++round)
        if (std::optional<session::AppEvent> event =
                channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(round == 0 ? 10 : 1)))
            if (auto* errand = std::get_if<session::AppEventErrandDone>(&*event))
                done.push_back(std::move(*errand));
    // The test stops here unless there is exactly one answer, since done[0] is read next.
    ASSERT_EQ(done.size(), 1u) << "one errand for the account";
    EXPECT_EQ(done[0].kind, ErrandKind::LimitReset);
    EXPECT_EQ(done[0].key, "anthropic");
    // The errands have to be over within five seconds, while the host and the channel they use
    // still exist.
    EXPECT_TRUE(errands_shutdown(registry, std::chrono::seconds(5)));
    jobs.clear();
}

// A link from the screen reaches the browser only when it is a web address; the others are only
// named, safely. A copy feeds the named clipboard program the text.
TEST_F(EffectExecutor, OnlyWebLinksAreOpenedAndACopyFeedsTheClipboardProgram)
{
    test::TempDir scratch;
    const std::filesystem::path browser = scratch / "browser";
    // The script writes its argument into a .part file and then renames it. A rename within one
    // directory happens in one step, so once "opened" exists its content is complete and can be
    // read without a further wait.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (scratch / "opened").string() << ".part'\n"
                           << "mv '" << (scratch / "opened").string() << ".part' '" << (scratch / "opened").string()
                           << "'\n";
    // The script has to be executable to be started as a program; a newly written file is not.
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    const char* no_browser = std::getenv("QUARNEL_NO_BROWSER");
    // getenv points into the environment, which the next lines change, so the value is copied into
    // a string before the variable is removed.
    const std::optional<std::string> saved_no_browser = no_browser ? std::optional<std::string>(no_browser) : std::nullopt;
    unsetenv("QUARNEL_NO_BROWSER");
    setenv("BROWSER", browser.c_str(), 1);

    // The last address shows that the scheme is compared with its letter case: HTTPS in capitals
    // is refused like the others.
    for (const std::string link : {"javascript:alert(1)", "file:///etc/passwd", "HTTPS://upper.example"}) {
        run(app::AppEffect(app::EffectOpenLink{link}), config());
        EXPECT_EQ(last_line(), "only http and https addresses are opened: " + link);
    }
    // \x1b is the escape character; shown raw, the sequence after it would clear the terminal's
    // screen instead of appearing as text.
    run(app::AppEffect(app::EffectOpenLink{"javascript:\x1b[2Jx"}), config());
    EXPECT_EQ(last_line().find('\x1b'), std::string::npos) << "the address is shown safely";
    EXPECT_FALSE(std::filesystem::exists(scratch / "opened"));

    // Opening a link successfully adds no line to the transcript, which the count taken here is
    // compared with afterwards.
    const size_t lines = state.transcript.size();
    run(app::AppEffect(app::EffectOpenLink{"https://example.org/a?b=1"}), config());
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(scratch / "opened"); }));
    EXPECT_EQ(test::read_file(scratch / "opened"), "https://example.org/a?b=1");
    EXPECT_EQ(state.transcript.size(), lines);
    unsetenv("BROWSER");
    // The variable is put back only if it was set before; otherwise it stays unset, as the test
    // found it.
    if (saved_no_browser)
        setenv("QUARNEL_NO_BROWSER", saved_no_browser->c_str(), 1);

    const std::filesystem::path copier = scratch / "copier";
    // The script first records its arguments, each followed by a space, and then appends its
    // standard input. "-b copied words" thus shows the option arriving as an argument and the text
    // arriving through the input.
    std::ofstream(copier) << "#!/bin/sh\nprintf '%s ' \"$@\" > '" << (scratch / "copied").string() << ".part'\n"
                          << "cat >> '" << (scratch / "copied").string() << ".part'\n"
                          << "mv '" << (scratch / "copied").string() << ".part' '" << (scratch / "copied").string()
                          << "'\n";
    std::filesystem::permissions(copier, std::filesystem::perms::owner_all);
    // The first text is what to copy, the second is the program, and the rest are the program's
    // arguments.
    run(slot<9>({"copied words", copier.string(), "-b"}), config());
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(scratch / "copied"); }));
    EXPECT_EQ(test::read_file(scratch / "copied"), "-b copied words");
}

TEST_F(EffectExecutor, AnAllowRuleAndTheUncheckedDomainsGoIntoThePersonsPermissionsFileForTheProject)
{
    // The working directory is what identifies the project, and the rule is stored under it in the
    // file.
    state.frame->working_dir = "/home/me/project";
    run(slot<EFFECT_ALLOW_RULE_FOR_PROJECT>({"bash(git status)"}), config());
    const std::string permissions = test::read_file(config() / "permissions.toml");
    EXPECT_NE(permissions.find("/home/me/project"), std::string::npos) << permissions;
    EXPECT_NE(permissions.find("bash(git status)"), std::string::npos) << permissions;
    EXPECT_EQ(state.flash_text, "rule `bash(git status)` written into your permissions.toml for this project: the next "
                                "such call runs without asking");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].kind, session::SessionJobKind::PermissionFlag) << "the worker reads its rules again";

    // The number is a bit mask with one bit for each domain: bits 0 and 6 give 1 + 64 = 65, and
    // the notice names those two in the order of their bits.
    run(slot<EFFECT_SAVE_CHECKER_DOMAINS>({}, {(1 << 0) | (1 << 6)}), config());
    EXPECT_EQ(state.flash_text, "unchecked in this project: exfiltration, trust \xC2\xB7 written into your permissions.toml");
    EXPECT_NE(test::read_file(config() / "permissions.toml").find("unchecked"), std::string::npos);
    EXPECT_EQ(unchecked_domains_text(0), "every domain of the checker is checked in this project");

    // The list is emptied so that the last check concerns the failed write alone: with no rule
    // written, the worker has nothing to read again.
    jobs.clear();
    run(slot<EFFECT_ALLOW_RULE_FOR_PROJECT>({"read(*)"}), std::nullopt);
    EXPECT_EQ(last_line(), "rule `read(*)` not written: there is no settings directory");
    EXPECT_TRUE(jobs.empty());
}

TEST_F(EffectExecutor, ARoleThatPoolsGivesToACompositeLeavesTheSettingsFile)
{
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.toml") << "judge = \"m1\"\nadvisor = \"m2\"\n";
    state.settings = state::settings_parse(file());
    state.models->follow.settings_saved = state::settings_clone(state.settings);
    // The content of the pools file travels in the effect itself; this test never writes a
    // pools.toml. The role says "work" and the table says Work, so the names are matched without
    // regard to case.
    run(slot<EFFECT_SYNC_ROLES_FROM_POOLS>({"[composite.Work]\n[roles]\njudge = \"work\"\n"}), config());
    EXPECT_EQ(toml().count("judge"), 0u) << file();
    // advisor has no entry under [roles], so its line in settings.toml stays.
    EXPECT_EQ(toml()["advisor"], "S:m2");
    EXPECT_TRUE(state.transcript.empty()) << "silent on success";
    EXPECT_FALSE(state.settings.judge.has_value()) << "the session follows the file";

    const std::string before = file();
    // The role does appear under [roles], but "nosuch" is not a composite defined there.
    run(slot<EFFECT_SYNC_ROLES_FROM_POOLS>({"[roles]\nadvisor = \"nosuch\"\n"}), config());
    EXPECT_EQ(file(), before) << "a role given to no composite stays in settings.toml";
}

TEST_F(EffectExecutor, SavingTheSessionsSettingsWritesOnlyWhatItChangedAndTakesItsRolesOutOfPools)
{
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.toml") << "# mine\nsteps = 5\ntheme = \"dark\"\n";
    // Both roles start out in the pools file. The session will set only the advisor, so only that
    // one may leave.
    std::ofstream(config() / "pools.toml") << "[composite.Work]\n[roles]\nadvisor = \"work\"\njudge = \"work\"\n";
    state.settings = state::settings_parse(file());
    // The baseline is the file as the session read it. Saving writes the differences between it
    // and the session, which is how an edit made by another program in the meantime can survive.
    state.models->follow.settings_saved = state::settings_clone(state.settings);
    // Another program edits the file after the session read it; the session changes two keys.
    std::ofstream(config() / "settings.toml", std::ios::app) << "compact_at = 70\n";
    state.settings.theme = "nord";
    state.settings.advisor = "m3@openai";
    state.settings_unsaved = true;
    run(slot<EFFECT_SAVE_SESSION_SETTINGS>({}), config());
    EXPECT_FALSE(last.used_up);
    EXPECT_EQ(toml()["theme"], "S:nord");
    EXPECT_EQ(toml()["advisor"], "S:m3@openai");
    EXPECT_EQ(toml()["steps"], "I:5");
    EXPECT_EQ(toml()["compact_at"], "I:70") << "the other program's edit stays";
    EXPECT_TRUE(file().starts_with("# mine\n"));
    const std::string pools = test::read_file(config() / "pools.toml");
    EXPECT_EQ(pools.find("advisor"), std::string::npos) << "settings.toml gives the advisor now: " << pools;
    // The session did not touch the judge, so its entry in pools.toml stays.
    EXPECT_NE(pools.find("judge"), std::string::npos) << pools;
    // The after-write reload saw the other program's edit and says so on the footer.
    EXPECT_FALSE(state.settings_unsaved);
    EXPECT_EQ(state.models->follow.settings_saved.theme, "nord") << "the baseline is what was saved";
    EXPECT_TRUE(state.models->follow.settings_read_at.has_value()) << "the after-write ending ran";
    // Other jobs may come before these, so only the last two are checked, and the size is asserted
    // first to keep the indexes valid.
    ASSERT_GE(jobs.size(), 2u);
    EXPECT_EQ(jobs[jobs.size() - 2].kind, session::SessionJobKind::SettingsFlag);
    EXPECT_EQ(jobs.back().kind, session::SessionJobKind::SettingsFlags);

    // The save moved the baseline, so the session no longer differs from it and the second save
    // finds nothing to write.
    const std::string before = file();
    run(slot<EFFECT_SAVE_SESSION_SETTINGS>({}), config());
    EXPECT_EQ(file(), before);
    EXPECT_EQ(state.flash_text, "there are no edits: settings.toml is untouched");

    state.settings.theme = "latte";
    run(slot<EFFECT_SAVE_SESSION_SETTINGS>({}), config());
    EXPECT_EQ(toml()["theme"], "S:latte");
    EXPECT_TRUE(state.flash_text.starts_with("written into settings.toml: ")) << state.flash_text;

    // The session drops a key the file had: it leaves the file too.
    state.settings.theme.reset();
    run(slot<EFFECT_SAVE_SESSION_SETTINGS>({}), config());
    EXPECT_EQ(toml().count("theme"), 0u) << file();

    // The key is dropped from the session but cannot be written. The baseline still holds steps,
    // so the difference remains for a later save to find.
    state.settings.steps.reset();
    run(slot<EFFECT_SAVE_SESSION_SETTINGS>({}), std::nullopt);
    EXPECT_EQ(last_line(), "the settings were not written: there is no configuration directory "
                           "(XDG_CONFIG_HOME, APPDATA or HOME)");
    EXPECT_TRUE(state.models->follow.settings_saved.steps.has_value()) << "a failed save keeps the baseline";
}

TEST_F(EffectExecutor, TheCheckerChoiceReachesTheSessionsPermissionChecksWithoutAFile)
{
    // Without a share (no session yet) the choice is dropped, silently.
    run(slot<EFFECT_SET_CHECKER>({"flash@deepseek"}, {int64_t(ai::EffortLevel::Low)}), config());
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.toml"));
    EXPECT_TRUE(state.transcript.empty());

    // The executor does not touch the session's slots. It leaves the choice in pending_models,
    // which the session and the app state share, and model_settings_take_pending moves it into the
    // slots; each check below therefore takes it first.
    agent::PermitSession session;
    state.models->checker_share = session.pending_models;
    struct Case {
        std::vector<std::string> texts;
        int64_t effort;
        std::optional<std::string> reference;
        std::optional<ai::EffortLevel> level;
    };
    // The number 6 stands for no level, so the second case sets a reference without an effort. The
    // last case has no text at all and leaves the slot without a reference, which also clears what
    // the case before it had set.
    const Case cases[] = {
        {{"flash@deepseek"}, int64_t(ai::EffortLevel::High), "flash@deepseek", ai::EffortLevel::High},
        {{"pro@deepseek"}, 6, "pro@deepseek", std::nullopt},
        {{""}, 6, std::nullopt, std::nullopt},
        {{}, 6, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        run(slot<EFFECT_SET_CHECKER>(c.texts, {c.effort}), config());
        agent::model_settings_take_pending(session);
        EXPECT_EQ(session.model_slots[agent::ModelRole::Checker].reference, c.reference);
        EXPECT_EQ(session.model_slots[agent::ModelRole::Checker].effort, c.level);
    }
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.toml")) << "nothing is written";
    // The choice travels through the share alone, so no job is posted to the worker for it.
    EXPECT_TRUE(jobs.empty());

    // A reload: the file's checker and judge first, then the checker choice it reported.
    state.settings.checker = "file@deepseek";
    // The judge has a level of its own beside its reference, and the reload must pass on both.
    state.settings.judge = "judge@openai";
    state.settings.judge_effort = ai::EffortLevel::Max;
    app::EffectSettingsFollowUp follow_up;
    follow_up.form = app::SettingsFollowUpForm::Reloaded;
    // The report names no checker this time, so the one from the settings stands.
    run(follow_up, config());
    agent::model_settings_take_pending(session);
    EXPECT_EQ(session.model_slots[agent::ModelRole::Checker].reference, "file@deepseek");
    EXPECT_EQ(session.model_slots[agent::ModelRole::Judge].reference, "judge@openai");
    EXPECT_EQ(session.model_slots[agent::ModelRole::Judge].effort, ai::EffortLevel::Max);
    // The report is applied after the settings, so it has the last word over file@deepseek, which
    // the settings still name.
    follow_up.report.checker = "";
    run(follow_up, config());
    agent::model_settings_take_pending(session);
    EXPECT_EQ(session.model_slots[agent::ModelRole::Checker].reference, std::nullopt) << "the report clears it";
}

} // namespace
} // namespace quarnel::tui
