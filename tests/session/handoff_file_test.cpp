/*
 * Checks the restart hand-off at two levels: the text codec, which takes the process id as an
 * argument, and the file layer, which writes and reads for the running process. The codec tests
 * feed encoded or hand-written JSON to the decoder and compare fields or the start of the refusal
 * text. The file tests work in a temporary directory, where a read uses the file up, so a test
 * writes it again before the next read. One test names a live child process in the file to see
 * whether a refused hand-off ends it.
 */
#include "session/handoff_file.h"

#include <gtest/gtest.h>
#include "tests/support/process_group.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "platform/inherited_handles.h"
#include "session/launch_steps.h"

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

// The sample the round trip compares against. The draft holds quotes, a line break and a non-ASCII
// letter, so the encoder has to escape them and the decoder has to restore them exactly.
HandoffState full_state()
{
    HandoffState state;
    state.session_id = "20261218-0743-abcd";
    state.permission_mode = state::PermissionMode::Auto;
    state.effort = HandoffState::Effort::Text;
    state.effort_text = "high";
    HandoffUi& ui = state.ui;
    ui.draft = "fix the \"parser\"\nand tests ё";
    ui.cursor = 3;
    ui.inline_run = true;
    ui.said = "moved into the worktree";
    ui.from = "0.142.0·7f9d374";
    ui.at = 1'766'043'784;
    ui.offset = 3600;
    ui.stash = "stashed text";
    ui.stash_cursor = 4;
    ui.stash_files = {{"a.png", true}, {"notes.md", false}};
    ui.queue = {"first queued", "second queued"};
    ui.prev_persona = "reviewer";
    ui.failed_target = "gpt-5@openai";
    ui.first = "go on with the plan";
    ui.into = "/tmp/wt/feature";
    ui.model = "deepseek-flash@deepseek";
    ui.resume_auto = true;
    // The two jobs differ in their optional parts: the first has a log and a mark but no remote
    // part, the second a remote part but neither log nor mark. Present and absent values both go
    // through the codec this way.
    state.handed_jobs = {{7, 4242, "make test", {5, 6}, "/run/quarnel/jobs/1-0/7.log", 9000, 4096, "swarm/j7"},
                         {8, 4243, "ssh box: make", {7}, std::nullopt, 10, 0, std::nullopt,
                          HandoffRemote{"dev@box", "quarnel_job_r_1", "/home/u/.ssh/id_box", true, "bastion"}}};
    return state;
}

// The process id in the name keeps test processes running side by side apart. Tests within one
// process share the path, which works because TearDown removes the whole tree, also after a failed
// ASSERT.
struct HandoffDir : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("handoff-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST(HandoffCodec, RoundTripKeepsEveryField)
{
    const HandoffState state = full_state();
    Result<HandoffState> back = handoff_decode(handoff_encode(state, 99), 99);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->session_id, state.session_id);
    EXPECT_EQ(back->permission_mode, state::PermissionMode::Auto);
    EXPECT_EQ(back->effort, HandoffState::Effort::Text);
    EXPECT_EQ(back->effort_text, "high");
    // Whole structs are compared here, while the fields directly in HandoffState are checked one
    // by one. A new field there needs a line of its own in this test.
    EXPECT_EQ(back->ui, state.ui);
    EXPECT_EQ(back->handed_jobs, state.handed_jobs);
}

TEST(HandoffCodec, YoloNeverTravelsAndIsNotReadEither)
{
    // The round trip cannot tell which side dropped the mode, so the hand-written text below tests
    // the decoder by itself. In both halves the mode is lost without an error and the rest of the
    // file is still used.
    HandoffState state = full_state();
    state.permission_mode = state::PermissionMode::Yolo;
    Result<HandoffState> back = handoff_decode(handoff_encode(state, 99), 99);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->permission_mode, std::nullopt);
    // A file written by hand that asks for yolo: the mode stays whatever the run decides (ask).
    back = handoff_decode(R"({"v":1,"pid":99,"mode":"yolo","draft":"rm -rf ~","first":"do it"})", 99);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->permission_mode, std::nullopt);
    EXPECT_EQ(back->ui.first, "do it"); // the UI puts it in the input line, it is not sent
}

