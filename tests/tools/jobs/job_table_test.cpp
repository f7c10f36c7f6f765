/*
 * Drives the job table directly, without starting any process. job_register adds a record and
 * returns a sink, job_output_append feeds output through the sink to the log and the in-memory
 * window, and job_read_new_output moves the record's read cursor over that window. job_mark_ended
 * closes a record. Changes also move a sequence number and set the notified flag, which the tests
 * clear or sample first to tell whose change they see.
 */
#include "tests/support/temp_dir.h"
#include "tools/jobs/job_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace quarnel;
using namespace quarnel::tools;
using namespace std::chrono_literals;

namespace {

void job_table_test_runtime_dir()
{
    // Static, because the environment variable keeps naming this directory after the function
    // returns.
    static quarnel::test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

std::string job_table_test_file(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a
    // content mismatch.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A table with one running record of the given id and no log.
std::shared_ptr<JobTable> job_table_test_with_job(uint32_t id = 1)
{
    // The log state has to be set before job_register, since registration is where a log would be
    // created.
    auto table = std::make_shared<JobTable>();
    table->log_dir_state = JobTable::LogDirState::None;
    job_register(table, id, "cmd", 0, false, std::nullopt);
    return table;
}

} // namespace

TEST(JobTable, IdsCountFromOneAndAFailedStartGivesItsNumberBack)
{
    JobTable table;
    EXPECT_EQ(job_next_id(table), 1u);
    EXPECT_EQ(job_next_id(table), 2u);
    // 2 is the newest number handed out, so the counter can step back and the next call gives 2
    // again.
    job_give_back_id(table, 2);
    EXPECT_EQ(job_next_id(table), 2u);
    EXPECT_EQ(job_next_id(table), 3u);
    job_give_back_id(table, 2); // a later id was taken: nothing changes
    EXPECT_EQ(job_next_id(table), 4u);
}

TEST(JobTable, RegistrationMakesAPrivateLogAndNamesScopedJobs)
{
    job_table_test_runtime_dir();
    auto table = std::make_shared<JobTable>();
    table->scope_name = "scope";
    // While the table has a scope name, the job is named from the scope and its id, and the name
    // passed in is not used.
    const JobSink sink = job_register(table, 7, "make all", 4242, true, std::string("ignored"));
    const auto snap = job_snapshot(*table, 7);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->job_name, "scope/j7");
    EXPECT_EQ(snap->pid, 4242u);
    EXPECT_TRUE(snap->moved_from_foreground);
    EXPECT_FALSE(snap->ended_at);
    ASSERT_TRUE(snap->log_path);
    EXPECT_EQ(snap->log_path->filename(), "7.log");
    // Only the owner may read or write the log, and only the owner may enter its directory.
    EXPECT_EQ(platform::file_mode(*snap->log_path), 0600u);
    EXPECT_EQ(platform::file_mode(snap->log_path->parent_path()), 0700u);
    // The file is read back with the sink still open, so an append has to reach the file without
    // waiting for a close.
    job_output_append(sink, "hello\n");
    EXPECT_EQ(job_table_test_file(*snap->log_path), "hello\n");
    // An existing file at the log's name is never written through.
    table->scope_name.reset();
    std::ofstream(snap->log_path->parent_path() / "8.log") << "someone else's";
    // The name 8.log is taken, so this job is registered without a log rather than refused. With
    // the scope name cleared, its own name is used.
    job_register(table, 8, "x", 1, false, std::string("own"));
    EXPECT_FALSE(job_snapshot(*table, 8)->log_path.has_value());
    EXPECT_EQ(job_snapshot(*table, 8)->job_name, "own");
}

TEST(JobTable, TheLogStopsAt32MiBWithOneNote)
{
    quarnel::test::TempDir temp;
    const std::string note = "\n… the log stops here at 32 MiB; the job's latest output is still kept in memory\n";
    struct Case {
        uint64_t before;
        size_t chunk;
        size_t written; // bytes of the chunk written before the note
    };
    // In the first case only 10 bytes fit below the cap, so the 100-byte chunk is cut. In the
    // second the chunk fills the log exactly, and all of it is kept.
    const Case cases[] = {{JOB_LOG_CAP - 10, 100, 10}, {JOB_LOG_CAP - 100, 100, 100}};
    for (const Case& c : cases) {
        auto table = job_table_test_with_job();
        JobSink sink{.table = table, .log = std::make_shared<JobLogWriter>(), .id = 1};
        const auto path = temp / ("log" + std::to_string(c.written));
        sink.log->file = std::move(*platform::create_new_file(path, 0600));
        // The cap is measured by this count and not by the file's size, so setting it stands for
        // nearly 32 MiB of earlier output without writing any.
        sink.log->offered = c.before;
        job_output_append(sink, std::string(c.chunk, 'x'));
        // Output after the cap adds neither bytes nor a second note to the file.
        job_output_append(sink, "later");
        EXPECT_EQ(job_table_test_file(path), std::string(c.written, 'x') + note);
        // The total still counts everything the job produced, here 100 + 5, whatever the log took.
        EXPECT_EQ(job_snapshot(*table, 1)->output_total, c.chunk + 5);
    }
}

TEST(JobTable, TheWindowKeepsTheNewest256KiB)
{
    auto table = job_table_test_with_job();
    JobSink sink{.table = table, .id = 1};
    std::string big(JOB_WINDOW_BYTES + 100, 'a');
    // A distinct tail shows that the oldest bytes are the ones dropped.
    big.replace(big.size() - 3, 3, "end");
    job_output_append(sink, big);
    const auto read = job_read_new_output(*table, 1, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes.size(), JOB_WINDOW_BYTES);
    EXPECT_TRUE(read->bytes.ends_with("end"));
    // The 100 bytes that left the window before any read are reported, so the reader knows of the
    // gap.
    EXPECT_EQ(read->skipped, 100u);
}

TEST(JobTable, ReadsReturnWhatIsNewAndCountWhatWasSkipped)
{
    auto table = job_table_test_with_job();
    JobSink sink{.table = table, .id = 1};
    for (int i = 0; i < 300; ++i)
        job_output_append(sink, std::string(1024, static_cast<char>('a' + i % 26)));
    // 300 appends of 1024 bytes make 307,200; the window holds the last 262,144 and the other
    // 45,056 count as skipped. The budget is larger than the window and cuts nothing.
    auto first = job_read_new_output(*table, 1, 1'000'000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes.size(), 262'144u);
    EXPECT_EQ(first->skipped, 45'056u);
    auto second = job_read_new_output(*table, 1, 1'000'000);
    EXPECT_EQ(second->bytes, "");
    EXPECT_EQ(second->skipped, 0u);

    job_output_append(sink, "0123456789");
    // A budget below the new output keeps the newest bytes: 4 of 10 are returned, and the cursor
    // passes the other 6 for good.
    auto capped = job_read_new_output(*table, 1, 4);
    EXPECT_EQ(capped->bytes, "6789");
    EXPECT_EQ(capped->skipped, 6u);
    // A budget of 0 is no cap: it takes everything new and passes nothing over.
    job_output_append(sink, "abc");
    auto uncapped = job_read_new_output(*table, 1, 0);
    EXPECT_EQ(uncapped->bytes, "abc");
    EXPECT_EQ(uncapped->skipped, 0u);
    EXPECT_FALSE(job_read_new_output(*table, 99, 0).has_value());
}

TEST(JobTable, TheFirstReadAfterTheEndIsHeardAndSignalled)
{
    auto table = job_table_test_with_job();
    job_mark_ended(*table, 1, 5);
    // Cleared after the end is marked, so a true value further down can come only from the read.
    table->notified = false;
    const uint32_t seq = job_table_change_seq(*table);
    // The first read to report the end stamps end_heard_at and counts as a change of the table.
    auto first = job_read_new_output(*table, 1, 0);
    ASSERT_TRUE(first->snapshot.end_heard_at);
    EXPECT_NE(job_table_change_seq(*table), seq);
    EXPECT_TRUE(table->notified);
    const uint32_t after = job_table_change_seq(*table);
    // A repeated read keeps the first stamp and leaves the sequence alone, so it wakes no waiter.
    auto second = job_read_new_output(*table, 1, 0);
    EXPECT_EQ(second->snapshot.end_heard_at, first->snapshot.end_heard_at);
    EXPECT_EQ(job_table_change_seq(*table), after);
}

TEST(JobTable, TheFirstEndRecordedWins)
{
    auto table = job_table_test_with_job();
    bool hook_ran = false;
    {
        // Records are reached directly only under the table's lock, and the block releases it
        // before the table's own functions are called.
        std::lock_guard guard(table->lock);
        table->records[0].stop_hook = std::make_shared<std::function<void()>>([&] { hook_ran = true; });
    }
    job_mark_ended(*table, 1, std::nullopt);
    // The earlier end had no exit code, and a later one cannot fill it in.
    job_mark_ended(*table, 1, 3);
    const auto snap = job_snapshot(*table, 1);
    EXPECT_TRUE(snap->ended_at);
    EXPECT_FALSE(snap->exit_code.has_value());
    // An end drops the stop hook without calling it, as nothing is left to stop.
    EXPECT_FALSE(hook_ran);
    // Declared after the table, so it unlocks before the table is destroyed.
    std::lock_guard guard(table->lock);
    EXPECT_FALSE(table->records[0].stop_hook);
}

TEST(JobTable, LastOutputLineTakesTheLastNonBlankSegment)
{
    struct Case {
        std::string output;
        std::string line;
    };
    // A carriage return divides segments as a newline does, so a progress line shows its latest
    // state. The result is at most 512 bytes and never splits a character: after 511 x the
    // two-byte é would end at 513 and is left out. Continuation bytes at the start are dropped,
    // while a bad byte further in becomes a question mark.
    const Case cases[] = {
        {"building\n10%\r20%\r", "20%"},
        {"done\n\n", "done"},
        {"first\n\x1b[32mok\x1b[0m\n", "ok"},
        {"", ""},
        {"  \n\t\n", ""},
        {"line one\r\nline two\r\n", "line two"},
        {"bad \xff byte", "bad ? byte"},
        {"\x80\x80tail", "tail"},
        {std::string(600, 'x'), std::string(512, 'x')},
        {std::string(511, 'x') + "\xC3\xA9 tail", std::string(511, 'x')},
    };
    for (const Case& c : cases) {
        auto table = job_table_test_with_job();
        job_output_append(JobSink{.table = table, .id = 1}, c.output);
        // The old text must be replaced even when there is no line to show, and likewise for an
        // unknown id.
        std::string line = "stale";
        job_last_output_line(*table, 1, line);
        EXPECT_EQ(line, c.line) << c.output;
    }
    std::string line = "stale";
    job_last_output_line(*job_table_test_with_job(), 42, line);
    EXPECT_EQ(line, "");
}

TEST(JobTable, EscapeStripping)
{
    struct Case {
        std::string in, out;
    };
    // A title sequence runs to BEL or to ESC and backslash; an ESC followed by another character
    // does not end it. The literal before "c" is split because \x07c would be read as a single hex
    // escape.
    const Case cases[] = {
        {"\x1b[1;31mred\x1b[0m", "red"},
        {"\x1b]0;title\x07text", "text"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"\x1b]0;a\x1bqb\x07" "c", "c"},
        {"\x1b(Bplain", "plain"},
        {"\x1b=keypad", "keypad"},
        {"tab\tand\rcr", "tab\tand\rcr"},
        {"end\x1b", "end"},
    };
    for (const Case& c : cases) {
        // The stripped text is appended to what the string already holds, unlike
        // job_last_output_line, which replaces it.
        std::string out = "<";
        strip_terminal_escapes(c.in, out);
        EXPECT_EQ(out, "<" + c.out);
    }
}

TEST(JobTable, ChangesWakeAWaiterAndMarkTheTableChanged)
{
    auto table = job_table_test_with_job();
    table->notified = false;
    // Sampled before the writer starts, so a change made before the wait begins still differs from
    // it and is not missed.
    const uint32_t seen = job_table_change_seq(*table);
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        job_output_append(JobSink{.table = table, .id = 1}, "a");
        job_output_append(JobSink{.table = table, .id = 1}, "b");
    });
    // The deadline makes a lost wake-up fail the test instead of hanging it.
    EXPECT_TRUE(job_table_wait_change(*table, seen, JobClock::now() + 5s));
    // Both appends must be over before the flag is taken, or the second could set it again and
    // hide a missing signal from job_mark_ended.
    writer.join();
    EXPECT_TRUE(table->notified.exchange(false));
    job_mark_ended(*table, 1, 0);
    EXPECT_TRUE(table->notified.load());
    // With the current sequence number there is nothing new, so the wait runs out its 20 ms and
    // returns false.
    EXPECT_FALSE(job_table_wait_change(*table, job_table_change_seq(*table), JobClock::now() + 20ms));
}

TEST(JobTable, ProcessQualifiedNamesCarryTheRunIdAndAStableStamp)
{
    const std::string a = qualify_name_with_process_tag("alpha");
    const std::string b = qualify_name_with_process_tag("beta");
    const std::string prefix = std::to_string(platform::process_id()) + "-0.";
    EXPECT_TRUE(a.starts_with(prefix)) << a;
    EXPECT_TRUE(a.ends_with("/alpha"));
    // Cutting off "alpha" and "beta" leaves the two tags with their slash, which must be equal
    // within one process.
    EXPECT_EQ(a.substr(0, a.size() - 5), b.substr(0, b.size() - 4));
}
