// The run's session checkout: fresh runs, the parent's journal, --resume in this directory and in
// others, and the recreation of a removed git worktree (against the real git).
#include "session/run/checkout/session_checkout.h"
#include "session/run/checkout/worktree_records.h"
#include "agent/sessions/resume_messages.h"

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "state/fs/session_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

// Writes the text exactly as given, with no newline added. `TextJournalReader` relies on that,
// since it takes the whole file as a path or as "-".
void checkout_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// git with a time-out, so a hanging git fails the test instead of stopping it.
quarnel::test::ProgramOutput checkout_git(const fs::path& dir, std::vector<std::string> args)
{
    // "60" is the limit in seconds for `timeout`, which exits with 124 when it runs out, so the
    // checks for exit code 0 catch a hang too. The name and email are passed by `-c` so that
    // commits work on a machine with no git identity set.
    std::vector<std::string> all = {"60", "git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    return quarnel::test::run_program("/usr/bin/timeout", {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

// A journal reader for tests: a journal's text is its recorded directory ("-" for none).
class TextJournalReader final : public RunJournalReader {
public:
    Result<std::optional<fs::path>> recorded_dir(const fs::path& journal) override
    {
        const std::string text = quarnel::test::read_file(journal);
        // "No directory recorded" is a success holding an empty optional, not an error, so the
        // checkout can tell it from a journal it couldn't read.
        if (text == "-")
            return std::optional<fs::path>();
        return std::optional<fs::path>(fs::path(text));
    }
    Result<ResumedSession> load(const fs::path& journal, JournalLoad load) override
    {
        // Notes the mode of each load, so tests can check both that a journal was loaded and how.
        // The text isn't parsed: the session returned only names its journal.
        loads.push_back(load);
        return ResumedSession{journal, 0, false, nullptr};
    }
    std::vector<JournalLoad> loads;
};

class SessionCheckoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved first, because a checkout may move the whole process to another directory.
        m_saved_cwd = fs::current_path();
        // `current_path` gives a path with symbolic links resolved. Without `canonical`, comparing
        // it with paths under `root` would fail on a system whose temporary directory is a link.
        root = fs::canonical(m_tmp.path());
        data = root / "data";
        here = root / "here";
        fs::create_directories(here);
        env = state::InjectedEnv({{"XDG_DATA_HOME", (root / "xdg").string()}});
        // Has to be the folder the checkout derives from `XDG_DATA_HOME`, since `add_session`
        // writes its journals under it.
        data = root / "xdg" / "quarnel";
        reader = std::make_shared<TextJournalReader>();
        run_journal_reader_install(reader);
    }
    void TearDown() override
    {
        // The reader is global to the process, so it is taken out again lest it reach a later
        // test.
        run_journal_reader_install(nullptr);
        // Comes before the members are destroyed, so the process isn't left standing in the
        // temporary directory when `m_tmp` goes.
        fs::current_path(m_saved_cwd);
    }

    // A journal of session `id` in the project folder of `project`, recorded in `recorded`.
    fs::path add_session(const fs::path& project, std::string_view id, std::string_view recorded)
    {
        // `project` picks the folder the journal lies in, while `recorded` is the directory it
        // claims to be from. They are separate so that a test can leave the second out with "-".
        const fs::path journal = state::session_dir_for_project(data, project) / (std::string(id) + ".jsonl");
        checkout_write(journal, recorded);
        return journal;
    }

    RunSessionCheckout checkout(const Invocation& invocation)
    {
        return run_session_checkout(invocation, env, here, JournalLoad::Whole);
    }

    quarnel::test::TempDir m_tmp;
    fs::path m_saved_cwd;
    fs::path root, data, here;
    state::InjectedEnv env;
    std::shared_ptr<TextJournalReader> reader;
};

std::string failure_of(const RunSessionCheckout& result)
{
    const auto* failed = std::get_if<CheckoutFailed>(&result);
    // The fallback text matches no expected message, so a checkout that didn't fail shows up
    // plainly in the comparison.
    return failed ? failed->message : "(not failed)";
}

