// The role job against a real journal in a scratch sessions directory: what is journaled, the
// role in effect posted, the two histories on disk (read back by Python's json), and the session
// without a journal.
#include "session/app_event.h"
#include "session/worker/role_job.h"
#include "agent/roles/role_files.h"

#include "agent/agent_session.h"
#include "agent/request_prepare.h"
#include "state/fs/text_file.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace role_job_test {

using namespace quarnel;
using namespace quarnel::session;

// These tests run the role job on the calling thread and compare four results: the agent's duties,
// the journal's persona, the events posted and the two history files. The catalogue is the fixed
// set of known roles, and a role text is matched against it to decide whether it is a preset, a
// role file or free text. That kind settles what is written: presets and personal files reach both
// histories, while project files and free text reach the project's alone. The fixture redirects
// the data directory through the environment and must put it back afterwards. The remaining tests
// check normalising, classifying, committing and the line format without the job.
const RoleCatalog CATALOG = {
    {{"reviewer", "You review code.", "Ты проверяешь код."}},
    {{"tester", "Write tests first.\nAlways.", RoleScope::Project},
     {"mine", "My own way.", RoleScope::Personal}},
};

// A file that is missing or cannot be read gives an empty string, so tests that care whether the
// file was made ask the filesystem instead.
std::string file_text(const std::filesystem::path& path)
{
    Result<std::string> text = state::read_text_file(path.string(), 1 << 20);
    return text ? *text : std::string();
}

// Keeps the project side and the person's side in two scratch directories: the journal with
// role-history beside it in one, the recent slugs in the other.
struct RoleJobFixture : ::testing::Test {
    test::TempDir dir;
    test::TempDir data;
    std::optional<std::string> old_data;
    agent::AgentState agent;
    std::unique_ptr<agent::LiveSession> journal;
    std::shared_ptr<AppEventChannel> channel;
    std::optional<AppEventSender> sender;
    // Goes up by one with every run, so no two uses share a time.
    uint64_t now = 1000;

