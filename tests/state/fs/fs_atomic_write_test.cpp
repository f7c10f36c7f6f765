/*
 * Checks that files are replaced whole: the new content goes to a temporary file beside the
 * target, is flushed, and is renamed into place. The tests cover one file and batches, with modes,
 * links, failures, concurrent writers and the sweeping of temporary files left by dead processes.
 * Two tests run this same binary again under strace to see the order of system calls. In that
 * child an environment variable makes a static initialiser do the write and exit before any test
 * starts.
 */
#include "state/fs/atomic_write.h"
#include "platform/file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace quarnel;
using namespace quarnel::state;
namespace fs = std::filesystem;

namespace {

using quarnel::test::read_file;

// Writes in place, without the code under test. The stream is a temporary, so the file is closed
// when the statement ends and can be read at once.
void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// lstat looks at the entry itself, so a link is not followed. The mask drops the file type and
// keeps the permission and special bits.
unsigned mode_of(const fs::path& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sets the file's times to that many seconds ago. A negative age puts them in the future: -3600
// means an hour from now.
void set_age(const fs::path& path, long seconds)
{
    struct utimbuf times;
    times.actime = times.modtime = ::time(nullptr) - seconds;
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A directory is listed in no fixed order, so the names are sorted to compare with a literal list.
// Hidden files, links and directories are included, which is what makes a forgotten temporary file
// show up.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The test binary run as a child that makes one atomic write, for tracing its system calls.
const bool CHILD_WRITE = [] {
    // _Exit ends the child here, without running destructors or the tests, and passes the result
    // on as the exit status. In a normal run the variable is unset and the initialiser just
    // returns false.
    if (const char* target = std::getenv("QUARNEL_ATOMIC_WRITE_TARGET"))
        std::_Exit(write_file_atomic(target, "durable\n") ? 0 : 1);
    return false;
}();

// The same for a batch of three files in two directories.
const bool CHILD_BATCH = [] {
    if (const char* dir = std::getenv("QUARNEL_ATOMIC_BATCH_DIR")) {
        const fs::path base = dir;
        // Two of the files share directory a, and the one in b lies between them. The trace can
        // thus tell one flush per directory from one per file.
        const AtomicWrite batch[] = {{base / "a" / "one", "1\n"}, {base / "b" / "two", "2\n"}, {base / "a" / "three", "3\n"}};
        bool ok = true;
        for (const Result<void>& result : write_files_atomic(batch))
            ok = ok && result.has_value();
        std::_Exit(ok ? 0 : 1);
    }
    return false;
}();

} // namespace

// A new file gets mode 0600, while a replacement takes over the mode of the file it replaces.
TEST(AtomicWrite, NewFileIsPrivateAndExistingFileKeepsItsMode)
{
    quarnel::test::TempDir temp;
    const fs::path file = temp / "state.toml";
    ::umask(022);
    ASSERT_TRUE(write_file_atomic(file, "first\n").has_value());
    EXPECT_EQ(read_file(file), "first\n");
    // With a umask of 022 an ordinary creation would give 0644, so 0600 shows that the private
    // mode was asked for.
    EXPECT_EQ(mode_of(file), 0600u);

    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomic(file, "second\n").has_value());
    EXPECT_EQ(read_file(file), "second\n");
    // The rename puts a new file in place, so the old mode is kept only because it was carried
    // over to the temporary file.
    EXPECT_EQ(mode_of(file), 0640u);

    // Empty content is a valid write that leaves a file of zero bytes.
    ASSERT_TRUE(write_file_atomic(file, "").has_value());
    EXPECT_EQ(fs::file_size(file), 0u);
    // No temporary file of this process is left behind.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"state.toml"});
}

// A file of secrets replaced over an older copy that others could read: the new content is
// written into a temporary file made 0600, so it is owner-only from its first byte (no chmod
// follows the rename: the mode seen after it is the temporary file's own).
TEST(AtomicWrite, AnOwnerOnlyFileIsNeverWrittenWithTheOldCopysWiderMode)
{
    quarnel::test::TempDir temp;
    const fs::path file = temp / "auth.json";
    ::umask(022);
    write_text(file, "{}\n");
    // Others may read this copy. write_file_atomic would keep 0644, as the test above shows for
    // 0640, while the owner-only variant must end with 0600.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(write_file_atomic_owner_only(file, "{\"k\":1}\n").has_value());
    EXPECT_EQ(read_file(file), "{\"k\":1}\n");
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE(write_file_atomic_owner_only(temp / "new.json", "{}\n").has_value());
    EXPECT_EQ(mode_of(temp / "new.json"), 0600u);
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"auth.json", "new.json"}));
}

