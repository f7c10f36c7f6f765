// The scan of the instruction files that every request repeats: through open folder handles it
// must find exactly what looking each path up from the start finds (the reference below does it
// that way, with the standard library), in layouts of nested, linked and unreadable folders, at
// the file system's root and from a relative working directory; and with the session's cache, a
// file changed between two scans is always read again.
#include "agent/instruction_files.h"
#include "agent/repo_probe.h"

#include "platform/file_stat.h"
#include "state/hash/fnv.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// --- The reference: every path looked up whole, as the scan did before it walked by handles.

bool ref_exists(const fs::path& path)
{
    // The error_code overload keeps a failed lookup from throwing, so a folder that may not be
    // searched simply counts as having no such entry. The lookup follows links: a linked .git
    // exists, a dangling one does not.
    std::error_code ec;
    return fs::exists(fs::status(path, ec)) && !ec;
}

// Anything that exists and is not a folder passes, a pipe included. That is why a pipe named
// AGENTS.md is picked ahead of the CLAUDE.md beside it, though it has no content to hash.
bool ref_is_file(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Climbs by cutting the last component off the path as spelled, without resolving links, and
// returns the nearest folder that holds a .git. A relative path runs out: "repo/pkg", then "repo",
// then empty, which ends the loop.
std::optional<fs::path> ref_git_probe(const fs::path& dir)
{
    for (fs::path current = dir; !current.empty();) {
        if (ref_exists(current / ".git"))
            return current;
        fs::path parent = current.parent_path();
        // The root folder is its own parent, so without this check the climb would never end.
        if (parent == current)
            break;
        current = std::move(parent);
    }
    return std::nullopt;
}

std::optional<fs::path> ref_pick(const fs::path& dir)
{
    for (const char* name : {"AGENTS.md", "CLAUDE.md"})
        if (ref_is_file(dir / name))
            return dir / name;
    return std::nullopt;
}

// Walks from the working directory up to the repository root and picks at most one file in each
// folder. Without a root the stop is the working directory itself, so files above it are not
// considered.
FoundInstructionFiles ref_find(const std::optional<fs::path>& config, const fs::path& work, const std::optional<fs::path>& root)
{
    FoundInstructionFiles found;
    found.repo_root = root;
    const fs::path stop = root ? *root : work;
    for (fs::path dir = work; !dir.empty() && path_starts_with(dir, stop);) {
        // A project's file that is a link out of the project is none.
        if (auto file = ref_pick(dir); file && (!fs::is_symlink(*file) || path_resolves_inside(stop, *file)))
            found.project_files.push_back(*file);
        fs::path parent = dir.parent_path();
        if (parent == dir)
            break;
        dir = std::move(parent);
    }
    // The climb met the deepest folder first; the result must run from the root's file down to the
    // one nearest the working directory.
    std::reverse(found.project_files.begin(), found.project_files.end());
    if (config)
        if (auto personal = ref_pick(*config)) {
            // When the personal folder is also a folder of the project, its file would be listed
            // twice. It then stays a project file and personal_file is left empty.
            bool duplicate = false;
            for (const fs::path& project : found.project_files)
                duplicate = duplicate || path_components_equal(project, *personal);
            if (!duplicate)
                found.personal_file = *personal;
        }
    return found;
}

std::optional<uint64_t> ref_hash(const fs::path& path)
{
    std::error_code ec;
    // The type is checked before opening because opening a pipe for reading would wait for a
    // writer and hang the test. Folders, pipes and missing files give no hash.
    if (!fs::is_regular_file(fs::status(path, ec)) || ec)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return state::fnv1a_64(bytes);
}

// Path (as spelled) to content hash.
using Prints = std::vector<std::pair<std::string, uint64_t>>;

// Builds the expected fingerprints from the reference functions alone, finding the root itself.
// Files are gathered as personal, project, then extra, but the result comes out in the map's own
// order.
Prints ref_prints(const std::optional<fs::path>& config, const fs::path& work, std::span<const fs::path> extra)
{
    const FoundInstructionFiles found = ref_find(config, work, ref_git_probe(work));
    std::vector<fs::path> order;
    if (found.personal_file)
        order.push_back(*found.personal_file);
    order.insert(order.end(), found.project_files.begin(), found.project_files.end());
    order.insert(order.end(), extra.begin(), extra.end());
    InstructionFingerprints map;
    // A path without a hash gets no entry at all, and a key met twice, such as a project file also
    // given as an extra, ends up with one.
    for (const fs::path& path : order)
        if (auto hash = ref_hash(path))
            map.insert_or_assign(path, FileFingerprint{*hash, std::nullopt});
    Prints prints;
    for (const auto& [path, print] : map)
        prints.emplace_back(path.native(), print.content_hash);
    return prints;
}

// Reduces a fingerprint map to spelled path and content hash, so that the other part of each
// fingerprint, which the reference leaves empty, does not take part in the comparison.
Prints prints_of(const InstructionFingerprints& map)
{
    Prints prints;
    for (const auto& [path, print] : map)
        prints.emplace_back(path.native(), print.content_hash);
    return prints;
}

// --- Layouts.

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // Opening for output truncates an existing file and rewrites it in place, so a rewrite keeps
    // the same file under the name; the rename case below is what swaps in another one.
    std::ofstream(path, std::ios::binary) << text;
}

