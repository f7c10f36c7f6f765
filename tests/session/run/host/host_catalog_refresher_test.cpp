// Catalog refresh back-off and the Antigravity account description.
#include "session/run/host/catalog_refresher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "accounts/catalog/models_toml.h"
#include "agent/run/run_state.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

using namespace std::chrono_literals;

// The lambdas made by `clock()` and `refresher()` capture `this`, so the world must outlive them.
// A test changes `now`, `system_now` or `fail` afterwards, and the refresher it already holds sees
// the change.
struct FakeCatalogWorld {
    quarnel::test::TempDir dir;
    // Back-off delays are measured on this clock, which moves only when a test moves it.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    // The age of a catalog section is judged against this wall clock in seconds, separately from
    // `now`. Moving one does not move the other.
    uint64_t system_now = 1'800'000'000;
    std::vector<std::string> fetched;
    bool fail = true;

    // The stream truncates the file, so each call replaces all sections. Being a temporary, it is
    // flushed and closed at the end of the statement, before anything reads the catalog.
    void write_catalog(std::vector<accounts::CatalogAccount> sections) {
        std::ofstream(dir / "models.toml") << accounts::models_catalog_write_text(sections);
    }
    CatalogClock clock() {
        CatalogClock c;
        c.monotonic = [this] { return now; };
        c.system_seconds = [this] { return std::optional<uint64_t>(system_now); };
        return c;
    }
    CatalogRefresher refresher() {
        CatalogRefresher r;
        r.catalog_dir = dir.path();
        r.env = std::make_shared<state::InjectedEnv>();
        r.fetch = [this](std::string_view account, const state::EnvSource&) -> Result<uint64_t> {
            // The account is noted before the outcome is chosen, so `fetched` counts failed
            // attempts as well.
            fetched.emplace_back(account);
            if (fail)
                return std::unexpected(Error::invalid("no route"));
            // An arbitrary number that a test can recognise when a successful refresh passes it
            // through.
            return 7;
        };
        r.clock = clock();
        return r;
    }
};

// `updated` is in the same seconds as `system_now`; a section with 0 counts as undated and
// therefore stale.
accounts::CatalogAccount catalog_section_for_refresh(std::string address, uint64_t updated, std::vector<std::string> models = {"m1"}) {
    accounts::CatalogAccount account;
    account.address = std::move(address);
    account.models = std::move(models);
    account.updated = updated;
    return account;
}

TEST(HostCatalogRefresh, FailuresOfOneAccountBackOffByDoublingUpToAnHour) {
    FakeCatalogWorld world;
    CatalogRefresher refresher = world.refresher();
    // The delay doubles from 60 s: the sixth failure gives 1920, the seventh would give 3840 but
    // is cut to 3600, and it stays there.
    const uint64_t expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
    for (uint64_t delay : expected) {
        // After a failed fetch the value carries the new delay in seconds, while a call that is
        // held back answers with 0.
        EXPECT_EQ(catalog_refresh(refresher, "openai", false), (CatalogRefreshAnswer{false, delay}));
        const size_t fetches = world.fetched.size();
        // Inside the delay nothing is fetched and nothing is said.
        world.now += std::chrono::seconds(delay) - 1s;
        EXPECT_EQ(catalog_refresh(refresher, "openai", false), (CatalogRefreshAnswer{false, 0}));
        EXPECT_EQ(world.fetched.size(), fetches);
        // This last second reaches the exact end of the delay, and the next round must fetch
        // there. For the first delay, 59 s is still held back and 60 s is not.
        world.now += 1s;
    }
}

TEST(HostCatalogRefresh, AnotherAccountIsFetchedAtOnceAndRestartsTheCount) {
    FakeCatalogWorld world;
    CatalogRefresher refresher = world.refresher();
    EXPECT_EQ(catalog_refresh(refresher, "openai", false).value, 60u);
    // The clock has not moved since the failure of `openai`, so this fetch shows that a delay
    // binds only the account that caused it.
    EXPECT_EQ(catalog_refresh(refresher, "openai/work", false).value, 60u);
    EXPECT_EQ(world.fetched, (std::vector<std::string>{"openai", "openai/work"}));
    // The slot now holds openai/work: openai is no longer held back, and its count starts over.
    EXPECT_EQ(catalog_refresh(refresher, "openai", false).value, 60u);
}

