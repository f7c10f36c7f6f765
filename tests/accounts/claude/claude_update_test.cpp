// The day's update of claude at rest against the stand-in claude (fake_claude.py): when it runs,
// what stops it without waiting, and what the stamp then says.
#include "accounts/claude/claude_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "state/lang/lang.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::accounts;
namespace fs = std::filesystem;

namespace {

// The path is joined at compile time, so QUARNEL_SOURCE_DIR has to be a string literal. The
// at-rest tests launch this script as claude through StandIn, which gives it a scripted answer and
// a log, and then check the returned outcome, the number of updates in the log and the stamp file.
// The seen-version and notice tests launch nothing and compare texts only.
const std::string FAKE_CLAUDE = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";

// `dir` is declared first because the other paths are built from it, and members are initialised
// in declaration order. `state` is only named here and not created, so the lock case has to make
// it for itself.
struct StandIn {
    test::TempDir dir;
    fs::path state = dir.path() / "state";
    fs::path log = dir.path() / "log";
    fs::path home = dir.path() / "home";
    // The script reaches the child process through environment variables, which belong to the
    // whole test process. Two StandIns alive at once would therefore overwrite each other's
    // settings, and the table test below builds a new one in each pass of its loop.
    explicit StandIn(const std::string& script)
    {
        fs::create_directories(log);
        fs::create_directories(home);
        // The temporary stream closes at the end of this statement, so the whole script is on disk
        // before a claude can be started.
        std::ofstream(dir.path() / "script.json") << script;
        ::setenv("FAKE_CLAUDE_LOG", log.c_str(), 1);
        ::setenv("FAKE_CLAUDE_SCRIPT", (dir.path() / "script.json").c_str(), 1);
    }
    ~StandIn()
    {
        ::unsetenv("FAKE_CLAUDE_LOG");
        ::unsetenv("FAKE_CLAUDE_SCRIPT");
    }
    ClaudeSessionOptions options() const { return {{FAKE_CLAUDE, {}, {}}, state, true}; }
    // Counts the update runs by searching the log as plain text. The space after the colon is part
    // of the match, so a log written without it would count as 0 runs.
    size_t updates() const
    {
        const std::string events = test::read_file(log / "events.jsonl");
        size_t count = 0;
        // Stepping `at` by one moves past the start of the last match, as otherwise find would
        // return the same position forever.
        for (size_t at = 0; (at = events.find("\"asked\": \"update\"", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
};

} // namespace

TEST(ClaudeUpdateAtRest, RunsOnceADayAndSaysWhatChanged)
{
    // The time is taken once and handed in, so the day's edge can be tested to the second without
    // any sleeping.
    const auto now = std::chrono::system_clock::now();
    StandIn claude(R"({"version":"2.1.300","update_to":"2.1.310"})");
    const ClaudeAtRestOutcome first = claude_update_at_rest(claude.options(), claude.home, now, std::chrono::seconds(60));
    const auto* changed = std::get_if<ClaudeAtRestChanged>(&first);
    // get_if gives null for every other outcome, so the test has to stop here before `changed` is
    // dereferenced.
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->before, "2.1.300");
    EXPECT_EQ(changed->after, "2.1.310");
    // The three escaped bytes are the UTF-8 arrow. The space after \x92 also ends the escape,
    // which would otherwise swallow the hex digits that follow.
    EXPECT_EQ(claude_update_at_rest_notice(claude.options(), first, ClaudeDailyWhen::AtRest),
              "claude 2.1.300 \xE2\x86\x92 2.1.310: quarnel ran `" + FAKE_CLAUDE +
                  " update` at rest, as it does once a day (`claude_code_update = \"off\"` stops it)");
    // The stamp holds the time of the look, not of the run's end.
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    EXPECT_EQ(test::read_file(claude.state / "updated"), std::to_string(seconds) + "\n");

    // With a first look at second 1000, a look at 87399 is one second short of a day and does
    // nothing, while one at 87400 runs again. The count of updates tells the two apart.
    EXPECT_TRUE(std::holds_alternative<ClaudeAtRestNothing>(
        claude_update_at_rest(claude.options(), claude.home, now + std::chrono::seconds(86399), std::chrono::seconds(60))));
    EXPECT_EQ(claude.updates(), 1u);
    // The day after, the same claude: the run is made and nothing changed, silently.
    const ClaudeAtRestOutcome next =
        claude_update_at_rest(claude.options(), claude.home, now + std::chrono::seconds(86400), std::chrono::seconds(60));
    // ClaudeAtRestNoChange means a run was made and the version stayed, whereas
    // ClaudeAtRestNothing means no run was made at all.
    EXPECT_TRUE(std::holds_alternative<ClaudeAtRestNoChange>(next));
    EXPECT_EQ(claude_update_at_rest_notice(claude.options(), next, ClaudeDailyWhen::AtRest), std::nullopt);
    EXPECT_EQ(claude.updates(), 2u);
}

TEST(ClaudeUpdateAtRest, WhatKeepsItFromRunning)
{
    const auto now = std::chrono::system_clock::now();
    // `expiresAt` in the credentials file is written in milliseconds, unlike the stamp, which
    // holds seconds.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    struct Case {
        std::string what;
        std::string script;
        bool lock_held;
        // Milliseconds since the epoch. When empty, no credentials file is written for the case.
        std::optional<int64_t> token_expires_at;
        bool stamped; // the look counts as the day's run
    };
    // The first two scripts do offer a newer version, so only the lock or the token can be what
    // stops them. The token in the last row is good for another day, 86'400'000 ms, so that look
    // gets as far as the run, and the failure still uses up the day.
    const Case cases[] = {
        {"another process updating", R"({"update_to":"2.1.310"})", true, {}, false},
        {"the home's token near its end", R"({"update_to":"2.1.310"})", false, ms + 60'000, false},
        {"a claude that names no version", R"({"version":"none"})", false, {}, false},
        {"a failing update", R"({})", false, ms + 86'400'000, true},
    };
    for (const Case& c : cases) {
        StandIn claude(c.script);
        int held = -1;
        if (c.lock_held) {
            // O_CREAT makes the file but not its folder, so the folder has to be there first.
            fs::create_directories(claude.state);
            // flock belongs to the open file description, so a second open of this file conflicts
            // even within one process, which lets the test play the other process. O_CLOEXEC keeps
            // a child from inheriting the descriptor and holding the lock on.
            held = ::open((claude.state / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << c.what;
        }
        if (c.token_expires_at)
            std::ofstream(claude.home / ".credentials.json")
                << R"({"claudeAiOauth":{"accessToken":"t","refreshToken":"r","expiresAt":)" << *c.token_expires_at << "}}";
        const ClaudeAtRestOutcome outcome =
            claude_update_at_rest(claude.options(), claude.home, now, std::chrono::seconds(60));
        // Closing releases the lock, so it must come after the look and not before.
        if (held >= 0)
            ::close(held);
        if (c.stamped)
            EXPECT_TRUE(std::holds_alternative<ClaudeAtRestNoChange>(outcome)) << c.what;
        else
            EXPECT_TRUE(std::holds_alternative<ClaudeAtRestNothing>(outcome)) << c.what;
        // A look that was stopped leaves neither a logged update nor a stamp, so a later look on
        // the same day is still free to run.
        EXPECT_EQ(claude.updates(), c.stamped ? 1u : 0u) << c.what;
        EXPECT_EQ(fs::exists(claude.state / "updated"), c.stamped) << c.what;
    }
}

// The calls depend on their order, since each one is compared with the version that the earlier
// ones left in `seen`.
TEST(ClaudeUpdateAtRest, TheSeenVersionIsNamedOnlyWhenItChanged)
{
    test::TempDir dir;
    EXPECT_EQ(claude_seen_version_note(dir.path(), "2.1.300"), std::nullopt) << "the first one is only kept";
    EXPECT_EQ(claude_seen_version_note(dir.path(), "2.1.300"), std::nullopt);
    // A step down is named just like a step up, because what counts is that the version differs.
    EXPECT_EQ(claude_seen_version_note(dir.path(), "2.1.283"), "claude 2.1.283 (was 2.1.300)");
    // The added words depend on the new version and not on the change alone, as the move to
    // 2.1.283 itself goes without them.
    EXPECT_EQ(claude_seen_version_note(dir.path(), "2.1.290"), "claude 2.1.290 (was 2.1.283), checked against 2.1.283");
    EXPECT_EQ(test::read_file(dir.path() / "seen"), "2.1.290\n");
}

// The notice of a refused claude that was updated or found newer on disk, in the person's language.
TEST(ClaudeUpdateNotice, SaysWhatWasDoneAndWhyInThePersonsLanguage)
{
    const ClaudeSessionOptions options{{"claude", {}, {}}, std::nullopt, true};
    // The expected texts take the command from the same helper the notice may use, so this test
    // pins the wording around the command and not its spelling.
    const std::string command = claude_update_command_text(options);
    struct Case {
        ClaudeUpdateAfterRefusal result;
        ClaudeRefusal refusal;
        state::UiLanguage language;
        std::string text;
    };
    // The result chooses between "ran" and "restarted", and the refusal chooses the reason: true
    // gives quarnel's own minimum, false with a version gives the model's minimum, and false
    // without one says only that the model refused.
    const Case cases[] = {
        {ClaudeUpdateUpdated{"2.1.290"}, {true, std::nullopt}, state::UiLanguage::English,
         "claude 2.1.276 → 2.1.290: quarnel ran `" + command + "` — quarnel needs 2.1.277 or newer; the request was sent again"},
        {ClaudeUpdateUpdated{"2.1.290"}, {true, std::nullopt}, state::UiLanguage::Russian,
         "claude 2.1.276 → 2.1.290: quarnel выполнил `" + command +
             "` — quarnel нужна версия 2.1.277 или новее; запрос отправлен заново"},
        {ClaudeUpdateRestarted{"2.1.300"}, {false, std::string("2.1.299")}, state::UiLanguage::English,
         "claude 2.1.276 → 2.1.300: claude was restarted, no update run — the one on disk was newer already, the model "
         "takes 2.1.299 or newer; the request was sent again"},
        {ClaudeUpdateRestarted{"2.1.300"}, {false, std::string("2.1.299")}, state::UiLanguage::Russian,
         "claude 2.1.276 → 2.1.300: claude перезапущен, обновление не запускалось — на диске уже стояла новая версия, "
         "модель принимает версию 2.1.299 или новее; запрос отправлен заново"},
        {ClaudeUpdateUpdated{"2.1.290"}, {false, std::nullopt}, state::UiLanguage::Russian,
         "claude 2.1.276 → 2.1.290: quarnel выполнил `" + command +
             "` — модель отказала старой версии; запрос отправлен заново"},
    };
    for (const Case& c : cases) {
        state::set_ui_language(c.language);
        EXPECT_EQ(claude_update_notice_text(options, "2.1.276", c.result, c.refusal), c.text);
    }
    state::set_ui_language(state::UiLanguage::English);
    // The model-facing English stays English under a Russian UI.
    state::set_ui_language(state::UiLanguage::Russian);
    {
        // The guard needs a name, since an unnamed temporary would end at the semicolon and the
        // notice would come out in Russian. The inner braces end its effect.
        const state::LangEnglishOnlyScope english;
        EXPECT_EQ(claude_update_notice_text(options, "2.1.276", ClaudeUpdateUpdated{"2.1.290"}, {false, std::nullopt}),
                  "claude 2.1.276 → 2.1.290: quarnel ran `" + command +
                      "` — the model refused the old one; the request was sent again");
    }
    // The language is global state that outlives the test, so it is put back for whatever runs
    // next in this process.
    state::set_ui_language(state::UiLanguage::English);
}
