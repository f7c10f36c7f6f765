// A claude-code account's back-end record: watched credential files, the parent's signed-out
// list, the sign-in hints and the usage windows completed from a stored record.
#include "accounts/claude/backend.h"
#include "accounts/claude/claude_probe.h"
#include "accounts/claude/home.h"
#include "accounts/claude/home_locks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

using namespace quarnel;
using state::InjectedEnv;
namespace fs = std::filesystem;

namespace {

// The bare account, with no slot name after claude-code. Most tests here ask for its back-end
// record under an injected environment, so the real HOME plays no part, and they compare the
// record's fields. The slot test uses addresses with a name instead. The sign-in tests add real
// files with chosen times, because a signed-out mark is weighed against the watched files.
const state::AccountAddress CLAUDE{"claude-code", std::nullopt};

// Writes the text first and sets the time after, because writing moves the modification time to
// now. The stream is a temporary, closed before the time is set, so no late flush can undo it.
void touch(const fs::path& path, std::string_view text, fs::file_time_type when)
{
    std::ofstream(path) << text;
    fs::last_write_time(path, when);
}

} // namespace

TEST(ClaudeBackend, WatchedCredentialFilesFollowTheHomeOrTheConfigDirectory)
{
    const auto home = accounts::claude_code_backend_for_account(InjectedEnv(InjectedEnv::Vars{{"HOME", "/h"}}), "m", CLAUDE);
    // The home form watches .claude.json in two places, inside .claude and beside it. The vectors
    // are compared whole, so the order counts as well.
    EXPECT_EQ(home.watched_files,
              (std::vector<fs::path>{"/h/.claude/.credentials.json", "/h/.claude/.claude.json", "/h/.claude.json"}));
    // An empty HOME counts as not set, and USERPROFILE takes its place.
    const auto profile =
        accounts::claude_code_backend_for_account(InjectedEnv(InjectedEnv::Vars{{"HOME", ""}, {"USERPROFILE", "/u"}}), "m", CLAUDE);
    EXPECT_EQ(profile.watched_files.size(), 3u);
    EXPECT_EQ(profile.watched_files[2], fs::path("/u/.claude.json"));
    const auto config =
        accounts::claude_code_backend_for_account(InjectedEnv(InjectedEnv::Vars{{"HOME", "/h"}, {"CLAUDE_CONFIG_DIR", "/c"}}), "m", CLAUDE);
    // CLAUDE_CONFIG_DIR replaces the home entirely: both files sit directly in it, and nothing
    // under /h is watched any more.
    EXPECT_EQ(config.watched_files, (std::vector<fs::path>{"/c/.credentials.json", "/c/.claude.json"}));
    // Without any variable there is no directory to start from, and the answer is an empty list
    // rather than a relative path.
    const auto none = accounts::claude_code_backend_for_account(InjectedEnv(), "m", CLAUDE);
    EXPECT_TRUE(none.watched_files.empty());
}

