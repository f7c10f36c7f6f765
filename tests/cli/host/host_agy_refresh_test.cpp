// The agy-cli model cell under explicit refreshes: one request for refreshes that overlap, a
// fresh request after a first fill, and the stops for cells read before anyone filled them.
#include "cli/host/host_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/host/cli_host.h"

using namespace quarnel;
using namespace quarnel::cli;

namespace {

// A fetch that counts its calls and, while held, blocks until the test lets it go. Each call's
// report names its number so a copy can be told from a second request.
struct CountingFetch {
    // Guards the call count and the held flag once threads run; the tests set held and ok before
    // they start any.
    std::mutex mutex;
    // Signalled both when a call begins and when calls are released. Two kinds of waiter share it,
    // hence notify_all.
    std::condition_variable changed;
    bool held = false;
    int calls = 0;
    bool ok = true;

    // The returned function keeps a pointer to this object, which must outlive every thread that
    // may call it.
    std::function<accounts::AgyModelsReport()> fn() {
        return [this] {
            std::unique_lock lock(mutex);
            const int call = ++calls;
            // Must come before the wait below, so that wait_for_calls learns of a call that is
            // still blocked.
            changed.notify_all();
            // Waiting gives up the mutex, which lets release and wait_for_calls take it meanwhile.
            // After a timeout the call still returns its report, so the thread can be joined.
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return !held; }))
                ADD_FAILURE() << "call " << call << " of the fetch was held for 30 s and never released";
            return accounts::AgyModelsReport{ok, "report " + std::to_string(call), {"m" + std::to_string(call)}};
        };
    }
    // Gives up after 30 s with a failure, so that the test goes on to release and join.
    void wait_for_calls(int count) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= count; }))
            ADD_FAILURE() << "the fetch was called " << calls << " times, not " << count << ", within 30 s";
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    int call_count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

} // namespace

TEST(AgyRefreshFill, WithoutAnEarlierCellFetchesOnceAsAnExplicitRefresh) {
    CountingFetch fetch;
    accounts::AgyModelsCell cell;
    agy_refresh_fill(cell, nullptr, fetch.fn());
    EXPECT_EQ(fetch.call_count(), 1);
    EXPECT_TRUE(cell.explicit_refresh());
    EXPECT_EQ(cell.published().text, "report 1");
}

TEST(AgyRefreshFill, RefreshDuringAnEarlierRefreshWaitsAndCopiesItsReport) {
    // A failed report has to be shared just like a good one: the failure alone must not cause a
    // second request.
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "successful earlier refresh" : "failed earlier refresh");
        CountingFetch fetch;
        fetch.held = true;
        fetch.ok = ok;
        accounts::AgyModelsCell earlier;
        accounts::AgyModelsCell cell;
        std::thread first([&] { agy_refresh_fill(earlier, nullptr, fetch.fn()); });
        // Starts the second refresh only after the first is inside its fetch. Otherwise the second
        // could find the earlier cell untouched, which is the case of the next test.
        fetch.wait_for_calls(1);
        std::thread second([&] { agy_refresh_fill(cell, &earlier, fetch.fn()); });
        // The second thread may not have reached the earlier cell yet. The expectations hold
        // either way, as it then finds report 1 already there.
        fetch.release();
        first.join();
        second.join();
        EXPECT_EQ(fetch.call_count(), 1) << "the second refresh must not ask the service again";
        EXPECT_TRUE(cell.explicit_refresh());
        EXPECT_EQ(cell.published().ok, ok);
        EXPECT_EQ(cell.published().text, "report 1");
        EXPECT_EQ(cell.published().models, std::vector<std::string>{"m1"});
    }
}

TEST(AgyRefreshFill, EarlierRefreshNotYetBegunIsFilledByTheLaterOneAndThenFetchesNothing) {
    CountingFetch fetch;
    accounts::AgyModelsCell earlier;
    accounts::AgyModelsCell cell;
    // No one has started on the earlier cell, so this call fills both cells from one fetch, and
    // both hold "report 1".
    agy_refresh_fill(cell, &earlier, fetch.fn());
    EXPECT_EQ(fetch.call_count(), 1);
    ASSERT_TRUE(earlier.explicit_refresh());
    EXPECT_EQ(earlier.published().text, "report 1");
    EXPECT_EQ(cell.published().text, "report 1");

    // The earlier job runs late and finds its cell answered.
    agy_refresh_fill(earlier, nullptr, fetch.fn());
    EXPECT_EQ(fetch.call_count(), 1);
}

