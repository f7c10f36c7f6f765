// Opening a journal for writing: the torn last line cut (looking back 64 KiB at a time), the
// index brought into step, the ids going on, and a session another process holds refused.
#include "agent/journal/journal_repair.h"

#include "platform/file_open.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

void rp_write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string RP_TWO = R"({"id":1,"time":1,"kind":"meta","cwd":"/w","model":"m"})"
                           "\n"
                           R"({"id":2,"parent":1,"time":2,"kind":"message","role":"user","blocks":[{"t":"text","text":"q"}]})"
                           "\n";

TEST(JournalRepair, CurrentJournalIsNotWrittenAndIdsGoOn)
{
    test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    rp_write(journal, RP_TWO);
    {
        auto first = session_index_repair(journal);
        ASSERT_TRUE(first) << first.error().message();
    }
    const std::string index = test::read_file(tree_index_path(journal));
    ASSERT_EQ(index.size(), 40u);
    const auto index_time = fs::last_write_time(tree_index_path(journal));
    auto again = session_index_repair(journal);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->writer);
    EXPECT_EQ(again->writer->next_id, 3u);
    EXPECT_EQ(again->writer->head, 2u);
    EXPECT_EQ(again->writer->offset, RP_TWO.size());
    EXPECT_EQ(test::read_file(journal), RP_TWO);
    EXPECT_EQ(test::read_file(tree_index_path(journal)), index);
    EXPECT_EQ(fs::last_write_time(tree_index_path(journal)), index_time);
}

TEST(JournalRepair, TornTailsAreCut)
{
    struct Case {
        std::string name;
        std::string bytes;
        uint64_t size;     // after the repair
        uint32_t next_id;
    };
    std::string far = std::string(10, 'x') + "\n"; // the only line feed at byte 10
    far += std::string(200000 - far.size(), 'y');
    const Case cases[] = {
        {"a torn line of 100 bytes", RP_TWO + "{\"id\":3," + std::string(92, 'z'), RP_TWO.size(), 3},
        {"the only line feed 200,000 bytes back", far, 11, 1},
        {"no line feed at all", std::string(50, 'x'), 0, 1},
        {"empty", "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path journal = tmp / "s.jsonl";
        rp_write(journal, c.bytes);
        auto repaired = session_index_repair(journal);
        ASSERT_TRUE(repaired) << repaired.error().message();
        ASSERT_TRUE(repaired->writer);
        EXPECT_EQ(fs::file_size(journal), c.size);
        EXPECT_EQ(test::read_file(journal), c.bytes.substr(0, c.size));
        EXPECT_EQ(repaired->writer->next_id, c.next_id);
        EXPECT_EQ(repaired->writer->offset, c.size);
        EXPECT_EQ(fs::file_size(tree_index_path(journal)), repaired->entries.size() * TREE_INDEX_ENTRY_SIZE);
        EXPECT_EQ(repaired->writer->head.has_value(), c.next_id > 1);
    }
}

// An index whose entries go wrong somewhere is kept only up to there, the rest scanned again from
// the journal: the entries come out as a scan of every line gives them, field for field.
TEST(JournalRepair, AnIndexIsKeptOnlyUpToItsFirstBadEntry)
{
    const std::string lines =
        RP_TWO + R"({"id":3,"parent":2,"time":3,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"a"}]})"
                 "\n";
    struct Case {
        std::string name;
        size_t entry; // the one spoiled
        std::function<void(TreeIndexEntry&)> spoil;
    };
    const Case cases[] = {
        {"none spoiled", 0, [](TreeIndexEntry&) {}},
        {"an id that does not rise", 1, [](TreeIndexEntry& e) { e.id = 1; }},
        {"a line that begins inside the one before", 1, [](TreeIndexEntry& e) { e.offset -= 1; }},
        {"a line that runs past the journal", 2, [](TreeIndexEntry& e) { e.length += 1; }},
        {"class byte 0", 1, [](TreeIndexEntry& e) { e.kind = TreeKind::Invalid; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path journal = tmp / "s.jsonl";
        rp_write(journal, lines);
        const platform::Fd file = platform::open_file(journal, {}).value();
        const std::vector<TreeIndexEntry> scanned = tree_index_scan_journal(file, journal, 0, lines.size()).value();
        ASSERT_EQ(scanned.size(), 3u);
        std::vector<TreeIndexEntry> entries = scanned;
        c.spoil(entries[c.entry]);
        std::string index;
        for (const TreeIndexEntry& entry : entries)
            tree_index_entry_encode(entry, index);
        rp_write(tree_index_path(journal), index);

        auto repaired = session_index_repair(journal);
        ASSERT_TRUE(repaired) << repaired.error().message();
        EXPECT_EQ(repaired->entries, scanned);
        std::string good;
        for (const TreeIndexEntry& entry : scanned)
            tree_index_entry_encode(entry, good);
        EXPECT_EQ(test::read_file(tree_index_path(journal)), good);
    }
}

TEST(JournalRepair, ASessionHeldElsewhereIsRefusedAndLeftAlone)
{
    test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const std::string bytes = RP_TWO + "{\"id\":3,\"par";
    rp_write(journal, bytes);
    // flock(1) holds the session's lock in another process while the repair tries it.
    const std::string lock = journal.string() + ".lock";
    FILE* holder = ::popen(("flock -x '" + lock + "' sh -c 'echo held; read x' ").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    // Wait (bounded) until the lock is held.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < until) {
        const test::ProgramOutput probe = test::run_program("/usr/bin/flock", {{"-n", lock, "true"}, {}, {}, "", ""});
        held = probe.exit_code != 0;
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(held);
    const auto started = std::chrono::steady_clock::now();
    auto refused = session_index_repair(journal);
    const auto waited = std::chrono::steady_clock::now() - started;
    std::fputs("\n", holder);
    ::pclose(holder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the session is open in another quarnel process: finish it there, or open another session");
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(test::read_file(journal), bytes);
    EXPECT_FALSE(fs::exists(tree_index_path(journal)));
}

TEST(JournalRepair, AMissingJournalIsNotCreated)
{
    test::TempDir tmp;
    EXPECT_FALSE(session_index_repair(tmp / "none.jsonl"));
    EXPECT_FALSE(fs::exists(tmp / "none.jsonl"));
}

} // namespace
} // namespace quarnel::agent