TEST_F(SessionCheckoutTest, RunsWithoutAJournalToContinueStartFresh)
{
    Invocation no_session;
    // This flag wins over `resume`: without it, the unknown id "abc" would be refused and not
    // started fresh.
    no_session.no_session = true;
    no_session.resume = "abc";
    Invocation bare_resume;
    // An empty id is set but names no session, which differs from an id that isn't found.
    bare_resume.resume = "";
    Invocation missing_parent_journal;
    missing_parent_journal.swarm_journal = (root / "nowhere/child.jsonl").string();
    Invocation continue_empty;
    continue_empty.continue_last = true;
    for (const Invocation& invocation : {Invocation{}, no_session, bare_resume, missing_parent_journal, continue_empty}) {
        const RunSessionCheckout result = checkout(invocation);
        ASSERT_TRUE(std::holds_alternative<CheckoutFresh>(result)) << failure_of(result);
        EXPECT_EQ(std::get<CheckoutFresh>(result).dir, here);
    }
    // Checked after all five runs: none of them may open a journal on its way to a fresh start.
    EXPECT_TRUE(reader->loads.empty());
}

TEST_F(SessionCheckoutTest, WithoutADataDirectoryEvenAResumeStartsFresh)
{
    Invocation invocation;
    invocation.resume = "abc";
    // With no variables set there is no place to look for journals, so the id isn't refused as
    // unknown, as it would be with a data directory.
    const state::InjectedEnv bare;
    const RunSessionCheckout result = run_session_checkout(invocation, bare, here, JournalLoad::Whole);
    // `std::get` throws when the result is another alternative, which also fails the test.
    EXPECT_EQ(std::get<CheckoutFresh>(result).dir, here);
}

TEST_F(SessionCheckoutTest, TheParentsJournalIsOpenedInTheCurrentDirectory)
{
    const fs::path journal = root / "parent/child.jsonl";
    // The journal records no directory. Opened by path it needs none, and the run stays in `here`;
    // a resume by id from another directory is refused for the same text.
    checkout_write(journal, "-");
    Invocation invocation;
    invocation.swarm_journal = journal.string();
    // Called directly because the `checkout` helper always asks for `Whole`; the check on `loads`
    // shows that the mode is passed on unchanged.
    const RunSessionCheckout result = run_session_checkout(invocation, env, here, JournalLoad::Lazy);
    const auto& opened = std::get<CheckoutOpened>(result);
    EXPECT_EQ(opened.session.journal, journal);
    EXPECT_EQ(opened.dir, here);
    EXPECT_EQ(reader->loads, std::vector<JournalLoad>{JournalLoad::Lazy});
}

TEST_F(SessionCheckoutTest, ResumeInThisDirectoryTakesTheExactNameThenTheOnlyPrefix)
{
    // "1700" is also a prefix of "17001", so the exact name must be tried before prefixes or this
    // id would be ambiguous.
    const fs::path exact = add_session(here, "1700", here.string());
    const fs::path longer = add_session(here, "17001", here.string());
    add_session(here, "1800a", here.string());
    add_session(here, "1800b", here.string());
    const struct {
        std::string id;
        // "170" begins both 1700 and 17001, and "1800" begins both 1800a and 1800b, so neither
        // selects a journal. "9" begins none and gives the same empty answer.
        std::optional<fs::path> journal;
    } cases[] = {{"1700", exact}, {"17001", longer}, {"170", std::nullopt}, {"1800", std::nullopt}, {"9", std::nullopt}};
    const fs::path folder = state::session_dir_for_project(data, here);
    for (const auto& c : cases)
        EXPECT_EQ(project_session_select(folder, c.id), c.journal) << c.id;

    Invocation invocation;
    invocation.resume = "1700";
    const RunSessionCheckout result = checkout(invocation);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    const auto& opened = std::get<CheckoutOpened>(result);
    EXPECT_EQ(opened.session.journal, exact);
    EXPECT_EQ(opened.dir, here);
}