// Renaming over the link itself would turn it into a plain file and leave its target old. The
// write therefore has to find the target first and replace that.
TEST(AtomicWrite, WritingThroughALinkReplacesItsTargetAndKeepsTheLink)
{
    quarnel::test::TempDir temp;
    fs::create_directory(temp / "real");
    write_text(temp / "real" / "settings.toml", "old");
    // The link text is relative, so it must be resolved from the directory that holds the link,
    // not from the working directory.
    fs::create_symlink("real/settings.toml", temp / "settings.toml");
    ASSERT_TRUE(write_file_atomic(temp / "settings.toml", "new").has_value());
    EXPECT_TRUE(fs::is_symlink(temp / "settings.toml"));
    EXPECT_EQ(read_file(temp / "real" / "settings.toml"), "new");

    // A dangling link: the file it names is created beside the link's target directory.
    fs::create_symlink("real/fresh.toml", temp / "fresh.toml");
    ASSERT_TRUE(write_file_atomic(temp / "fresh.toml", "made").has_value());
    EXPECT_TRUE(fs::is_symlink(temp / "fresh.toml"));
    EXPECT_EQ(read_file(temp / "real" / "fresh.toml"), "made");
}

TEST(AtomicWrite, TemporaryFileIsNeverOpenedThroughAPlantedLink)
{
    quarnel::test::TempDir temp;
    write_text(temp / "victim", "untouched");
    fs::create_symlink(temp / "victim", temp / "planted.tmp");
    // The name is taken by a link, and creating a new file must fail for that alone. Following the
    // link would open the victim for writing.
    auto created = platform::create_new_file(temp / "planted.tmp", 0600);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(read_file(temp / "victim"), "untouched");
}

// A failure at the end, when the target cannot be replaced, and one at the start, when there is no
// directory to write into, must both leave the tree as it was.
TEST(AtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile)
{
    quarnel::test::TempDir temp;
    fs::create_directory(temp / "target");
    // A file cannot be renamed over a directory, so this write fails, and its temporary file must
    // not remain.
    auto into_dir = write_file_atomic(temp / "target", "x");
    EXPECT_FALSE(into_dir.has_value());
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"target"});

    // The missing parent is reported as NotFound and not created.
    auto missing_dir = write_file_atomic(temp / "absent" / "file", "x");
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(temp / "absent"));
}

// The name has the form target.process.counter.time.tmp. The sweep reads these fields back to
// decide whether the writer is gone, so a change of format must be made in both places.
TEST(AtomicWrite, TemporaryNamesCarryNameProcessCounterAndHexTime)
{
    // The counter is read before the name is made, and the name must carry exactly this value. No
    // other thread may ask for a name in between.
    const uint32_t next = TEMP_NAME_COUNTER.load();
    const std::string name = temp_file_name("settings.toml");
    const std::string head = "settings.toml." + std::to_string(::getpid()) + "." + std::to_string(next) + ".";
    ASSERT_TRUE(name.starts_with(head)) << name;
    ASSERT_TRUE(name.ends_with(".tmp")) << name;
    // The 4 is the length of ".tmp", so what remains between head and ending is the time field
    // alone.
    const std::string hex = name.substr(head.size(), name.size() - head.size() - 4);
    EXPECT_FALSE(hex.empty());
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_TRUE(hex == "0" || hex.front() != '0') << name;
    // The counter has moved on, so two names differ even when they are made at the same instant.
    EXPECT_NE(temp_file_name("settings.toml"), name);
}

