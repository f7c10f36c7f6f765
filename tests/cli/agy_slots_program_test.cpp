// `quarnel login agy-cli/…` and `quarnel logout agy-cli/…` driven through the built program with a
// stand-in agy: the sign-in runs in a fresh slot home, is proven by `agy usage --json` and only
// then bound in accounts.json; a failed sign-in leaves neither a binding nor a token behind.
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace quarnel::test {
namespace {

// The stand-in reads its behaviour from files beside it, since agy gets only an allow-listed
// environment: agy.email (the account it signs in), agy.mode and agy.log (what it was asked).
constexpr std::string_view STAND_IN = R"PY(
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
def read(name, default=""):
    try:
        return open(os.path.join(here, name)).read().strip()
    except OSError:
        return default
mode = read("agy.mode")
args = sys.argv[1:]
home = os.environ.get("HOME", "")
with open(os.path.join(here, "agy.log"), "a") as log:
    log.write(" ".join(args) + "|" + home + "|" + ",".join(sorted(os.environ)) + "\n")
if args == ["acp", "--login"]:
    if mode == "fail":
        sys.exit(3)
    if mode != "notoken":
        d = os.path.join(home, ".gemini", "antigravity-cli")
        os.makedirs(d, exist_ok=True)
        token = {"token": {"access_token": "ya29.x", "refresh_token": "1//r", "expiry": "2099-01-01T00:00:00Z"},
                 "id_token_email": read("agy.email", "john@example.com")}
        open(os.path.join(d, "antigravity-oauth-token"), "w").write(json.dumps(token))
    sys.exit(0)
if args == ["usage", "--json"]:
    if mode == "usage-signin":
        sys.stderr.write("Please log in again\n")
        sys.exit(1)
    if mode == "usage-json-signin":
        print(json.dumps({"status": "UNAUTHENTICATED", "message": "Unauthorized: sign in"}))
        sys.exit(1)
    bucket = {"window": "weekly", "remaining_fraction": 0.25, "reset_time": "2099-01-01T00:00:00Z"}
    print(json.dumps({"status": "SUCCESS", "command": {"name": "usage", "data": {
        "groups": [{"name": "Claude and GPT models", "buckets": [bucket]}]}}}))
    sys.exit(0)
if args == ["models"]:
    if mode == "models-fail":
        sys.stderr.write("backend unavailable\n")
        sys.exit(1)
    if mode == "models-bad":
        print("an id with spaces")
        sys.exit(0)
    print("Fetching available models...\r\ngemini-3-pro\tGemini 3 Pro\r\n\nclaude-sonnet-4.5\ngemini-3-pro\tagain")
    sys.exit(0)
if args == ["--version"]:
    print("agy 1.4.2" + ("\n" + "x" * 5000 if mode == "version-long" else ""))
    sys.exit(3 if mode == "version-fail" else 0)
if args == ["acp", "--stdio"]:
    with open(os.path.join(here, "agy.stdin"), "a") as f:
        f.write(sys.stdin.read())
    sys.exit(0)
sys.exit(9)
)PY";

// A scratch home for one scenario. run() starts the built program with an environment that points
// into `dir`; the program starts the script at `agy`; the script takes its behaviour from files
// written by set() and appends what it was asked to a log. The tests then read the program's
// output, the log and the files under `root` and config(). State stays from one run to the next,
// so the order of runs within a test matters.
struct AgyHome {
    TempDir dir;
    std::filesystem::path agy = dir / "bin" / "agy";
    std::filesystem::path root = dir / "data" / "quarnel" / "agy-slots";

    AgyHome()
    {
        std::filesystem::create_directories(agy.parent_path());
        // The script names its interpreter by full path, so it starts whatever PATH it is given.
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is made executable and run.
        std::ofstream(agy) << "#!" << python3_path() << "\n" << STAND_IN;
        // Adds the execute bit, without which the program would not accept the file as agy.
        std::filesystem::permissions(agy, std::filesystem::perms::owner_all);
    }
    // Writes a settings file beside the script, replacing what it held. The setting holds for
    // later runs until it is set again.
    void set(const std::string& name, const std::string& text) const { std::ofstream(agy.parent_path() / name) << text; }
    // A missing file reads as an empty string, so a check that some text is absent also passes
    // when the file was not written.
    std::string file(const std::filesystem::path& path) const
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string registry() const { return file(root / "accounts.json"); }
    std::filesystem::path config() const { return dir / "config" / "quarnel"; }
    std::string models() const { return file(config() / "models.toml"); }
    std::string log() const { return file(agy.parent_path() / "agy.log"); }
    // Counts the slot homes on disk, bound or not. The error_code overload gives the end iterator
    // when `.profiles` does not exist, so the count is 0 and nothing is thrown.
    size_t homes() const
    {
        std::error_code ignored;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(root / ".profiles", ignored);
             it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    // Runs the built program once. `lang` becomes QUARNEL_LANG, `extra` adds or replaces
    // variables, and an empty `cwd` is passed on as it is.
    ProgramOutput run(std::vector<std::string> args, std::string lang = "en",
                      const std::map<std::string, std::string>& extra = {}, std::string cwd = "") const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.cwd = std::move(cwd);
        // HOME and the XDG directories keep config, data and the person's own agy sign-in inside
        // the scratch directory. The provider key is set so that the log can show it was not
        // passed on to agy.
        run.env = {{"HOME", dir.path().string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"QUARNEL_AGY", agy.string()},
                   {"DEEPSEEK_API_KEY", "sk-must-not-reach-agy"},
                   {"QUARNEL_LANG", lang}};
        // Applied after the defaults, so a test can replace QUARNEL_AGY or give its own PATH.
        for (const auto& [name, value] : extra)
            run.env[name] = value;
        // These could be inherited from the shell that runs the tests and lead the program to
        // directories outside the scratch home.
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "LOCALAPPDATA"};
        return run_quarnel(run);
    }
};