TEST_F(SessionCheckoutTest, ContinueOpensTheNewestSessionOfTheCatalog)
{
    const fs::path older = add_session(here, "1700", here.string());
    const fs::path newer = add_session(here, "1800", here.string());
    Invocation invocation;
    invocation.continue_last = true;
    // Without a catalog the directory's journals are listed; their times equal, the greater id wins.
    fs::last_write_time(older, fs::last_write_time(newer));
    RunSessionCheckout result = checkout(invocation);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    EXPECT_EQ(std::get<CheckoutOpened>(result).session.journal, newer);
    // A later use noted in the catalog decides (times in Unix ms, far past the journals' own).
    std::ofstream(older.parent_path() / "catalog", std::ios::app) << "{\"id\":\"1700\",\"used\":4000000000000}\n";
    // The catalog now has a line for 1700 only. Its `used` time beats the file time of 1800, which
    // has no line yet.
    result = checkout(invocation);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    EXPECT_EQ(std::get<CheckoutOpened>(result).session.journal, older);
    // Appended as a second line, so both sessions are now in the catalog and the greater time
    // wins: 4100000000000 over 4000000000000.
    std::ofstream(older.parent_path() / "catalog", std::ios::app) << "{\"id\":\"1800\",\"used\":4100000000000}\n";
    result = checkout(invocation);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    EXPECT_EQ(std::get<CheckoutOpened>(result).session.journal, newer);
}

TEST_F(SessionCheckoutTest, AnUnknownSessionIsRefusedInOneLine)
{
    // Gives the project folder a journal, so the refusal comes from the name and not from an empty
    // folder.
    add_session(here, "1700", here.string());
    Invocation invocation;
    invocation.resume = "nosuch";
    EXPECT_EQ(failure_of(checkout(invocation)), "there is no session `nosuch` for this directory");
}

TEST_F(SessionCheckoutTest, WithoutTheJournalAResumeIsRefusedAndNothingIsTakenAsRead)
{
    // Undoes the installation in `SetUp`; the journals are still found by file name, but nothing
    // can read them.
    run_journal_reader_install(nullptr);
    const fs::path journal = add_session(here, "1700", here.string());
    Invocation invocation;
    invocation.resume = "1700";
    EXPECT_EQ(failure_of(checkout(invocation)), journal.string() + ": the session journal: not available yet");
    const fs::path other = root / "other";
    fs::create_directories(other);
    // The second half takes the other route, a session found outside this directory, which must
    // give the same error.
    add_session(other, "2800", other.string());
    invocation.resume = "2800";
    EXPECT_NE(failure_of(checkout(invocation)).find("the session journal: not available yet"), std::string::npos);
    // A refused resume must leave the process where it was.
    EXPECT_EQ(fs::current_path(), m_saved_cwd);
}

TEST_F(SessionCheckoutTest, ASessionOfAnotherDirectoryOpensThereAndMovesTheProcess)
{
    const fs::path other = root / "other";
    fs::create_directories(other);
    const fs::path journal = add_session(other, "2800", other.string());
    Invocation invocation;
    invocation.resume = "2800";
    const RunSessionCheckout result = checkout(invocation);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    const auto& opened = std::get<CheckoutOpened>(result);
    EXPECT_EQ(opened.session.journal, journal);
    EXPECT_EQ(opened.dir, other);
    // The process itself moves, not just the returned `dir`; `TearDown` brings it back.
    EXPECT_EQ(fs::current_path(), other);
}