// The id of a process that has ended and been reaped.
uint32_t ended_process_id()
{
    // The child leaves through _exit at once, so it runs no exit handlers and does not flush
    // output buffers copied from the parent.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    EXPECT_GT(child, 0);
    int status = 0;
    // Until it is waited for, an ended child stays as a zombie whose id still belongs to an
    // existing process. Reaping it makes the id that of a dead writer.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return uint32_t(child);
}

// A leftover is removed when its name has the exact form for this target and its writer is dead or
// its age is over a day. Names that do not parse are left alone, since they may be someone's own
// files.
TEST(AtomicWrite, SuccessfulWriteSweepsOnlyLeftoversOfDeadWritersOfItsTarget)
{
    quarnel::test::TempDir temp;
    const std::string live = std::to_string(platform::process_id());
    const std::string dead = std::to_string(ended_process_id());
    struct Leftover {
        std::string name;
        long age_seconds;
        bool removed;
    };
    // The day's limit is 86400 seconds: a live writer's file of 3600 seconds stays, one of 25 *
    // 3600 = 90000 goes. A plus sign before a number still parses, so that entry goes by its age.
    // The id 4294967296 is one more than 32 bits can hold, so even at 25 hours its name is no
    // match.
    const Leftover leftovers[] = {
        {"notes.md.0.5.1f.tmp", 0, true},                   // process field 0: any age
        {"notes.md." + live + ".5.1f.tmp", 3600, false},    // a live writer's, an hour old
        {"notes.md." + dead + ".5.1f.tmp", 0, true},        // its writer is gone, however fresh
        {"notes.md." + dead + ".6.1f.tmp", -3600, true},
        {"notes.md." + live + ".6.1f.tmp", 25 * 3600, true}, // older than a day
        {"notes.md." + live + ".7.1F.tmp", -3600, false},   // written in the future
        {"notes.md.+" + live + ".+5.+1f.tmp", 25 * 3600, true},
        {"notes.md." + dead + ".5.tmp", 0, false},          // two fields
        {"notes.md." + dead + ".5.1f.x.tmp", 0, false},     // four fields
        {"notes.md." + dead + ".5.xyz.tmp", 0, false},      // not hexadecimal
        {"notes.md.4294967296.5.1f.tmp", 25 * 3600, false}, // process id past 32 bits
        {"notes.md.4294967295.5.1f.tmp", 0, false},         // no process can have it
        {"notes.md." + dead + "..1f.tmp", 0, false},
        {"other.md." + dead + ".5.1f.tmp", 0, false},       // another target's
        {"notes.md.0.5.1f.tmp.bak", 25 * 3600, false},
    };
    for (const auto& leftover : leftovers) {
        write_text(temp / leftover.name, "x");
        // The age is set after the text is written, because writing would set the time to now
        // again.
        set_age(temp / leftover.name, leftover.age_seconds);
    }
    // Both names carry process field 0, which as plain files would be removed at any age. They
    // stay because the sweep takes regular files only.
    fs::create_directory(temp / "notes.md.0.6.1f.tmp");
    fs::create_symlink("notes.md", temp / "notes.md.0.7.1f.tmp");

    ASSERT_TRUE(write_file_atomic(temp / "notes.md", "text").has_value());
    for (const auto& leftover : leftovers)
        EXPECT_EQ(fs::exists(temp / leftover.name), !leftover.removed) << leftover.name;
    EXPECT_TRUE(fs::is_directory(temp / "notes.md.0.6.1f.tmp"));
    // The check looks at the link itself. Its target, notes.md, exists after the write, so a plain
    // existence check would not single out the link.
    EXPECT_TRUE(fs::is_symlink(temp / "notes.md.0.7.1f.tmp"));
}