TEST(HostCatalogRefresh, SuccessClearsTheSlotAndGivesTheFetchValue) {
    FakeCatalogWorld world;
    CatalogRefresher refresher = world.refresher();
    EXPECT_EQ(catalog_refresh(refresher, "xai", false).value, 60u);
    // Without this step the next call would still be inside the delay and would not fetch at all.
    world.now += 60s;
    world.fail = false;
    EXPECT_EQ(catalog_refresh(refresher, "xai", false), (CatalogRefreshAnswer{true, 7}));
    world.fail = true;
    // Had the success kept the old count, this second failure would answer 120. The clock has not
    // moved either, so a success leaves no waiting time behind.
    EXPECT_EQ(catalog_refresh(refresher, "xai", false).value, 60u) << "the count started again after the success";
}

TEST(HostCatalogRefresh, FreshCatalogsAreSkippedUnlessForcedAndForcedUsesItsOwnSlot) {
    FakeCatalogWorld world;
    // The ages are chosen around the limit: 100 s is fresh, 21600 s is exactly six hours and
    // already stale, and 0 has no date.
    world.write_catalog({catalog_section_for_refresh("openai", world.system_now - 100), catalog_section_for_refresh("xai", world.system_now - 21600),
                         catalog_section_for_refresh("groq", 0)});
    CatalogRefresher refresher = world.refresher();
    EXPECT_EQ(catalog_refresh(refresher, "openai", false), (CatalogRefreshAnswer{false, 0}));
    EXPECT_TRUE(world.fetched.empty());
    // Six hours old and undated sections are stale.
    EXPECT_EQ(catalog_refresh(refresher, "xai", false).value, 60u);
    EXPECT_EQ(catalog_refresh(refresher, "groq", false).value, 60u);
    // The ordinary slot holds groq back; a forced request is not held by it.
    EXPECT_EQ(catalog_refresh(refresher, "groq", true).value, 60u);
    // A forced request has a back-off of its own: the forced failure just above now holds back the
    // next forced one at the same instant.
    EXPECT_EQ(catalog_refresh(refresher, "groq", true), (CatalogRefreshAnswer{false, 0}));
    // The forced slot also holds one account at a time, so `openai` takes it over from `groq` and
    // is fetched at once.
    EXPECT_EQ(catalog_refresh(refresher, "openai", true).value, 60u) << "forced ignores freshness";
    // `groq` appears twice, once for the ordinary and once for the forced request; the fresh and
    // the held back calls left no trace.
    EXPECT_EQ(world.fetched, (std::vector<std::string>{"xai", "groq", "groq", "openai"}));
}

TEST(HostCatalogRefresh, AFreshCatalogClearsTheOrdinarySlot) {
    FakeCatalogWorld world;
    CatalogRefresher refresher = world.refresher();
    EXPECT_EQ(catalog_refresh(refresher, "openai", false).value, 60u);
    // The refresher did not write this section itself; it finds the catalog fresh on its next call
    // and drops the earlier failure without a fetch.
    world.write_catalog({catalog_section_for_refresh("openai", world.system_now)});
    EXPECT_EQ(catalog_refresh(refresher, "openai", false), (CatalogRefreshAnswer{false, 0}));
    // An empty account name marks a slot that holds nobody back.
    EXPECT_TRUE(refresher.normal_slot.account.empty());
    EXPECT_EQ(refresher.normal_slot.failures, 0u);
}

TEST(HostCatalogRefresh, TheOutsideProgramsAreNeverFetched) {
    FakeCatalogWorld world;
    CatalogRefresher refresher = world.refresher();
    for (std::string_view account : {"agy-cli", "agy-cli/work", "claude-code", "claude-code/me"})
        for (bool forced : {false, true})
            EXPECT_EQ(catalog_refresh(refresher, account, forced), (CatalogRefreshAnswer{false, 0})) << account;
    // The fake fetch is set to fail here, so any attempt would have answered 60 instead of 0 as
    // well as leaving an entry.
    EXPECT_TRUE(world.fetched.empty());
    // Only the exact name or agy-cli/ is the outside program: agy-client is an ordinary account.
    EXPECT_EQ(catalog_refresh(refresher, "agy-client", false).value, 60u);
}

