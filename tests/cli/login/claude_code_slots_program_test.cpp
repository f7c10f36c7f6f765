// The claude-code account slots through the built program: `quarnel login 'claude-code/?'`,
// `'claude-code/<'`, `claude-code/NAME` (claude's own sign-in stood in for by fake_claude.py
// through QUARNEL_CLAUDE) and `quarnel logout claude-code/NAME`, then a turn on the signed-in slot.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using quarnel::test::ProgramOutput;

// The path is joined from adjacent literals at compile time, so QUARNEL_SOURCE_DIR has to expand
// to a string literal.
const std::string FAKE_CLAUDE = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";

// A test home with the places the slot commands read and write. `dir` comes from the base, which
// is built before these members, so their initialisers can use it. Tests lay out files here, run
// the program through login() or quarnel(), then judge it by its output and by what registry() and
// profiles() find on disk.
struct SlotHome : quarnel::test::OneshotHome {
    fs::path slots = dir / "data" / "quarnel" / "claude-slots";
    fs::path legacy = dir / "data" / "claude-swap";
    fs::path log = dir / "claude-log";

    // FAKE_CLAUDE_LOG points at this folder, and the tests later read events.jsonl and env.json
    // from it.
    SlotHome() { fs::create_directories(log); }
    static void write(const fs::path& path, const std::string& text)
    {
        // Tests write into folders that nothing has made yet, such as `slots/work`, so the parents
        // come before the file.
        fs::create_directories(path.parent_path());
        quarnel::test::oneshot_write_file(path, text);
    }
    // Rewrites script.json on each call and hands over its path, not its text. The latest call
    // therefore decides what script is in force, and a call with the default `{}` replaces an
    // earlier one.
    std::map<std::string, std::string> claude_env(const std::string& script = "{}") const
    {
        quarnel::test::oneshot_write_file(dir / "script.json", script);
        return {{"QUARNEL_CLAUDE", FAKE_CLAUDE},
                {"FAKE_CLAUDE_LOG", log.string()},
                {"FAKE_CLAUDE_SCRIPT", (dir / "script.json").string()}};
    }
    ProgramOutput login(const std::string& name, const std::string& script = "{}") const
    {
        return quarnel({"login", name}, claude_env(script));
    }
    void slot_dir(const std::string& name, const std::string& email) const
    {
        // Writes the account's identity and no token, so a test that wants the slot signed in adds
        // `.credentials.json` itself. The address is spliced into the JSON as it stands and must
        // need no escaping.
        write(slots / name / ".claude.json",
                                          R"({"oauthAccount":{"emailAddress":")" + email + R"("}})");
    }
    std::string registry() const { return quarnel::test::read_file(slots / "accounts.json"); }
    size_t profiles() const
    {
        // With an error code the iterator does not throw on a missing `.profiles`: the loop is
        // skipped and the count is 0. That lets a test ask for the number of homes before any
        // sign-in has succeeded.
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::directory_iterator(slots / ".profiles", ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

} // namespace

TEST(ClaudeCodeSlotsProgram, ListAndImportOverASlotFolderAndLegacyAccounts)
{
    SlotHome home;
    home.slot_dir("work", "w@example.org");
    // The access token in this file is what makes `work` list as signed in; the identity file
    // alone would not.
    home.write(home.slots / "work" / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"a"}})");
    // The key "2" comes back as the slot's number and the alias becomes its name, `old`.
    home.write(home.legacy / "sequence.json",
                                      R"({"accounts":{"2":{"email":"old@example.org","alias":"old"}}})");

    const ProgramOutput listed = home.login("claude-code/?");
    ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    // The listing merges two sources: the legacy entry, which has no home and so counts as signed
    // out, and the slot folder, which holds a token. That gives 2 slots with 1 signed out.
    EXPECT_EQ(listed.out, "claude-code/old  old@example.org  signed out  (imported metadata; login required)\n"
                          "claude-code/work  w@example.org  signed in\n"
                          "2 slots, 1 signed out\n");
    EXPECT_FALSE(fs::exists(home.slots / "accounts.json")) << "listing writes nothing";