// The sweep can also be asked for alone. Temporary files are made beside the real file, so for a
// link the sweep has to search the directory of its target.
TEST(AtomicWrite, SweepWithoutAWriteFollowsALinkToItsTarget)
{
    quarnel::test::TempDir temp;
    fs::create_directory(temp / "real");
    write_text(temp / "real" / "auth.json", "{}");
    fs::create_symlink(temp / "real" / "auth.json", temp / "auth.json");
    const std::string dead = std::to_string(ended_process_id());
    const std::string live = std::to_string(platform::process_id());
    // The two names differ only in the process id, so the result depends on nothing but whether
    // the writer lives.
    write_text(temp / "real" / ("auth.json." + dead + ".1.2.tmp"), "secret");
    write_text(temp / "real" / ("auth.json." + live + ".1.2.tmp"), "secret");

    sweep_temp_files_of(temp / "auth.json");
    EXPECT_EQ(names_in(temp / "real"),
              (std::vector<std::string>{"auth.json", "auth.json." + live + ".1.2.tmp"}));
}

TEST(AtomicWrite, TargetNameThatIsNotUtf8UsesFileInTemporaryNames)
{
    quarnel::test::TempDir temp;
    // Stale leftovers named after "file" are swept by a write to such a target; those of the
    // raw name are not, since temporary names never carry it.
    write_text(temp / "file.0.1.1.tmp", "x");
    // The byte 0xFF occurs in no valid UTF-8 text, so this name cannot be carried into a temporary
    // name.
    const fs::path odd = temp / "\xff.txt";
    // Process field 0 would make this file go at any age if the sweep looked for the raw name.
    // That it stays shows which name is searched for.
    write_text(temp.path() / (std::string("\xff.txt") + ".0.1.1.tmp"), "x");
    ASSERT_TRUE(write_file_atomic(odd, "data").has_value());
    EXPECT_EQ(read_file(odd), "data");
    EXPECT_FALSE(fs::exists(temp / "file.0.1.1.tmp"));
    EXPECT_TRUE(fs::exists(temp.path() / (std::string("\xff.txt") + ".0.1.1.tmp")));
}

// Eight threads replace the same file twenty times each. Whichever rename comes last, the file
// must hold the content of one writer from start to end.
TEST(AtomicWrite, ConcurrentWritersLeaveOneWholeContent)
{
    quarnel::test::TempDir temp;
    const fs::path file = temp / "shared.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            // The length and the letter both identify the writer: number 3 writes 4099 times the
            // letter d. A mix of two writers would break one of the checks below.
            const std::string body(4096 + size_t(w), char('a' + w));
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(write_file_atomic(file, body).has_value());
        });
    }
    for (auto& writer : writers)
        writer.join();
    const std::string text = read_file(file);
    ASSERT_GE(text.size(), 4096u);
    EXPECT_EQ(text, std::string(text.size(), text.front()));
    // The first letter gives the writer back, and with it the exact length, so a cut-off content
    // is noticed even if its letters agree.
    EXPECT_EQ(text.size(), 4096u + size_t(text.front() - 'a'));
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"shared.json"});
}

TEST(AtomicWrite, RenameErrorsThatAreNotRetryableReturnAtOnce)
{
    quarnel::test::TempDir temp;
    // Waiting does not make a missing source appear, so the error is handed back with its own
    // kind.
    auto renamed = fs_rename_retrying(temp / "absent", temp / "target");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().kind(), ErrorKind::NotFound);
}