    void SetUp() override
    {
        // The named locks live in the data directory.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_data = old;
        // The old value has been copied into a string by now, since setenv may invalidate the
        // pointer that getenv gave.
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859aa.jsonl", "/w", "m1");
        auto [made, first] = app_event_channel();
        channel = made;
        sender = first;
    }
    void TearDown() override
    {
        // A variable that was not set before is removed again rather than left empty, because the
        // environment is shared by every test in the process.
        if (old_data)
            setenv("XDG_DATA_HOME", old_data->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // Runs the job and gives the role the UI was told is in effect.
    std::optional<std::string> run(std::optional<std::string> role, agent::LiveSession* session)
    {
        // The job posts its events before it returns, so draining the channel with try_pop
        // collects them all. If a run posts several roles the last one is returned, and an empty
        // result means that none was posted.
        EXPECT_FALSE(role_job(agent, session, *sender, role, {CATALOG, data.path(), now++}));
        std::optional<std::string> applied;
        while (std::optional<AppEvent> event = channel->try_pop())
            if (const auto* ready = std::get_if<AppEventRoleDraftReady>(&*event))
                applied = ready->text;
            else if (const auto* notice = std::get_if<AppEventNotice>(&*event))
                notices.push_back(notice->text);
        return applied;
    }
    std::optional<std::string> run(std::optional<std::string> role) { return run(std::move(role), journal.get()); }

    std::vector<RoleUse> history() { return role_history_parse(file_text(dir / "role-history")); }
    std::vector<RecentSlug> recent() { return recent_slugs_parse(file_text(data / "role-recent-slugs")); }
    // Reads the role from the agent's turn scratch, where it is kept for assembling requests.
    std::optional<std::string> duties()
    {
        const auto& record = agent::agent_turn_scratch(agent).assembly.duties;
        return record ? std::optional<std::string>(record->text) : std::nullopt;
    }

    // Gathers the notices of all runs in a test, so the tests that expect one count from the
    // start.
    std::vector<std::string> notices;
};

TEST(RoleText, NormalisedAndSlugsChecked)
{
    // Both a CR LF pair and a lone CR become one line feed, and the blanks at either end go.
    EXPECT_EQ(agent::role_text_normalize("  a\r\nb\rc\n "), "a\nb\nc");
    for (const char* good : {"a", "code-reviewer", "x1-2"})
        EXPECT_TRUE(agent::role_slug_is_valid(good)) << good;
    for (const char* bad : {"", "-a", "a-", "a--b", "Upper", "a_b", "a b"})
        EXPECT_FALSE(agent::role_slug_is_valid(bad)) << bad;
}

TEST(RoleText, ClassifiedAgainstPresetsAndFiles)
{
    // The preset is found by its Russian text as well as its English one, and both lead to the
    // same slug.
    EXPECT_EQ(role_use_classify(CATALOG, "Ты проверяешь код.", 1).kind, RoleKind::Builtin);
    EXPECT_EQ(role_use_classify(CATALOG, "Ты проверяешь код.", 1).slug, "reviewer");
    // Line endings and surrounding blanks do not hide a role file.
    const RoleUse file = role_use_classify(CATALOG, "\n Write tests first.\r\nAlways.  ", 1);
    EXPECT_EQ(file.kind, RoleKind::Custom);
    EXPECT_EQ(file.slug, "tester");
    EXPECT_EQ(file.scope, RoleScope::Project);
    EXPECT_EQ(role_use_classify(CATALOG, "Something else", 1).kind, RoleKind::Adhoc);
}

TEST_F(RoleJobFixture, PresetIsRecordedByItsSlugInBothHistories)
{
    EXPECT_EQ(run("You review code."), "You review code.");
    EXPECT_EQ(duties(), "You review code.");
    EXPECT_EQ(journal->persona, "You review code.");
    const std::vector<RoleUse> lines = history();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, RoleKind::Builtin);
    EXPECT_EQ(lines[0].slug, "reviewer");
    // A preset's line has no "t" key: the slug is enough to find its text again.
    EXPECT_EQ(file_text(dir / "role-history").find("\"t\""), std::string::npos);
    ASSERT_EQ(recent().size(), 1u);
    EXPECT_EQ(recent()[0].scope, RoleScope::Builtin);

    // A, then another role, then A again: one line for A, first, counted twice.
    run("Write tests first.\nAlways.");
    run("You review code.");
    const std::vector<RoleUse> again = history();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].slug, "reviewer");
    // The second use raises the count on the existing line and moves it to the front, so tester is
    // now behind it although it was added later.
    EXPECT_EQ(again[0].count, 2u);
    EXPECT_EQ(again[1].slug, "tester");
    // A project role file never reaches the person's list; the preset is there once.
    ASSERT_EQ(recent().size(), 1u);
    EXPECT_EQ(recent()[0].count, 2u);
    run("My own way.");
    ASSERT_EQ(recent().size(), 2u);
    EXPECT_EQ(recent()[0].slug, "mine");
    EXPECT_EQ(recent()[0].scope, RoleScope::Personal);
}

TEST_F(RoleJobFixture, SameRoleAgainAndClearingWriteNoLine)
{
    run("Adhoc text");
    const std::string before = file_text(dir / "role-history");
    // Choosing the role in effect again still posts it to the UI; what is skipped is the write,
    // which would otherwise raise the count.
    EXPECT_EQ(run("Adhoc text"), "Adhoc text");
    EXPECT_EQ(file_text(dir / "role-history"), before);
    // Clearing is told to the UI as an empty text, while the duties and the persona become unset
    // rather than empty.
    EXPECT_EQ(run(std::nullopt), "");
    EXPECT_EQ(duties(), std::nullopt);
    EXPECT_EQ(journal->persona, std::nullopt);
    EXPECT_EQ(file_text(dir / "role-history"), before);
    EXPECT_TRUE(notices.empty());
}

TEST_F(RoleJobFixture, ThirtyThirdRolePushesTheOldestOut)
{
    for (int i = 0; i < 33; ++i)
        run("role number " + std::to_string(i));
    const std::vector<RoleUse> lines = history();
    ASSERT_EQ(lines.size(), ROLE_HISTORY_MAX);
    EXPECT_EQ(lines.front().text, "role number 32");
    // Roles 0 to 32 make 33 entries. The newest stands first and number 0 has dropped off the end,
    // which leaves 32 down to 1.
    EXPECT_EQ(lines.back().text, "role number 1");
    // Free text has no slug, so it has nothing to put in the person's list.
    EXPECT_TRUE(recent().empty());
}

TEST_F(RoleJobFixture, WithoutJournalTheRoleStaysInThisWindow)
{
    // With no journal there is no session to keep the role in, so it lives in the agent alone and
    // the notice says so.
    EXPECT_EQ(run("Only here", nullptr), "Only here");
    EXPECT_EQ(duties(), "Only here");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], TEXT_ROLE_WINDOW_ONLY);
    EXPECT_FALSE(std::filesystem::exists(dir / "role-history"));
}

