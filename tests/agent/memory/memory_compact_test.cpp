// Compaction: a scope's file rewritten with one line per live fact; what it removes and when it
// leaves a file alone.
#include "agent/memory/compact.h"
#include "agent/memory/records.h"
#include "tests/agent/memory/memory_fixture.h"

#include <sstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class MemoryCompaction : public test::MemoryPlace {
protected:
    MemoryCompaction()
    {
        memory.project_root = dir / "project";
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "project.jsonl"};
        memory.stores.at(MemoryScope::Global).path = MemoryPathResolved{dir / "global.jsonl"};
        memory.memory_change_callback = [this] { ++told; };
    }
    static std::string line(std::string key, uint32_t revision, bool deleted = false)
    {
        MemoryLine made;
        made.key = std::move(key);
        made.text = "text of " + made.key + " at " + std::to_string(revision);
        made.source = "person";
        made.revision = revision;
        made.deleted = deleted;
        made.at = 1000 + revision;
        return memory_line_write(made);
    }
    static std::vector<std::string> lines_of(const fs::path& path)
    {
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(path));
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }
    std::vector<std::string> live_keys(MemoryScope scope)
    {
        std::vector<std::string> keys;
        const std::lock_guard hold(memory.stores.mutex);
        for (const MemoryFact& fact : memory.stores.at(scope).facts)
            keys.push_back(fact.key + (fact.deleted ? "(deleted)" : ""));
        return keys;
    }

    SessionMemory memory;
    int told = 0;
};

constexpr MemoryScope BOTH[] = {MemoryScope::Project, MemoryScope::Global};

TEST_F(MemoryCompaction, SupersededAndCorruptedLinesGo)
{
    std::string text;
    for (const char* key : {"a", "b", "c", "d", "e", "f", "g"})
        text += line(key, 1);
    text += line("a", 2) + "{\"k\": not json\n\n" + line("b", 2);
    write(dir / "project.jsonl", text);
    EXPECT_EQ(memory_compact(memory, BOTH), (MemoryCompacted{2, 1}));
    EXPECT_EQ(told, 1);
    const std::vector<std::string> lines = lines_of(dir / "project.jsonl");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], line("a", 2).substr(0, line("a", 2).size() - 1));
    // The rewritten file reads back to the same facts, and needs nothing more.
    SessionMemory again;
    again.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "project.jsonl"};
    again.stores.at(MemoryScope::Global).path = MemoryPathOff{};
    EXPECT_EQ(memory_compact(again, BOTH), (MemoryCompacted{}));
    EXPECT_EQ(memory_compact(memory, BOTH), (MemoryCompacted{}));
    EXPECT_EQ(told, 1);
}

TEST_F(MemoryCompaction, ADeletedFactLeavesTheFileAndTheList)
{
    write(dir / "project.jsonl", line("keep", 1) + line("gone", 1) + line("gone", 2, true));
    EXPECT_EQ(memory_compact(memory, BOTH), (MemoryCompacted{2, 0}));
    EXPECT_EQ(live_keys(MemoryScope::Project), std::vector<std::string>{"keep"});
    const std::vector<std::string> lines = lines_of(dir / "project.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"keep\""), std::string::npos);
}

TEST_F(MemoryCompaction, OnlyTheScopeThatNeedsItIsRewritten)
{
    const std::string project = line("p", 1) + line("q", 1);
    write(dir / "project.jsonl", project);
    write(dir / "global.jsonl", line("g", 1) + line("g", 2));
    EXPECT_EQ(memory_compact(memory, BOTH), (MemoryCompacted{1, 0}));
    EXPECT_EQ(test::read_file(dir / "project.jsonl"), project);
    EXPECT_EQ(lines_of(dir / "global.jsonl").size(), 1u);

    told = 0;
    EXPECT_EQ(memory_compact(memory, BOTH), (MemoryCompacted{}));
    EXPECT_EQ(told, 0);
}

TEST_F(MemoryCompaction, AScopeThatIsOffOrMissingIsSkipped)
{
    memory.stores.at(MemoryScope::Global).path = MemoryPathOff{};
    EXPECT_EQ(memory_compact(memory, BOTH), (MemoryCompacted{}));
    EXPECT_FALSE(fs::exists(dir / "project.jsonl"));
    EXPECT_EQ(told, 0);
}

} // namespace
} // namespace quarnel::agent