// The arguments for one scan. An unset config means there is no personal folder, and extra holds
// paths that are fingerprinted in addition to the files found.
struct Place {
    std::optional<fs::path> config;
    fs::path work;
    std::vector<fs::path> extra;
    fs::path cwd; // empty: the test's own
};

// The make function fills a fresh scratch folder t and returns the Place to scan from within it.
struct LayoutCase {
    const char* name;
    std::function<Place(const fs::path& t)> make;
};

// A repository with files at several levels, a folder named AGENTS.md (its CLAUDE.md counts) and
// the person's own file.
Place nested_repository(const fs::path& t)
{
    // An empty .git folder is enough, because the probe asks just whether the name exists.
    fs::create_directories(t / "repo/.git");
    write(t / "repo/AGENTS.md", "root rules");
    write(t / "repo/CLAUDE.md", "second to AGENTS.md");
    fs::create_directories(t / "repo/pkg/AGENTS.md");
    write(t / "repo/pkg/CLAUDE.md", "pkg rules");
    write(t / "repo/pkg/app/AGENTS.md", "app rules");
    fs::create_directories(t / "repo/pkg/app/deeper");
    write(t / "config/AGENTS.md", "my rules");
    return {t / "config", t / "repo/pkg/app/deeper", {}, {}};
}

