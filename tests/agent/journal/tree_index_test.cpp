// The tree index: the line probe, the written class bytes, opening a current, short, damaged or
// foreign index, and the lock that keeps a reader from rewriting a writer's index.
#include "agent/journal/tree_index.h"

#include "platform/file_open.h"
#include "platform/flock.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

void tix_write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string tix_line(uint32_t id, std::optional<uint32_t> parent, std::string_view rest)
{
    std::string line = "{\"id\":" + std::to_string(id);
    if (parent)
        line += ",\"parent\":" + std::to_string(*parent);
    return line + ",\"time\":1," + std::string(rest) + "}\n";
}

const std::string TIX_META = R"("kind":"meta","cwd":"/w","model":"m")";
const std::string TIX_USER = R"("kind":"message","role":"user","blocks":[{"t":"text","text":"q"}])";
const std::string TIX_ANSWER = R"("kind":"message","role":"assistant","blocks":[{"t":"text","text":"a"}])";

// The index file decoded by Python's struct, one "id parent offset byte length" line per entry.
std::string tix_decoded(const fs::path& index)
{
    const std::string py = R"(
import struct, sys
b = open(sys.stdin.read().strip(), 'rb').read()
assert len(b) % 20 == 0, len(b)
for k in range(0, len(b), 20):
    i, p, packed, n = struct.unpack('<IIQI', b[k:k+20])
    print(i, p, packed & ((1 << 56) - 1), packed >> 56, n)
)";
    const test::ProgramOutput out = test::run_python(py, index.string());
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

TEST(TreeIndexProbe, ClassesLinesAndRefusesWhatDoesNotScan)
{
    struct Case {
        std::string line;
        std::optional<LineProbe> want;
    };
    const Case cases[] = {
        {R"({"id":7,"kind":"message","role":"user","blocks":[{"t":"tool_result","id":"x"}]})",
         LineProbe{7, std::nullopt, TreeKind::ToolResults}},
        {R"({"id":7,"kind":"message","role":"assistant","blocks":[{"t":"tool_result"}]})",
         LineProbe{7, std::nullopt, TreeKind::AssistantMessage}},
        {R"(  {"kind":"message","blocks":[{"t":"text"}],"id":3,"parent":2})", LineProbe{3, 2, TreeKind::UserMessage}},
        {R"({"id":4,"parent":3,"kind":"compact","snapshot":[]})", LineProbe{4, 3, TreeKind::Compact}},
        {R"({"id":5,"kind":"hologram"})", LineProbe{5, std::nullopt, TreeKind::Other}},
        {R"({"id":5,"kind":"hologram","crit":true})", LineProbe{5, std::nullopt, TreeKind::CriticalOther}},
        {R"({"id":5,"kind":"hologram","crit":"false"})", LineProbe{5, std::nullopt, TreeKind::CriticalOther}},
        {R"({"id":5,"crit":0})", LineProbe{5, std::nullopt, TreeKind::Other}},
        {R"({"id":5,"kind":"hologram","crit":null})", LineProbe{5, std::nullopt, TreeKind::Other}},
        {R"({"id":1,"id":9,"kind":"persona_carry"})", LineProbe{9, std::nullopt, TreeKind::PersonaCarry}},
        {R"({"id":4294967296,"kind":"meta"})", std::nullopt},
        {R"({"id":-1,"kind":"meta"})", std::nullopt},
        {R"({"kind":"meta"})", std::nullopt},
        {R"({"id":7,"kind":"message","role":5})", std::nullopt},
        {R"({"id":7,"kind":3})", std::nullopt},
        {R"({"id":7,"blocks":{}})", std::nullopt},
        {R"([{"id":7}])", std::nullopt},
        {R"({"id":7,"par)", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(journal_line_probe(c.line), c.want) << c.line;
}

TEST(TreeIndexFormat, ClassBytesAreWrittenAndReadAsTheTableSays)
{
    struct Case {
        TreeKind kind;
        uint8_t byte;
    };
    for (const Case c : {Case{TreeKind::Meta, 1}, Case{TreeKind::AgyCli, 28}, Case{TreeKind::Other, 255},
                         Case{TreeKind::CriticalOther, 254}, Case{TreeKind::Compact, 128}}) {
        std::string bytes;
        tree_index_entry_encode({42, 3, 2, 10, c.kind}, bytes);
        EXPECT_EQ(static_cast<uint8_t>(bytes[15]), c.byte);
        EXPECT_EQ(tree_index_entry_decode(bytes).kind, c.kind);
    }
    // An index an older version wrote: 29 to 31 read as Other, 129 and above as CriticalOther.
    for (const auto& [byte, kind] : {std::pair<uint8_t, TreeKind>{0, TreeKind::Invalid}, {29, TreeKind::Other},
                                     {30, TreeKind::Other}, {31, TreeKind::Other}, {127, TreeKind::Other},
                                     {129, TreeKind::CriticalOther}, {200, TreeKind::CriticalOther}})
        EXPECT_EQ(tree_kind_from_byte(byte), kind) << int(byte);
}

struct TixJournal {
    test::TempDir tmp;
    fs::path journal = tmp / "s.jsonl";
    std::string bytes;

    void add(const std::string& line)
    {
        bytes += line;
        tix_write(journal, bytes);
    }
};

TEST(TreeIndexOpen, BuildsExtendsAndReusesTheIndexFile)
{
    TixJournal j;
    tix_write(j.journal, "");
    auto empty = session_tree_index_open(j.journal);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_FALSE(fs::exists(tree_index_path(j.journal))) << "nothing to write for an empty journal";

    j.add(tix_line(1, std::nullopt, TIX_META));
    j.add(tix_line(2, 1, TIX_USER));
    auto first = session_tree_index_open(j.journal);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->entries.size(), 2u);
    const size_t meta_length = tix_line(1, std::nullopt, TIX_META).size() - 1;
    EXPECT_EQ(tix_decoded(tree_index_path(j.journal)),
              "1 0 0 1 " + std::to_string(meta_length) + "\n2 1 " + std::to_string(meta_length + 1) + " 2 " +
                  std::to_string(tix_line(2, 1, TIX_USER).size() - 1) + "\n");

    // Two lines later and a torn one: the old entries stay, the two are appended, the torn has none.
    const std::string before = test::read_file(tree_index_path(j.journal));
    j.add(tix_line(3, 2, TIX_ANSWER));
    j.add(tix_line(4, 3, R"("kind":"head")"));
    j.add("{\"id\":5,\"par");
    auto extended = session_tree_index_open(j.journal);
    ASSERT_TRUE(extended);
    ASSERT_EQ(extended->entries.size(), 4u);
    EXPECT_EQ(extended->entries[2].kind, TreeKind::AssistantMessage);
    EXPECT_EQ(extended->entries[3].kind, TreeKind::Head);
    const std::string after = test::read_file(tree_index_path(j.journal));
    ASSERT_EQ(after.size(), 80u);
    EXPECT_EQ(after.substr(0, 40), before);

    // The torn line finished: its entry is appended next time; an index that is current is
    // returned as it is.
    j.bytes.resize(j.bytes.rfind('\n') + 1);
    j.add(tix_line(5, 4, TIX_USER));
    ASSERT_EQ(session_tree_index_open(j.journal)->entries.size(), 5u);
    EXPECT_EQ(test::read_file(tree_index_path(j.journal)).size(), 100u);
    auto current = session_tree_index_open(j.journal);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->entries.back().id, 5u);
}