    const ProgramOutput imported = home.login("claude-code/<");
    ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    // The count is 1 because it covers the legacy account. `work` enters the registry in the same
    // run but is not counted as imported metadata.
    EXPECT_EQ(imported.out, "1 imported metadata slots; `login claude-code/!` signs them in\n");
    // The whole file is compared, so field order matters too. `old` has a null profile because no
    // home exists for it yet, and its source records the legacy folder and key 2. `work` is bound
    // to its own folder and gets number 0.
    EXPECT_EQ(home.registry(),
              R"({"version":1,"accounts":{"old":{"email":"old@example.org","profile":null,"number":2,"source":"legacy:)" +
                  home.legacy.string() +
                  R"(:2"},"work":{"email":"w@example.org","profile":"work","number":0,"source":"own:work"}},"tombstones":[]})");

    // Names that are not slots, and the legacy number that selects its slot.
    const std::pair<std::string, std::string> refused[] = {
        {"claude-code/work,", "not a name for a slot\n"},
        {"claude-code/Bad", "not a name for a slot\n"},
    };
    // A comma separates names, so `work,` ends in an empty one, and the whole request is refused
    // although `work` is a slot. The output must be the refusal and nothing else, which shows that
    // no sign-in was started for the first name.
    for (const auto& [name, line] : refused) {
        const ProgramOutput run = home.login(name);
        EXPECT_EQ(run.exit_code, 1) << name;
        EXPECT_EQ(run.out, line) << name;
    }
    // `!` has a meaning for login but not for logout, where it is refused as a name.
    const ProgramOutput logout_special = home.quarnel({"logout", "claude-code/!"});
    EXPECT_EQ(logout_special.out, "not a name for a slot\n");
    // Without a slot name logout gives a different answer: the slot is reported as missing, not
    // the name as malformed. Neither `old` nor `work` is picked by default.
    const ProgramOutput bare = home.quarnel({"logout", "claude-code"});
    EXPECT_EQ(bare.out, "no such Claude Code slot\n");
}

