// The prompt history file, the read-only scan's reserved code for a foreign line, and the sync
// thread's coalescing of a burst of requests.
#include "agent/journal/journal_repair.h"
#include "agent/journal/tree_index.h"
#include "agent/journal/journal_sync.h"
#include "agent/journal/prompt_history.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Exercises three parts of journalling on real files in a temporary directory. The prompt history
// tests write raw bytes with `history_write` or go through `prompt_history_append`, then compare
// what `prompt_history_read` returns. The repair test checks that a journal holding an unknown
// kind is indexed without being altered. The last test holds a `SyncCell` flush open with a
// condition variable, so the number of flushes does not depend on thread timing.
void history_write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(JournalPromptHistory, ReadsStringsCollapsesRepeatsAndSkipsTheRest)
{
    quarnel::test::TempDir tmp;
    // Only neighbouring repeats collapse: the second "a" goes, but the one after "b" returns as
    // its own entry. Leading blanks and text after the closing quote are tolerated, while an
    // object, a blank prompt, an unterminated string and a bad escape yield no entry.
    history_write(tmp / "prompts", "\"a\"\n\"a\"\n  \"b\\n\\\"q\\\"\" trailing\n{\"x\":1}\n\"   \"\n\"a\"\n\"unterminated\n\"\\x\"\n");
    EXPECT_EQ(prompt_history_read(tmp.path()), (std::vector<std::string>{"a", "b\n\"q\"", "a"}));
    EXPECT_TRUE(prompt_history_read(tmp / "missing").empty());
}

TEST(JournalPromptHistory, KeepsTheLastFiveHundredFromTheTail)
{
    quarnel::test::TempDir tmp;
    std::string bytes;
    // Each prompt is different, so collapsing repeats cannot lower the count: 600 lines less the
    // oldest 100 leaves p100 to p599.
    for (int i = 0; i < 600; ++i)
        bytes += "\"p" + std::to_string(i) + "\"\n";
    history_write(tmp / "prompts", bytes);
    const std::vector<std::string> kept = prompt_history_read(tmp.path());
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front(), "p100");
    EXPECT_EQ(kept.back(), "p599");

    // 300 KiB: only the last 256 KiB are read, their partial first line dropped.
    std::string big = "\"first\"\n";
    // About 307 lines of 1003 bytes stay below the 500-entry cap, so only the byte limit can be
    // what drops "first".
    while (big.size() < 300 * 1024)
        big += "\"" + std::string(1000, 'x') + "\"\n";
    big += "\"last\"\n";
    history_write(tmp / "prompts", big);
    const std::vector<std::string> tail = prompt_history_read(tmp.path());
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back(), "last");
    EXPECT_NE(tail.front(), "first");
}

TEST(JournalPromptHistory, AppendCreatesAPrivateFile)
{
    quarnel::test::TempDir tmp;
    const fs::path dir = tmp / "sessions" / "k";
    // Neither `sessions` nor `k` exists yet, so the append has to create both. The prompt's
    // newline must come back as part of the text instead of splitting the entry in two.
    ASSERT_TRUE(prompt_history_append(dir, "fix the <bug>\n"));
    ASSERT_TRUE(prompt_history_append(dir, "again"));
    EXPECT_EQ(prompt_history_read(dir), (std::vector<std::string>{"fix the <bug>\n", "again"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "prompts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file whose last line was cut short (a write that stopped midway) keeps the next prompt on a
// line of its own, whether the cut fell inside the string or after its closing quote.
TEST(JournalPromptHistory, AppendAfterACutLineKeepsThePrompt)
{
    // In the second case, appending straight after the closing quote would give `"whole""next"` on
    // one line, and the reader would ignore "next" as trailing text.
    const struct {
        std::string bytes;
        std::vector<std::string> kept;
    } cases[] = {
        {"\"first\"\n\"half writ", {"first", "next"}},
        {"\"first\"\n\"whole\"", {"first", "whole", "next"}},
        {"\"first\"\n", {"first", "next"}},
    };
    for (const auto& c : cases) {
        quarnel::test::TempDir tmp;
        history_write(tmp / "prompts", c.bytes);
        ASSERT_TRUE(prompt_history_append(tmp.path(), "next"));
        EXPECT_EQ(prompt_history_read(tmp.path()), c.kept) << c.bytes;
    }
}

TEST(JournalRepairForeign, ForeignLineStaysOtherAndNothingChanges)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    // A meta line, a kind this code does not know, and a third line cut short with no newline.
    // Only the two complete lines become entries.
    const std::string bytes = "{\"id\":1,\"time\":0,\"kind\":\"meta\",\"cwd\":\"/\",\"model\":\"m\"}\n"
                              "{\"id\":2,\"parent\":1,\"time\":0,\"kind\":\"hologram\"}\n"
                              "{\"id\":3,\"par";
    history_write(journal, bytes);
    auto repaired = session_index_repair(journal);
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_FALSE(repaired->writer);
    ASSERT_EQ(repaired->entries.size(), 2u);
    EXPECT_EQ(repaired->entries[0].kind, TreeKind::Meta);
    EXPECT_EQ(repaired->entries[1].kind, TreeKind::Other);
    // The first line is 53 bytes plus its newline, so the second starts at byte 54.
    EXPECT_EQ(repaired->entries[1].offset, 54u);
    std::ifstream in(journal, std::ios::binary);
    // The cut third line must survive too: a repair that trimmed it would change these bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(fs::exists(tree_index_path(journal)));
}

TEST(JournalSyncCoalescing, ABurstDuringAFlushCostsOneMoreFlush)
{
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool entered = false;
    bool open = false;
    std::atomic<int> flushes{0};
    auto cell = std::make_shared<SyncCell>([&]() -> Result<void> {
        std::unique_lock lock(gate_mutex);
        // Only the first flush sees 0 here and blocks; later ones pass straight through.
        if (flushes++ == 0) {
            entered = true;
            gate.notify_all();
            // Waiting releases `gate_mutex`, which lets the test thread see `entered` and set
            // `open`. The time limit keeps a failed run from hanging.
            gate.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        }
        return {};
    });
    ASSERT_TRUE(cell->request());
    {
        std::unique_lock lock(gate_mutex);
        // The burst may start only once the first flush is running; requests made earlier could be
        // merged into it and the count would be 1.
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(cell->request());
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    // Returns once the requested work is done, so the count is final: one held flush plus one for
    // all ten requests makes 2.
    ASSERT_TRUE(cell->wait());
    EXPECT_EQ(flushes.load(), 2);
    cell->stop();
    EXPECT_TRUE(cell->request()); // after the stop nothing runs
    EXPECT_EQ(flushes.load(), 2);
}

} // namespace
} // namespace quarnel::agent
