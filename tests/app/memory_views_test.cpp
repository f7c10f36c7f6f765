// The UI's views of the session's memory: the side panel's copy follows the memory the model's
// tools write (facts per scope, the changes by the model and by hand, the fact last told), and the
// memory's change event brings the panel and the open window up to date without a notice.
#include <gtest/gtest.h>

#include "agent/memory/activity.h"
#include "agent/memory/fact_ops.h"
#include "app/list_results.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "app/side_panel_state.h"
#include "app_fixture.h"
#include "session/app_event.h"
#include "tests/support/temp_dir.h"
#include "tools/fronts/session_memory_service.h"

#include <filesystem>
#include <memory>

namespace quarnel::app {
namespace {

using app_test::AppFixture;

struct MemoryViews : AppFixture {
    quarnel::test::TempDir dir;
    std::shared_ptr<tools::SessionMemoryService> service;
    MemoryViews()
    {
        std::filesystem::create_directories(dir / "proj");
        service = std::make_shared<tools::SessionMemoryService>(tools::SessionMemoryPlaces{
            dir / "data", dir / "proj", dir / "memory.jsonl", std::nullopt, std::nullopt});
        state().memory_window->service = service;
    }
    void model_writes(std::string key, std::string text, tools::MemoryScope scope = tools::MemoryScope::Project)
    {
        tools::MemoryWriteRequest request;
        request.key = std::move(key);
        request.text = std::move(text);
        request.source = "notes.txt";
        request.scope = scope;
        const Result<tools::MemoryWriteAnswer> written = service->write(request);
        ASSERT_TRUE(written) << written.error().message();
    }
    const PanelMemoryCopy& copy() { return state().side_panel->sources.memory; }
};

TEST(MemoryViewsTest, WithoutAMemoryThePanelHasNone)
{
    AppFixture f;
    memory_panel_refresh(f.state());
    EXPECT_FALSE(f.state().side_panel->sources.memory.on);
    EXPECT_EQ(session_memory(f.state()), nullptr);
}

TEST(MemoryViewsTest, ThePanelCopyFollowsTheSessionsMemory)
{
    MemoryViews f;
    memory_panel_refresh(f.state());
    EXPECT_TRUE(f.copy().on);
    EXPECT_EQ(f.copy().facts, (std::array<uint64_t, 2>{0, 0}));
    f.model_writes("build.tool", "the build uses ninja");
    f.model_writes("editor.tabs", "four spaces", tools::MemoryScope::Global);
    agent::MemorySaveRequest save;
    save.key = "build.tool";
    save.text = "the build uses ninja and ccache";
    save.prior = agent::MemoryPriorIdentity{"build.tool", agent::MemoryScope::Project, 1};
    ASSERT_TRUE(agent::memory_fact_save_notify(*session_memory(f.state()), save));
    agent::memory_fact_used(*session_memory(f.state()), "the build uses ninja and ccache", 1234);
    memory_panel_refresh(f.state());
    EXPECT_EQ(f.copy().facts, (std::array<uint64_t, 2>{1, 1}));
    EXPECT_EQ(f.copy().changes, (std::array<uint32_t, 6>{2, 0, 0, 0, 1, 0}));
    EXPECT_EQ(f.copy().last_used, "the build uses ninja and ccache");
    EXPECT_EQ(f.copy().last_used_at, 1234u);
}

TEST(MemoryViewsTest, TheChangeEventRefreshesThePanelAndTheOpenWindowWithoutANotice)
{
    MemoryViews f;
    f.state().memory_window->open = true;
    f.model_writes("build.tool", "the build uses ninja");
    f.apply(session::AppEventMemoryChanged{});
    EXPECT_EQ(f.copy().facts[0], 1u);
    ASSERT_EQ(f.state().memory_window->rows.size(), 1u);
    EXPECT_EQ(f.state().memory_window->rows[0].key, "build.tool");
    // The event was once handed to a window hook no one installs, which said so in an error.
    EXPECT_TRUE(f.state().transcript.empty());
}

} // namespace
} // namespace quarnel::app