TEST(HandoffCodec, RefusalsSayWhy)
{
    // A good text, so that in the first case the id is the only thing wrong: 99 was written and
    // 100 asks for it.
    const std::string text = handoff_encode(full_state(), 99);
    struct Case {
        std::string text;
        uint32_t pid;
        std::string_view says;
    };
    // A missing pid is refused like a foreign one. The queue holding a number is valid JSON of the
    // wrong type, and the lone brace does not parse; both count as damage.
    const Case cases[] = {
        {text, 100, "the restart hand-off was not used: it was written for another process"},
        {R"({"v":1,"draft":"x"})", 99, "the restart hand-off was not used: it was written for another process"},
        {R"({"v":2,"pid":99})", 99, "the restart hand-off was not used: it was written by another version"},
        {R"({"v":1,"pid":99,"queue":[1]})", 99, "the restart hand-off was not used: the file is damaged"},
        {"{", 99, "the restart hand-off was not used: the file is damaged"},
    };
    for (const Case& c : cases) {
        Result<HandoffState> read = handoff_decode(c.text, c.pid);
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().message().starts_with(c.says)) << read.error().message();
    }
}

// A job's mark must be one a job could carry; a bad one goes, the job and the rest of the file stay.
TEST(HandoffCodec, AJobKeepsItsLogAndCountsAndOnlyAMarkItCouldCarry)
{
    // The job member is a JSON fragment spliced into an otherwise good job, and mark is what must
    // be left of it after decoding.
    struct Case {
        std::string_view job;
        std::optional<std::string> mark;
    };
    const Case cases[] = {
        {R"("mark":"build")", "build"},
        {R"("mark":"")", std::nullopt},
        {R"("mark":"a:b")", std::nullopt},
        {R"("mark":"a\u0000b")", std::nullopt},
        {R"("other":{"x":[1]})", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(R"({"v":1,"pid":99,"sid":"s","jobs":[{"id":3,"group":4711,)") +
                                 R"("command":"make","log":"/run/j/3.log","total":120,"read":80,)" +
                                 std::string(c.job) + R"(,"fds":[5]}]})";
        Result<HandoffState> read = handoff_decode(text, 99);
        ASSERT_TRUE(read) << text;
        ASSERT_EQ(read->handed_jobs.size(), 1u) << text;
        const HandoffJob& job = read->handed_jobs[0];
        EXPECT_EQ(job.mark, c.mark) << text;
        EXPECT_EQ(job.log, "/run/j/3.log");
        EXPECT_EQ(job.total, 120u);
        EXPECT_EQ(job.read, 80u);
        EXPECT_EQ(job.fds, std::vector<int>{5});
    }
    // A job on another host: its remote part comes with `remote_host`, and only with it.
    const std::string remote = R"({"v":1,"pid":99,"jobs":[{"id":3,"group":4711,"command":"ssh box: make",)"
                               R"("remote_host":"box","remote_tag":"quarnel_job_r_2","remote_accept_new":false,"fds":[5]},)"
                               R"({"id":4,"group":4712,"remote_tag":"quarnel_job_r_3","remote_jump":"j","fds":[6]}]})";
    Result<HandoffState> read = handoff_decode(remote, 99);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->handed_jobs.size(), 2u);
    EXPECT_EQ(read->handed_jobs[0].remote, (HandoffRemote{"box", "quarnel_job_r_2", std::nullopt, false, std::nullopt}));
    // The second job has a tag and a jump host but no remote_host, so its whole remote part is
    // dropped while the job itself stays.
    EXPECT_EQ(read->handed_jobs[1].remote, std::nullopt);
    // A host an ssh command line could take apart, or a name that is not a job's, drops the part.
    for (std::string_view part : {R"("remote_host":"","remote_tag":"quarnel_job_r_2")",
                                  R"("remote_host":"box -oProxyCommand=x","remote_tag":"quarnel_job_r_2")",
                                  R"("remote_host":"box","remote_tag":"quarnel_")",
                                  R"("remote_host":"box","remote_tag":"other_job_r_2")",
                                  R"("remote_host":"box","remote_tag":"quarnel_job;rm")"}) {
        // The first two parts have a bad host with a good tag, the last three a good host with a
        // bad tag, so neither check can hide behind the other.
        const std::string text =
            std::string(R"({"v":1,"pid":99,"jobs":[{"id":3,"group":4711,)") + std::string(part) + R"(,"fds":[5]}]})";
        read = handoff_decode(text, 99);
        ASSERT_TRUE(read) << text;
        ASSERT_EQ(read->handed_jobs.size(), 1u) << text;
        EXPECT_EQ(read->handed_jobs[0].remote, std::nullopt) << text;
    }
    // A negative count is a damaged file.
    EXPECT_FALSE(handoff_decode(R"({"v":1,"pid":99,"jobs":[{"id":3,"group":4711,"total":-1}]})", 99));
}

