// The dream pass's files: its folder, the one-pass lock, the memory signature and the state line.
#include "agent/memory/dream_files.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_upkeep.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class DreamFiles : public test::MemoryPlace {
protected:
    DreamFiles()
    {
        fs::create_directories(root);
        memory.project_root = root;
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "proj" / "memory.jsonl"};
        memory.stores.at(MemoryScope::Global).path = MemoryPathResolved{dir / "global.jsonl"};
    }
    void remember(std::string key, std::string text, std::string source = "person",
                  MemoryScope target = MemoryScope::Project)
    {
        MemorySaveRequest request;
        request.key = std::move(key);
        request.text = std::move(text);
        request.source = std::move(source);
        request.target = target;
        const MemoryWriteResult saved = memory_fact_save(memory, request);
        ASSERT_TRUE(saved) << memory_write_error_display(saved.error());
    }

    fs::path root = dir / "project";
    SessionMemory memory;
};

TEST_F(DreamFiles, TheFolderSitsBesideTheProjectMemoryAndIsNoneWhenItIsOff)
{
    EXPECT_EQ(dream_dir(memory), dir / "proj" / "dream");
    memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{"memory.jsonl"};
    EXPECT_EQ(dream_dir(memory), fs::path(".") / "dream");
    memory.stores.at(MemoryScope::Project).path = MemoryPathOff{};
    EXPECT_EQ(dream_dir(memory), std::nullopt);
}

TEST_F(DreamFiles, OnlyOnePassHoldsTheLock)
{
    const fs::path folder = dir / "proj" / "dream";
    std::optional<state::FileLock> first = auto_dream_lock(folder);
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(auto_dream_lock(folder));
    first.reset();
    EXPECT_TRUE(auto_dream_lock(folder));
    write(dir / "plain", "x");
    EXPECT_FALSE(auto_dream_lock(dir / "plain" / "dream")); // the folder cannot be made
}

TEST_F(DreamFiles, TheSignatureFollowsProjectFactsAndTheirSources)
{
    const uint64_t empty = memory_signature(memory);
    write(root / "README.md", "musl needs static linking\n");
    remember("build.musl", "musl needs static linking", "README.md");
    remember("b.other", "another fact");
    const uint64_t base = memory_signature(memory);
    EXPECT_NE(base, empty);
    EXPECT_EQ(memory_signature(memory), base);

    ASSERT_TRUE(memory_fact_set_pinned(memory, MEMORY_SCOPE_EITHER, "b.other", true));
    ASSERT_TRUE(memory_fact_set_class(memory, MEMORY_SCOPE_EITHER, "b.other", 1));
    remember("g.fact", "a global fact", "person", MemoryScope::Global);
    EXPECT_EQ(memory_signature(memory), base);

    // The source moved away and back (same size and time): only its absence counted.
    fs::rename(root / "README.md", root / "README.away");
    EXPECT_NE(memory_signature(memory), base);
    fs::rename(root / "README.away", root / "README.md");
    EXPECT_EQ(memory_signature(memory), base);

    remember("c.third", "one more fact");
    const uint64_t added = memory_signature(memory);
    EXPECT_NE(added, base);
    ASSERT_TRUE(memory_fact_forget(memory, MEMORY_SCOPE_EITHER, "c.third", false, 0));
    EXPECT_EQ(memory_signature(memory), base);
}

TEST_F(DreamFiles, TheStateIsOneLineInFieldOrder)
{
    const fs::path folder = dir / "d";
    fs::create_directories(folder);
    const struct {
        DreamState state;
        std::string line;
    } cases[] = {
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3}, "last=3\n"},
        {{1700000000, 1700000100, 255, 0xfedcba9876543210u, 2},
         "ok=1700000000 try=1700000100 sig=00000000000000ff ssig=fedcba9876543210 last=2\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dream_state_write(folder, c.state), std::nullopt);
        EXPECT_EQ(test::read_file(folder / "state"), c.line);
    }
    const std::optional<std::string> failed = dream_state_write(dir / "missing", {});
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("could not write " + (dir / "missing" / "state").string() + ": ")) << *failed;
}

} // namespace
} // namespace quarnel::agent