const LayoutCase LAYOUTS[] = {
    {"nested", nested_repository},
    {"spelled with repeated separators, dots and a trailing separator",
     [](const fs::path& t) {
         Place place = nested_repository(t);
         // Building the path from a string does not normalize it, so the repeated separator, the
         // dot and the trailing separator reach the scan as written.
         place.work = fs::path(t.native() + "/repo//pkg/./app/deeper/");
         return place;
     }},
    {"a hundred folders deep",
     [](const fs::path& t) {
         fs::create_directories(t / "repo/.git");
         fs::path at = t / "repo";
         // Every third folder gets a file, from depth 0 to depth 99, which makes 34 files. The
         // names alternate: depth 0 has AGENTS.md, depth 3 CLAUDE.md, depth 6 AGENTS.md again.
         for (int depth = 0; depth < 100; ++depth) {
             at /= "d";
             if (depth % 3 == 0)
                 write(at / (depth % 2 ? "CLAUDE.md" : "AGENTS.md"), "level " + std::to_string(depth));
         }
         fs::create_directories(at);
         return Place{std::nullopt, at, {}, {}};
     }},
    {"outside any repository",
     [](const fs::path& t) {
         // With no .git on the way up, this file must stay out of the result although it sits in
         // the direct parent of the working directory.
         write(t / "loose/AGENTS.md", "above the working directory");
         write(t / "loose/sub/AGENTS.md", "the working directory's own");
         return Place{std::nullopt, t / "loose/sub", {}, {}};
     }},
    {"through a linked folder, whose lexical parents are not its real ones",
     [](const fs::path& t) {
         fs::create_directories(t / "real/repo/.git");
         write(t / "real/repo/AGENTS.md", "real root");
         write(t / "real/repo/a/AGENTS.md", "a");
         write(t / "real/repo/a/b/CLAUDE.md", "b");
         fs::create_directory_symlink(t / "real/repo/a", t / "link");
         // The parents of link/b as spelled are link and then t, so the climb never passes
         // real/repo and does not see its .git. Only the file in b itself is left to find.
         return Place{std::nullopt, t / "link/b", {}, {}};
     }},
    {"up a linked folder with ..",
     [](const fs::path& t) {
         fs::create_directories(t / "real/repo/.git");
         write(t / "real/repo/AGENTS.md", "real root");
         write(t / "real/repo/a/AGENTS.md", "a");
         write(t / "real/repo/a/b/CLAUDE.md", "b");
         fs::create_directory_symlink("real/repo/a", t / "link"); // a relative link
         // The system follows link before applying "..", so link/.. is real/repo, and the climb
         // finds the root there. Collapsing the text first would give t/a/b, which does not exist.
         return Place{std::nullopt, fs::path(t.native() + "/link/../a/b"), {}, {}};
     }},
    {"instruction files that are links: to a file, dangling, to a folder",
     [](const fs::path& t) {
         fs::create_directories(t / "repo/.git");
         write(t / "elsewhere/shared.md", "shared rules");
         fs::create_symlink(t / "elsewhere/shared.md", t / "repo/AGENTS.md");
         fs::create_directories(t / "repo/x");
         fs::create_symlink(t / "nowhere.md", t / "repo/x/AGENTS.md");
         write(t / "repo/x/CLAUDE.md", "x rules");
         fs::create_directories(t / "repo/x/y");
         // A link to a folder counts as a folder, so it is passed over and the CLAUDE.md written
         // next is picked.
         fs::create_directory_symlink(t / "elsewhere", t / "repo/x/y/AGENTS.md");
         write(t / "repo/x/y/CLAUDE.md", "y rules");
         // This makes x/y itself the repository root, so the climb ends in the folder where it
         // starts.
         fs::create_directory_symlink(t / "repo", t / "repo/x/y/.git"); // a linked .git counts as well
         return Place{std::nullopt, t / "repo/x/y", {}, {}};
     }},
    {"unreadable folders, a pipe named AGENTS.md and a file in the folder chain",
     [](const fs::path& t) {
         fs::create_directories(t / "repo/.git");
         write(t / "repo/AGENTS.md", "root rules");
         // Both files have to be written before the permissions are taken away, since afterwards
         // an ordinary user can no longer reach anything below closed. The climb must still get
         // past it to the root's file.
         write(t / "repo/closed/AGENTS.md", "behind a folder without permissions");
         write(t / "repo/closed/inner/CLAUDE.md", "deeper still");
         ::chmod((t / "repo/closed").c_str(), 0);
         fs::create_directories(t / "repo/pipe");
         ::mkfifo((t / "repo/pipe/AGENTS.md").c_str(), 0600);
         write(t / "repo/pipe/CLAUDE.md", "passed over: the pipe is picked");
         write(t / "repo/plain.txt", "a file, not a folder");
         // The extras name the pipe directly, which must be left unread, and a path below a plain
         // file, which cannot be looked up.
         return Place{std::nullopt, t / "repo/closed/inner", {t / "repo/pipe/AGENTS.md", t / "repo/plain.txt/x"}, {}};
     }},
    {"searchable but unlistable folder",
     [](const fs::path& t) {
         fs::create_directories(t / "repo/.git");
         // Mode 0111 lets names be looked up but not listed, so a scan that read the folder's
         // entries instead of asking for the file by name would miss this one.
         write(t / "repo/blind/AGENTS.md", "found by name");
         ::chmod((t / "repo/blind").c_str(), 0111);
         return Place{std::nullopt, t / "repo/blind", {}, {}};
     }},
    {"the file system's root", [](const fs::path&) { return Place{std::nullopt, "/", {}, {}}; }},
    {"a relative working directory",
     [](const fs::path& t) {
         Place place = nested_repository(t);
         // The paths found must stay relative as well, so the root comes out as "repo" and the
         // files are spelled from there. They resolve only while cwd is the scratch folder.
         place.work = "repo/pkg/app/deeper";
         place.config = "config";
         place.cwd = t;
         return place;
     }},
    {"a relative working directory that starts with .",
     [](const fs::path& t) {
         Place place = nested_repository(t);
         place.work = "./repo/pkg/app";
         place.cwd = t;
         return place;
     }},
    {"extra paths of every kind",
     [](const fs::path& t) {
         Place place = nested_repository(t);
         write(t / "extra/one.md", "one");
         // One readable file under two spellings, a missing file, a folder with and without a
         // trailing separator, and a file that the climb also finds.
         place.extra = {t / "extra/one.md", t / "extra/missing.md", t / "extra", fs::path(t.native() + "/extra/./one.md"),
                        fs::path(t.native() + "/extra/"), t / "repo/AGENTS.md"};
         return place;
     }},
    {"the personal folder is one of the project's",
     [](const fs::path& t) {
         Place place = nested_repository(t);
         // The trailing separator makes the spelling differ from the project's own, yet the
         // AGENTS.md inside must be recognized as the project's and not reported as personal.
         place.config = fs::path(t.native() + "/repo/pkg/app/");
         return place;
     }},
};

