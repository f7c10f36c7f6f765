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

// A line whose id does not rise above the ones before it (added or copied in by hand) gets no
// entry, wherever it stands and whatever the index held: the writer goes on after the highest id,
// from the last record that rises.
TEST(JournalRepair, ALineWhoseIdDoesNotRiseHasNoEntry)
{
    const auto line = [](uint32_t id, uint32_t parent) {
        return "{\"id\":" + std::to_string(id) + ",\"parent\":" + std::to_string(parent) +
               ",\"time\":3,\"kind\":\"message\",\"role\":\"assistant\",\"blocks\":[{\"t\":\"text\",\"text\":\"a\"}]}\n";
    };
    const std::string three = RP_TWO + line(3, 2);
    struct Case {
        std::string name;
        std::string indexed; // the journal as its index was last brought into step; empty: no index
        std::string bytes;   // the journal at the repair
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"a copy of id 2 last", "", three + line(2, 3), {1, 2, 3}},
        {"id 0 last", "", three + line(0, 3), {1, 2, 3}},
        {"the same id twice", "", three + line(3, 2), {1, 2, 3}},
        {"between rising lines", "", RP_TWO + line(1, 2) + line(3, 2), {1, 2, 3}},
        {"after an index that was current", three, three + line(2, 3), {1, 2, 3}},
        {"after an index that was current, with a rising line after it", three, three + line(2, 3) + line(4, 3),
         {1, 2, 3, 4}},
        {"under an index that listed it and the ids it repeated", three + line(2, 3) + line(3, 2),
         three + line(2, 3) + line(3, 2), {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path journal = tmp / "s.jsonl";
        if (!c.indexed.empty()) {
            // The index as a scan of that journal lists every line that probes, the repeated ids too.
            std::string index;
            uint64_t at = 0;
            for (size_t end = 0; (end = c.indexed.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string_view text = std::string_view(c.indexed).substr(at, end - at);
                const LineProbe probe = journal_line_probe(text).value();
                tree_index_entry_encode(
                    {at, probe.id, probe.parent.value_or(0), static_cast<uint32_t>(text.size()), probe.kind}, index);
            }
            rp_write(tree_index_path(journal), index);
        }
        rp_write(journal, c.bytes);
        auto repaired = session_index_repair(journal);
        ASSERT_TRUE(repaired) << repaired.error().message();
        ASSERT_TRUE(repaired->writer);
        std::vector<uint32_t> ids;
        std::string good;
        for (const TreeIndexEntry& entry : repaired->entries) {
            ids.push_back(entry.id);
            // Each entry still points at its own line.
            EXPECT_EQ(journal_line_probe(std::string_view(c.bytes).substr(entry.offset, entry.length))->id, entry.id);
            tree_index_entry_encode(entry, good);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(repaired->writer->next_id, c.ids.back() + 1);
        EXPECT_EQ(repaired->writer->head, c.ids.back());
        EXPECT_EQ(repaired->writer->offset, c.bytes.size());
        EXPECT_EQ(test::read_file(journal), c.bytes);
        EXPECT_EQ(test::read_file(tree_index_path(journal)), good);
    }

    // A line of a kind this version does not know still keeps the journal from being written
    // past, whatever its id.
    test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    rp_write(journal, three + "{\"id\":2,\"parent\":3,\"time\":3,\"kind\":\"hologram\"}\n");
    auto foreign = session_index_repair(journal);
    ASSERT_TRUE(foreign) << foreign.error().message();
    EXPECT_FALSE(foreign->writer);
    ASSERT_EQ(foreign->entries.size(), 4u);
    EXPECT_EQ(foreign->entries.back().kind, TreeKind::Other);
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