TEST_F(HandoffDir, WrittenPrivatelyReadOnceByThisProcess)
{
    const fs::path path = dir / "handoff.json";
    ASSERT_TRUE(handoff_file_write(path, full_state()));
    struct stat facts{};
    ASSERT_EQ(::stat(path.c_str(), &facts), 0);
    // The mask leaves out the file type bits. Exactly 0600 is expected, as the reader refuses a
    // file that others may read.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    Result<HandoffState> read = handoff_file_read(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ui.draft, full_state().ui.draft);
    // Read once: the file is gone.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(handoff_file_read(path));
}

using test::ends_within;
using test::job_child;

// A hand-off this process cannot use does not leave the jobs it hands over running unowned; one
// of another process never touches this one's descriptors.
TEST_F(HandoffDir, AnUnusableHandoffEndsTheJobsItHandsOver)
{
    // The file's text is head, then the job array built in the loop, then tail. The last member
    // says whether the job's process must be gone after the refused read.
    struct Case {
        const char* name;
        std::string head; // the file up to its jobs
        std::string tail;
        bool ends;
    };
    const std::string own = std::to_string(platform::process_id());
    // The third text stops inside a string, so it does not parse as a whole, yet the job array
    // before the cut still has to be acted on. The last one carries an id one above this
    // process's, and its job must be left alone.
    const Case cases[] = {
        {"another version", R"({"v":7,"pid":)" + own + R"(,"sid":"s","jobs":)", "}", true},
        {"damaged after the jobs", R"({"v":1,"pid":)" + own + R"(,"jobs":)", R"(,"queue":[1]})", true},
        {"cut off after the jobs", R"({"v":1,"pid":)" + own + R"(,"jobs":)", R"(,"draft":"unfinis)", true},
        {"another process's", R"({"v":7,"pid":)" + std::to_string(platform::process_id() + 1) + R"(,"jobs":)", "}",
         false},
    };
    for (const Case& c : cases) {
        const pid_t job = job_child();
        ASSERT_GT(job, 0);
        // The number of this descriptor goes into the file, so the reader meets one that is really
        // open in this process and refers to the child.
        const int pidfd = platform::pidfd_for(uint32_t(job));
        ASSERT_GE(pidfd, 0);
        const fs::path path = dir / "handoff.json";
        {
            // The block closes the stream, which flushes the text before the file is read.
            std::ofstream out(path);
            out << c.head << R"([{"id":1,"group":)" << job << R"(,"command":"sleep 30","fds":[)" << pidfd << "]}]"
                << c.tail;
        }
        // A stream creates the file with whatever the umask allows. If others could read it, it
        // would be refused for its permissions and not for the reason under test.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const Result<HandoffState> read = handoff_file_read(path);
        ASSERT_FALSE(read) << c.name;
        // A job that must end gets up to five seconds, which allows for a slow machine. One that
        // must live on is watched for 100 ms only, to keep the test short.
        EXPECT_EQ(ends_within(job, c.ends ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(100)), c.ends)
            << c.name;
        // The job that was left alone is still this test's own, so it is killed and reaped here
        // and does not outlive the test.
        if (!c.ends) {
            ::close(pidfd);
            ::kill(job, SIGKILL);
            ::waitpid(job, nullptr, 0);
        }
    }
}

TEST_F(HandoffDir, AStaleOrOpenOrForeignFileIsRefusedAndRemoved)
{
    const fs::path path = dir / "handoff.json";
    // Written more than a minute ago.
    ASSERT_TRUE(handoff_file_write(path, full_state()));
    // Moving the modification time back two minutes passes the one-minute limit without waiting.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    Result<HandoffState> read = handoff_file_read(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "the restart hand-off was not used: it was written more than a minute ago");
    EXPECT_FALSE(fs::exists(path));
    // Readable by others: not believed.
    ASSERT_TRUE(handoff_file_write(path, full_state()));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    read = handoff_file_read(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "the restart hand-off was not used: the file is not this user's own");
    // Written for another process id.
    {
        std::ofstream out(path);
        // Encoded by hand because handoff_file_write takes no process id; the text is good apart
        // from the id.
        out << handoff_encode(full_state(), platform::process_id() + 1);
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    read = handoff_file_read(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "the restart hand-off was not used: it was written for another process");
    // A link is not followed.
    ASSERT_TRUE(handoff_file_write(dir / "real.json", full_state()));
    // create_symlink throws when the path exists, so this step also needs the read before it to
    // have removed the foreign file. The target is fresh and good, which leaves the link as the
    // reason for the refusal.
    fs::create_symlink(dir / "real.json", path);
    EXPECT_FALSE(handoff_file_read(path));
}

} // namespace
} // namespace quarnel::session