// The order is what makes the write survive a crash. Renaming before the flush could leave the new
// name on a file without its data, and without the directory flush the rename itself could be
// lost.
TEST(AtomicWrite, SystemCallsFlushTheFileThenRenameThenFlushTheDirectory)
{
    quarnel::test::TempDir temp;
    const fs::path target = temp / "notes.md";
    const fs::path log = temp / "strace.log";
    quarnel::test::ProgramRun run;
    // The option -f follows threads and children, so a call is seen whichever thread makes it. The
    // link to the running binary is resolved here, because /proc/self/exe read by strace would
    // name strace.
    run.args = {"-f", "-e", "trace=openat,fsync,rename,renameat,renameat2", "-o", log.string(),
                fs::read_symlink("/proc/self/exe").string()};
    // This variable makes the child do its write in the CHILD_WRITE initialiser and exit.
    run.env["QUARNEL_ATOMIC_WRITE_TARGET"] = target.string();
    auto traced = quarnel::test::run_program("/usr/bin/strace", run);
    // strace ends with the status of the program it traced, so 0 also says that the child's write
    // succeeded.
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    EXPECT_EQ(read_file(target), "durable\n");

    // The steps in the order they must happen, each found after the one before.
    const std::string text = read_file(log);
    // The closing quote makes the search match the directory itself and not the paths of files in
    // it.
    const std::string quoted_dir = "\"" + temp.path().string() + "\"";
    std::string temp_fd, dir_fd;
    int step = 0;
    size_t pos = 0;
    // Each step looks only at lines after the one that fulfilled the step before. A call made too
    // early is passed over and the count stays below five.
    while (pos < text.size() && step < 5) {
        size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // The result follows the last equals sign: a line ending in "= 3" gives descriptor 3, and
        // the next step then looks for fsync(3).
        const size_t eq = line.rfind("= ");
        const std::string result = eq == std::string::npos ? "" : line.substr(eq + 2);
        switch (step) {
        case 0:
            if (line.find("openat(") != std::string::npos && line.find("notes.md.") != std::string::npos &&
                line.find(".tmp\"") != std::string::npos) {
                // O_EXCL refuses a name that exists already and O_NOFOLLOW a link, so the
                // temporary file is a new one.
                EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
                EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
                temp_fd = result;
                ++step;
            }
            break;
        case 1:
            if (line.find("fsync(" + temp_fd + ")") != std::string::npos)
                ++step;
            break;
        case 2:
            // The slash before and the quote after the name match the target of the rename, not
            // the longer temporary name.
            if (line.find("rename") != std::string::npos && line.find("/notes.md\"") != std::string::npos)
                ++step;
            break;
        case 3:
            if (line.find("openat(") != std::string::npos && line.find(quoted_dir) != std::string::npos &&
                line.find("O_DIRECTORY") != std::string::npos) {
                dir_fd = result;
                ++step;
            }
            break;
        case 4:
            if (line.find("fsync(" + dir_fd + ")") != std::string::npos)
                ++step;
            break;
        }
    }
    EXPECT_EQ(step, 5) << text;
}

// Results come in the order of the batch, one for each file. The second entry fails for want of
// its directory, and the entries before and after it are still written.
TEST(AtomicWriteBatch, EachFileWholeOneResultEachAndAFailureTouchesOnlyItsOwn)
{
    quarnel::test::TempDir temp;
    write_text(temp / "kept-mode", "old");
    ::chmod((temp / "kept-mode").c_str(), 0640);
    write_text(temp / "real", "old");
    fs::create_symlink("real", temp / "link");
    const AtomicWrite batch[] = {
        {temp / "new", "fresh\n"},
        {temp / "missing-dir" / "x", "never"},
        {temp / "kept-mode", "replaced\n"},
        {temp / "link", "through the link\n"},
        {temp / "empty", ""},
    };
    const std::vector<Result<void>> results = write_files_atomic(batch);
    ASSERT_EQ(results.size(), std::size(batch));
    // Only the file in the missing directory fails; the link and the empty content count as
    // ordinary writes.
    const bool expected_ok[] = {true, false, true, true, true};
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].has_value(), expected_ok[i]) << batch[i].path;
    EXPECT_EQ(read_file(temp / "new"), "fresh\n");
    EXPECT_EQ(mode_of(temp / "new"), 0600u);
    EXPECT_EQ(read_file(temp / "kept-mode"), "replaced\n");
    EXPECT_EQ(mode_of(temp / "kept-mode"), 0640u);
    EXPECT_TRUE(fs::is_symlink(temp / "link"));
    EXPECT_EQ(read_file(temp / "real"), "through the link\n");
    EXPECT_EQ(read_file(temp / "empty"), "");
    EXPECT_FALSE(fs::exists(temp / "missing-dir"));
    // No temporary file is left behind, for the failed write nor the others.
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"empty", "kept-mode", "link", "new", "real"}));
    EXPECT_TRUE(write_files_atomic({}).empty());
}

