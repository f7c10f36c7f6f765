// The live list's finished items retire in the order they were started: one that ended behind a
// running item waits for it; the /ship run's item holds the walk while the run goes on; a
// cancelled placeholder is dropped on the way.
#include "app/fold_status_file.h"
#include "app/live_items.h"
#include "session/app_event.h"
#include "app/ship_run_state.h"
#include "tests/app/app_fixture.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using app_test::AppFixture;
using Titles = std::vector<std::string>;

JobRecord job(std::string title, bool finished)
{
    JobRecord record;
    record.title = std::move(title);
    record.log = "log " + record.title;
    record.finished = finished;
    return record;
}

Titles titles(const std::vector<JobRecord>& jobs)
{
    Titles out;
    for (const JobRecord& record : jobs)
        out.push_back(record.title);
    return out;
}

TEST(LiveItems, FinishedItemsAtTheHeadRetireInOrder)
{
    struct Case {
        const char* what;
        std::vector<JobRecord> live;
        bool ship_running;
        Titles left;
        Titles retired;
    };
    const std::vector<Case> cases = {
        {"all finished", {job("!", true), job("a", true)}, false, {}, {"!", "a"}},
        {"a running item holds the ones behind it", {job("a", true), job("b", false), job("c", true)}, false,
         {"b", "c"}, {"a"}},
        {"nothing finished at the head", {job("b", false), job("c", true)}, false, {"b", "c"}, {}},
        {"a placeholder is dropped", {job("", true), job("a", true)}, false, {}, {"a"}},
        {"the /ship item holds while the run goes on", {job("a", true), job("/ship", true), job("c", true)}, true,
         {"/ship", "c"}, {"a"}},
        {"the /ship item goes once the run ended", {job("/ship", true), job("c", true)}, false, {}, {"/ship", "c"}},
    };
    for (const Case& c : cases) {
        AppState state;
        state.spare_jobs = {job("old", true)};
        state.running_jobs = c.live;
        if (c.ship_running)
            state.ship_run = ShipRun{};
        live_items_retire(state);
        EXPECT_EQ(titles(state.running_jobs), c.left) << c.what;
        Titles retired = c.retired;
        retired.insert(retired.begin(), "old");
        EXPECT_EQ(titles(state.spare_jobs), retired) << c.what;
    }
}

// Through the app's events: a `!` command that ends while a history fold started before it still
// runs waits behind it; the fold's end files both, the fold first.
TEST(LiveItems, ACommandEndingBehindARunningFoldWaitsForIt)
{
    AppFixture f;
    AppState& state = f.state();
    state.running_jobs = {job("\u2261", false), job("!", false)};
    f.apply(session::AppEventShellCommandDone{"ls", ""});
    ASSERT_EQ(state.running_jobs.size(), 2u);
    EXPECT_FALSE(state.running_jobs[0].finished);
    EXPECT_TRUE(state.running_jobs[1].finished);
    EXPECT_TRUE(state.spare_jobs.empty());
    fold_status_item_file(state);
    EXPECT_TRUE(state.running_jobs.empty());
    EXPECT_EQ(titles(state.spare_jobs), (Titles{"\u2261", "!"}));
}

} // namespace
} // namespace quarnel::app
