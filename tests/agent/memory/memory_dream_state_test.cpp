// The dream pass's files read back: the state file, the session signature, the slots of its
// change journal and report, and one change line.
#include "agent/memory/dream_state.h"
#include "tests/agent/memory/memory_fixture.h"
#include "tests/agent/memory/memory_journal_support.h"

#include <chrono>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(DreamStateParse, TokensAndValues)
{
    const DreamState a = dream_state_parse("ok=12 try=13 last=3\n");
    EXPECT_EQ(a.ok, 12u);
    EXPECT_EQ(a.tried, 13u);
    EXPECT_FALSE(a.sig);
    EXPECT_FALSE(a.ssig);
    EXPECT_EQ(a.last, 3);
    EXPECT_EQ(dream_state_parse("last=15").last, 0);
    EXPECT_EQ(dream_state_parse("last=0").last, 0);
    EXPECT_EQ(dream_state_parse("last=+7").last, 7);
    EXPECT_EQ(dream_state_parse("sig=ff").sig, 255u);
    EXPECT_EQ(dream_state_parse("sig=FFfF\tssig=+10").ssig, 16u);
    EXPECT_FALSE(dream_state_parse("sig=00000000000000001").sig);
    EXPECT_FALSE(dream_state_parse("ok=12 ok=x").ok);
    EXPECT_FALSE(dream_state_parse("ok=- try=+ ok").ok);
    EXPECT_FALSE(dream_state_parse("ok=18446744073709551616").ok);
}

TEST(DreamStateParse, WrittenStateReadsBack)
{
    test::TempDir dir;
    DreamState state;
    state.ok = 5;
    state.tried = 6;
    state.sig = 255;
    state.ssig = 0xabcdef;
    state.last = 14;
    ASSERT_FALSE(dream_state_write(dir.path(), state));
    EXPECT_EQ(dream_state_read(dir.path()), state);
    EXPECT_EQ(dream_state_read(dir.path() / "missing"), DreamState{});
}

TEST(DreamPassFiles, SlotsAndNames)
{
    const auto [journal, report] = dream_pass_files("d", 3);
    EXPECT_EQ(journal, fs::path("d") / "3.jsonl");
    EXPECT_EQ(report, fs::path("d") / "3.md");
    EXPECT_EQ(dream_next_slot(0), 1);
    EXPECT_EQ(dream_next_slot(13), 14);
    EXPECT_EQ(dream_next_slot(14), 1);
}

TEST(DreamChangeParse, Lines)
{
    const std::optional<DreamChange> created = dream_change_parse(R"(  {"key":"a.b","before":null,"after_rev":1})");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->key, "a.b");
    EXPECT_FALSE(created->before);
    EXPECT_FALSE(created->deleted);
    EXPECT_EQ(created->after_rev, 1u);
    const std::optional<DreamChange> removed = dream_change_parse(
        R"({"x":[1,{"y":2}],"key":"a.b","before":{"k":"a.b","r":2,"t":"old","s":"p"},"deleted":true,"after_rev":3})");
    ASSERT_TRUE(removed);
    ASSERT_TRUE(removed->before);
    EXPECT_EQ(removed->before->text, "old");
    EXPECT_TRUE(removed->deleted);
    for (const char* bad : {R"({"key":"a.b","after_rev":4294967296})", R"({"key":"","after_rev":1})",
                            R"({"key":"a.b"})", R"({"key":"a.b","before":3,"after_rev":1})",
                            R"({"key":"a.b","deleted":"yes","after_rev":1})", "x{}", R"({"key":"a.b","after_rev":1)"})
        EXPECT_FALSE(dream_change_parse(bad)) << bad;
}

// The path shows once, whether or not the reader's error names it already.
TEST(DreamMessages, MissingFiles)
{
    const Error error(ErrorKind::Io, "No such file or directory");
    EXPECT_EQ(dream_report_missing_text("d/3.md", error), "no report d/3.md: No such file or directory");
    EXPECT_EQ(dream_journal_missing_text("d/3.jsonl", error),
              "no auto-dream journal d/3.jsonl: No such file or directory");
    EXPECT_EQ(dream_report_missing_text("d/3.md", Error(ErrorKind::NotFound, "d/3.md: no such file")),
              "no report d/3.md: no such file");
    EXPECT_EQ(dream_journal_missing_text("d/3.jsonl", Error(ErrorKind::NotFound, "d/3.jsonl: no such file")),
              "no auto-dream journal d/3.jsonl: no such file");
    EXPECT_EQ(dream_report_missing_text("d/3.md", Error(ErrorKind::NotFound, "e/3.md: no such file")),
              "no report d/3.md: e/3.md: no such file");
}

class SessionSignature : public test::MemoryPlace {
protected:
    SessionSignature()
    {
        memory.project_root = dir / "project";
        fs::create_directories(memory.project_root);
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{data / "memory"};
    }
    static uint64_t now()
    {
        return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
    }
    fs::path data = dir / "data" / "sessions" / "p1";
    SessionMemory memory;
};

TEST_F(SessionSignature, CountsTheWindowsJournalsButNotThePasses)
{
    EXPECT_EQ(session_signature(memory, now()), (std::pair<uint64_t, uint64_t>{0, 0}));
    test::journal_write(data / "a.jsonl", {test::user_text("hello")});
    const auto first = session_signature(memory, now());
    EXPECT_EQ(first.second, 1u);
    EXPECT_NE(first.first, 0u);
    test::journal_write(data / "h.jsonl", {test::user_text("[quarnel memory harvest]\n\nExtract")});
    EXPECT_EQ(session_signature(memory, now()), first);
    test::journal_write(data / "a.jsonl", {test::user_text("hello again")});
    const auto touched = session_signature(memory, now());
    EXPECT_EQ(touched.second, 1u);
    EXPECT_NE(touched.first, first.first);
    // The off project memory has no signature.
    memory.stores.at(MemoryScope::Project).path = MemoryPathOff{};
    EXPECT_EQ(session_signature(memory, now()), (std::pair<uint64_t, uint64_t>{0, 0}));
}

} // namespace
} // namespace quarnel::agent
