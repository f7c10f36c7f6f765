// Appending approved ignore rules to `.gitignore`: the rule checks and their texts, the merge
// with what the file already holds (negations, line endings, repeats), a new file, and the
// refusals of links, extra hard links, oversized or non-UTF-8 files, a lock held too long and a
// withdrawn approval, none of which writes anything.
#include "tools/index/ignore_append.h"

#include "tools/index/build.h"
#include "tools/index/location.h"

#include "platform/file.h"
#include "platform/flock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// The folder must already exist, unlike with grep_write. A file already there is replaced, and
// line endings go to disk as given.
void ignore_write(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so tests that must tell the two apart ask fs::exists as
// well.
std::string ignore_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Stands in for the user's approval with a fixed answer. The last argument of
// gitignore_append_rules is the question it asks before it writes; a null cancel means that
// nothing can cancel the call.
Result<size_t> append(const fs::path& root, const std::vector<std::string>& rules, bool approved = true,
                      const std::atomic<bool>* cancel = nullptr)
{
    return gitignore_append_rules(root, rules, cancel, [approved] { return approved; });
}

TEST(IgnoreAppend, RuleChecksInTheirOrder)
{
    struct Case {
        std::string rule;
        std::optional<std::string> problem;
    };
    // The texts are compared word for word, so a change of wording in ignore_rule_problem has to
    // be made here too.
    const std::string bounded = "ignore rules must be bounded, literal and rooted";
    const std::string literal = "ignore rule is not literal";
    const std::string escape = "invalid escape in literal ignore rule";
    const std::string unsafe = "unsafe path in literal ignore rule";
    // No value means the rule may be appended. The length limit counts the slash: 4095 letters
    // make 4096 bytes and pass, one more is refused. A backslash may stand before a wildcard, as
    // in /a\*b, but not before a plain letter or at the end. /.git/ is accepted while .gitignore
    // itself is refused, with or without a closing slash.
    const Case cases[] = {
        {"node_modules/", bounded},
        {"/", unsafe},
        {"/" + std::string(4096, 'a'), bounded},
        {"/" + std::string(4095, 'a'), std::nullopt},
        {"", bounded},
        {"/a\tb", bounded},
        {"/a\xC2\x85z", bounded}, // U+0085, a C1 control
        {"/*.log", literal},
        {"/a]", literal},
        {"/a\\b", escape},
        {"/a\\", escape},
        {"/a\\*b", std::nullopt},
        {"/.gitignore", unsafe},
        {"/.gitignore/", unsafe},
        {"/a//b", unsafe},
        {"/a/../b", unsafe},
        {"/./a", unsafe},
        {"/a /b", unsafe},
        {"/dir\xE3\x80\x80", unsafe}, // ends with an ideographic space
        {"/build/", std::nullopt},
        {"/.git/", std::nullopt},
        {"/src/gen", std::nullopt},
        {"/a!b", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ignore_rule_problem(c.rule), c.problem) << c.rule;
}

TEST(IgnoreAppend, CountsAndRefusalsBeforeTheDisk)
{
    quarnel::test::TempDir dir;
    const std::vector<std::string> six = {"/a", "/b", "/c", "/d", "/e", "/f"};
    // Six sound rules are refused for their number alone.
    EXPECT_EQ(append(dir.path(), six).error().message(), "at most five ignore rules may be appended");
    // No rules: nothing is opened, not even a root that is not there.
    EXPECT_EQ(append(dir / "missing", {}), 0u);
    // One bad rule refuses the whole call: /ok comes first and is valid, yet no file is made for
    // it.
    EXPECT_EQ(append(dir.path(), {"/ok", "no-slash"}).error().message(), "ignore rules must be bounded, literal and rooted");
    EXPECT_FALSE(fs::exists(dir / ".gitignore"));
    std::atomic<bool> cancel{true};
    EXPECT_EQ(append(dir.path(), {"/ok"}, true, &cancel).error().message(), ".gitignore append cancelled");
    // The same missing root that passed with an empty list is an error once there is a rule to
    // append.
    EXPECT_EQ(append(dir / "missing", {"/ok"}).error().message(), "missing index root");
}

TEST(IgnoreAppend, MergesWithWhatTheFileHolds)
{
    struct Case {
        std::string before;
        std::vector<std::string> rules;
        size_t appended;
        std::string after;
    };
    // A file whose last line has no ending first gets one, so that "keep" and "/x" do not run
    // together, and the new last line is then left without one as well. A rule counts as present
    // only while no later negation undoes it; in the /x/keep case it is therefore written a second
    // time, after the negation.
    const Case cases[] = {
        {"", {"/build/"}, 1, "/build/\n"},
        {"keep\n", {"/node_modules/", "/a\\[1\\]/"}, 2, "keep\n/node_modules/\n/a\\[1\\]/\n"},
        {"keep", {"/x", "/y"}, 2, "keep\n/x\n/y"},             // no ending after the last new rule
        {"a\r\nb\r\n", {"/x", "/y"}, 2, "a\r\nb\r\n/x\r\n/y\r\n"}, // the file's own line endings
        {"/x\n", {"/x"}, 0, "/x\n"},                           // already in effect
        {"/x\r\n", {"/x"}, 0, "/x\r\n"},
        {"/x\n!/x/keep\n", {"/x"}, 1, "/x\n!/x/keep\n/x\n"},  // a later negation brings it back
        {"", {"/x", "/x"}, 1, "/x\n"},                         // given twice, appended once
    };
    for (const Case& c : cases) {
        quarnel::test::TempDir dir;
        // An empty text means that there is no file, so these cases also cover making a new one.
        if (!c.before.empty())
            ignore_write(dir / ".gitignore", c.before);
        const Result<size_t> got = append(dir.path(), c.rules);
        ASSERT_TRUE(got) << c.before << ": " << got.error().message();
        EXPECT_EQ(*got, c.appended) << c.before;
        EXPECT_EQ(ignore_read(dir / ".gitignore"), c.after) << c.before;
    }
}

TEST(IgnoreAppend, RefusalsWriteNothing)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        std::string message;
    };
    // The first size is one byte over 1 MiB, which is 1048576. The UTF-16 text needs its length of
    // 6, since it holds zero bytes. In the Latin-1 text the byte E9 would have to be followed by
    // continuation bytes to be UTF-8, and a line ending follows instead.
    const Case cases[] = {
        {"big", [](const fs::path& d) { ignore_write(d / ".gitignore", std::string(1048577, 'a')); },
         ".gitignore exceeds the 1 MiB read limit"},
        {"utf16", [](const fs::path& d) { ignore_write(d / ".gitignore", std::string("\xFF\xFE/\0a\0", 6)); },
         ".gitignore must be UTF-8 text, not UTF-16 or binary"},
        {"latin1", [](const fs::path& d) { ignore_write(d / ".gitignore", "caf\xE9\n"); }, ".gitignore is not UTF-8"},
        {"hard link",
         [](const fs::path& d) {
             // The second name raises the file's link count to two.
             ignore_write(d / ".gitignore", "a\n");
             fs::create_hard_link(d / ".gitignore", d / "second");
         },
         ".gitignore must be a regular non-reparse file with one link"},
        {"link",
         [](const fs::path& d) {
             ignore_write(d / "real", "a\n");
             fs::create_symlink(d / "real", d / ".gitignore");
         },
         ".gitignore must be a regular non-reparse file"},
        {"directory", [](const fs::path& d) { fs::create_directory(d / ".gitignore"); },
         ".gitignore must be a regular non-reparse file"},
        {"read-only",
         [](const fs::path& d) {
             ignore_write(d / ".gitignore", "a\n");
             fs::permissions(d / ".gitignore", fs::perms::owner_read | fs::perms::group_read);
         },
         ".gitignore is read-only"},
    };
    for (const Case& c : cases) {
        quarnel::test::TempDir dir;
        c.arrange(dir.path());
        // is_regular_file follows links, so in the link case this reads the target and the check
        // below shows that it was not written through. A directory has no text to compare and is
        // skipped there.
        const std::string before = fs::is_regular_file(dir / ".gitignore") ? ignore_read(dir / ".gitignore") : "";
        const Result<size_t> got = append(dir.path(), {"/build/"});
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
        if (fs::is_regular_file(dir / ".gitignore")) {
            EXPECT_EQ(ignore_read(dir / ".gitignore"), before) << c.name;
        }
    }
}