TEST_F(SessionCheckoutTest, PrefixesMatchingSeveralJournalsAreRefused)
{
    const fs::path one = root / "one";
    // The quote and the semicolon would end or split a carelessly quoted `cd` command, so this
    // name tests the quoting in the message below.
    const fs::path two = root / "it's; rm -rf ~";
    fs::create_directories(one);
    fs::create_directories(two);
    add_session(one, "5000a", one.string());
    add_session(one, "5000b", one.string());
    add_session(two, "6000a", two.string());
    add_session(one, "6000b", one.string());

    Invocation same_dir;
    same_dir.resume = "5000";
    // Both matches lie in one directory, so there are no several directories to list, and the id
    // is refused as unknown.
    EXPECT_EQ(failure_of(checkout(same_dir)), "there is no session `5000` for this directory");

    // Sorted by file name: 6000a (two) before 6000b (one); the directories go in quotes.
    Invocation two_dirs;
    two_dirs.resume = "6000";
    // A single quote can't be escaped inside single quotes in a shell. The name is therefore
    // closed, given an escaped quote and reopened: `it's` becomes `it'\''s`. The user can paste
    // either line as it stands.
    EXPECT_EQ(failure_of(checkout(two_dirs)), "session `6000` matches journals in several directories:\ncd '"
                                                  + root.string() + "/it'\\''s; rm -rf ~' && quarnel --resume 6000\ncd '"
                                                  + one.string() + "' && quarnel --resume 6000");
    EXPECT_EQ(fs::current_path(), m_saved_cwd);
}

TEST_F(SessionCheckoutTest, TheSameIdInTwoFoldersIsNoAmbiguity)
{
    const fs::path one = root / "one";
    const fs::path two = root / "two";
    fs::create_directories(one);
    fs::create_directories(two);
    // Both journals have the same file name, unlike 6000a and 6000b above, so one of them is
    // opened without a question. The test accepts either directory and doesn't fix which one is
    // taken.
    add_session(one, "7000", one.string());
    add_session(two, "7000", two.string());
    Invocation invocation;
    invocation.resume = "7000";
    const RunSessionCheckout result = checkout(invocation);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    const fs::path dir = std::get<CheckoutOpened>(result).dir;
    EXPECT_TRUE(dir == one || dir == two) << dir;
}

TEST_F(SessionCheckoutTest, AJournalWithoutARecordedDirectoryNamesItsFolder)
{
    const fs::path other = root / "other";
    // `other` itself is never created; only the journal's folder under the data directory exists.
    const fs::path journal = add_session(other, "8000", "-");
    Invocation invocation;
    invocation.resume = "8000";
    // With no directory recorded, the message names the folder that holds the journal, not
    // `other`.
    const std::string folder = journal.parent_path().string();
    EXPECT_EQ(failure_of(checkout(invocation)),
              "session `8000` was started in `" + folder + "`, which no longer exists\nrecreate its worktree at `" + folder
                  + "`, or run `quarnel --resume 8000` from the repository root");
}

TEST_F(SessionCheckoutTest, AGoneDirectoryOutsideAnyRepositoryIsRefused)
{
    const fs::path gone = root / "gone/deeper";
    add_session(gone, "8100", gone.string());
    Invocation invocation;
    invocation.resume = "8100";
    // The expected text is built by the shared message function, so this checks which message is
    // chosen and with what values, not its wording.
    EXPECT_EQ(failure_of(checkout(invocation)), agent::resume_dir_gone_message(false, "8100", gone));
    EXPECT_EQ(fs::current_path(), m_saved_cwd);
}

// A repository with one commit in root/repo.
class WorktreeResumeTest : public SessionCheckoutTest {
protected:
    void SetUp() override
    {
        // Has to run first: it sets `root`, on which `repo` is built.
        SessionCheckoutTest::SetUp();
        repo = root / "repo";
        fs::create_directories(repo);
        ASSERT_EQ(checkout_git(repo, {"init", "-q", "-b", "main"}).exit_code, 0);
        checkout_write(repo / "a.txt", "a\n");
        ASSERT_EQ(checkout_git(repo, {"add", "a.txt"}).exit_code, 0);
        // The commit gives branches and worktrees something to point at, and puts a.txt in each
        // tree checked out from it.
        ASSERT_EQ(checkout_git(repo, {"commit", "-qm", "first"}).exit_code, 0);
    }

    // Captures stderr around the checkout alone and returns it through `err`, since the notice
    // about a recreated worktree is printed there and isn't part of the result.
    RunSessionCheckout resume(std::string_view id, std::string& err)
    {
        Invocation invocation;
        invocation.resume = std::string(id);
        ::testing::internal::CaptureStderr();
        RunSessionCheckout result = checkout(invocation);
        err = ::testing::internal::GetCapturedStderr();
        return result;
    }