TEST(AgyRefreshFill, EarlierFirstFillIsWaitedForAndThenTheCatalogIsFetchedAgain) {
    CountingFetch fetch;
    fetch.held = true;
    accounts::AgyModelsCell earlier;
    accounts::AgyModelsCell cell;
    // Passing false marks this as a first fill rather than an explicit refresh, so its report may
    // not answer the refresh that follows.
    std::thread first([&] { earlier.fill_once(fetch.fn(), false); });
    fetch.wait_for_calls(1);
    std::thread second([&] { agy_refresh_fill(cell, &earlier, fetch.fn()); });
    fetch.release();
    first.join();
    second.join();
    // Call 1 went to the earlier cell and call 2 to the new one, as the report texts below
    // confirm.
    EXPECT_EQ(fetch.call_count(), 2);
    EXPECT_FALSE(earlier.explicit_refresh());
    EXPECT_EQ(earlier.published().text, "report 1");
    EXPECT_TRUE(cell.explicit_refresh());
    EXPECT_EQ(cell.published().text, "report 2");
}

TEST(AgyRefreshFill, PublishedCatalogIsNotAnExplicitRefreshAndLaterFillsAreIgnored) {
    accounts::AgyModelsCell cell;
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_FALSE(cell.explicit_refresh());
    EXPECT_TRUE(cell.fill(accounts::AgyModelsReport{true, "given", {"a"}}));
    // The cell keeps its first report: the late fill returns false, and its true argument does not
    // turn the given catalog into an explicit refresh.
    EXPECT_FALSE(cell.fill_once([] { return accounts::AgyModelsReport{true, "late", {}}; }, true));
    EXPECT_FALSE(cell.explicit_refresh());
    EXPECT_EQ(cell.published().text, "given");
}

TEST(AgyRefreshFillDeathTest, ReadingACellThatNobodyFilledStops) {
    accounts::AgyModelsCell cell;
    // The statement runs in a child process, so the stop does not end the test program; the second
    // argument must match what it prints to stderr.
    EXPECT_DEATH((void)cell.published(), "published above");
}

TEST(AgyRefreshFillDeathTest, RefreshCellHoldingAPublishedCatalogStops) {
    accounts::AgyModelsCell cell;
    cell.fill(accounts::AgyModelsReport{true, "given", {}});
    // The cell already holds a catalog that did not come from an explicit refresh, so the refresh
    // cannot put its own report there and stops.
    EXPECT_DEATH(agy_refresh_fill(cell, nullptr, [] { return accounts::AgyModelsReport{}; }),
                 "explicit refresh always has a report");
}

TEST(AgyRefreshJobs, OverlappingRefreshJobsOfOneAccountAskTheServiceOnce) {
    state::InjectedEnv env;
    CountingFetch fetch;
    fetch.held = true;
    HostHooks hooks;
    // Both jobs go through the same counter, so its count is the number of requests for the
    // account, whichever job made them.
    hooks.agy_report = [&](const std::string&, const state::EnvSource&, bool) { return fetch.fn()(); };
    CliHost host(env, std::nullopt, "", std::nullopt, hooks);
    // Creating a refresh job gives the account a new cell, so each cell must be picked up before
    // the next job is created. The later job then has the earlier cell to wait for.
    auto earlier_job = host.refresh_models_job("agy-cli/a");
    auto earlier_cell = host.agy_cell("agy-cli/a");
    auto later_job = host.refresh_models_job("agy-cli/a");
    auto later_cell = host.agy_cell("agy-cli/a");
    ASSERT_NE(earlier_cell, later_cell);

    // Written by the two threads and read only after both joins, so they need no lock.
    accounts::ModelsRefreshOutcome earlier_outcome;
    accounts::ModelsRefreshOutcome later_outcome;
    std::thread first([&] { earlier_outcome = std::move(earlier_job).run(); });
    fetch.wait_for_calls(1);
    std::thread second([&] { later_outcome = std::move(later_job).run(); });
    fetch.release();
    first.join();
    second.join();
    EXPECT_EQ(fetch.call_count(), 1);
    EXPECT_EQ(earlier_outcome.text, "report 1");
    EXPECT_EQ(later_outcome.text, "report 1");
    EXPECT_TRUE(later_outcome.ok);
    EXPECT_EQ(later_cell->published().models, std::vector<std::string>{"m1"});

    // Once both are done, a new refresh asks the service again.
    accounts::ModelsRefreshOutcome again = host.refresh_models_job("agy-cli/a").run();
    // The fetch is no longer held, so this third job runs to its end on the test's own thread.
    EXPECT_EQ(again.text, "report 2");
    EXPECT_EQ(fetch.call_count(), 2);
}