TEST(IgnoreAppend, ARootReachedThroughALinkIsRefused)
{
    quarnel::test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "junction");
    // The target is a real folder that could be written to; the link in its place is reason enough
    // to refuse. The next check looks through the real name to see that nothing arrived.
    EXPECT_EQ(append(dir / "junction", {"/x"}).error().message(), "index root must be a real directory, not a reparse point");
    EXPECT_FALSE(fs::exists(dir / "real/.gitignore"));
}

TEST(IgnoreAppend, AWithdrawnApprovalWritesNothing)
{
    quarnel::test::TempDir dir;
    ignore_write(dir / ".gitignore", "a\n");
    // A refused approval gives the same error as a cancel. It is tried with a file present, which
    // must keep its text, and in an empty folder, where no new file may be left behind.
    EXPECT_EQ(append(dir.path(), {"/x"}, false).error().message(), ".gitignore append cancelled");
    EXPECT_EQ(ignore_read(dir / ".gitignore"), "a\n");
    quarnel::test::TempDir fresh;
    EXPECT_EQ(append(fresh.path(), {"/x"}, false).error().message(), ".gitignore append cancelled");
    EXPECT_FALSE(fs::exists(fresh / ".gitignore"));
    // The approval is asked only when something is to be written.
    bool asked = false;
    // The callback sets asked and returns true, so a call would be noticed. It must stay unasked
    // both for an empty list and for a rule that the file already holds.
    EXPECT_EQ(gitignore_append_rules(dir.path(), {}, nullptr, [&] { return asked = true; }), 0u);
    ignore_write(dir / ".gitignore", "/x\n");
    EXPECT_EQ(gitignore_append_rules(dir.path(), {"/x"}, nullptr, [&] { return asked = true; }), 0u);
    EXPECT_FALSE(asked);
}