TEST(TreeIndexOpen, DamagedOrForeignIndexesAreMended)
{
    struct Case {
        std::string name;
        std::function<std::string(std::string)> spoil;
        size_t index_size; // after the opening
    };
    const Case cases[] = {
        {"a partial second entry", [](std::string index) { return index.substr(0, 39); }, 60},
        {"kind byte 0 in the middle", [](std::string index) { index[20 + 15] = 0; return index; }, 60},
        {"another file's entries",
         [](std::string index) {
             // Valid-looking entries that end on a line feed but whose ids run past the tail's.
             std::string out = index.substr(0, 20);
             out[0] = 9;
             return out;
         },
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TixJournal j;
        j.add(tix_line(1, std::nullopt, TIX_META));
        j.add(tix_line(2, 1, TIX_USER));
        j.add(tix_line(3, 2, TIX_ANSWER));
        ASSERT_TRUE(session_tree_index_open(j.journal));
        const std::string good = test::read_file(tree_index_path(j.journal));
        tix_write(tree_index_path(j.journal), c.spoil(good));
        auto opened = session_tree_index_open(j.journal);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->entries.size(), 3u);
        EXPECT_EQ(opened->entries[1].id, 2u);
        EXPECT_EQ(test::read_file(tree_index_path(j.journal)), good);
    }
}