// Folders left without permissions are opened up again so the scratch directory can go.
void reopen_all(const fs::path& t)
{
    std::error_code ec;
    // Each folder is opened up in the loop body before the iterator advances into it. A closed
    // folder is therefore readable by the time its contents are due, and folders nested in it are
    // reached in turn. Links are skipped because chmod would act on their target.
    for (auto it = fs::recursive_directory_iterator(t, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0755);
    ::chmod(t.c_str(), 0755);
}

// The working directory belongs to the whole process, so it is put back when the scope ends, also
// when an assertion returns early. An empty path leaves it as it was.
class CwdGuard {
public:
    explicit CwdGuard(const fs::path& to) : m_was(fs::current_path())
    {
        if (!to.empty())
            fs::current_path(to);
    }
    ~CwdGuard() { fs::current_path(m_was); }

private:
    fs::path m_was;
};

// Runs each layout through the probe, the finder and the fingerprint, and compares each result
// with its reference counterpart.
TEST(InstructionScan, EveryLayoutGivesWhatLookingEachPathUpGives)
{
    for (const LayoutCase& layout : LAYOUTS) {
        SCOPED_TRACE(layout.name);
        quarnel::test::TempDir tmp;
        const Place place = layout.make(tmp.path());
        {
            // The inner block makes the guard leave the scratch folder before that folder is
            // reopened and removed.
            CwdGuard cwd(place.cwd);
            const std::optional<fs::path> root = ref_git_probe(place.work);
            EXPECT_EQ(git_dir_probe(place.work), root);
            // Both finders get the reference's root, so a wrong probe shows up in its own check
            // above and does not blur this comparison.
            const FoundInstructionFiles want = ref_find(place.config, place.work, root);
            const FoundInstructionFiles got = project_instructions_find(place.config, place.work, root);
            EXPECT_EQ(got.project_files, want.project_files);
            EXPECT_EQ(got.personal_file, want.personal_file);
            // The spelling counts too: the paths are shown to the model as they are.
            for (size_t i = 0; i < std::min(got.project_files.size(), want.project_files.size()); ++i)
                EXPECT_EQ(got.project_files[i].native(), want.project_files[i].native());

            const Prints expected = ref_prints(place.config, place.work, place.extra);
            EXPECT_EQ(prints_of(instruction_files_fingerprint(place.config, place.work, place.extra)), expected);
            // With the session's cache, the first scan and the ones after it alike.
            InstructionFileCache cache;
            // The clock runs an hour ahead, so files written a moment ago look long settled and
            // the cache may trust them from the first scan on.
            cache.clock = [] { return platform::file_clock_ns() + 3'600'000'000'000; };
            for (int scan = 0; scan < 3; ++scan)
                EXPECT_EQ(prints_of(instruction_files_fingerprint(place.config, place.work, place.extra, &cache)), expected)
                    << "scan " << scan;
            // The count covers the last scan alone, here the third one, which must be answered
            // entirely from the cache.
            EXPECT_EQ(cache.files_read, 0u) << "still files are not read again";
        }
        reopen_all(tmp.path());
    }
}

// Compares with results written out by hand, so a mistake shared by the reference and the scan
// would still be noticed.
TEST(InstructionScan, TheLayoutsAreWhatTheyClaim)
{
    // A few spot checks that the reference is not fooled along with the scan.
    quarnel::test::TempDir tmp;
    const Place nested = nested_repository(tmp.path());
    const FoundInstructionFiles found = project_instructions_find(nested.config, nested.work, git_dir_probe(nested.work));
    // The root's CLAUDE.md loses to the AGENTS.md beside it, pkg gives its CLAUDE.md because
    // AGENTS.md is a folder there, and deeper has no file.
    EXPECT_EQ(found.project_files, (std::vector<fs::path>{tmp / "repo/AGENTS.md", tmp / "repo/pkg/CLAUDE.md",
                                                          tmp / "repo/pkg/app/AGENTS.md"}));
    EXPECT_EQ(found.personal_file, tmp / "config/AGENTS.md");

    quarnel::test::TempDir other;
    // Index 5 is the layout that goes up a linked folder with "..". Adding or moving entries
    // before it in the table means changing this number.
    const Place dotdot = LAYOUTS[5].make(other.path());
    EXPECT_EQ(git_dir_probe(dotdot.work), fs::path(other.path().native() + "/link/.."));
    const InstructionFingerprints prints = instruction_files_fingerprint(std::nullopt, dotdot.work, {});
    // This must stop the test on failure, since the next line reads the first entry. That entry is
    // the root's file because "AGENTS.md" sorts before "a".
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints.begin()->second.content_hash, state::fnv1a_64("real root"));
}