TEST(HostCatalogRefresh, TheCallableFormAnswersWhetherItRefreshed) {
    FakeCatalogWorld world;
    world.fail = false;
    // The callable shares ownership of the refresher, but the refresher's lambdas still point into
    // `world`, which has to stay alive.
    auto callable = catalog_refresher_callable(std::make_shared<CatalogRefresher>(world.refresher()));
    EXPECT_TRUE(callable("openai"));
    // The fetch would succeed, so this false comes from the account being one that is not fetched.
    EXPECT_FALSE(callable("claude-code"));
}

TEST(HostCatalogRefresh, ANewRefresherReadsTheEnvironmentsCatalogAndStartsClear) {
    quarnel::test::TempDir dir;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    const CatalogRefresher refresher = catalog_refresher_new(env);
    EXPECT_EQ(refresher.catalog_dir, dir.path());
    // Stops the test before the next check reads through a null pointer.
    ASSERT_TRUE(refresher.env);
    EXPECT_EQ(refresher.env->var("QUARNEL_CONFIG_DIR"), dir.path().string());
    EXPECT_TRUE(refresher.normal_slot.account.empty());
    // No time is set until a failure sets one, so the first request is not held back.
    EXPECT_FALSE(refresher.forced_slot.not_before);
}

TEST(HostCatalogRefresh, TheStandardFetchReportsAFailedRefreshAsAnError) {
    quarnel::test::TempDir dir;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    // An account without any credential cannot be fetched: the back-off starts.
    CatalogRefresher refresher = catalog_refresher_new(env);
    // The environment holds only the configuration directory, so no key can be found. The answer
    // of 60 shows that the real fetch's error enters the same back-off as the fake one.
    EXPECT_EQ(catalog_refresh(refresher, "deepseek/nobody", false), (CatalogRefreshAnswer{false, 60}));
}