// A line shortened by hand by exactly the last line's bytes: the last entry the old index still
// fits ends on the journal's new end, after a line feed, yet points into another line.
TEST(TreeIndexOpen, ALineShortenedByHandIsSeenWhereTheOldIndexEndsOnALineFeed)
{
    const std::string tail = tix_line(4, 3, TIX_USER);
    const std::string key(200, 'k');
    const std::string cut(key.size() - tail.size(), 'k');
    const auto user = [](const std::string& text) {
        return R"("kind":"message","role":"user","blocks":[{"t":"text","text":")" + text + "\"}]";
    };
    for (const bool trust_end : {true, false}) {
        SCOPED_TRACE(trust_end ? "trusting the end" : "opening");
        TixJournal j;
        j.add(tix_line(1, std::nullopt, TIX_META));
        j.add(tix_line(2, 1, user(key)));
        j.add(tix_line(3, 2, TIX_ANSWER));
        j.add(tail);
        ASSERT_TRUE(session_tree_index_open(j.journal));
        const std::string old_index = test::read_file(tree_index_path(j.journal));
        const std::string edited =
            tix_line(1, std::nullopt, TIX_META) + tix_line(2, 1, user(cut)) + tix_line(3, 2, TIX_ANSWER) + tail;
        ASSERT_EQ(edited.size() + tail.size(), j.bytes.size());
        tix_write(j.journal, edited);
        std::vector<TreeIndexEntry> entries;
        if (trust_end) {
            auto file = platform::open_file(j.journal, {});
            ASSERT_TRUE(file);
            auto rebuilt = tree_index_rebuild(*file, j.journal, edited.size(), old_index, true);
            ASSERT_TRUE(rebuilt) << rebuilt.error().message();
            entries = rebuilt->entries;
        } else {
            auto opened = session_tree_index_open(j.journal);
            ASSERT_TRUE(opened);
            entries = opened->entries;
        }
        ASSERT_EQ(entries.size(), 4u);
        uint64_t offset = 0;
        for (size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].id, k + 1);
            EXPECT_EQ(entries[k].offset, offset);
            offset = edited.find('\n', offset) + 1;
        }
    }
}

TEST(TreeIndexOpen, UnknownKindsAreReclassifiedInMemoryOnly)
{
    TixJournal j;
    j.add(tix_line(1, std::nullopt, TIX_META));
    j.add(tix_line(2, 1, R"("kind":"summary","text":"s")"));
    ASSERT_TRUE(session_tree_index_open(j.journal));
    // As an older version that did not know summaries wrote it: class byte 30.
    std::string index = test::read_file(tree_index_path(j.journal));
    index[20 + 15] = 30;
    tix_write(tree_index_path(j.journal), index);
    auto opened = session_tree_index_open(j.journal);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->entries[1].kind, TreeKind::Summary);
    EXPECT_FALSE(tree_index_foreign(opened->entries));
    EXPECT_EQ(test::read_file(tree_index_path(j.journal)), index) << "the file keeps the old byte";

    j.add(tix_line(3, 2, R"("kind":"hologram","crit":1)"));
    auto foreign = session_tree_index_open(j.journal);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->entries[2].kind, TreeKind::CriticalOther);
    EXPECT_TRUE(tree_index_foreign(foreign->entries));
    EXPECT_EQ(static_cast<uint8_t>(test::read_file(tree_index_path(j.journal))[40 + 15]), 254);
}

TEST(TreeIndexOpen, AWritersLockKeepsTheFileAsItIs)
{
    TixJournal j;
    j.add(tix_line(1, std::nullopt, TIX_META));
    j.add(tix_line(2, 1, TIX_USER));
    const int fd = ::open((j.journal.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    platform::Fd lock(fd);
    ASSERT_EQ(platform::try_lock_exclusive(lock).value(), platform::LockTry::Locked);
    auto opened = session_tree_index_open(j.journal);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->entries.size(), 2u);
    EXPECT_FALSE(fs::exists(tree_index_path(j.journal)));
    platform::unlock(lock);
    ASSERT_TRUE(session_tree_index_open(j.journal));
    EXPECT_EQ(test::read_file(tree_index_path(j.journal)).size(), 40u);
}

TEST(TreeIndexOpen, AMissingJournalIsTheOnlyError)
{
    test::TempDir tmp;
    EXPECT_FALSE(session_tree_index_open(tmp / "none.jsonl"));
}

// A pipe named like a journal is refused at once rather than waited on for a writer; so is a
// directory. Neither gets an index file.
TEST(TreeIndexOpen, AJournalThatIsNoFileIsRefusedAtOnce)
{
    test::TempDir tmp;
    const fs::path pipe = tmp / "pipe.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(tmp / "dir.jsonl");
    for (const fs::path& journal : {pipe, tmp / "dir.jsonl"}) {
        auto opened = std::async(std::launch::async, [journal] { return session_tree_index_open(journal); });
        const bool answered = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!answered) {
            // A writer lets the waiting open go on, so that the test ends.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        const Result<TreeIndex> index = opened.get();
        EXPECT_TRUE(answered) << journal;
        ASSERT_FALSE(index) << journal;
        EXPECT_EQ(index.error().message(), "the journal is not a regular file") << journal;
        EXPECT_FALSE(fs::exists(tree_index_path(journal))) << journal;
    }
}

} // namespace
} // namespace quarnel::agent