TEST_F(RoleJobFixture, HistoryThatIsADirectoryIsLeftAloneAndTheRoleStillApplies)
{
    // A directory in the file's place makes the history write fail without depending on file
    // permissions.
    std::filesystem::create_directory(dir / "role-history");
    EXPECT_EQ(run("You review code."), "You review code.");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "role-history"));
    EXPECT_EQ(duties(), "You review code.");
    // The failure is told, and the person's list is not written either.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "role history path is not a regular file");
    // The project's history comes first, and its failure stops the job before the person's list is
    // touched.
    EXPECT_FALSE(std::filesystem::exists(data / "role-recent-slugs"));
}

TEST_F(RoleJobFixture, CommitRefusesWhatIsNoRegularFileAndKeepsTheOldOneOnFailure)
{
    const std::filesystem::path file = dir / "role-history";
    std::filesystem::create_directory(dir / "sub");
    // The link points at a directory, and the checks below expect the link itself to be refused
    // and left in place.
    std::filesystem::create_symlink(dir / "sub", dir / "link");
    for (const std::filesystem::path& odd : {dir / "sub", dir / "link"}) {
        const Result<void> check = role_history_path_check(odd);
        ASSERT_FALSE(check) << odd;
        EXPECT_EQ(check.error().message(), "role history path is not a regular file");
        const Result<void> commit = role_history_commit(odd, "x\n");
        ASSERT_FALSE(commit) << odd;
        EXPECT_EQ(commit.error().message(), "refusing to replace non-regular role history path");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    // A path where nothing exists yet passes the check, otherwise the first history could never be
    // written.
    EXPECT_TRUE(role_history_path_check(file));
    ASSERT_TRUE(role_history_commit(file, "one\n"));
    ASSERT_TRUE(role_history_commit(file, "two\n"));
    // A commit replaces the whole content and does not append to it.
    EXPECT_EQ(file_text(file), "two\n");
    EXPECT_TRUE(role_history_path_check(file));
    // Nothing of the writes is left beside the file.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 3u); // sub, link, role-history
}

TEST(RoleText, NewEntryCarriesTheIdentityHashAndOneUse)
{
    RoleUse builtin;
    builtin.kind = RoleKind::Builtin;
    builtin.slug = "architect";
    const RoleUse made = role_history_entry_new(builtin, 77);
    EXPECT_EQ(made.count, 1u);
    EXPECT_EQ(made.time_ms, 77u);
    // The parsed line carries no "h", so this shows that writing and reading derive the same hash
    // from a slug.
    EXPECT_EQ(made.hash, role_history_parse("{\"k\":\"builtin\",\"s\":\"architect\",\"m\":5}\n").at(0).hash);
    RoleUse adhoc;
    adhoc.text = " Same text\r\n";
    RoleUse other;
    other.text = "Same text";
    // The text is normalised before it is hashed, and the differing times 1 and 2 play no part in
    // it.
    EXPECT_EQ(role_history_entry_new(adhoc, 1).hash, role_history_entry_new(other, 2).hash);
}

TEST_F(RoleJobFixture, LinesAreJsonThatPythonReads)
{
    // The quotes and the line break test the escaping: a raw line feed would split this entry over
    // two lines.
    run("Say \"hi\"\nand go");
    run("You review code.");
    const std::filesystem::path script = dir / "check.py";
    {
        // The inner block closes the stream, so the script is complete on disk before Python opens
        // it.
        std::ofstream out(script);
        out << "import json,sys\n"
               "lines=open(sys.argv[1],encoding='utf-8').read().split('\\n')\n"
               "assert lines[-1]=='' and len(lines)==3\n"
               "a=json.loads(lines[0]); b=json.loads(lines[1])\n"
               "assert list(a)==['k','s','h','m','n'] and a['k']=='builtin' and a['s']=='reviewer', a\n"
               "assert list(b)==['k','t','h','m','n'] and b['t']=='Say \"hi\"\\nand go', b\n"
               "assert len(b['h'])==16 and b['n']==1\n";
    }
    const std::string command = "python3 " + script.string() + " " + (dir / "role-history").string();
    // A failed assert makes Python exit with a non-zero status. The script expects three pieces
    // after splitting, two entries and the empty end after the last line feed, with the newer
    // preset first, the keys in a fixed order and a hash of 16 characters.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace role_job_test
