// Records read by number through the tree index, the branch and root paths, the usage rows with
// their cache fields, the starting directory and the order of candidate journals.
#include "agent/journal/record_reads.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// No journal lies behind these entries; the lookup and path tests depend on the ids, parents and
// kinds alone.
TreeIndexEntry rr_entry(uint32_t id, uint32_t parent, TreeKind kind)
{
    return TreeIndexEntry{uint64_t{id} * 100, id, parent, 10, kind};
}

// The ids keep the order of the path. The pointers refer to elements of the caller's entries, so
// those must outlive the call.
std::vector<uint32_t> rr_ids(const std::vector<const TreeIndexEntry*>& path)
{
    std::vector<uint32_t> ids;
    for (const TreeIndexEntry* e : path)
        ids.push_back(e->id);
    return ids;
}

// The result points into the given vector. With dense ids, id 2 sits in slot 1; with gaps, id 9
// sits in slot 2, so the id alone does not give the slot. Id 5 falls between 4 and 9 and yields
// null.
TEST(RecordReadsFind, DenseIdsAndGaps)
{
    const std::vector<TreeIndexEntry> dense{rr_entry(1, 0, TreeKind::Meta), rr_entry(2, 1, TreeKind::UserMessage)};
    EXPECT_EQ(tree_index_find(dense, 2), &dense[1]);
    EXPECT_EQ(tree_index_find(dense, 0), nullptr);
    EXPECT_EQ(tree_index_find(dense, 3), nullptr);
    const std::vector<TreeIndexEntry> gaps{rr_entry(1, 0, TreeKind::Meta), rr_entry(4, 1, TreeKind::UserMessage),
                                           rr_entry(9, 4, TreeKind::AssistantMessage)};
    EXPECT_EQ(tree_index_find(gaps, 9), &gaps[2]);
    EXPECT_EQ(tree_index_find(gaps, 5), nullptr);
}

TEST(RecordReadsPaths, BranchStopsWhereHistoryBeginsRootPathGoesToTheRoot)
{
    const std::vector<TreeIndexEntry> entries{
        rr_entry(1, 0, TreeKind::Meta),        rr_entry(2, 1, TreeKind::UserMessage),
        rr_entry(3, 2, TreeKind::Summary),     rr_entry(4, 3, TreeKind::UserMessage),
        rr_entry(6, 5, TreeKind::AssistantMessage), // parent 5 never scanned
        rr_entry(7, 7, TreeKind::UserMessage),      // its own parent
    };
    // Branch paths run from the given record backwards. From 4 the walk takes 3 and ends there,
    // since a summary is where the history begins. From 6 the parent 5 is missing, so it goes on
    // from 4, the entry just before the gap. Record 7 names itself as parent, which must end the
    // walk instead of looping.
    EXPECT_EQ(rr_ids(session_tree_branch_path(entries, 1)), (std::vector<uint32_t>{1}));
    EXPECT_EQ(rr_ids(session_tree_branch_path(entries, 4)), (std::vector<uint32_t>{4, 3}));
    EXPECT_EQ(rr_ids(session_tree_branch_path(entries, 6)), (std::vector<uint32_t>{6, 4, 3}));
    EXPECT_EQ(rr_ids(session_tree_branch_path(entries, 7)), (std::vector<uint32_t>{7}));
    EXPECT_TRUE(session_tree_branch_path(entries, 5).empty());
    // Root paths run the other way, root first, and pass through the summary. They do not bridge a
    // missing parent, so 6 stands alone here although its branch path reached 4 and 3.
    EXPECT_EQ(session_tree_root_path(entries, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(session_tree_root_path(entries, 6), (std::vector<uint32_t>{6}));
    EXPECT_EQ(session_tree_root_path(entries, 7), (std::vector<uint32_t>{7}));
}

TEST(RecordReadsCache, CacheFieldsAndHexStrings)
{
    EXPECT_EQ(hex_string_value("+00ff"), 255u);
    // One leading plus is accepted, but a minus, a 0x prefix, a plus without digits and a value
    // too large for 64 bits are refused.
    for (const char* bad : {"-1", "0x10", "", "+", "1ffffffffffffffff"})
        EXPECT_FALSE(hex_string_value(bad)) << bad;
    EXPECT_EQ(hex_string_value("00000000000000000ff"), 255u) << "leading zeros are not over 64 bits";

    // Negative numbers are clamped to zero: -4 causes and -3 paused milliseconds both read as 0. A
    // hash that is not hex leaves just its own field empty.
    const LineCacheFields fields = journal_line_cache_fields(
        R"({"id":1,"causes":-4,"sys_hash":"+00ff","prefix_ok":false,"paused_ms":-3,"wire_head_hash":"zz"})");
    EXPECT_EQ(fields.causes, 0);
    EXPECT_EQ(fields.sys_hash, 255u);
    EXPECT_EQ(fields.prefix_ok, false);
    EXPECT_EQ(fields.paused_ms, 0u);
    EXPECT_FALSE(fields.wire_head_hash);
    // The count saturates at 65535, so 70000 does not wrap round to 4464.
    EXPECT_EQ(journal_line_cache_fields(R"({"causes":70000})").causes, 65535);
    EXPECT_EQ(journal_line_cache_fields("not json"), LineCacheFields{});
    // The walk stops at a value it cannot read, keeping what came before.
    EXPECT_EQ(journal_line_cache_fields(R"({"causes":3,"prefix_ok":"yes","paused_ms":9})").causes, 3);
}

// The directory is declared before the path because members are initialised in that order and the
// path is built from it. It lasts as long as the struct.
struct RrJournal {
    test::TempDir tmp;
    fs::path path = tmp / "s.jsonl";

    // Each call replaces the whole file, in binary mode so that byte positions match the string.
    // The temporary stream closes at the end of the statement, so the bytes are there for the next
    // reader.
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
};

TEST(RecordReadsJournal, ReadsRecordsUsageRowsAndTheStartDir)
{
    RrJournal j;
    j.write(R"({"id":1,"time":1,"kind":"meta","cwd":"/w/p","model":"m"})"
            "\n"
            R"({"id":2,"parent":1,"time":2,"kind":"message","role":"user","blocks":[{"t":"text","text":"q"}]})"
            "\n"
            R"({"id":3,"parent":2,"time":3,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"a"}],"why":"fold","causes":2,"usage":{"in":10,"out":2}})"
            "\n"
            R"({"id":4,"parent":3,"time":4,"kind":"head","why":"Fold","usage":{"in":-5}})"
            "\n");
    auto index = session_tree_index_open(j.path);
    ASSERT_TRUE(index);
    auto record = session_journal_read_record(*index, 2);
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->kind, SessionRecordKind::Message);
    // Zero and the number just past the last record are both refused with an error of the Invalid
    // kind.
    for (uint32_t missing : {0u, 5u}) {
        auto none = session_journal_read_record(*index, missing);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message(), "there is no record " + std::to_string(missing));
        EXPECT_EQ(none.error().kind(), ErrorKind::Invalid);
    }

    auto rows = session_branch_usage_records(*index, 4);
    ASSERT_TRUE(rows);
    // Each record on the branch gets a row, oldest first, whether or not it carries usage; the
    // meta row has none.
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_FALSE((*rows)[0].usage);
    EXPECT_EQ((*rows)[2].cause, CacheCause::Fold);
    EXPECT_EQ((*rows)[2].cache.causes, 2);
    ASSERT_TRUE((*rows)[2].usage);
    EXPECT_EQ((*rows)[2].usage->input, 10u);
    EXPECT_EQ((*rows)[3].cause, CacheCause::Normal) << "the cause word is compared exactly";
    ASSERT_TRUE((*rows)[3].usage);
    // The negative input count reads as 0, and the usage itself is still present.
    EXPECT_EQ((*rows)[3].usage->input, 0u);

    EXPECT_EQ(session_journal_start_dir(j.path), "/w/p");
    EXPECT_FALSE(session_journal_start_dir(j.tmp / "missing.jsonl"));
}