// The descriptors this process holds.
size_t open_descriptors()
{
    size_t n = 0;
    // The iterator needs a descriptor of its own while it reads, and counts it. This happens at
    // each call, so two counts can be compared.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(AtomicWriteBatch, TheReplacedFilesAreLetGoOnceTheBatchIsDone)
{
    // The old files are kept open past their renames and freed afterwards: a reader that had one
    // open still reads the old bytes, the new ones are in place, and no descriptor stays behind.
    quarnel::test::TempDir temp;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("f" + std::to_string(i));
        write_text(temp / names.back(), "old " + std::to_string(i) + "\n");
    }
    // The reader opens f7 before the first count, so its descriptor is part of both counts. It has
    // read nothing yet.
    std::ifstream reader(temp / "f7", std::ios::binary);
    const size_t before = open_descriptors();
    std::vector<std::string> contents;
    std::vector<AtomicWrite> batch;
    // The contents are complete before the batch is built from them, so the strings no longer move
    // while the batch is in use.
    for (int i = 0; i < 40; ++i)
        contents.push_back("new " + std::to_string(i) + "\n");
    for (int i = 0; i < 40; ++i)
        batch.push_back({temp / names[size_t(i)], contents[size_t(i)]});
    for (const Result<void>& result : write_files_atomic(batch))
        EXPECT_TRUE(result.has_value());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(read_file(temp / names[size_t(i)]), contents[size_t(i)]);
    // The rename gave the name f7 to a new file, while the open stream still refers to the old
    // one. Reading it now gives the old text.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old 7\n");
    bool let_go = false;
    // The old files may be let go shortly after the batch returns, so the count is polled up to
    // 500 times with pauses of 10 milliseconds, about five seconds in all.
    for (int wait = 0; wait < 500 && !let_go; ++wait) {
        let_go = open_descriptors() <= before;
        if (!let_go)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(let_go) << open_descriptors() << " open, " << before << " before";
    // By text f10 comes before f2, so the names are sorted the way names_in sorts them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(temp.path()), names) << "no temporary file is left";
}

// One sweep serves several targets, so each leftover has to be matched to the right target name or
// to none.
TEST(AtomicWriteBatch, SweepsDeadWritersLeftoversOfItsTargetsOnly)
{
    quarnel::test::TempDir temp;
    const std::string dead = std::to_string(ended_process_id());
    const std::string live = std::to_string(platform::process_id());
    // The name b.v2.md has dots itself, so the three fields must be counted from the end. The last
    // entry has fields but nothing in front of them, and c.md is not written by this batch.
    const std::pair<std::string, bool> leftovers[] = {
        {"a.md." + dead + ".1.1f.tmp", true},
        {"b.v2.md." + dead + ".1.1f.tmp", true}, // a target name with dots of its own
        {"b.v2.md." + live + ".1.1f.tmp", false},
        {"c.md." + dead + ".1.1f.tmp", false},   // not a target of the batch
        {".1.1f.tmp", false},
    };
    for (const auto& [name, removed] : leftovers)
        write_text(temp / name, "x");
    const AtomicWrite batch[] = {{temp / "a.md", "a"}, {temp / "b.v2.md", "b"}};
    for (const Result<void>& result : write_files_atomic(batch))
        EXPECT_TRUE(result.has_value());
    for (const auto& [name, removed] : leftovers)
        EXPECT_EQ(fs::exists(temp / name), !removed) << name;
}

// A batch flushes all its files first, then renames them, then flushes each directory once. The
// child writes three files in two directories, so three flushes, three renames and two directory
// flushes are expected.
TEST(AtomicWriteBatch, SystemCallsFlushEveryFileBeforeAnyRenameAndEachDirectoryOnceAfter)
{
    quarnel::test::TempDir temp;
    fs::create_directory(temp / "a");
    fs::create_directory(temp / "b");
    const fs::path log = temp / "strace.log";
    quarnel::test::ProgramRun run;
    run.args = {"-f", "-e", "trace=openat,fsync,rename,renameat,renameat2", "-o", log.string(),
                fs::read_symlink("/proc/self/exe").string()};
    run.env["QUARNEL_ATOMIC_BATCH_DIR"] = temp.path().string();
    auto traced = quarnel::test::run_program("/usr/bin/strace", run);
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    EXPECT_EQ(read_file(temp / "a" / "one"), "1\n");
    EXPECT_EQ(read_file(temp / "b" / "two"), "2\n");
    EXPECT_EQ(read_file(temp / "a" / "three"), "3\n");

    // Each line in order: the temporary files opened, their flushes, the renames, the directories
    // opened and flushed. strace -f prefixes each line with the thread's id.
    std::vector<std::string> temp_fds, dir_fds;
    size_t temp_flushes = 0, renames = 0, dir_flushes = 0;
    bool renamed_before_all_flushed = false, dir_flushed_before_renames = false;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.rfind("= ");
        const std::string result = eq == std::string::npos ? "" : line.substr(eq + 2);
        // When threads overlap, strace splits a call into a line ending in "<unfinished ...>" and
        // a later "resumed" line. Only the first half contains "fsync(" with the descriptor, so a
        // split call is counted once.
        const auto fsync_of = [&](const std::vector<std::string>& fds) {
            for (const std::string& fd : fds)
                if (line.find("fsync(" + fd + ")") != std::string::npos ||
                    line.find("fsync(" + fd + " <unfinished") != std::string::npos)
                    return true;
            return false;
        };
        if (line.find("openat(") != std::string::npos && line.find(".tmp\"") != std::string::npos) {
            EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
            // Descriptors are kept as text, just as they appear in later fsync lines.
            temp_fds.push_back(result);
        } else if (line.find("openat(") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos &&
                   (line.find("/a\"") != std::string::npos || line.find("/b\"") != std::string::npos)) {
            dir_fds.push_back(result);
        } else if (renames == 0 && fsync_of(temp_fds)) {
            // Flushes count as file flushes only until the first rename. After that a closed
            // temporary file's number can be given to a directory, and its flush must fall through
            // to the branch for directories.
            ++temp_flushes;
        } else if (line.find("rename") != std::string::npos && line.find(".tmp\"") != std::string::npos) {
            // A rename seen while fewer than three files are flushed sets the flag for good.
            renamed_before_all_flushed = renamed_before_all_flushed || temp_flushes < 3;
            ++renames;
        } else if (fsync_of(dir_fds)) {
            // In the same way, a directory flushed before the third rename is remembered, since
            // that flush could miss a later rename.
            dir_flushed_before_renames = dir_flushed_before_renames || renames < 3;
            ++dir_flushes;
        }
    }
    EXPECT_EQ(temp_fds.size(), 3u);
    EXPECT_EQ(temp_flushes, 3u);
    EXPECT_EQ(renames, 3u);
    // Directory a received two files but is flushed once, so the count is two and not three.
    EXPECT_EQ(dir_flushes, 2u);
    EXPECT_FALSE(renamed_before_all_flushed);
    EXPECT_FALSE(dir_flushed_before_renames);
}