// Cuts the first slot's profile path out of the registry text, from `.profiles/` up to the closing
// quote. The result is relative to `root`. Without a slot it is empty, and joined to `root` it
// would then name the root itself, so call it after a sign-in that bound one.
std::string only_profile(const std::string& registry)
{
    const size_t at = registry.find(".profiles/");
    return at == std::string::npos ? "" : registry.substr(at, registry.find('"', at) - at);
}

TEST(AgySlotsProgram, SignInBindsTheSlotAndSignOutUnbindsIt)
{
    AgyHome home;
    ProgramOutput out = home.run({"login", "agy-cli/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    // A prefix is compared here because a usage summary follows on the same line; the next check
    // looks for its label.
    EXPECT_TRUE(out.out.starts_with("Antigravity CLI (agy): signing in via `agy acp --login`\n"
                                    "signed in: agy-cli/work → john@example.com · "))
        << out.out;
    EXPECT_NE(out.out.find("Claude/GPT 7d"), std::string::npos) << out.out;
    const std::string profile = only_profile(home.registry());
    // The profile's name is made up during sign-in, so it is read from the registry and pasted
    // into the expected text; the rest must match byte for byte.
    EXPECT_EQ(home.registry(),
              R"({"version":1,"accounts":{"work":{"email":"john@example.com","profile":")" + profile + R"("}},"tombstones":[]})");
    const std::filesystem::path slot = home.root / profile;
    // The word `struct` is needed because `stat` is also the name of the function called below.
    struct stat facts {};
    ASSERT_EQ(::stat(slot.c_str(), &facts), 0);
    // The mask drops the file type bits. The slot's home holds its token, so only the owner may
    // enter it.
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    // agy ran in the slot's home, with none of the person's provider keys.
    const std::string log = home.log();
    // A log line is the arguments, HOME and the variable names, split by `|`. Matching the first
    // two together proves that this very call ran in the slot's home.
    EXPECT_NE(log.find("acp --login|" + slot.string() + "|"), std::string::npos) << log;
    EXPECT_NE(log.find("usage --json|" + slot.string() + "|"), std::string::npos) << log;
    // The script logs the names of its variables, not their values, so finding no name means the
    // variable was not passed.
    EXPECT_EQ(log.find("DEEPSEEK_API_KEY"), std::string::npos) << log;
    EXPECT_EQ(log.find("QUARNEL_AGY"), std::string::npos) << log;

    // `?` lists the slots with a count, and `!` turns to the signed-out ones, of which there are
    // none here.
    out = home.run({"login", "agy-cli/?"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "agy-cli/work  john@example.com  signed in\n1 slots, 0 signed out\n");
    out = home.run({"login", "agy-cli/!"});
    EXPECT_EQ(out.out, "every agy-cli slot is signed in\n");

    out = home.run({"logout", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "signed out: agy-cli/work (john@example.com)\n");
    // Signing out removes the binding and leaves a tombstone for the alias.
    EXPECT_EQ(home.registry(), R"({"version":1,"accounts":{},"tombstones":["own:work"]})");
    // The token goes, but the slot's directory stays.
    EXPECT_FALSE(std::filesystem::exists(slot / ".gemini/antigravity-cli/antigravity-oauth-token"));
    EXPECT_TRUE(std::filesystem::is_directory(slot));
    // Under `acp --stdio` the script appends its stdin to this file, so the text shows that
    // signing out also sent agy a logout request and did not merely delete the token.
    const std::string sent = home.file(home.agy.parent_path() / "agy.stdin");
    EXPECT_NE(sent.find(R"("method":"logout")"), std::string::npos) << sent;

    // Signing the alias in again lifts its tombstone.
    out = home.run({"login", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 0) << out.out;
    EXPECT_EQ(home.registry().find("own:work"), std::string::npos) << home.registry();
}

TEST(AgySlotsProgram, TheSlotsModelsAreStoredAtSignInAndForgottenAtSignOut)
{
    AgyHome home;
    // Made by hand because nothing has run yet and an ofstream does not create directories.
    std::filesystem::create_directories(home.config());
    // One source uses the slot and the other does not, so signing out can be seen to remove the
    // first and keep the second.
    const std::string pools = "[composite.mix]\npolicy = \"sticky\"\n"
                              "sources = [\"agy-cli/work = gemini-3-pro\", \"deepseek = m2\"]\n\n";
    std::ofstream(home.config() / "pools.toml") << pools;
    ProgramOutput out = home.run({"login", "agy-cli/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    // The listing's heading, blank line and repeated id are not models; CR LF ends lines too.
    const std::string models = home.models();
    EXPECT_NE(models.find("[\"agy-cli/work\"]"), std::string::npos) << models;
    // The script prints this id twice. The second search starts just past the first hit, so it
    // fails the check if the repeat was stored as well.
    const size_t first = models.find("\"gemini-3-pro\"");
    EXPECT_NE(first, std::string::npos) << models;
    EXPECT_EQ(models.find("\"gemini-3-pro\"", first + 1), std::string::npos) << models;
    EXPECT_NE(models.find("\"claude-sonnet-4.5\""), std::string::npos) << models;
    EXPECT_EQ(models.find("Fetching"), std::string::npos) << models;
    // The listing has to come from a run in the slot's home, since that is where the account's
    // sign-in lives.
    EXPECT_NE(home.log().find("models|" + (home.root / only_profile(home.registry())).string() + "|"), std::string::npos)
        << home.log();

    out = home.run({"logout", "agy-cli/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_EQ(home.models().find("agy-cli/work"), std::string::npos) << home.models();
    // Compared whole: the policy, the other source and the closing blank line must survive the
    // edit.
    EXPECT_EQ(home.file(home.config() / "pools.toml"),
              "[composite.mix]\npolicy = \"sticky\"\nsources = [\"deepseek = m2\"]\n\n");

    // A sign-in gives the slot a new token: the key marks kept against the old one go, other marks stay.
    const std::filesystem::path cooldowns = home.dir / "data" / "quarnel" / "pool-cooldowns";
    // Three marks that differ from one another in one respect: the slot's key mark, another slot's
    // key mark and the slot's model mark. The first is the one the new sign-in must drop. The
    // directory exists by now because the first sign-in stored its data there.
    std::ofstream(cooldowns) << "-\tagy-cli/work\tx\tkey\n-\tagy-cli/other\tx\tkey\n4102444800\tagy-cli/work\tm\tmodel\n";
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    const std::string marks = home.file(cooldowns);
    EXPECT_EQ(marks.find("agy-cli/work\tx\tkey"), std::string::npos) << marks;
    EXPECT_NE(marks.find("agy-cli/other\tx\tkey"), std::string::npos) << marks;
    EXPECT_NE(marks.find("agy-cli/work\tm\tmodel"), std::string::npos) << marks;

    // A listing agy cannot give, or gives malformed, costs the sign-in nothing and stores nothing.
    for (const std::string mode : {"models-fail", "models-bad"}) {
        // A fresh home for each mode, so models stored by an earlier sign-in cannot be mistaken
        // for ones stored here.
        AgyHome other;
        other.set("agy.mode", mode);
        out = other.run({"login", "agy-cli/work"});
        EXPECT_EQ(out.exit_code, 0) << mode << out.out;
        EXPECT_NE(out.out.find("signed in: agy-cli/work → "), std::string::npos) << mode << out.out;
        EXPECT_EQ(other.models().find("agy-cli/work"), std::string::npos) << mode << other.models();
    }
}

TEST(AgySlotsProgram, AuthModelsListsTheSlotsModelsOrTheLastKnownOnes)
{
    AgyHome home;
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    ProgramOutput out = home.run({"auth", "models", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    // An id without a title still gets its tab, so each line splits into two fields. The repeated
    // id keeps the title it came with first, not the later `again`.
    EXPECT_EQ(out.out, "gemini-3-pro\tGemini 3 Pro\nclaude-sonnet-4.5\t\n");

    // agy failing: the account's line, then the list stored before (in models.toml's order), marked stale.
    home.set("agy.mode", "models-fail");
    // The stale list comes from what the sign-in above stored. The exit code is still 1, so a
    // script can tell it from a fresh listing.
    out = home.run({"auth", "models", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.out, "agy-cli/work: agy models failed; check your sign-in in agy itself\n"
                       "last known agy models (stale):\nclaude-sonnet-4.5\ngemini-3-pro\n");
    // In this mode the script exits with 0 but prints an id containing spaces, so the refusal
    // comes from reading the listing and not from the exit code.
    home.set("agy.mode", "models-bad");
    out = home.run({"auth", "models", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.out.starts_with("agy-cli/work: invalid agy models listing\nlast known agy models (stale):\n")) << out.out;
    EXPECT_NE(home.models().find("\"claude-sonnet-4.5\""), std::string::npos) << "a rejected listing stores nothing";

    // In Russian, the same in Russian.
    home.set("agy.mode", "models-fail");
    // Just the language differs from the run above, so the stored models must come out the same
    // under a translated heading.
    out = home.run({"auth", "models", "agy-cli/work"}, "ru");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.out, "agy-cli/work: сбой agy models; проверьте вход в самом agy\n"
                       "последний известный список моделей agy (устарел):\nclaude-sonnet-4.5\ngemini-3-pro\n");
    home.set("agy.mode", "models-bad");
    out = home.run({"auth", "models", "agy-cli/work"}, "ru");
    EXPECT_TRUE(out.out.starts_with("agy-cli/work: неверный список agy models\n")) << out.out;

    // An unknown slot has no stored list to fall back on, so the answer is the remedy.
    out = home.run({"auth", "models", "agy-cli/none"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.out.starts_with("agy-cli/none: there is no agy-cli slot agy-cli/none: run `quarnel login agy-cli/none`"))
        << out.out;
}

// The rows of `quarnel auth` for agy-cli: the person's own agy by its token file, then each slot.
TEST(AgySlotsProgram, TheAccountsTableShowsTheOwnAgyAndEachSlotByItsToken)
{
    AgyHome home;
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    // Runs `quarnel auth` afresh on each call, so the rows show the files as they are at that
    // moment, and keeps the lines for agy-cli out of the whole accounts table.
    const auto agy_rows = [&] {
        const ProgramOutput out = home.run({"auth"});
        EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
        std::vector<std::string> rows;
        for (const std::string& line : output_lines(out.out))
            if (line.starts_with("  agy-cli"))
                rows.push_back(line);
        return rows;
    };
    EXPECT_EQ(agy_rows(), (std::vector<std::string>{
                              "  agy-cli              oauth  agy executable found; sign-in not checked —",
                              "  agy-cli/work         oauth  private profile · john@example.com —"}));

    // The person's own agy keeps its token under HOME, which run() sets to the scratch directory;
    // a slot has the same path under its profile.
    const std::filesystem::path own = home.dir / ".gemini" / "antigravity-cli";
    std::filesystem::create_directories(own);
    std::ofstream(own / "antigravity-oauth-token")
        << R"({"token":{"access_token":"a","refresh_token":"r","expiry":"2099-01-01T00:00:00Z"},"id_token_email":"me@example.com"})";
    // The slot stays bound in the registry, so its row keeps the email, but without the token file
    // it loses `oauth` and reads as signed out.
    std::filesystem::remove(home.root / only_profile(home.registry()) / ".gemini/antigravity-cli/antigravity-oauth-token");
    EXPECT_EQ(agy_rows(), (std::vector<std::string>{
                              "  agy-cli              oauth  agy executable found; signed in (me@example.com) —",
                              "  agy-cli/work         —      private profile · john@example.com · signed out —"}));

    // An expired own token that cannot be refreshed leaves only the program's state to say.
    std::ofstream(own / "antigravity-oauth-token")
        << R"({"token":{"access_token":"a","expiry":1000},"id_token_email":"me@example.com"})";
    // The own agy's row comes before the slots, so front() is the row whose token was just
    // rewritten.
    EXPECT_EQ(agy_rows().front(), "  agy-cli              oauth  agy executable found; sign-in not checked —");
}

TEST(AgySlotsProgram, AFailedSignInBindsNothingAndKeepsNoToken)
{
    struct Case {
        std::string mode;
        std::string line;
    };
    // The modes break the sign-in at different points. `fail` makes the login exit with 3, a
    // number the message repeats; `notoken` exits with 0 but writes no token. The last two write a
    // token and then have `agy usage` turn it away, once on stderr and once as JSON on stdout, so
    // a token file alone is not enough to bind a slot.
    const std::vector<Case> cases = {
        {"fail", "agy authentication failed (exit code: 3)\n"},
        {"notoken", "agy finished without a valid token; the previous account is unchanged\n"},
        {"usage-signin", "sign-in did not take\n"},
        {"usage-json-signin", "sign-in did not take\n"},
    };
    for (const Case& c : cases) {
        // A new home for each mode, so the absence checks below cannot be upset by an earlier
        // case.
        AgyHome home;
        home.set("agy.mode", c.mode);
        const ProgramOutput out = home.run({"login", "agy-cli/work"});
        EXPECT_EQ(out.exit_code, 1) << c.mode;
        // The whole output is compared, so a failed attempt may add nothing beyond the opening
        // line and its reason.
        EXPECT_EQ(out.out, "Antigravity CLI (agy): signing in via `agy acp --login`\n" + c.line) << c.mode;
        EXPECT_FALSE(std::filesystem::exists(home.root / "accounts.json")) << c.mode;
        // The home prepared for the attempt has to go too, and the token with it; the missing
        // registry shows that no binding was written.
        EXPECT_EQ(home.homes(), 0u) << c.mode;
    }
}

TEST(AgySlotsProgram, NewSlotsAreNamedFromTheEmailAndBatchesCountTheirSignIns)
{
    AgyHome home;
    // The alias is made from the part before the @: lower-cased, with `.` and `+` turned into `-`.
    // The message still shows the email as agy gave it.
    home.set("agy.email", "John.Smith+x@example.com");
    ProgramOutput out = home.run({"login", "agy-cli/+"});
    EXPECT_EQ(out.exit_code, 0) << out.out;
    // The script reports a remaining fraction of 0.25, which is shown as the share already used,
    // 75%.
    EXPECT_NE(out.out.find("signed in: agy-cli/john-smith-x → John.Smith+x@example.com · Claude/GPT 7d 75% used"), std::string::npos) << out.out;
    // The same email again refreshes its slot, whatever alias was asked for.
    out = home.run({"login", "agy-cli/other"});
    EXPECT_NE(out.out.find("signed in: agy-cli/john-smith-x → "), std::string::npos) << out.out;

    home.set("agy.email", "12345@example.com");
    // Commas and spaces both separate the pieces, so this asks for three sign-ins: `a`, `Bad` and
    // `+`.
    out = home.run({"login", "agy-cli/a, Bad +"});
    // One refused piece makes the whole batch exit with 1, yet the pieces after it are still
    // tried.
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.out.find("[1/3] a\n"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("[2/3] Bad\nnot a name for an agy-cli slot\n"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("[3/3] +\n"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("signed in: agy-cli/a → 12345@example.com · "), std::string::npos) << out.out;
    // The third piece signs in the same email, so it lands on the slot `a` just bound.
    EXPECT_NE(out.out.find("2 of 3 signed in\n"), std::string::npos) << out.out;
}

TEST(AgySlotsProgram, RefusedRequestsSayWhy)
{
    AgyHome home;
    struct Case {
        std::vector<std::string> args;
        std::string line;
        int exit_code;
    };
    // Refusals and an empty listing that can be answered from the request and the registry. Exit
    // code 2 marks the account whose sign-in is not kept here at all, 1 a refused or unknown slot,
    // and 0 the listing, for which having no slots is no error.
    const std::vector<Case> cases = {
        {{"logout", "agy-cli"}, "agy-cli manages its own sign-in outside auth.json; sign out using agy itself\n", 2},
        {{"logout", "agy-cli/env"}, "agy-cli/env is reserved; choose another alias\n", 1},
        {{"login", "agy-cli/env"}, "agy-cli/env is reserved; choose another alias\n", 1},
        {{"logout", "agy-cli/work"}, "no such agy-cli slot: agy-cli/work\n", 1},
        {{"login", "agy-cli/?"}, "0 slots, 0 signed out\n", 0},
    };
    for (const Case& c : cases) {
        const ProgramOutput out = home.run(c.args);
        // args[1] is the account, used as the label of a failed case; each case has to give at
        // least two arguments.
        EXPECT_EQ(out.out, c.line) << c.args[1];
        EXPECT_EQ(out.exit_code, c.exit_code) << c.args[1];
    }
    // The script logs a line whenever it starts, so an empty log proves that none of these
    // requests ran agy.
    EXPECT_EQ(home.log(), "");
}

TEST(AgySlotsProgram, RussianSaysTheProgramsStateAndAMissingSlotInRussian)
{
    AgyHome home;
    // Nobody has signed in, so the own agy is known just by its executable, and the row says so.
    ProgramOutput out = home.run({"auth"}, "ru");
    EXPECT_NE(out.out.find("  agy-cli              oauth  исполняемый файл agy найден; вход не проверялся —\n"),
              std::string::npos)
        << out.out;
    out = home.run({"auth", "models", "agy-cli/none"}, "ru");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.out.starts_with("agy-cli/none: слота agy-cli agy-cli/none нет: запустите `quarnel login "
                                    "agy-cli/none` или «+ добавить аккаунт» в /accounts"))
        << out.out;
}

TEST(AgySlotsProgram, AnInvalidRegistryIsReportedAndLeftAlone)
{
    AgyHome home;
    std::filesystem::create_directories(home.root);
    // Well formed apart from its version: the program writes 1, so 2 alone has to be enough for a
    // refusal.
    const std::string broken = R"({"version":2,"accounts":{},"tombstones":[]})";
    std::ofstream(home.root / "accounts.json") << broken;
    // A listing and a sign-in are both tried, since a sign-in would otherwise write to the
    // registry.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"login", "agy-cli/?"}, std::vector<std::string>{"login", "agy-cli/work"}}) {
        const ProgramOutput out = home.run(args);
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.out, "invalid agy-cli accounts registry\n") << args[1];
    }
    // Byte for byte the same, so the bindings in a registry that cannot be read are not
    // overwritten, and the refusal comes before agy is started.
    EXPECT_EQ(home.registry(), broken);
    EXPECT_EQ(home.log(), "");
}

// `quarnel usage agy-cli/NAME` asks `agy usage` in the slot's home; a slot agy turns away is
// reported signed out with its remedy, and so is a slot that was never signed in, without agy; the
// person reads the text without the signed-out mark the program's own readers take.
TEST(AgySlotsProgram, UsageOfASlotIsAskedOfAgyInItsHome)
{
    AgyHome home;
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    const ProgramOutput usage = home.run({"usage", "agy-cli/work"});
    EXPECT_EQ(usage.exit_code, 0) << usage.out << usage.err;
    EXPECT_NE(usage.out.find("Claude/GPT 7d"), std::string::npos) << usage.out;
    // A successful answer carries a line that begins with the `\x1e` character; the refused answer
    // below must not contain that character at all.
    EXPECT_NE(usage.out.find("\n\x1eusage"), std::string::npos) << usage.out;
    const std::string profile = only_profile(home.registry());
    EXPECT_NE(home.log().rfind("usage --json|" + (home.root / profile).string() + "|"), std::string::npos)
        << home.log();

    // The slot keeps its token file here, so agy is asked and the refusal comes from its answer.
    home.set("agy.mode", "usage-signin");
    const ProgramOutput refused = home.run({"usage", "agy-cli/work"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out.find('\x1e'), std::string::npos) << refused.out;
    EXPECT_TRUE(refused.out.starts_with("agy usage requires sign-in")) << refused.out;
    EXPECT_TRUE(refused.out.ends_with(": `quarnel login agy-cli/work`\n")) << refused.out;

    // Taken just before the next run, so an unchanged log means that the run did not start agy.
    const std::string asked = home.log();
    const ProgramOutput missing = home.run({"usage", "agy-cli/other"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.out.starts_with("there is no agy-cli slot agy-cli/other: ")) << missing.out;
    EXPECT_EQ(home.log(), asked) << "agy is not asked for a slot that does not exist";
}

// The signed-out answers of `quarnel usage` read in the person's language: a slot whose sign-in
// is gone (agy is not asked), and the person's own agy turning the sign-in away with its remedy.
TEST(AgySlotsProgram, SignedOutUsageIsToldInTheUiLanguage)
{
    AgyHome home;
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    // Removes the token but leaves the binding, so the slot is still known by name and can be
    // reported as signed out rather than missing.
    std::filesystem::remove(home.root / only_profile(home.registry()) / ".gemini" / "antigravity-cli" /
                            "antigravity-oauth-token");
    home.set("agy.mode", "usage-signin");
    // The slot's cases are settled by the missing token, while those for `agy-cli` depend on the
    // mode set above.
    const struct {
        std::string account;
        std::string lang;
        std::string out; // the end of the output
    } cases[] = {
        {"agy-cli/work", "en", "agy-cli/work is signed out: `quarnel login agy-cli/work`\n"},
        {"agy-cli/work", "ru", "вход в agy-cli/work не выполнен: `quarnel login agy-cli/work`\n"},
        {"agy-cli", "en", ": `sign in using `agy``\n"},
        {"agy-cli", "ru", ": `войдите через `agy``\n"},
    };
    for (const auto& c : cases) {
        const ProgramOutput out = home.run({"usage", c.account}, c.lang);
        EXPECT_EQ(out.exit_code, 1) << c.account << " " << c.lang;
        EXPECT_TRUE(out.out.ends_with(c.out)) << c.account << " " << c.lang << "\n" << out.out << out.err;
        // The first newline is also the last character, so the answer is a single line. An empty
        // output would slip through here, both sides being npos, but the check above already fails
        // it.
        EXPECT_EQ(out.out.find('\n'), out.out.size() - 1) << out.out;
    }
}

// QUARNEL_AGY, once set, alone names agy: only an executable file given by its absolute path
// serves, and an agy on PATH is not looked for.
TEST(AgySlotsProgram, QuarnelAgyServesOnlyAsAnAbsolutePathToAProgram)
{
    AgyHome home;
    const std::filesystem::path plain = home.dir / "bin" / "agy.txt";
    // Written without the execute bit, which is what makes it no program.
    std::ofstream(plain) << "not a program\n";
    // The first entry is the directory of the working script, so a search of PATH would find an
    // agy and the case would fail.
    const std::string on_path = home.agy.parent_path().string() + ":/usr/bin:/bin";
    const struct {
        std::string agy, why;
    } cases[] = {
        {"bin/agy", "a relative path"},
        {home.agy.parent_path().string(), "a directory"},
        {plain.string(), "a file that is no program"},
        {"", "set but empty"},
    };
    for (const auto& c : cases) {
        // The run starts in the scratch directory, where `bin/agy` does lead to the working
        // script. The relative path is therefore refused for its form and not because nothing is
        // there.
        const ProgramOutput out =
            home.run({"usage", "agy-cli"}, "en", {{"QUARNEL_AGY", c.agy}, {"PATH", on_path}}, home.dir.path().string());
        EXPECT_EQ(out.exit_code, 1) << c.why;
        EXPECT_EQ(out.out, "agy executable not found; install agy or set QUARNEL_AGY to its absolute path\n")
            << c.why << "\n" << out.out << out.err;
    }
    EXPECT_EQ(home.log(), "") << "agy never ran";
    // The same home works once the absolute path is given, so the refusals above come from the
    // value of the variable alone.
    EXPECT_EQ(home.run({"usage", "agy-cli"}, "en", {{"QUARNEL_AGY", home.agy.string()}}).exit_code, 0);
}

// The person's own agy keeps its sign-in under the person's home: its usage, models and version
// runs get the home variables the program has, and a slot's runs get the slot's.
TEST(AgySlotsProgram, MetadataRunsOfTheOwnAgyGetThePersonsHome)
{
    AgyHome home;
    EXPECT_EQ(home.run({"usage", "agy-cli"}).exit_code, 0);
    EXPECT_EQ(home.run({"auth", "models", "agy-cli"}).exit_code, 0);
    (void)home.run({"doctor", "agy-cli"});
    // Each log line: agy's arguments, its HOME and the names of its variables.
    const auto names_of = [](const std::string& line) { return "," + line.substr(line.rfind('|') + 1) + ","; };
    const std::vector<std::string> lines = output_lines(home.log());
    // Fatal, because lines are picked by index below. Three commands make four runs: `doctor` asks
    // for the version and then runs agy once more.
    ASSERT_EQ(lines.size(), 4u) << home.log();
    const std::string own = home.dir.path().string();
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("|" + own + "|"), std::string::npos) << line;
        // The home variables and PATH have to pass the filter on the environment, while the
        // provider key has to be stopped by it.
        for (const std::string name : {",XDG_CONFIG_HOME,", ",XDG_DATA_HOME,", ",PATH,"})
            EXPECT_NE(names_of(line).find(name), std::string::npos) << name << " in " << line;
        EXPECT_EQ(names_of(line).find(",DEEPSEEK_API_KEY,"), std::string::npos) << line;
    }
    EXPECT_TRUE(lines[0].starts_with("usage --json|")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("models|")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("--version|")) << lines[2];

    // A slot's own home variables replace the person's.
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    const std::string slot = (home.root / only_profile(home.registry())).string();
    ASSERT_EQ(home.run({"auth", "models", "agy-cli/work"}).exit_code, 0);
    // The log also holds the runs of the sign-in, so the last line is the one that belongs to
    // `auth models`.
    EXPECT_TRUE(output_lines(home.log()).back().starts_with("models|" + slot + "|")) << home.log();
}

TEST(AgySlotsProgram, DoctorReportsTheSlotItsTokenAndItsUsage)
{
    AgyHome home;
    ASSERT_EQ(home.run({"login", "agy-cli/work"}).exit_code, 0);
    const std::string slot = (home.root / only_profile(home.registry())).string();
    ProgramOutput out = home.run({"doctor", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    // The report is compared from its first line, columns included. The version is shown without
    // the word `agy` that the script prints before it.
    EXPECT_TRUE(out.out.starts_with("  account    agy-cli/work\n  program    " + home.agy.string() +
                                    "\n  version    1.4.2\n  home       " + slot +
                                    "\n  auth       signed in (john@example.com, oauth)\n  usage      "))
        << out.out;
    EXPECT_NE(out.out.find("Claude/GPT 7d"), std::string::npos) << out.out;

    // A slot that does not exist exits with 1, unlike the sign-in problems below, which exit with
    // 4.
    out = home.run({"doctor", "agy-cli/none"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.out.find("  slot       there is no agy-cli slot agy-cli/none: run `quarnel login agy-cli/none`"),
              std::string::npos)
        << out.out;

    // An expired token without a refresh token needs a sign-in; usage is not asked.
    std::ofstream(std::filesystem::path(slot) / ".gemini/antigravity-cli/antigravity-oauth-token")
        << R"({"token":{"access_token":"a","expiry":1000},"id_token_email":"john@example.com"})";
    out = home.run({"doctor", "agy-cli/work"});
    EXPECT_EQ(out.exit_code, 4);
    // The auth line has to be the last one, which shows that no usage line follows it.
    EXPECT_TRUE(out.out.ends_with("  auth       token expired (john@example.com) — run `quarnel login agy-cli/work`\n"))
        << out.out;

    // The person's own agy, not signed in: usage is still asked, agy may hold a sign-in of its own.
    home.set("agy.mode", "usage-signin");
    out = home.run({"doctor", "agy-cli"});
    EXPECT_EQ(out.exit_code, 4);
    EXPECT_TRUE(out.out.ends_with("  auth       not signed in (run `agy acp --login`)\n"
                                  "  usage      agy usage requires sign-in; sign in using agy itself (run `agy acp --login`)\n"))
        << out.out;
}

// `agy --version` is a metadata run like the others: an exit that is not 0, or an answer past
// its cap, is the run's failure whatever version it printed.
TEST(AgySlotsProgram, DoctorShowsAFailedOrOversizedVersionRunAsSuch)
{
    AgyHome home;
    // Both modes print a proper version first. `version-fail` then exits with 3, while
    // `version-long` adds 5000 characters and exits with 0, so the exit code and the size are
    // tested apart.
    const struct {
        std::string mode, lang, shown;
    } cases[] = {
        {"version-fail", "en", "  version    catalog executable failed; keep the last known metadata\n"},
        {"version-long", "en", "  version    catalog executable output was unreadable or too large\n"},
        {"version-fail", "ru",
         "Не удалось получить метаданные CLI; проверьте установленный CLI и аккаунт, затем повторите /models\n"},
        {"version-long", "ru", "Ответ CLI нечитаем или слишком велик; прежние метаданные сохранены\n"},
    };
    for (const auto& c : cases) {
        // The home is shared between the cases because `doctor` on the own agy needs no sign-in,
        // and the mode is set again before each run.
        home.set("agy.mode", c.mode);
        const ProgramOutput out = home.run({"doctor", "agy-cli"}, c.lang);
        EXPECT_NE(out.out.find(c.shown), std::string::npos) << c.mode << " " << c.lang << "\n" << out.out;
        // The script did print this version in both modes, so finding it would mean that the
        // output of a failed run was used.
        EXPECT_EQ(out.out.find("1.4.2"), std::string::npos) << out.out;
    }
}

} // namespace
} // namespace quarnel::test