    fs::path repo;
};

TEST_F(WorktreeResumeTest, ARemovedWorktreeComesBackOnTheBranchGitRecorded)
{
    const fs::path tree = root / "wt-fix"; // beside the repository: found through its primary checkout
    ASSERT_EQ(checkout_git(repo, {"worktree", "add", "-q", "-b", "feature", tree.string()}).exit_code, 0);
    add_session(tree, "9000", tree.string());
    // Deletes only the directory. Git keeps its own record of the worktree inside the repository
    // until it is pruned, and the branch name is read back from there.
    fs::remove_all(tree);

    std::string err;
    const RunSessionCheckout result = resume("9000", err);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    EXPECT_EQ(std::get<CheckoutOpened>(result).dir, tree);
    EXPECT_EQ(fs::current_path(), tree);
    // The file shows that the branch was really checked out, and that more than an empty directory
    // was made.
    EXPECT_TRUE(fs::exists(tree / "a.txt"));
    EXPECT_EQ(err, "resume: recreated the worktree `" + tree.string() + "` on `feature` (branch from git's record of the worktree)\n");
}

TEST_F(WorktreeResumeTest, ABranchNamedAfterTheDirectoryIsTheFallback)
{
    // There is a branch but no worktree was ever added, so git has no record to consult. The
    // directory `wt-fix` leads to `pr/fix`: the names share only the last part, `fix`.
    ASSERT_EQ(checkout_git(repo, {"branch", "pr/fix"}).exit_code, 0);
    const fs::path tree = repo / "wt-fix";
    add_session(tree, "9100", tree.string());

    std::string err;
    const RunSessionCheckout result = resume("9100", err);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    EXPECT_EQ(std::get<CheckoutOpened>(result).dir, tree);
    EXPECT_EQ(err, "resume: recreated the worktree `" + tree.string() + "` on `pr/fix` (branch from the directory's name)\n");
}

TEST_F(WorktreeResumeTest, WithoutAnyBranchTheRunOpensInTheRepositoryRoot)
{
    // Neither the directory nor a branch of that name exists, so both ways of finding a branch
    // fail.
    const fs::path docs = repo / "docs";
    add_session(docs, "9200", docs.string());

    std::string err;
    const RunSessionCheckout result = resume("9200", err);
    ASSERT_TRUE(std::holds_alternative<CheckoutOpened>(result)) << failure_of(result);
    EXPECT_EQ(std::get<CheckoutOpened>(result).dir, repo);
    EXPECT_EQ(fs::current_path(), repo);
    // Falling back to the root must not leave a new `docs` directory behind.
    EXPECT_FALSE(fs::exists(docs));
    EXPECT_EQ(err, "resume: branch `docs` (from the directory's name) is gone; opened in the repository root `" + repo.string()
                       + "`\n");
}

TEST_F(WorktreeResumeTest, AWorktreeRecordIsFoundFromANearbyPrimaryCheckout)
{
    const fs::path tree = root / "wt-side";
    ASSERT_EQ(checkout_git(repo, {"worktree", "add", "-q", "-b", "side", tree.string()}).exit_code, 0);
    EXPECT_EQ(git_worktree_branch_of(tree, repo), (WorktreeBranch{repo, "side"}));
    // Is given only the parent directory and has to find `repo` in it, whereas the call before was
    // told the repository. Both must return the same pair of primary checkout and branch.
    EXPECT_EQ(git_worktree_branch_nearby(tree, root), (WorktreeBranch{repo, "side"}));
    EXPECT_EQ(git_worktree_branch_of(root / "elsewhere", repo), std::nullopt);
    // A detached worktree has no branch to give.
    const fs::path detached = root / "wt-detached";
    ASSERT_EQ(checkout_git(repo, {"worktree", "add", "-q", "--detach", detached.string()}).exit_code, 0);
    // The worktree is known to git, unlike `elsewhere`, yet the answer is just as empty, so
    // callers can't tell the two apart.
    EXPECT_EQ(git_worktree_branch_of(detached, repo), std::nullopt);
}

} // namespace
} // namespace quarnel::session