TEST(ClaudeBackend, RecordCarriesTheDirectoriesAndTheAccountWithoutSlotFields)
{
    const auto backend = accounts::claude_code_backend_for_account(
        InjectedEnv(InjectedEnv::Vars{{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/cfg"}, {"QUARNEL_CLAUDE", "/opt/claude"}}),
        "claude-opus-5", CLAUDE);
    EXPECT_EQ(backend.name, "claude-code");
    EXPECT_EQ(backend.program, "/opt/claude");
    EXPECT_EQ(backend.model, "claude-opus-5");
    EXPECT_EQ(backend.account_text, "claude-code");
    // The state directory comes from XDG_DATA_HOME and the config directory from XDG_CONFIG_HOME,
    // each with quarnel added below it.
    EXPECT_EQ(backend.state_dir, fs::path("/d/quarnel/claude-code"));
    ASSERT_TRUE(backend.config_dir);
    EXPECT_EQ(backend.config_dir->first, "claude-code");
    EXPECT_EQ(backend.config_dir->second, fs::path("/cfg/quarnel"));
    // The bare account adds nothing to claude's environment. A slot account adds
    // CLAUDE_CONFIG_DIR, as the registry test below shows.
    EXPECT_TRUE(backend.env_pairs.empty());
    EXPECT_FALSE(backend.sign_in_command);
    EXPECT_FALSE(backend.signed_out);
}

TEST(ClaudeBackend, ParentsSignedOutListMarksOnlyExactLines)
{
    quarnel::test::TempDir dir;
    const fs::path claude_dir = dir / ".claude";
    fs::create_directories(claude_dir);
    // An hour back puts the credentials file clearly before the mark, so it cannot look like a
    // sign-in made afterwards.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    touch(claude_dir / ".credentials.json", "{}", past);

    struct Case {
        std::string list;
        bool signed_out;
    };
    // Lines may end in CRLF, and the last one needs no ending. A trailing space spoils the match,
    // and claude-code/x does not mark claude-code. The false rows come after the true ones in one
    // process, so `signed_out` follows the list of the current call and not a mark left by an
    // earlier row.
    const Case cases[] = {
        {"claude-code/work\r\nclaude-code\r\n", true},
        {"claude-code", true},
        {"claude-code \nclaude-code/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto backend = accounts::claude_code_backend_for_account(
            InjectedEnv(InjectedEnv::Vars{{"HOME", dir.path().string()}, {"QUARNEL_CLAUDE_SIGNED_OUT", c.list}}), "m", CLAUDE);
        EXPECT_EQ(backend.signed_out, c.signed_out) << c.list;
    }
}

TEST(ClaudeBackend, SignedOutMarkLapsesWhenTheSignInRewritesItsFiles)
{
    quarnel::test::TempDir dir;
    fs::create_directories(dir / ".claude");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(2);
    touch(dir / ".claude" / ".credentials.json", "{}", past);
    // The backend call that follows is made only for its side effect: reading this list records
    // the signed-out mark that the cache functions then report.
    const InjectedEnv env(InjectedEnv::Vars{{"HOME", dir.path().string()}, {"QUARNEL_CLAUDE_SIGNED_OUT", "claude-code"}});
    (void)accounts::claude_code_backend_for_account(env, "m", CLAUDE);
    EXPECT_TRUE(accounts::claude_signin_cache_fresh("claude-code"));
    const std::optional<accounts::ClaudeError> marked = accounts::claude_signin_cache_error("claude-code");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->message, "claude: Not logged in · Please run /login");
    // The lines have the form the environment list takes, one account to a line. The newline in
    // the search keeps a slot such as claude-code/work from matching.
    EXPECT_NE(accounts::claude_signed_out_lines().find("claude-code\n"), std::string::npos);

    // A file that did not exist at the mark counts too: its appearance is a new sign-in.
    touch(dir / ".claude.json", "{}", past + std::chrono::minutes(5));
    // The new file's time is 1 hour 55 minutes in the past, earlier than the mark itself. The mark
    // lapses all the same, so what counts is a change from the files as they were recorded, not a
    // time later than the mark.
    EXPECT_FALSE(accounts::claude_signin_cache_fresh("claude-code"));
    EXPECT_EQ(accounts::claude_signed_out_lines().find("claude-code\n"), std::string::npos);
}

// A slot account is described and launched from the registry: a slot with a home runs claude
// there, a missing slot and an imported one without a home are refused with their lines.
TEST(ClaudeBackend, SlotAccountsComeFromTheRegistry)
{
    const test::TempDir dir;
    const fs::path slots = dir.path() / "data" / "quarnel" / "claude-slots";
    fs::create_directories(slots / "work");
    // `work` is not listed in accounts.json below. Its folder with a .claude.json is enough to
    // make it a slot.
    std::ofstream(slots / "work" / ".claude.json") << R"({"oauthAccount":{"emailAddress":"w@example.org"}})";
    // `old` has a null profile, so there is no home to run claude in, and number 4 is a second way
    // to address it.
    std::ofstream(slots / "accounts.json")
        << R"({"version":1,"accounts":{"old":{"email":"o@example.org","profile":null,"number":4,"source":null}},"tombstones":[]})";
    const InjectedEnv env(InjectedEnv::Vars{{"HOME", dir.path().string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}});
    // The result is the refusal text, so an empty one means the account can be used.
    EXPECT_FALSE(accounts::claude_account_describe(env, CLAUDE));
    EXPECT_FALSE(accounts::claude_account_describe(env, {"claude-code", "work"}));
    EXPECT_EQ(accounts::claude_account_describe(env, {"claude-code", "gone"}),
              "there is no slot claude-code/gone: `quarnel login claude-code/gone`, or «+ add an account» in /model");
    // The look-up by number reaches the record named `old`, but the message repeats the address as
    // it was asked for.
    EXPECT_EQ(accounts::claude_account_describe(env, {"claude-code", "4"}),
              "claude-code/4: this migrated account needs fresh login: `quarnel login claude-code/4`");

    const auto backend = accounts::claude_code_backend_for_account(env, "m", {"claude-code", "work"});
    ASSERT_EQ(backend.env_pairs.size(), 1u);
    // This variable is what sends claude to the slot's own folder instead of the shared home.
    EXPECT_EQ(backend.env_pairs[0], (std::pair<std::string, std::string>{"CLAUDE_CONFIG_DIR", (slots / "work").string()}));
    EXPECT_EQ(backend.account_email, "w@example.org");
    EXPECT_EQ(backend.sign_in_command, "quarnel login claude-code/work");

    // A registry that does not read is every slot account's refusal; the bare account needs none.
    std::ofstream(slots / "accounts.json") << R"({"version":2,"accounts":{},"tombstones":[]})";
    EXPECT_FALSE(accounts::claude_account_describe(env, CLAUDE));
    EXPECT_EQ(accounts::claude_account_describe(env, {"claude-code", "work"}),
              "claude-code/work: invalid Claude accounts registry");
    // The usage query answers with nothing when the registry is refused, and carries no message of
    // its own.
    EXPECT_FALSE(accounts::claude_code_account_usage(env, {"claude-code", "work"}));
}

TEST(ClaudeBackend, SignInHints)
{
    // Slot accounts of both programs get `quarnel login` with the full address. The bare accounts
    // have a text each, and the claude one is answered by the same function in spite of its name.
    const std::pair<std::string, std::string> cases[] = {
        {"agy-cli", "sign in using `agy` (or `quarnel login agy-cli`)"},
        {"claude-code/work", "quarnel login claude-code/work"},
        {"agy-cli/b", "quarnel login agy-cli/b"},
        {"claude-code", "run `claude`, then /login"},
    };
    for (const auto& [account, hint] : cases)
        EXPECT_EQ(accounts::agy_sign_in_hint(account), hint) << account;
}

TEST(ClaudeBackend, StoredWindowsFillInWhatTheReportLacksUntilTheyRunOut)
{
    using accounts::UsageWindow;
    using accounts::UsageWindowKind;
    // A small made-up clock, in seconds, that keeps the sums below easy to follow. It is still
    // larger than the oldest record age, 604800, so the subtraction from it cannot wrap.
    const uint64_t now = 1'000'000;
    ai::QuotaSnapshot base;
    base.top_level_only = 1;
    base.windows = {{.reset_known = 1, .reset_at = now + 100, .label = "5h", .used_permille = 125}};
    base.transient_windows = {{.label = "7d Opus", .used_permille = 400}};
    struct Case {
        const char* what;
        UsageWindow stored;
        // Seconds between the writing of the record and `now`.
        uint64_t record_age;
        bool added;
    };
    // Labels are matched without regard to case, in both lists. A known reset decides alone: now +
    // 1 is kept even from a week-old record, while a reset equal to now has already run out.
    // Without a reset the record's age decides, and 86399 seconds is kept where 86400 is not.
    const Case cases[] = {
        {"named in the windows, other case", {true, now + 50, "5H", 0, UsageWindowKind::W}, 0, false},
        {"named in the transient windows", {false, 0, "7d opus", 0, UsageWindowKind::K}, 0, false},
        {"new with a reset ahead", {true, now + 1, "7d", 300, UsageWindowKind::W}, 0, true},
        {"reset time reached", {true, now, "7d", 300, UsageWindowKind::W}, 0, false},
        {"reset ahead of a week-old record", {true, now + 1, "7d", 0, UsageWindowKind::K}, 7 * 86400, true},
        {"no reset, a day old less a second", {false, 0, "7d sonnet", 200, UsageWindowKind::W}, 86399, true},
        {"no reset, a whole day old", {false, 0, "7d sonnet", 200, UsageWindowKind::W}, 86400, false},
    };
    for (const Case& c : cases) {
        ai::QuotaSnapshot report = base;
        accounts::claude_usage_windows_complete(report, {c.stored}, now - c.record_age, now);
        // The expected list shows that a filled-in window goes behind the transient ones and
        // brings only its label and reset. No used_permille is set on it, whatever the stored row
        // holds.
        std::vector<ai::UsageWindowEntry> kept = base.transient_windows;
        if (c.added)
            kept.push_back({.reset_known = c.stored.has_reset ? 1u : 0u,
                            .reset_at = c.stored.has_reset ? c.stored.reset_at : 0,
                            .label = c.stored.label});
        EXPECT_EQ(report.windows, base.windows) << c.what;
        EXPECT_EQ(report.transient_windows, kept) << c.what;
    }
    // A record stamped ahead of the clock is new, not ancient; a label the record names twice is
    // kept once.
    ai::QuotaSnapshot twice = base;
    // The ages are unsigned, so a plain now - (now + 10) would wrap to a huge number and drop the
    // record as too old.
    accounts::claude_usage_windows_complete(twice,
                                            {{false, 0, "7d sonnet", 100, UsageWindowKind::W},
                                             {false, 0, "7D SONNET", 900, UsageWindowKind::K}},
                                            now + 10, now);
    ASSERT_EQ(twice.transient_windows.size(), 2u);
    // Of two spellings of one label the first is kept, as it was written.
    EXPECT_EQ(twice.transient_windows[1], (ai::UsageWindowEntry{.label = "7d sonnet"}));
}

TEST(ClaudeBackend, SettingsComeFromTheFile)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "settings.toml")
        << "claude_code_program = \"/usr/local/bin/claude\"\nclaude_code_update = \"off\"\n";
    // QUARNEL_CONFIG_DIR is the folder that holds settings.toml itself, with no quarnel folder
    // below it.
    const InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}, {"HOME", "/h"}});
    const accounts::ClaudeSettings from_file = accounts::settings_cached_defaults(env);
    EXPECT_EQ(from_file.program, "/usr/local/bin/claude");
    EXPECT_EQ(from_file.update, state::ClaudeUpdate::Off);
    // The backend record carries the setting as a number, and Off arrives there as 1.
    EXPECT_EQ(accounts::claude_code_backend_for_account(env, "m", CLAUDE).update, 1);
    EXPECT_EQ(accounts::claude_code_backend_for_account(env, "m", CLAUDE).version_note, 0);
}
