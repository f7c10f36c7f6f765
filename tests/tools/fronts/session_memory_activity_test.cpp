// What the session memory service records of this session for the views that sum it up: the
// model's writes counted as added, changed or removed (a write that changes nothing is no
// change), the person's writes counted apart, the live facts of each scope, and the newest of
// them with its time.
#include "tools/fronts/session_memory_service.h"

#include "agent/memory/activity.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_write.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel::tools {
namespace {

// Holds one service over a fresh temporary directory, so each test starts with empty stores. `dir`
// has to stand before `service`: members are built in the order they are declared, and the
// service's paths are made from `dir`. They are destroyed in reverse, so the directory outlives
// the service.
struct Memory {
    test::TempDir dir;
    SessionMemoryService service{SessionMemoryPlaces{dir / "data", dir / "proj", dir / "config" / "memory.jsonl",
                                                     std::nullopt, std::nullopt}};
    Memory()
    {
        // This body runs after `service` is built, so the service is constructed before either
        // directory exists. `data` is not made here.
        std::filesystem::create_directories(dir / "proj");
        std::filesystem::create_directories(dir / "config");
    }
    // The defaults give a live write to the project scope. A deletion passes `std::nullopt` as
    // text and true for `deleted`. The source is "person" in every request, yet the tests below
    // find these writes in the model's slots, so the route of a write decides how it is counted,
    // not this field.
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
    // Sums the memory up anew on each call, so a test can compare the state before and after a
    // write.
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
    // The rows share one Memory and run in order, so each expected triple is a running total: the
    // new text moves {1, 0, 0} to {1, 1, 0}, and the second key moves that to {2, 1, 0}. A refused
    // write leaves the totals as they were. Inserting or moving a row changes the numbers of the
    // rows after it.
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
        // Slots 0 to 2 hold the model's added, changed and removed counts; slots 3 to 5 hold the
        // person's in the same order and must stay zero here.
        EXPECT_EQ((std::array<uint32_t, 3>{activity.changes[0], activity.changes[1], activity.changes[2]}), step.model)
            << step.what;
        EXPECT_EQ((std::array<uint32_t, 3>{activity.changes[3], activity.changes[4], activity.changes[5]}),
                  (std::array<uint32_t, 3>{0, 0, 0}))
            << step.what;
    }
    // Only build.tool is still live in the project scope (index 0); nothing was written to the
    // global one (index 1).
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
    // Saving through the agent function instead of `service.write` is what makes this a person's
    // write, counted in slot 3.
    ASSERT_TRUE(agent::memory_fact_save(m.service.memory(), save));
    agent::memory_store_notify(m.service.memory());
    // The model added this fact, but the forget counts as the person's removal in slot 5: a
    // removal belongs to whoever removes, not to whoever wrote.
    ASSERT_TRUE(agent::memory_fact_forget(m.service.memory(), agent::MEMORY_SCOPE_EITHER, "build.tool", false, 0));
    const agent::MemoryActivity activity = m.activity();
    EXPECT_EQ(activity.changes, (std::array<uint32_t, 6>{1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(activity.live, (std::array<uint64_t, 2>{0, 1}));
    EXPECT_EQ(activity.newest, "four spaces, never tabs");
}

TEST(SessionMemoryActivity, TheNewestLiveFactIsTheLatestWrittenAndTheLastMetOnATie)
{
    Memory m;
    ASSERT_TRUE(m.write("build.musl", "musl needs static linking"));
    ASSERT_TRUE(m.write("docs.style", "headings in sentence case"));
    ASSERT_TRUE(m.write("editor.tabs", "four spaces", false, MemoryScope::Global));
    ASSERT_TRUE(m.write("docs.gone", "an old note"));
    // The deleted fact stays in the store's list with its `deleted` flag set, so the cases can
    // check that it is passed over.
    ASSERT_TRUE(m.write("docs.gone", std::nullopt, true));
    agent::SessionMemory& memory = m.service.memory();
    // Overwrites the stored times directly, so that ties and orders don't depend on the clock. `n`
    // advances on live facts only, which pairs the first two values with build.musl and docs.style
    // and leaves the third unread.
    const auto times = [&](std::array<uint64_t, 3> project, uint64_t global) {
        const std::lock_guard hold(memory.stores.mutex);
        size_t n = 0;
        // A deleted fact gets 9'000, later than every time in the table, so it would win each case
        // if it were considered.
        for (agent::MemoryFact& fact : memory.stores.stores[0].facts)
            fact.at = fact.deleted ? 9'000 : project[n++];
        memory.stores.stores[1].facts[0].at = global;
    };
    struct Case {
        const char* what;
        std::array<uint64_t, 3> project; // build.musl, docs.style, then the deleted docs.gone
        uint64_t global;
        const char* newest;
        uint64_t at;
    };
    // The two ties fix the order of the search: project facts in store order, then global facts,
    // where an equal time replaces the fact held so far. With 2'000 on all three live facts the
    // global one wins, being met last.
    const Case cases[] = {
        {"the latest time wins, a deleted fact never", {2'000, 1'000, 0}, 1'500, "musl needs static linking", 2'000},
        {"a global fact later than every project fact", {2'000, 1'000, 0}, 2'500, "four spaces", 2'500},
        {"a tie within a scope: the one met last", {2'000, 2'000, 0}, 1'000, "headings in sentence case", 2'000},
        {"a tie across scopes: the global fact, met after", {2'000, 2'000, 0}, 2'000, "four spaces", 2'000},
    };
    for (const Case& c : cases) {
        times(c.project, c.global);
        const agent::MemoryActivity activity = m.activity();
        EXPECT_EQ(activity.newest, c.newest) << c.what;
        EXPECT_EQ(activity.newest_at, c.at) << c.what;
    }
    EXPECT_EQ(m.activity().live, (std::array<uint64_t, 2>{2, 1}));
    // A text that would disturb the terminal is given in its safe form.
    ASSERT_TRUE(m.write("build.bell", "rings \x1b[31mred"));
    {
        const std::lock_guard hold(memory.stores.mutex);
        // 9'999 lies above every other time set here, which makes this fact the newest.
        for (agent::MemoryFact& fact : memory.stores.stores[0].facts)
            if (fact.key == "build.bell")
                fact.at = 9'999;
    }
    const std::string newest = m.activity().newest;
    EXPECT_EQ(newest.find('\x1b'), std::string::npos) << newest;
    EXPECT_NE(newest.find("rings"), std::string::npos) << newest;
}

} // namespace
} // namespace quarnel::tools