TEST(RecordReadsJournal, DamagedMiddleLineIsSkippedByTheUsageRows)
{
    RrJournal j;
    std::string bytes = R"({"id":1,"time":1,"kind":"meta","cwd":"/w","model":"m"})"
                        "\n"
                        R"({"id":2,"parent":1,"time":2,"kind":"message","role":"user","blocks":[{"t":"text","text":"q"}]})"
                        "\n"
                        R"({"id":3,"parent":2,"time":3,"kind":"head"})"
                        "\n";
    j.write(bytes);
    auto index = session_tree_index_open(j.path);
    ASSERT_TRUE(index);
    // The opening quote of the text value is overwritten. The index was opened before this, so it
    // still lists record 2, and the equal length keeps the positions of the other lines valid.
    bytes[bytes.find("\"q\"")] = '#'; // same length, no longer JSON
    j.write(bytes);
    auto rows = session_branch_usage_records(*index, 3);
    ASSERT_TRUE(rows);
    // Record 2 loses its row, yet record 1 is still reached, because the links come from the index
    // and not from the damaged line.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].record.id, 1u);
    EXPECT_EQ((*rows)[1].record.id, 3u);
    // Reading the same record directly reports the parse error instead of skipping it.
    auto damaged = session_journal_read_record(*index, 2);
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().message().find("does not parse"), std::string::npos) << damaged.error().message();
}

TEST(RecordReadsOrder, CandidatesSortByFileNameThenPath)
{
    // The file name decides first, so 1.jsonl precedes 2.jsonl although its folder sorts later.
    // The whole path only breaks ties.
    EXPECT_TRUE(journal_path_less("/b/1.jsonl", "/a/2.jsonl"));
    EXPECT_FALSE(journal_path_less("/a/2.jsonl", "/b/1.jsonl"));
    EXPECT_TRUE(journal_path_less("/a/1.jsonl", "/b/1.jsonl"));
    // A path is not less than itself, as a strict ordering for sorting requires.
    EXPECT_FALSE(journal_path_less("/a/1.jsonl", "/a/1.jsonl"));
    // A path ending in a slash has an empty file name, which sorts before any other.
    EXPECT_TRUE(journal_path_less("/a/", "/a/x.jsonl"));
}

} // namespace
} // namespace quarnel::agent