// --- Changes between two scans of one session.

int64_t changed_ns_of(const fs::path& path)
{
    // Uses the status change time rather than the modification time: it also moves when a file is
    // renamed or its attributes change, and programs cannot set it back at will. A file that
    // cannot be looked up gives 0.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Until the file clock has moved past the file's last change, so that a change made now gets
// another time stamp (a still file's entry is trusted only by its facts).
void wait_for_the_clock_to_pass(const fs::path& path)
{
    const int64_t changed = changed_ns_of(path);
    // The number of tries is bounded, so a clock that stands still delays the test by some seconds
    // instead of hanging it.
    for (int i = 0; i < 2000 && platform::file_clock_ns() <= changed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct ChangeCase {
    const char* name;
    bool settled; // the cache trusts the files' entries (as when they have been still a while)
    std::function<void(const fs::path& repo)> change;
};

// Where the replacement text has four bytes like the original "aaaa", the size gives nothing away
// and the scan has to notice the change by other means.
const ChangeCase CHANGES[] = {
    {"rewritten at once with as many bytes", false, [](const fs::path& repo) { write(repo / "a/AGENTS.md", "AAAA"); }},
    {"rewritten with as many bytes after being still", true,
     [](const fs::path& repo) {
         wait_for_the_clock_to_pass(repo / "a/AGENTS.md");
         write(repo / "a/AGENTS.md", "AAAA");
     }},
    {"grown", true, [](const fs::path& repo) { write(repo / "a/AGENTS.md", "aaaa, and more"); }},
    {"removed, its CLAUDE.md taking its place", true,
     [](const fs::path& repo) {
         fs::remove(repo / "a/AGENTS.md");
         write(repo / "a/CLAUDE.md", "claude");
     }},
    {"replaced by a rename", true,
     [](const fs::path& repo) {
         write(repo / "a/next.md", "bbbb");
         // The name now leads to a different file of the same size, without the old one ever
         // having been written to.
         fs::rename(repo / "a/next.md", repo / "a/AGENTS.md");
     }},
    {"made a link to another file", true,
     [](const fs::path& repo) {
         // The target lies inside the repository, so the link is accepted and its text becomes the
         // folder's rules.
         write(repo / "other.md", "cccc");
         fs::remove(repo / "a/AGENTS.md");
         fs::create_symlink(repo / "other.md", repo / "a/AGENTS.md");
     }},
    {"a new file in a folder on the way", true, [](const fs::path& repo) { write(repo / "a/b/CLAUDE.md", "new"); }},
    {"a new repository root below the old one", true,
     [](const fs::path& repo) { fs::create_directories(repo / "a/b/.git"); }},
};

// Scans, applies one change and scans again with the same cache. Both results are checked against
// the reference, which reads everything afresh.
TEST(InstructionScan, AFileChangedBetweenTwoScansIsReadAgain)
{
    for (const ChangeCase& change : CHANGES) {
        SCOPED_TRACE(change.name);
        quarnel::test::TempDir tmp;
        const fs::path repo = tmp / "repo";
        fs::create_directories(repo / ".git");
        write(repo / "AGENTS.md", "root");
        write(repo / "a/AGENTS.md", "aaaa");
        fs::create_directories(repo / "a/b/c");
        const fs::path work = repo / "a/b/c";

        InstructionFileCache cache;
        // Unsettled cases keep the cache's default clock, so the files written just above are
        // still too young to be trusted.
        if (change.settled)
            cache.clock = [] { return platform::file_clock_ns() + 3'600'000'000'000; };
        const Prints before = prints_of(instruction_files_fingerprint(std::nullopt, work, {}, &cache));
        ASSERT_EQ(before, ref_prints(std::nullopt, work, {}));
        // The root's file and the one in a; b and c have none yet.
        EXPECT_EQ(cache.files_read, 2u);
        change.change(repo);
        const Prints after = prints_of(instruction_files_fingerprint(std::nullopt, work, {}, &cache));
        EXPECT_EQ(after, ref_prints(std::nullopt, work, {}));
        // Shows that the change really mattered. Even the new .git alters the result: a/b becomes
        // the root, both files now lie above it, and nothing is left.
        EXPECT_NE(after, before);
    }
}

// Drives the cache with a clock held by the test, so a file can grow old without any waiting.
TEST(InstructionScan, OnlyFilesStillForLongerThanTheClocksStepAreTrusted)
{
    quarnel::test::TempDir tmp;
    write(tmp / "w/AGENTS.md", "just written");
    InstructionFileCache cache;
    int64_t now = platform::file_clock_ns();
    // The clock reads now by reference, so raising the variable later moves the cache's time
    // forward.
    cache.clock = [&] { return now; };
    (void)instruction_files_fingerprint(std::nullopt, tmp / "w", {}, &cache);
    (void)instruction_files_fingerprint(std::nullopt, tmp / "w", {}, &cache);
    EXPECT_EQ(cache.files_read, 1u) << "written a moment ago: read on every scan";
    now += INSTRUCTION_FILE_SETTLE_NS + 1'000'000'000; // a stamp may run ahead of the coarse clock by a step
    (void)instruction_files_fingerprint(std::nullopt, tmp / "w", {}, &cache);
    // The entry from the earlier scans was made while the file was young, so one more read is
    // needed before the next scan can do without.
    EXPECT_EQ(cache.files_read, 1u) << "read once more now that it has been still";
    (void)instruction_files_fingerprint(std::nullopt, tmp / "w", {}, &cache);
    EXPECT_EQ(cache.files_read, 0u);
    // The cache keeps only what the last scan met.
    fs::remove(tmp / "w/AGENTS.md");
    EXPECT_TRUE(instruction_files_fingerprint(std::nullopt, tmp / "w", {}, &cache).empty());
    // Removed files must not leave entries behind, or a long session would keep gathering them.
    EXPECT_TRUE(cache.entries.empty());
}

TEST(InstructionScan, PathsCompareByComponentsAlsoWhereTheyShareLongHeads)
{
    // The shared head is 310 characters long, so the paths differ only far in, where a comparison
    // that skips equal beginnings must still split components correctly.
    const std::string head = "/a/" + std::string(300, 'x') + "/d/d/d/";
    // Repeated separators, a "." inside the path and a trailing separator or "." make no
    // difference. Equal paths must also each count as a prefix of the other.
    const std::pair<std::string, std::string> same[] = {
        {head + "AGENTS.md", head + "/AGENTS.md"}, {head + "./AGENTS.md", head + "AGENTS.md"}, {head, head + "."},
        {"./x", "./x/"},
    };
    for (const auto& [a, b] : same) {
        EXPECT_EQ(path_components_compare(fs::path(a), fs::path(b)), std::strong_ordering::equal) << a << " " << b;
        EXPECT_TRUE(path_starts_with(fs::path(a), fs::path(b)) && path_starts_with(fs::path(b), fs::path(a)));
    }
    // Order goes component by component: "a" comes before "ab", a folder before what lies in it,
    // and an absolute path before a relative one. A leading "." does count, so "./x" is not the
    // same as "x".
    const std::pair<std::string, std::string> less[] = {
        {head + "AGENTS.md", head + "d"},  {head + "d", head + "d/AGENTS.md"}, {head + "..", head + "a"},
        {"/x", "x"},                       {"./x", "x"},                       {head + "ab", head + "b"},
        {head + "a/b", head + "ab"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_EQ(path_components_compare(fs::path(a), fs::path(b)), std::strong_ordering::less) << a << " " << b;
        // The reverse call must give the opposite answer, as a sorted container needs a consistent
        // order.
        EXPECT_EQ(path_components_compare(fs::path(b), fs::path(a)), std::strong_ordering::greater) << a << " " << b;
    }
    EXPECT_TRUE(path_starts_with(fs::path(head + "d/AGENTS.md"), fs::path(head + "d")));
    // A prefix must end at a component boundary, so "d" is no prefix of "dd" although the
    // characters match.
    EXPECT_FALSE(path_starts_with(fs::path(head + "dd"), fs::path(head + "d")));
    EXPECT_FALSE(path_starts_with(fs::path(head + "d"), fs::path(head + "d/e")));
}

} // namespace
} // namespace quarnel::agent