// The re-check's membership test reads the account's section as the refresh left it, each call.
TEST(HostCatalogRefresh, TheCatalogListsAModelByItsNameOrWithADashSuffix) {
    quarnel::test::TempDir dir;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    // The callable is made once, before the file exists. Its later answers must come from the file
    // written below, so a result remembered from this moment would break the cases.
    const auto lists = catalog_lists_model_callable(env);
    EXPECT_FALSE(lists("antigravity", "gemini-3-pro")); // no models.toml yet
    std::ofstream(dir / "models.toml") << accounts::models_catalog_write_text(
        {catalog_section_for_refresh("antigravity", 1, {"gemini-3-pro-high", "claude-x"})});
    struct Case {
        std::string_view account, model;
        bool listed;
    };
    // A model is listed if an entry equals it or begins with it followed by `-`. For
    // `gemini-3-pro-h` the entry `gemini-3-pro-high` goes on with `i`, so it does not match.
    const Case cases[] = {
        {"antigravity", "gemini-3-pro", true},   // by its effort-suffixed entry
        {"antigravity", "claude-x", true},       // by name
        {"antigravity", "gemini-3", true},       // "gemini-3-pro-high" is gemini-3 with a suffix too
        {"antigravity", "gemini-3-pro-h", false}, // a cut name is not listed
        {"antigravity", "claude", true},         // any "-" suffix counts
        {"antigravity", "clau", false},
        {"antigravity/work", "claude-x", true},  // an alias reads its provider's section
        {"deepseek", "claude-x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lists(c.account, c.model), c.listed) << c.account << " " << c.model;
}

// A run's catalogue services come as a pair over the environment's models.toml: the refresher
// and the re-check's membership test of the renewed list.
TEST(HostCatalogRefresh, ARunGetsTheRefresherAndTheMembershipTestTogether) {
    quarnel::test::TempDir dir;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    agent::LoopRunState run;
    catalog_run_services_install(run, env);
    // Two separate conditions: that a refresher was installed at all, and that the callable inside
    // is not empty. The call below needs both.
    ASSERT_TRUE(run.catalog_refresher && *run.catalog_refresher);
    ASSERT_TRUE(run.catalog_lists_model);
    EXPECT_FALSE((*run.catalog_refresher)("deepseek/nobody")); // no credential: nothing renewed
    EXPECT_FALSE(run.catalog_lists_model("antigravity", "gemini-3-pro"));
    std::ofstream(dir / "models.toml") << accounts::models_catalog_write_text(
        {catalog_section_for_refresh("antigravity", 1, {"gemini-3-pro"})});
    // The same installed callable answered false before the file was written, so it reads the
    // catalog again on each call.
    EXPECT_TRUE(run.catalog_lists_model("antigravity", "gemini-3-pro"));
}

TEST(HostAgyCatalog, ErrorLineIsTheFirstLineOrTheLastWhenTheFirstHoldsATab) {
    struct Case {
        std::string_view error;
        std::string_view line;
    };
    // A tab in the first line makes the last line count instead, with line endings at the end of
    // the text ignored. Text of one line comes back whole even with a tab, because its first line
    // is also its last.
    const Case cases[] = {
        {"agy failed\nsecond", "agy failed"},
        {"agy failed\r\nsecond", "agy failed"},
        {"col\tcol\nmiddle\nthe real reason\r\n", "the real reason"},
        {"col\tcol\nthe real reason", "the real reason"},
        {"single\tline", "single\tline"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agy_error_line(c.error), c.line) << c.error;
}

struct AgyWorld {
    quarnel::test::TempDir dir;
    state::InjectedEnv env{{{"QUARNEL_CONFIG_DIR", dir.path().string()}}};
    // Only its clock is used. Its own temporary directory is separate from `dir`, which is the one
    // `env` points to.
    FakeCatalogWorld clock_world;
    int fetches = 0;

    void write_catalog(std::vector<accounts::CatalogAccount> sections) {
        std::ofstream(dir / "models.toml") << accounts::models_catalog_write_text(sections);
    }
    // The error text is captured by value so the fetch can be called after the argument is gone,
    // while the counter is reached through `this`.
    AgyModelsFetch failing(std::string error) {
        return [this, error](const state::EnvSource&, std::string_view) -> Result<void> {
            ++fetches;
            return std::unexpected(Error::invalid(error));
        };
    }
};

TEST(HostAgyCatalog, AFailedFetchShowsItsLineAndMarksAKnownListStale) {
    AgyWorld world;
    // A date of 1 is far older than the fake wall clock, so an unforced call still fetches.
    world.write_catalog({catalog_section_for_refresh("agy-cli/work", 1, {"gemini-3-pro-high"})});
    AgyCatalogReport known =
        agy_catalog_describe(world.env, "agy-cli/work", false, world.failing("agy: not signed in\nrun agy"),
                             world.clock_world.clock());
    EXPECT_EQ(known.status, AgyCatalogStatus::Failed);
    // The report keeps the whole error, while the source note below uses only its first line.
    EXPECT_EQ(known.error, "agy: not signed in\nrun agy");
    EXPECT_EQ(known.description.source_note, "agy: not signed in; last known agy models (stale)");

    // This alias has no section in the catalog, so there is no known list to call stale and the
    // note is the error line alone.
    AgyCatalogReport empty = agy_catalog_describe(world.env, "agy-cli/other", false, world.failing("agy: gone"),
                                                  world.clock_world.clock());
    EXPECT_EQ(empty.description.source_note, "agy: gone");
}

TEST(HostAgyCatalog, AFreshCatalogIsNotFetchedUnlessForced) {
    AgyWorld world;
    // Ten seconds old by the fake wall clock, so the first call must not reach the fetch.
    world.write_catalog({catalog_section_for_refresh("agy-cli", world.clock_world.system_now - 10, {"gemini-3-flash"})});
    AgyCatalogReport fresh =
        agy_catalog_describe(world.env, "agy-cli", false, world.failing("x"), world.clock_world.clock());
    EXPECT_EQ(fresh.status, AgyCatalogStatus::Fresh);
    EXPECT_TRUE(fresh.error.empty());
    EXPECT_EQ(world.fetches, 0);

    AgyCatalogReport forced =
        agy_catalog_describe(world.env, "agy-cli", true, world.failing("x"), world.clock_world.clock());
    EXPECT_EQ(forced.status, AgyCatalogStatus::Failed);
    // The same fresh catalog with the forced flag reaches the fetch, which fails and raises the
    // count from 0 to 1.
    EXPECT_EQ(world.fetches, 1);
}

TEST(HostAgyCatalog, ASuccessfulFetchReadsTheCatalogAgain) {
    AgyWorld world;
    // The fetch gives back no models, only success, and no catalog existed before it wrote one.
    // The model in the report can therefore only come from reading the file after the fetch.
    AgyModelsFetch fetch = [&world](const state::EnvSource&, std::string_view) -> Result<void> {
        world.write_catalog({catalog_section_for_refresh("agy-cli", 1, {"gemini-3-flash"})});
        return {};
    };
    AgyCatalogReport report = agy_catalog_describe(world.env, "agy-cli", false, fetch, world.clock_world.clock());
    EXPECT_EQ(report.status, AgyCatalogStatus::Fetched);
    // `front()` on an empty vector is undefined, so the test has to stop here if nothing was read.
    ASSERT_FALSE(report.description.models.empty());
    EXPECT_EQ(report.description.models.front().name, "gemini-3-flash");
}

// The account views' report over a stand-in agy: a forced renewal lists and keeps its models; a
// fresh catalog is described without asking agy; a failure is one line marking the list stale.
TEST(HostAgyCatalog, TheAccountViewsReportRenewsThroughAgy) {
    AgyWorld world;
    const std::filesystem::path agy = world.dir / "agy";
    const std::filesystem::path asked = world.dir / "asked";
    // Writes the script anew, so the same path can succeed first and fail later. It exits with 9
    // unless its first argument is `models`, and each accepted call appends one line to `asked`.
    auto program = [&](bool fail) {
        std::ofstream(agy) << "#!/bin/sh\n[ \"$1\" = models ] || exit 9\necho x >> '" << asked.string() << "'\n"
                           << (fail ? "echo 'backend down' >&2\nexit 1\n" : "printf 'gemini-3-pro\\tGemini 3 Pro\\n'\n");
        // A newly created file is not executable by default, and the script could not be started
        // without this.
        std::filesystem::permissions(agy, std::filesystem::perms::owner_all);
    };
    const state::InjectedEnv env{{{"QUARNEL_CONFIG_DIR", world.dir.path().string()}, {"QUARNEL_AGY", agy.string()}}};
    // One line is written per run of the script, so the number of newlines is the number of times
    // it was asked.
    auto asked_count = [&] { return std::ranges::count(quarnel::test::read_file(asked), '\n'); };

    program(false);
    accounts::AgyModelsReport report = agy_catalog_models_report("agy-cli", env, true);
    EXPECT_TRUE(report.ok) << report.text;
    // The script's line comes back with its tab but without the final newline.
    EXPECT_EQ(report.text, "gemini-3-pro\tGemini 3 Pro");
    EXPECT_NE(std::ranges::find(report.models, "gemini-3-pro"), report.models.end());
    EXPECT_EQ(asked_count(), 1);

    // Just renewed: the account views' own read describes it without asking agy again.
    report = agy_catalog_models_report("agy-cli", env, false);
    EXPECT_TRUE(report.ok);
    EXPECT_NE(std::ranges::find(report.models, "gemini-3-pro"), report.models.end());
    // The count stays at 1, so the models in this report came from the catalog the forced renewal
    // had written.
    EXPECT_EQ(asked_count(), 1);

    program(true);
    // Forced is needed here: the catalog is still fresh, and an unforced call would not run the
    // failing script.
    report = agy_catalog_models_report("agy-cli", env, true);
    EXPECT_FALSE(report.ok);
    // The text is a general line naming the account, and the script's own `backend down` does not
    // appear in it.
    EXPECT_EQ(report.text, "agy-cli: agy models failed; check your sign-in in agy itself; last known agy models (stale)");
    // A failed renewal does not wipe the list kept from the earlier success.
    EXPECT_NE(std::ranges::find(report.models, "gemini-3-pro"), report.models.end());
    EXPECT_EQ(asked_count(), 2);
}

} // namespace
} // namespace quarnel::session
