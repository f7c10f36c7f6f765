// Bringing an archived fact back: the first archive that holds the key (project first), a pinned
// fact pinned again only under the pin limit, a live key never overwritten, and the archive row
// marked only once the fact is live.
#include "agent/memory/admission.h"
#include "agent/memory/archive_read.h"
#include "agent/memory/archive_restore.h"
#include "agent/memory/fact_ops.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class ArchiveRestore : public test::MemoryPlace {
protected:
    ArchiveRestore()
    {
        fs::create_directories(root);
        memory.project_root = root;
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "memory"};
        memory.stores.at(MemoryScope::Global).path = MemoryPathResolved{dir / "memory.jsonl"};
    }
    void remember(std::string key, MemoryScope scope, bool pinned = false)
    {
        MemorySaveRequest request;
        request.key = std::move(key);
        request.text = "the text of " + request.key;
        request.target = scope;
        request.pin = pinned ? 1 : 2;
        ASSERT_TRUE(memory_fact_save(memory, request)) << request.key;
    }
    void forget(std::string_view key, MemoryScope scope)
    {
        ASSERT_TRUE(memory_fact_forget(memory, uint8_t(scope), key, false, 0)) << key;
    }
    std::string restored(uint8_t scope, std::string_view key)
    {
        const std::expected<std::string, std::string> answer = memory_fact_restore(memory, scope, key);
        return answer ? *answer : "error: " + answer.error();
    }

    fs::path root = dir / "project";
    SessionMemory memory;
};

TEST_F(ArchiveRestore, TheProjectsArchiveFirstAndTheRowGoesOnce)
{
    remember("build.musl", MemoryScope::Project);
    remember("build.musl", MemoryScope::Global);
    forget("build.musl", MemoryScope::Project);
    forget("build.musl", MemoryScope::Global);
    EXPECT_EQ(restored(MEMORY_SCOPE_EITHER, " Build.Musl "), "restored `build.musl` (project, revision 3)");
    EXPECT_EQ(memory_fact_find(memory, uint8_t(MemoryScope::Project), "build.musl")->text, "the text of build.musl");
    // The global one is still archived and comes back by name of its scope.
    EXPECT_EQ(restored(MEMORY_SCOPE_EITHER, "build.musl"), "restored `build.musl` (global, revision 3)");
    EXPECT_EQ(restored(MEMORY_SCOPE_EITHER, "build.musl"), "error: no archived fact `build.musl`");
    EXPECT_TRUE(memory_archive_rows(memory.stores, ArchiveScopes::Both).empty());
    EXPECT_EQ(restored(MEMORY_SCOPE_EITHER, "nokey"), "error: " + memory_key_normalize("nokey").error());
}

TEST_F(ArchiveRestore, ALiveKeyIsNotOverwrittenAndTheRowStays)
{
    remember("build.musl", MemoryScope::Project);
    forget("build.musl", MemoryScope::Project);
    remember("build.musl", MemoryScope::Project);
    EXPECT_EQ(restored(uint8_t(MemoryScope::Project), "build.musl"),
              "error: `build.musl` holds a fact already (project, revision 3): the text of build.musl");
    EXPECT_EQ(memory_archive_rows(memory.stores, ArchiveScopes::Project).size(), 1u);
}

TEST_F(ArchiveRestore, APinnedFactIsPinnedAgainOnlyUnderTheLimit)
{
    remember("keep.one", MemoryScope::Project, true);
    forget("keep.one", MemoryScope::Project);
    for (int i = 0; i < 8; ++i)
        remember("pin.n" + std::to_string(i), MemoryScope::Project, true);
    ASSERT_EQ(restored(uint8_t(MemoryScope::Project), "keep.one"), "restored `keep.one` (project, revision 3)");
    EXPECT_FALSE(memory_fact_find(memory, uint8_t(MemoryScope::Project), "keep.one")->pinned);

    remember("keep.two", MemoryScope::Project, false);
    forget("pin.n0", MemoryScope::Project);
    remember("keep.three", MemoryScope::Project, true);
    forget("keep.three", MemoryScope::Project);
    ASSERT_EQ(restored(uint8_t(MemoryScope::Project), "keep.three"), "restored `keep.three` (project, revision 3)");
    EXPECT_TRUE(memory_fact_find(memory, uint8_t(MemoryScope::Project), "keep.three")->pinned);
}

} // namespace
} // namespace quarnel::agent