TEST(ClaudeCodeSlotsProgram, SignInBindsAFreshHomeThatTheNextTurnUses)
{
    SlotHome home;
    const ProgramOutput signed_in = home.login("claude-code/work");
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.out << signed_in.err;
    EXPECT_EQ(signed_in.out, "Claude Code: `claude auth login --claudeai`\n"
                             "Login successful.\n"
                             "signed in: claude-code/work → person@example.org · 5h 12% used\n");
    // claude signed in inside the new home, without the parent's token variables.
    const std::string login = quarnel::test::oneshot_python_reads(
        quarnel::test::read_file(home.log / "events.jsonl"),
        "[(e['CLAUDE_CONFIG_DIR'].split('/')[-2], e['oauth_env']) for e in lines if e.get('asked') == 'auth login']");
    // The last part of the path is the home's own name, which the test does not fix, so `[-2]`
    // takes the folder above it. One tuple means one `auth login` run, and the empty list means no
    // token variable reached it.
    EXPECT_EQ(login, "[('.profiles', [])]\n");
    const std::string profile = quarnel::test::oneshot_python_reads(
        home.registry(), "lines[0]['accounts']['work']['profile'].split('/')[0], lines[0]['accounts']['work']['email']");
    // The registry stores the profile relative to the slots folder, so its first part is already
    // `.profiles`.
    EXPECT_EQ(profile, ".profiles person@example.org\n");
    EXPECT_EQ(home.profiles(), 1u);
    // The initialize probe's model list is kept for the account.
    const fs::path models = home.dir / "config" / "quarnel" / "claude-models" /
                            "636c617564652d636f64652f776f726b.json";
    EXPECT_EQ(quarnel::test::read_file(models),
              R"({"version":1,"account":"claude-code/work","models":[{"value":"default","displayName":"Default",)"
              R"("description":"the account's default"}]})");

    const ProgramOutput listed = home.login("claude-code/?");
    EXPECT_EQ(listed.out, "claude-code/work  person@example.org  signed in\n1 slots, 0 signed out\n");
    // `!` works through the slots that are signed out. With none left it reports so and starts no
    // sign-in.
    const ProgramOutput all = home.login("claude-code/!");
    EXPECT_EQ(all.out, "every slot is signed in\n");

    // A turn on the slot runs claude in that home.
    const ProgramOutput turn =
        home.quarnel({"-p", "hi", "--model", "claude-sonnet-5@claude-code/work"}, home.claude_env());
    ASSERT_EQ(turn.exit_code, 0) << turn.err;
    EXPECT_EQ(turn.out, "Hello from claude\n");
    // `lines[-1]` takes the latest record, so the home checked is the one the turn ran in and not
    // that of an earlier claude run.
    const std::string dir = quarnel::test::oneshot_python_reads(quarnel::test::read_file(home.log / "env.json"),
                                                                "lines[-1]['CLAUDE_CONFIG_DIR'].split('/')[-2]");
    EXPECT_EQ(dir, ".profiles\n");

    // Signing out tombstones the slot and keeps its home.
    const ProgramOutput out = home.quarnel({"logout", "claude-code/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_EQ(out.out, "signed out: claude-code/work (person@example.org)\n");
    // The home is still on disk, as the count of 1 below confirms, yet the listing no longer shows
    // it.
    EXPECT_EQ(home.login("claude-code/?").out, "0 slots, 0 signed out\n");
    EXPECT_EQ(home.profiles(), 1u);
    EXPECT_EQ(home.quarnel({"logout", "claude-code/work"}).out, "no such Claude Code slot\n");
}

TEST(ClaudeCodeSlotsProgram, SigningOutASlotTakesItOutOfThePoolsAndTheCatalog)
{
    SlotHome home;
    ASSERT_EQ(home.login("claude-code/work").exit_code, 0);
    ASSERT_EQ(home.login("claude-code/home", R"({"login_email":"h@example.org","account":{"email":"h@example.org"}})")
                  .exit_code,
              0);
    const fs::path config = home.dir / "config" / "quarnel";
    // Both slots feed the same pool and both have a model table, so signing one out shows that its
    // entries go while the neighbour's stay.
    home.write(config / "pools.toml", "[composite.duo]\n"
                                      "policy = \"sticky\"\n"
                                      "sources = [\"claude-code/work = claude-sonnet-5\", \"claude-code/home = claude-sonnet-5\"]\n"
                                      "\n");
    home.write(config / "models.toml", "version = 1\n\n[\"claude-code/home\"]\nupdated = 5\nmodels = [\n    \"h-1\",\n]\n\n"
                                       "[\"claude-code/work\"]\nupdated = 5\nmodels = [\n    \"w-1\",\n]\n");

    const ProgramOutput out = home.quarnel({"logout", "claude-code/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_EQ(out.out, "signed out: claude-code/work (person@example.org)\n");
    // The full text is compared: the pool survives with one source fewer, and its policy line and
    // trailing blank line are kept.
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"),
              "[composite.duo]\npolicy = \"sticky\"\nsources = [\"claude-code/home = claude-sonnet-5\"]\n\n");
    const std::string models = quarnel::test::read_file(config / "models.toml");
    EXPECT_EQ(models.find("claude-code/work"), std::string::npos) << models;
    EXPECT_NE(models.find("h-1"), std::string::npos) << models;

    // A refused sign-out leaves both files alone.
    const std::string pools_before = quarnel::test::read_file(config / "pools.toml");
    EXPECT_EQ(home.quarnel({"logout", "claude-code/work"}).out, "no such Claude Code slot\n");
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), pools_before);
    EXPECT_EQ(quarnel::test::read_file(config / "models.toml"), models);
}

TEST(ClaudeCodeSlotsProgram, FailedSignInsChangeNothingAndLeaveNoHome)
{
    SlotHome home;
    // `last_line` is matched against the end of the output, because the sign-in prints other lines
    // before it fails.
    struct Case {
        std::string script;
        std::string last_line;
    };
    const Case cases[] = {
        {R"({"login_exit":1})", "Claude authentication failed (exit code: 1)\n"},
        // The home signs in as one account, claude's initialize names another.
        {R"({"login_email":"a@example.org"})", "could not verify the staged Claude account; retry login\n"},
        {R"({"usage":{}})", "could not verify the staged Claude sign-in; retry login\n"},
        // claude refuses the usage question as signed out: the new home's sign-in did not take.
        {R"({"usage_error":"Not logged in · Please run /login"})", "sign-in did not take\n"},
        {R"({"usage_error":"API Error: 500"})", "could not verify the staged Claude sign-in; retry login\n"},
    };
    // The cases share one home, so a registry or a profile left behind by one of them would also
    // fail the checks of those that follow.
    for (const Case& c : cases) {
        const ProgramOutput run = home.login("claude-code/work", c.script);
        EXPECT_EQ(run.exit_code, 1) << c.script;
        EXPECT_TRUE(run.out.ends_with(c.last_line)) << run.out;
        EXPECT_FALSE(fs::exists(home.slots / "accounts.json")) << c.script;
        EXPECT_EQ(home.profiles(), 0u) << c.script;
    }
}

TEST(ClaudeCodeSlotsProgram, TheSignInLineShowsThePlanWindowsClaudeReported)
{
    // What get_usage answers, and how the sign-in ends: the windows it could read, or the refusal
    // of a home that shows no usage.
    struct Case {
        std::string usage;
        std::string last_line;
    };
    // In the first case 37.5 shows as 37, so fractions are cut, and the string "101" is read as a
    // number and capped at 100. The second has no `subscription_type` and still signs in; its
    // model window takes the display name, giving `7d Opus 4`.
    const Case cases[] = {
        {R"({"rate_limits_available":true,"subscription_type":"max","rate_limits":)"
         R"({"five_hour":{"utilization":37.5},"seven_day":{"utilization":"101"},"seven_day_opus":{"utilization":4}}})",
         "signed in: claude-code/work → person@example.org · 5h 37% used · 7d 100% used · 7d opus 4% used\n"},
        {R"({"rate_limits_available":true,"rate_limits":{"seven_day":{"utilization":20},)"
         R"("model_scoped":[{"display_name":"Opus 4","utilization":50}]}})",
         "signed in: claude-code/work → person@example.org · 7d 20% used · 7d Opus 4 50% used\n"},
        // Windows claude names but this reader does not know are no usage at all.
        {R"({"rate_limits_available":true,"subscription_type":"max","rate_limits":{"hourly":{"utilization":5}}})",
         "could not verify the staged Claude sign-in; retry login\n"},
        {R"({"rate_limits_available":true,"subscription_type":"max","rate_limits":{}})",
         "could not verify the staged Claude sign-in; retry login\n"},
        {R"({"rate_limits_available":false,"subscription_type":"max","rate_limits":{"five_hour":{"utilization":5}}})",
         "could not verify the staged Claude sign-in; retry login\n"},
    };
    for (const Case& c : cases) {
        // A successful case registers `work`, so each one gets a home of its own.
        SlotHome home;
        const ProgramOutput run = home.login("claude-code/work", R"({"usage":)" + c.usage + "}");
        // The expected exit code follows from the expected line: 0 if it begins with `signed in`,
        // otherwise 1.
        EXPECT_EQ(run.exit_code, c.last_line.starts_with("signed in") ? 0 : 1) << c.usage;
        EXPECT_TRUE(run.out.ends_with(c.last_line)) << c.usage << "\n" << run.out;
    }
}

TEST(ClaudeCodeSlotsProgram, SeveralNamesSignInOneAfterTheOther)
{
    SlotHome home;
    // The comma makes two sign-ins. `+` names no slot, so the account that claude reports decides
    // where it lands. The closing `2 of 2` counts sign-ins, not slots.
    const ProgramOutput run = home.login("claude-code/a,+");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The same account signed in twice lands on the one slot it already holds.
    EXPECT_EQ(run.out, "[1/2] a\nClaude Code: `claude auth login --claudeai`\nLogin successful.\n"
                       "signed in: claude-code/a → person@example.org · 5h 12% used\n"
                       "[2/2] +\nClaude Code: `claude auth login --claudeai`\nLogin successful.\n"
                       "signed in: claude-code/a → person@example.org · 5h 12% used\n"
                       "2 of 2 signed in\n");
}

// A sign-in that names its slot only once claude has told whose account it is clears the pools'
// key marks of that slot; its model cool-down and another account's mark stay.
TEST(ClaudeCodeSlotsProgram, TheSlotASignInLandsOnLosesItsKeyMarks)
{
    SlotHome home;
    ASSERT_EQ(home.login("claude-code/a").exit_code, 0);
    const fs::path cooldowns = home.dir / "data" / "quarnel" / "pool-cooldowns";
    const std::string kept = "99999999999\tclaude-code/a\tclaude-sonnet-5\tmodel\n"
                             "-\tclaude-code/b\told\tkey\n";
    // The mark that has to go is written first and the rest is `kept`, so comparing the file with
    // `kept` proves that one line was removed and the others are unchanged to the byte.
    home.write(cooldowns, "-\tclaude-code/a\told\tkey\n" + kept);
    const ProgramOutput run = home.login("claude-code/+");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("signed in: claude-code/a"), std::string::npos) << run.out;
    EXPECT_EQ(quarnel::test::read_file(cooldowns), kept);
}

TEST(ClaudeCodeSlotsProgram, HeldRegistryLockIsBusyAfterTheWait)
{
    SlotHome home;
    // flock creates a missing lock file but not its folder, so the folder has to exist first.
    fs::create_directories(home.slots);
    // The half second lets flock take the lock before the login starts, and its 20 seconds have to
    // outlast the login's wait. The exit code is saved before `kill`, which would overwrite `$?`.
    // The holder's output goes to /dev/null so that it does not mix with the text under test.
    const ProgramOutput run = home.shell(
        "flock \"$L\" sleep 20 >/dev/null 2>&1 & holder=$!; sleep 0.5; \"$Q\" login 'claude-code/<'; code=$?; kill $holder; echo \"code $code\"",
        {{"L", (home.slots / "accounts.lock").string()}});
    EXPECT_EQ(run.out, "Claude registry is busy; retry\ncode 1\n") << run.err;
    EXPECT_FALSE(fs::exists(home.slots / "accounts.json"));
}

// A pipe where a store file should be answers at once instead of holding the command.
TEST(ClaudeCodeSlotsProgram, APipeInPlaceOfAStoreFileDoesNotHoldTheListing)
{
    for (const std::string where : {"accounts.json", "work/.claude.json", "work/.credentials.json"}) {
        SlotHome home;
        home.slot_dir("work", "w@example.org");
        const fs::path fifo = home.slots / where;
        // mkfifo fails if the path exists, and slot_dir has already written `.claude.json`. For
        // the other two names there is nothing to remove, which is no error.
        fs::remove(fifo);
        // Opening a pipe for reading normally blocks until a writer comes, and none ever does
        // here.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << where;
        const ProgramOutput listed = home.quarnel({"login", "claude-code/?"}, {}, "", "20");
        // An unreadable token file just makes the slot signed out. The registry and the identity
        // file are different: without either of them the listing fails as a whole.
        if (where == "work/.credentials.json") {
            EXPECT_EQ(listed.exit_code, 0) << listed.err;
            EXPECT_EQ(listed.out, "claude-code/work  w@example.org  signed out\n1 slots, 1 signed out\n");
        } else {
            EXPECT_EQ(listed.exit_code, 1) << where << listed.err;
            EXPECT_EQ(listed.out, "invalid Claude accounts registry\n") << where;
        }
    }
}

// A legacy directory whose path is not UTF-8 is not imported into a registry that could then
// never be read back.
TEST(ClaudeCodeSlotsProgram, ALegacyDirectoryWhosePathIsNotUtf8LeavesTheRegistryReadable)
{
    SlotHome home;
    // A lone 0xE9 byte starts a multi-byte sequence that never follows, so the path is not valid
    // UTF-8. An imported slot would carry this path in its `source` field, as `legacy:<folder>:2`,
    // inside the JSON registry.
    const fs::path odd = home.dir / "d\xe9";
    home.write(odd / "claude-swap" / "sequence.json", R"({"accounts":{"2":{"email":"old@example.org"}}})");
    // The same variable goes to both commands: it leads the import to the odd folder and makes the
    // listing look at the same registry afterwards.
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", odd.string()}};
    const ProgramOutput imported = home.quarnel({"login", "claude-code/<"}, env);
    // The account is skipped without an error, so the import still exits with 0.
    EXPECT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    const ProgramOutput listed = home.quarnel({"login", "claude-code/?"}, env);
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.out, "0 slots, 0 signed out\n");
}