// Another holder of the file's lock (as another process's appender would be) for longer than
// the two seconds the append waits.
TEST(IgnoreAppend, ALockHeldTooLongTimesOut)
{
    quarnel::test::TempDir dir;
    ignore_write(dir / ".gitignore", "a\n");
    // The lock is taken through a separate handle in this same process, and it still has to keep
    // the append out.
    Result<platform::Fd> other = platform::open_read_write_create(dir / ".gitignore");
    ASSERT_TRUE(other);
    ASSERT_EQ(platform::try_lock_exclusive(*other), platform::LockTry::Locked);
    EXPECT_EQ(append(dir.path(), {"/x"}).error().message(), ".gitignore lock timed out");
    EXPECT_EQ(ignore_read(dir / ".gitignore"), "a\n");
    // Once the lock is free the same append succeeds, so the timeout left nothing behind that
    // blocks the next try.
    platform::unlock(*other);
    EXPECT_EQ(append(dir.path(), {"/x"}), 1u);
}

// A build that carries accepted rules appends them first and then leaves out what they ignore.
TEST(IgnoreAppend, ABuildAppendsItsAcceptedRulesFirst)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "proj";
    fs::create_directories(root / "node_modules/pkg");
    fs::create_directories(root / "src");
    ignore_write(root / "node_modules/pkg/index.js", "module.exports = 1;\n");
    ignore_write(root / "src/main.rs", "fn main() {}\n");
    // Has no line ending, so the append has to supply one before its rule.
    ignore_write(root / ".gitignore", "target/");
    IndexBuildContext context;
    context.project_root = root;
    context.index_dir = dir / "state/index/x";
    int claims = 0;
    size_t told = 0;
    // Says yes to the first call and no to later ones, as an approval that can be used once. The
    // counter also shows how often the build asked.
    context.claim_exclusions = [&] { return ++claims == 1; };
    context.rules_appended = [&](size_t n) { told = n; };
    const IndexBuildRules rules{{"/node_modules/"}};
    IndexRulesReport report;
    const auto built = code_index_build_locked(context, &rules, report);
    ASSERT_TRUE(built) << built.error().error.message();
    // The new rule is on a line of its own and, like the old last line, has no ending.
    EXPECT_EQ(ignore_read(root / ".gitignore"), "target/\n/node_modules/");
    EXPECT_TRUE(report.reported);
    EXPECT_EQ(report.appended, 1u);
    // The callback and the report must give the same number of appended rules.
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(claims, 1);
    std::vector<std::string> paths;
    for (size_t i = 0; i < (*built)->file_count(); ++i)
        paths.emplace_back((*built)->path_of(i));
    // node_modules/pkg/index.js is missing although the rule against it came with this very build,
    // so the rules were written before the files were gathered. The .gitignore file is itself
    // indexed.
    EXPECT_EQ(paths, (std::vector<std::string>{".gitignore", "src/main.rs"}));
    // The approval is used once: a second build with the same rules is refused before writing.
    fs::remove(code_index_path(context.index_dir));
    // Emptied so that the rule is no longer in effect. Otherwise there would be nothing to append
    // and the approval would not be asked for.
    ignore_write(root / ".gitignore", "");
    IndexRulesReport again;
    const auto refused = code_index_build_locked(context, &rules, again);
    ASSERT_FALSE(refused);
    // The second claim is answered with no. That fails the whole build, which does not go on
    // without the rules, and the file stays empty.
    EXPECT_EQ(refused.error().error.message(), ".gitignore append cancelled");
    EXPECT_EQ(ignore_read(root / ".gitignore"), "");
}

} // namespace
} // namespace quarnel::tools
