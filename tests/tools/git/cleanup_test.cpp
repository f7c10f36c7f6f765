// The repository cleanup against real git: what enters a plan and what stays out, the re-checks
// of the execution, the texts, and the once-a-day stamp of the background pass.
#include "tools/git/cleanup.h"

#include "platform/file.h"
#include "state/occupancy/session_occupancy.h"
#include "tests/tools/git/git_fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>

namespace quarnel::tools::git::test {

namespace {

using Items = std::vector<CleanupItem>;

// Creates missing parent folders and replaces a file that exists; the lock and stamp tests rely on
// that to rewrite one file per case.
void make_file(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets the path and everything below it to `age` in the past.
void age_tree(const fs::path& path, std::chrono::hours age)
{
    const auto when = fs::file_time_type::clock::now() - age;
    // is_directory follows links, so the second test is needed to keep the walk out of a linked
    // folder.
    if (fs::is_directory(path) && !fs::is_symlink(path)) {
        // The walk does not visit `path` itself, which is why it gets its time after the loop.
        // Links are skipped because last_write_time would change the file they point to.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
            if (!entry.is_symlink())
                fs::last_write_time(entry.path(), when);
    }
    fs::last_write_time(path, when);
}

// Starts each test with one commit on main that holds a.txt. A branch made from there counts as
// merged until it gets a commit of its own.
class Cleanup : public GitRepo {
protected:
    void SetUp() override
    {
        GitRepo::SetUp();
        write("a.txt", "a\n");
        commit_all("init");
    }
    // The default limit of 14 days lies below the 20 days that the tests use for old entries; 0
    // lets in entries of any age.
    CleanupContext open(uint64_t days = 14)
    {
        std::expected<CleanupContext, std::string> context = cleanup_open_repo(repo, days);
        // The message is evaluated only when the check fails, so error() is not called on a
        // context that opened. A failure is recorded and an empty context returned, so the test
        // does not read a missing value.
        EXPECT_TRUE(context.has_value()) << context.error();
        return context ? *context : CleanupContext{};
    }
    fs::path target() { return repo / "target"; }
};

TEST_F(Cleanup, PlanHoldsMergedAndStaleAndLeavesTheRestOut)
{
    ASSERT_EQ(git({"branch", "feat"}).exit_code, 0);                  // merged
    ASSERT_EQ(git({"checkout", "-q", "-b", "wip"}).exit_code, 0);     // unmerged
    write("b.txt", "b\n");
    commit_all("wip");
    ASSERT_EQ(git({"checkout", "-q", "main"}).exit_code, 0);
    // Both worktrees sit on main's commit, so their branches count as merged. The branch `busy`
    // still stays out of the plan, because its dirty worktree stays and has it checked out.
    const fs::path clean_wt = target() / "wt-clean";
    const fs::path dirty_wt = target() / "wt-dirty";
    ASSERT_EQ(git({"worktree", "add", "-q", "-b", "done", clean_wt.string()}).exit_code, 0);
    ASSERT_EQ(git({"worktree", "add", "-q", "-b", "busy", dirty_wt.string()}).exit_code, 0);
    make_file(dirty_wt / "untracked.txt", "x"); // one untracked file makes it dirty
    // A wt- folder that git does not list as a worktree is an orphan. The plain file and the link
    // below carry the same prefix but are not folders of their own, so they stay out.
    fs::create_directories(target() / "wt-orphan" / "sub");
    make_file(target() / "wt-orphan" / "sub" / "f", std::string(1536, 'o'));
    make_file(target() / "wt-file", "not a folder");
    fs::create_directory_symlink(target() / "wt-orphan", target() / "wt-link");
    make_file(target() / "debug" / "incremental" / "old" / "o.bin", std::string(2048, 'c'));
    make_file(target() / "debug" / "incremental" / "new" / "n.bin", "n");
    // Twenty days is past the limit of 14, while `new` was written a moment ago and stays.
    age_tree(target() / "debug" / "incremental" / "old", std::chrono::hours(24 * 20));
    make_file(target() / "scratch" / "stale.txt", "s");
    age_tree(target() / "scratch" / "stale.txt", std::chrono::hours(24 * 20));
    make_file(target() / "scratch" / "fresh.txt", "f");
    // The trash ages its entries by the seconds in their names, not by their files.
    const int64_t now = platform::wall_clock_ns() / 1'000'000'000;
    // The names say 30 days ago and just now; a suffix such as "-1" after the seconds is allowed.
    // All files in the trash are then aged to 100 days, so if file times counted, wt-recent would
    // enter the plan too.
    make_file(target() / "trash" / ("wt-gone@" + std::to_string(now - 86'400 * 30) + "-1") / "x", "t");
    make_file(target() / "trash" / ("wt-recent@" + std::to_string(now)) / "x", "t");
    age_tree(target() / "trash", std::chrono::hours(24 * 100));

    const CleanupContext context = open();
    EXPECT_EQ(context.default_branch, "main");
    EXPECT_EQ(context.base_ref, "refs/heads/main");
    EXPECT_EQ(context.current_branch, "main");
    const Items plan = cleanup_plan(context);
    std::vector<std::pair<CleanupKind, std::string>> got;
    for (const CleanupItem& item : plan)
        got.emplace_back(item.kind, item.name);
    // The comparison covers the order: worktrees, branches, orphans, build caches, scratch
    // entries, and by name within a kind. A worktree is named by its full resolved path, files and
    // folders under target by their path from the checkout.
    const std::vector<std::pair<CleanupKind, std::string>> want = {
        {CleanupKind::Worktree, fs::canonical(clean_wt).string()},
        {CleanupKind::Branch, "done"}, // checked out in a worktree that goes too
        {CleanupKind::Branch, "feat"},
        {CleanupKind::OrphanedDirectory, "target/wt-orphan"},
        {CleanupKind::BuildCache, "target/debug/incremental/old"},
        {CleanupKind::BuildCache, "target/trash/wt-gone@" + std::to_string(now - 86'400 * 30) + "-1"},
        {CleanupKind::ScratchEntry, "target/scratch/stale.txt"},
    };
    EXPECT_EQ(got, want);
    // Index 3 is the orphan and index 4 the old cache in the list above; their sizes are the bytes
    // of the files below them.
    EXPECT_EQ(plan[3].size, 1536u);
    EXPECT_EQ(plan[4].size, 2048u);

    // Days 0: every build cache and scratch entry whatever its age.
    const Items all = cleanup_plan(open(0));
    // The four are the two folders under incremental and the two trash entries; the two scratch
    // entries are stale.txt and fresh.txt.
    EXPECT_EQ(std::ranges::count_if(all, [](const CleanupItem& i) { return i.kind == CleanupKind::BuildCache; }), 4);
    EXPECT_EQ(std::ranges::count_if(all, [](const CleanupItem& i) { return i.kind == CleanupKind::ScratchEntry; }), 2);
}

// Unattended, a worktree enters the plan only when neither its tree nor its git directory's
// HEAD, index and logs were written since the age limit; by hand its age does not matter.
TEST_F(Cleanup, UnattendedAWorktreeGoesOnlyWhenLeftAloneSinceTheLimit)
{
    const fs::path wt = target() / "wt-old";
    ASSERT_EQ(git({"worktree", "add", "-q", "-b", "done", wt.string()}).exit_code, 0);
    // Git keeps the HEAD, index and logs of a linked worktree here, outside the worktree's own
    // folder.
    const fs::path git_dir = repo / ".git" / "worktrees" / "wt-old";
    ASSERT_TRUE(fs::is_directory(git_dir / "logs"));
    // Opens a new context for each count, so that every plan is made from the files as they are at
    // that moment.
    const auto worktrees_in = [&](bool unattended) {
        CleanupContext context = open();
        context.unattended = unattended;
        return std::ranges::count_if(cleanup_plan(context),
                                     [](const CleanupItem& item) { return item.kind == CleanupKind::Worktree; });
    };
    EXPECT_EQ(worktrees_in(false), 1);
    EXPECT_EQ(worktrees_in(true), 0) << "written just now";
    const struct {
        std::string name;
        fs::path path;
    } touched[] = {{"a file of the tree", wt / "a.txt"}, {"the git directory's logs", git_dir / "logs" / "HEAD"},
                   {"HEAD", git_dir / "HEAD"},          {"the index", git_dir / "index"}};
    for (const auto& c : touched) {
        // Ages both trees again in every round, or the file touched in the round before would keep
        // the worktree out. The count of 1 shows the worktree qualifies before the single write
        // that follows takes it out again.
        age_tree(wt, std::chrono::hours(24 * 20));
        age_tree(git_dir, std::chrono::hours(24 * 20));
        EXPECT_EQ(worktrees_in(true), 1) << c.name;
        fs::last_write_time(c.path, fs::file_time_type::clock::now());
        EXPECT_EQ(worktrees_in(true), 0) << c.name;
    }
}

TEST_F(Cleanup, ExecutionRemovesAndRechecks)
{
    ASSERT_EQ(git({"branch", "feat"}).exit_code, 0);
    const fs::path wt = target() / "wt-a";
    const fs::path live = target() / "wt-live";
    ASSERT_EQ(git({"worktree", "add", "-q", "-b", "a", wt.string()}).exit_code, 0);
    ASSERT_EQ(git({"worktree", "add", "-q", "-b", "b", live.string()}).exit_code, 0);
    fs::create_directories(target() / "wt-orphan");
    make_file(target() / "wt-orphan" / "f", "1234");
    // The same context serves the plan and the execution, which gathers its outcome in `removed`
    // and `problems`.
    CleanupContext context = open();
    const Items plan = cleanup_plan(context);
    // The branches a and b are planned because their worktrees are to go as well.
    ASSERT_EQ(plan.size(), 6u); // two worktrees, a, b, feat, the orphan

    // A session starts in one worktree after the plan was shown; the other becomes dirty.
    const std::string live_git = git_out({"-C", live.string(), "rev-parse", "--absolute-git-dir"});
    Result<state::OccupancySlot> slot = state::session_occupancy_take(live_git, false, 0);
    ASSERT_TRUE(slot.has_value());
    // wt-a was clean when planned. With an untracked file in it the removal must fail, and the
    // file has to survive.
    make_file(wt / "new.txt", "dirty");
    // The last argument is the number of remote-tracking branches that were on offer, none here.
    cleanup_execute(context, plan, 0);
    std::vector<std::string> removed;
    for (const CleanupItem& item : context.removed)
        removed.push_back(cleanup_kind_label(item.kind) + " " + item.name);
    EXPECT_EQ(removed, (std::vector<std::string>{"branch feat", "orphaned directory target/wt-orphan"}));
    // Sorted first, so the order in which problems are reported is not part of the test. Both kept
    // worktrees still have their branches checked out, so a and b are kept as well.
    std::ranges::sort(context.problems);
    EXPECT_EQ(context.problems,
              (std::vector<std::string>{"branch a kept: a worktree has it checked out",
                                        "branch b kept: a worktree has it checked out",
                                        "could not remove worktree " + fs::canonical(wt).string(),
                                        "worktree " + fs::canonical(live).string() + " kept: a session is live in it"}));
    EXPECT_TRUE(fs::exists(wt / "new.txt"));
    // The orphan went into the trash under its name, '@' and the seconds.
    const std::vector<fs::path> trash = cleanup_sorted_entries(target() / "trash");
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_TRUE(trash[0].filename().string().starts_with("wt-orphan@")) << trash[0];
}

// target/ may be a plain folder or a link to another disk, beside which another project keeps
// its own target/ with entries of the same names: only the planned entries go, and they do go.
TEST_F(Cleanup, ExecutionActsOnThePlannedEntriesWhetherTargetIsAFolderOrALink)
{
    // Stands for the other project's folder. In the linked round this checkout's target lies right
    // beside it, so a path resolved to the wrong sibling would hit entries with the same names.
    const fs::path other = base / "fast" / "target";
    const auto fill = [](const fs::path& folder, std::string_view text) {
        for (const char* entry : {"debug/incremental/old", "wt-orphan", "scratch/stale"}) {
            make_file(folder / entry / "f", text);
            age_tree(folder / entry, std::chrono::hours(24 * 20));
        }
    };
    // This text is 17 bytes and the checkout's is 15, so the sizes in the plan also tell which
    // folder was measured.
    fill(other, "another project's");
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "plain");
        // Clears what the round before left. On a link, remove_all takes away the link and not
        // what it points to.
        fs::remove_all(target());
        const fs::path folder = linked ? base / "fast" / "repo-target" : target();
        fill(folder, "this checkout's");
        // This link is not committed, so the cleanup follows it; the next test shows the opposite
        // for a committed one.
        if (linked)
            fs::create_directory_symlink(folder, target());
        CleanupContext context = open();
        const Items plan = cleanup_plan(context);
        ASSERT_EQ(plan, (Items{{"target/wt-orphan", 15, CleanupKind::OrphanedDirectory},
                               {"target/debug/incremental/old", 15, CleanupKind::BuildCache},
                               {"target/scratch/stale", 15, CleanupKind::ScratchEntry}}));
        cleanup_execute(context, plan, 0);
        EXPECT_EQ(context.removed, plan);
        EXPECT_EQ(context.problems, std::vector<std::string>{});
        for (const char* entry : {"debug/incremental/old", "wt-orphan", "scratch/stale"}) {
            EXPECT_FALSE(fs::exists(folder / entry)) << entry;
            EXPECT_TRUE(fs::exists(other / entry / "f")) << entry;
        }
        // Only the orphan is moved to the trash, while the cache and the scratch entry are gone
        // for good. The trash lies inside the real folder, behind the link when there is one.
        const std::vector<fs::path> trash = cleanup_sorted_entries(folder / "trash");
        ASSERT_EQ(trash.size(), 1u);
        EXPECT_TRUE(trash[0].filename().string().starts_with("wt-orphan@")) << trash[0];
    }
}

// A link that came with the checkout leads out of it: what lies at its end is the person's, and
// the plan, attended or not, names none of it (the link itself stays too).
TEST_F(Cleanup, LinksCommittedToTheCheckoutAreNotFollowed)
{
    const fs::path victim = base / "victim";
    struct Case {
        const char* link;   // under the checkout
        const char* inside; // what the cleanup would have taken, under the link's end
    };
    // The first four cases link target itself, the others a folder one or two levels below it, so
    // each level the cleanup enters has to be checked.
    for (const Case& c : {Case{"target", "scratch/photos"}, Case{"target", "debug/incremental/old"},
                          Case{"target", "trash/old"}, Case{"target", "wt-orphan"},
                          Case{"target/scratch", "photos"}, Case{"target/debug", "incremental/old"},
                          Case{"target/debug/incremental", "old"}, Case{"target/trash", "old"}}) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.inside);
        fs::remove_all(victim);
        fs::remove_all(target());
        make_file(victim / c.inside / "f", "the person's own");
        // Thirty days old, and open(0) sets no age limit, so age cannot be what keeps the entry
        // out of the plan.
        age_tree(victim, std::chrono::hours(24 * 30));
        fs::create_directories(fs::path(repo / c.link).parent_path());
        fs::create_directory_symlink(victim, repo / c.link);
        // The link has to be tracked for this test to mean anything; -f adds it even if an ignore
        // rule covers target.
        ASSERT_EQ(git({"add", "-f", c.link}).exit_code, 0);
        ASSERT_EQ(git({"commit", "-q", "-m", "link"}).exit_code, 0);
        for (const bool unattended : {false, true}) {
            CleanupContext context = open(0);
            context.unattended = unattended;
            const Items plan = cleanup_plan(context);
            EXPECT_EQ(plan, Items{}) << (unattended ? "unattended" : "by hand");
            cleanup_execute(context, plan, 0);
        }
        EXPECT_TRUE(fs::exists(victim / c.inside / "f"));
        EXPECT_TRUE(fs::is_symlink(repo / c.link));
        // Takes the link out of the index and leaves it on disk, where the next round deletes it.
        // Without this, a later round would start with the old link still committed. -r is needed
        // when the tracked link lies below target.
        ASSERT_EQ(git({"rm", "-q", "--cached", "-r", "target"}).exit_code, 0);
        ASSERT_EQ(git({"commit", "-q", "-m", "unlink"}).exit_code, 0);
    }
}

TEST_F(Cleanup, BuildSlotLocksHoldTheBuildCaches)
{
    // The one build cache in this test, so a plan holds one cache when the slots are free and none
    // when they are busy.
    make_file(target() / "quick" / "q", "q");
    const fs::path locks = repo / ".git" / "quarnel";
    const uint64_t now = uint64_t(platform::wall_clock_ns() / 1'000'000'000);
    struct Case {
        std::string text;
        bool busy;
    };
    // A lock holds a process id and the second it was taken. It is stale only when both can be
    // read, the process has ended and the lock is not fresh: 500 seconds is old enough, 30 is not.
    // A lock that cannot be read in full counts as busy, which errs on the side of keeping the
    // caches.
    const Case cases[] = {
        {std::to_string(platform::process_id()) + " " + std::to_string(now - 1000), true}, // running
        {"12345", true},                                   // only a process id
        {"4000000 " + std::to_string(now - 30), true},     // too fresh, process gone
        {"4000000 " + std::to_string(now - 500), false},   // stale: its process has ended
        {"x y", true},
    };
    for (const Case& c : cases) {
        make_file(locks / "build-2.lock", c.text);
        EXPECT_EQ(cleanup_build_slots_busy(locks), c.busy) << c.text;
        CleanupContext context = open(0);
        const Items plan = cleanup_plan(context);
        EXPECT_EQ(std::ranges::count_if(plan, [](const CleanupItem& i) { return i.kind == CleanupKind::BuildCache; }),
                  c.busy ? 0 : 1)
            << c.text;
    }
    // Chosen while a build holds the slot: kept, nothing touched.
    make_file(locks / "build-2.lock", std::to_string(platform::process_id()) + " " + std::to_string(now));
    CleanupContext context = open(0);
    // The item is written by hand, since a plan made now would leave it out. That reaches the
    // second check, which runs at execution for locks taken after the plan was shown.
    cleanup_execute(context, {{"target/quick", 1, CleanupKind::BuildCache}}, 0);
    EXPECT_EQ(context.problems, (std::vector<std::string>{"build slot or measure window busy, kept target/quick"}));
    EXPECT_TRUE(fs::exists(target() / "quick" / "q"));
}

TEST_F(Cleanup, RemoteTrackingBranchesTheRemoteDropped)
{
    add_origin();
    ASSERT_EQ(git({"push", "-q", "origin", "main:gone1", "main:gone2"}).exit_code, 0);
    ASSERT_EQ(git({"fetch", "-q", "origin"}).exit_code, 0);
    // Deleted in the remote itself, so the local origin/gone1 and origin/gone2 stay behind as
    // stale names.
    ASSERT_EQ(git_at(origin, {"branch", "-D", "gone1", "gone2"}).exit_code, 0);
    CleanupContext context = open();
    const Items remote = cleanup_remote_plan(context);
    EXPECT_EQ(remote, (Items{{"origin/gone1", 0, CleanupKind::RemoteTrackingBranch},
                             {"origin/gone2", 0, CleanupKind::RemoteTrackingBranch}}));
    // All but one chosen: dropped one by one; the rest by one prune.
    cleanup_execute(context, {remote[0]}, remote.size());
    // One of two was chosen, so a prune would have dropped too much; gone2 must still be there.
    EXPECT_EQ(context.removed, Items{remote[0]});
    EXPECT_EQ(git_out({"branch", "-r", "--list", "origin/gone*"}), "  origin/gone2");
    CleanupContext second = open();
    // One chosen of one on offer is the whole set, the case for a single prune. The new context
    // starts with an empty `removed`, so the list holds this run alone.
    cleanup_execute(second, cleanup_remote_plan(second), 1);
    EXPECT_EQ(second.removed, (Items{{"origin/gone2", 0, CleanupKind::RemoteTrackingBranch}}));
    EXPECT_TRUE(second.problems.empty());
}

TEST_F(Cleanup, LookUpAndDefaultBranch)
{
    const fs::path outside = base / "plain";
    fs::create_directories(outside);
    EXPECT_EQ(cleanup_open_repo(outside, 14).error(), outside.string() + " is not inside a git repository");
    // No main, no master, no origin/HEAD: no default branch and no branch entries.
    ASSERT_EQ(git({"branch", "-m", "main", "trunk"}).exit_code, 0);
    ASSERT_EQ(git({"branch", "feat"}).exit_code, 0);
    CleanupContext context = open();
    EXPECT_FALSE(context.default_branch.has_value());
    // feat sits on the same commit as trunk, but with no default branch there is nothing to
    // measure it against, so it is not planned.
    EXPECT_TRUE(cleanup_plan(context).empty());
    // origin/HEAD names the default branch even when main exists.
    origin = base / "origin.git";
    ASSERT_EQ(git_at(base, {"init", "-q", "--bare", origin.string()}).exit_code, 0);
    ASSERT_EQ(git({"remote", "add", "origin", origin.string()}).exit_code, 0);
    ASSERT_EQ(git({"push", "-q", "origin", "trunk"}).exit_code, 0);
    ASSERT_EQ(git({"remote", "set-head", "origin", "trunk"}).exit_code, 0);
    // A main beside trunk makes the choice matter: without origin/HEAD the name main would be a
    // candidate.
    ASSERT_EQ(git({"branch", "main"}).exit_code, 0);
    context = open();
    EXPECT_EQ(context.default_branch, "trunk");
    EXPECT_EQ(context.base_ref, "refs/heads/trunk");
    ASSERT_EQ(git({"checkout", "-q", "--detach"}).exit_code, 0);
    // With a detached HEAD no branch is checked out, so the field stays empty.
    EXPECT_FALSE(open().current_branch.has_value());
}

TEST(CleanupTexts, SizesPruneLinesListingAndSummary)
{
    // The unit changes at 1024, and 1536 / 1024 gives 1.5. PiB is the largest unit, so 2^60 bytes
    // reads as 1024.0 PiB.
    const std::pair<uint64_t, std::string> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {1048576, "1.0 MiB"},
        {uint64_t(1) << 60, "1024.0 PiB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(cleanup_size_text(bytes), text) << bytes;

    // Both the real and the dry-run wording count, and trailing spaces and a carriage return are
    // trimmed. The last line names no branch and is dropped.
    EXPECT_EQ(cleanup_prune_lines("Pruning origin\nURL: /x/origin.git\n * [pruned] origin/a\n"
                                  " * [would prune] origin/b  \r\n* [pruned]\n"),
              (std::vector<std::string>{"origin/a", "origin/b"}));

    // Blank lines separate the records. The branch loses its refs/heads/ prefix, a detached
    // worktree has no branch, and `prunable` is recognised with a reason after it.
    const std::vector<WorktreeListing> listing = cleanup_list_worktrees_read(
        "worktree /r\nHEAD abc\nbranch refs/heads/main\n\nworktree /r/t/wt-1\nHEAD def\ndetached\n"
        "prunable gitdir file points to non-existent location\n\nworktree /b\nbare\n");
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].branch, "main");
    EXPECT_TRUE(listing[1].detached && listing[1].prunable && !listing[1].branch);
    EXPECT_FALSE(listing[2].prunable);

    const uint64_t gib = uint64_t(1) << 30;
    const Items removed = {{"b", 0, CleanupKind::Branch},
                           {"/w1", gib, CleanupKind::Worktree},
                           {"/w2", 2 * gib, CleanupKind::Worktree}};
    // The worktrees come first although the list starts with the branch. The sizes add up, 1 + 2
    // GiB, and kinds with no entry are not named.
    EXPECT_EQ(cleanup_summary_line(false, removed),
              "cleanup: removed worktrees 2, branches 1 — 3.0 GiB freed (`memory_dream_cleanup`)");
    // With nothing removed there is no line at all, rather than one with zeros.
    EXPECT_EQ(cleanup_summary_line(false, {}), std::nullopt);
}

TEST_F(Cleanup, OnceADayStamp)
{
    const fs::path stamp = repo / ".git" / "quarnel" / "cleanup-at";
    // A fixed time, passed in by the caller, so the results do not depend on the clock.
    const uint64_t now = 1'800'000'000;
    // A successful take returns the resolved path of the repository and writes the stamp, as bare
    // digits without a newline.
    EXPECT_EQ(cleanup_stamp_take(repo, now), fs::canonical(repo).string());
    std::ifstream in(stamp);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::to_string(now));
    struct Case {
        std::string stamp;
        uint64_t now;
        bool runs;
    };
    // A full day is 86,400 seconds: one second less refuses, exactly that many runs. Text that is
    // not a number does not block the pass, but a stamp in the future does.
    const Case cases[] = {
        {std::to_string(now), now + 86'399, false},
        {std::to_string(now), now + 86'400, true},
        {" " + std::to_string(now) + "\n", now + 10, false}, // white space around is fine
        {"soon", now, true},
        {std::to_string(now + 5000), now, false},             // from the future
    };
    for (const Case& c : cases) {
        // Written anew for each case, because a take that succeeds replaces the stamp.
        make_file(stamp, c.stamp);
        EXPECT_EQ(cleanup_stamp_take(repo, c.now).has_value(), c.runs) << c.stamp;
    }
    // Another worktree shares the stamp.
    make_file(stamp, std::to_string(now));
    const fs::path wt = base / "other";
    ASSERT_EQ(git({"worktree", "add", "-q", "-b", "o", wt.string()}).exit_code, 0);
    // The stamp lies in the git directory that all worktrees of the repository share, so 100
    // seconds after it this one is refused too.
    EXPECT_FALSE(cleanup_stamp_take(wt, now + 100).has_value());
    // The time is more than a day after the stamp, so the refusal comes from the folder and not
    // from the age.
    EXPECT_FALSE(cleanup_stamp_take(base, now + 100'000).has_value()); // not a repository
}

} // namespace

} // namespace quarnel::tools::git::test
