// What the session memory service records of this session for the views that sum it up: the
// model's writes counted as added, changed or removed (a write that changes nothing is no
// change), the person's writes counted apart, the live facts of each scope, and the fact a
// recall told the model first, with its time and a word to the listener.
#include "tools/fronts/session_memory_service.h"

#include "agent/memory/activity.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_write.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::tools {
namespace {

struct Memory {
    test::TempDir dir;
    SessionMemoryService service{SessionMemoryPlaces{dir / "data", dir / "proj", dir / "config" / "memory.jsonl",
                                                     std::nullopt, std::nullopt}};
    Memory()
    {
        std::filesystem::create_directories(dir / "proj");
        std::filesystem::create_directories(dir / "config");
    }
    Result<MemoryWriteAnswer> write(std::string key, std::optional<std::string> text, bool deleted = false,
                                    MemoryScope scope = MemoryScope::Project)
    {
        MemoryWriteRequest request;
        request.key = std::move(key);
        request.text = std::move(text);
        request.source = "person";
        request.deleted = deleted;
        request.scope = scope;
        return service.write(request);
    }
    agent::MemoryActivity activity() { return agent::memory_activity(service.memory()); }
};

TEST(SessionMemoryActivity, TheModelsWritesCountByWhatTheyDid)
{
    Memory m;
    struct Step {
        const char* what;
        const char* key;
        std::optional<std::string> text;
        bool deleted;
        bool ok;
        std::array<uint32_t, 3> model; // added, changed, removed after the step
    };
    const Step steps[] = {
        {"a new key", "build.tool", "the build uses ninja", false, true, {1, 0, 0}},
        {"the same text again", "build.tool", "the build uses ninja", false, true, {1, 0, 0}},
        {"a new text", "build.tool", "the build uses ninja and ccache", false, true, {1, 1, 0}},
        {"a second key", "test.runner", "tests run under ctest", false, true, {2, 1, 0}},
        {"a deletion", "test.runner", std::nullopt, true, true, {2, 1, 1}},
        {"a deletion of a key that is gone", "test.runner", std::nullopt, true, false, {2, 1, 1}},
        {"a key the store refuses", "nodot", "text", false, false, {2, 1, 1}},
    };
    for (const Step& step : steps) {
        const Result<MemoryWriteAnswer> written = m.write(step.key, step.text, step.deleted);
        EXPECT_EQ(bool(written), step.ok) << step.what;
        const agent::MemoryActivity activity = m.activity();
        EXPECT_EQ((std::array<uint32_t, 3>{activity.changes[0], activity.changes[1], activity.changes[2]}), step.model)
            << step.what;
        EXPECT_EQ((std::array<uint32_t, 3>{activity.changes[3], activity.changes[4], activity.changes[5]}),
                  (std::array<uint32_t, 3>{0, 0, 0}))
            << step.what;
    }
    EXPECT_EQ(m.activity().live, (std::array<uint64_t, 2>{1, 0}));
}

TEST(SessionMemoryActivity, ThePersonsWritesCountApartAndEachScopeHoldsItsFacts)
{
    Memory m;
    ASSERT_TRUE(m.write("build.tool", "the build uses ninja"));
    agent::MemorySaveRequest save;
    save.key = "editor.tabs";
    save.text = "four spaces, never tabs";
    save.target = agent::MemoryScope::Global;
    ASSERT_TRUE(agent::memory_fact_save(m.service.memory(), save));
    agent::memory_store_notify(m.service.memory());
    ASSERT_TRUE(agent::memory_fact_forget(m.service.memory(), agent::MEMORY_SCOPE_EITHER, "build.tool", false, 0));
    const agent::MemoryActivity activity = m.activity();
    EXPECT_EQ(activity.changes, (std::array<uint32_t, 6>{1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(activity.live, (std::array<uint64_t, 2>{0, 1}));
    EXPECT_TRUE(activity.last_used.empty());
}

TEST(SessionMemoryActivity, ARecallThatTellsAFactMakesItTheLastUsed)
{
    Memory m;
    ASSERT_TRUE(m.write("build.musl", "musl needs static linking"));
    ASSERT_TRUE(m.write("docs.style", "headings in sentence case"));
    int told_listener = 0;
    m.service.change_callback_set([&told_listener] { ++told_listener; });
    std::vector<agent::ShownFact> told, pointers;
    // Nothing matches: nothing used.
    EXPECT_FALSE(m.service.recall_for_message("unrelated words only", {&told, {}, {}, &pointers}, 1'000));
    EXPECT_TRUE(m.activity().last_used.empty());
    const int before = told_listener;
    ASSERT_TRUE(m.service.recall_for_message("how does musl static linking work", {&told, {}, {}, &pointers}, 2'000));
    agent::MemoryActivity activity = m.activity();
    EXPECT_EQ(activity.last_used, "musl needs static linking");
    EXPECT_EQ(activity.last_used_at, 2'000u);
    EXPECT_GT(told_listener, before); // the views read it again
    // Told already in this conversation: not told again, so the last use stays.
    (void)m.service.recall_for_message("musl static linking again", {&told, {}, {}, &pointers}, 3'000);
    EXPECT_EQ(m.activity().last_used_at, 2'000u);
}

} // namespace
} // namespace quarnel::tools
