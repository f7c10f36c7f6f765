#include "session/app_event.h"
#include "tui/settings_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "accounts/codex/config.h"
#include "app/schedule_wake.h"
#include "platform/file_watch.h"
#include "platform/wall_clock.h"
#include "tools/fronts/memory_tools.h"
#include "state/peers/letter.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// Saves a file the way an editor does, whole at once: a plain write leaves the file empty between
// its creation and its content, which a loaded machine's watcher can see as two changes.
void save_whole(const std::filesystem::path& file, std::string_view text)
{
    std::filesystem::path part = file;
    part += ".part";
    std::ofstream(part) << text;
    std::filesystem::rename(part, file);
}

// The watcher's first word: the worker reads the permission rules once at the start.
void expect_rules_read_at_start(session::AppEventChannel& channel)
{
    std::optional<session::AppEvent> event = channel.pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(std::holds_alternative<session::SettingsWritten>(changed->change));
}

TEST(SettingsWatch, ReadsForReload)
{
    quarnel::test::TempDir dir;
    const auto file = dir / "settings.toml";
    const session::SettingsReloaded absent = settings_read_for_reload(file, 1);
    EXPECT_FALSE(absent.file_present);
    EXPECT_FALSE(absent.failure);
    std::ofstream(file) << "steps = 7\nbell = \"loud\"\n";
    const session::SettingsReloaded read = settings_read_for_reload(file, 2);
    EXPECT_TRUE(read.file_present);
    EXPECT_FALSE(read.failure);
    EXPECT_EQ(read.generation, 2u);
    EXPECT_EQ(read.settings.steps, 7u);
    // The line not taken travels with the rest, to be told.
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_EQ(read.warnings[0].line, 2u);
    EXPECT_EQ(read.warnings[0].key, std::optional<std::string>("bell"));
    // A file that does not parse brings no settings, only why.
    std::ofstream(file) << "steps = \"unterminated\n[[[\n";
    const session::SettingsReloaded broken = settings_read_for_reload(file, 3);
    ASSERT_TRUE(broken.failure);
    EXPECT_EQ(broken.failure->kind, state::SettingsWarningKind::Fatal);
    EXPECT_EQ(broken.failure->line, 1u);
    EXPECT_FALSE(broken.settings.steps);
    // A file that is not UTF-8 text is not used either: its settings would hold bytes that no
    // other read of the file takes.
    std::ofstream(file) << "steps = 9\nname = \"caf\xE9\"\n";
    const session::SettingsReloaded latin = settings_read_for_reload(file, 4);
    EXPECT_TRUE(latin.file_present);
    ASSERT_TRUE(latin.failure);
    EXPECT_EQ(latin.failure->kind, state::SettingsWarningKind::Fatal);
    EXPECT_EQ(latin.failure->message, file.string() + ": not UTF-8 text");
    EXPECT_FALSE(latin.settings.steps);
}

TEST(SettingsWatch, PostsEachOutsideChangeAndStops)
{
    quarnel::test::TempDir dir;
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms);
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    // Unchanged: nothing is posted.
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 150ms));
    std::ofstream(dir / "settings.toml") << "steps = 3\n";
    std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
    ASSERT_NE(changed, nullptr);
    auto* reloaded = std::get_if<session::SettingsReloaded>(&changed->change);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(reloaded->file_present);
    std::filesystem::remove(dir / "settings.toml");
    event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    reloaded = std::get_if<session::SettingsReloaded>(&std::get<session::AppEventSettingsChanged>(*event).change);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_FALSE(reloaded->file_present);
    watch->stop();
}

// An edit made between the session's read of settings.toml and the watch's first look is read
// at once; a file as the session read it is not read again.
TEST(SettingsWatch, AnEditMadeWhileTheSessionCameUpIsReadAtTheStart)
{
    quarnel::test::TempDir dir;
    const auto file = dir / "settings.toml";
    std::ofstream(file) << "steps = 3\n";
    const platform::WatchSnapshot as_read = platform::watch_snapshot({dir.path().string(), "settings.toml", 0});
    {
        auto [channel, sender] = session::app_event_channel();
        SettingsWatchMore more;
        more.settings_as_read = as_read;
        Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms, std::nullopt, std::move(more));
        ASSERT_TRUE(watch);
        expect_rules_read_at_start(*channel);
        EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 150ms));
        watch->stop();
    }
    save_whole(file, "steps = 30\nsidebar = \"off\"\n");
    auto [channel, sender] = session::app_event_channel();
    SettingsWatchMore more;
    more.settings_as_read = as_read;
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms, std::nullopt, std::move(more));
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
    ASSERT_NE(changed, nullptr);
    auto* reloaded = std::get_if<session::SettingsReloaded>(&changed->change);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->settings.steps, 30u);
    watch->stop();
}

// The session account's Codex config.toml counts as the settings: its change reloads them; its
// limits go to the UI when the watch starts and again after each change.
TEST(SettingsWatch, TheCodexHomesConfigChangeReloadsTheSettings)
{
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir / ".codex");
    const std::filesystem::path config = dir / ".codex" / "config.toml";
    std::ofstream(config) << "model_context_window = 50000\n";
    auto [channel, sender] = session::app_event_channel();
    SettingsWatchMore more{{}, {}, {}, config};
    more.codex_limits = [config] {
        return session::SettingsCodexLimits{"codex", accounts::codex_config_limits_parse(quarnel::test::read_file(config))};
    };
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms, std::nullopt, std::move(more));
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    const auto next_change = [&] {
        std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
        EXPECT_TRUE(event);
        auto* changed = event ? std::get_if<session::AppEventSettingsChanged>(&*event) : nullptr;
        EXPECT_NE(changed, nullptr);
        return changed ? std::optional<session::SettingsChange>(std::move(changed->change)) : std::nullopt;
    };
    std::optional<session::SettingsChange> change = next_change();
    ASSERT_TRUE(change && std::holds_alternative<session::SettingsCodexLimits>(*change));
    EXPECT_EQ(std::get<session::SettingsCodexLimits>(*change).account, "codex");
    EXPECT_EQ(std::get<session::SettingsCodexLimits>(*change).limits.context_window, std::optional<uint64_t>(50000));
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 150ms));

    std::ofstream(config) << "model_context_window = 100000\nmodel_auto_compact_token_limit = 9000\n";
    change = next_change();
    ASSERT_TRUE(change && std::holds_alternative<session::SettingsCodexLimits>(*change));
    EXPECT_EQ(std::get<session::SettingsCodexLimits>(*change).limits,
              (accounts::CodexConfigLimits{100000, 9000}));
    change = next_change();
    ASSERT_TRUE(change);
    EXPECT_TRUE(std::holds_alternative<session::SettingsReloaded>(*change));
    watch->stop();
}

// A changed model list reaches the UI as the catalog read again; `auth.json` is watched the same.
TEST(SettingsWatch, AChangedModelListIsReadAgain)
{
    quarnel::test::TempDir dir;
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms);
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    // The watcher's first stamps are taken before the file comes.
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 150ms));
    std::ofstream(dir / "models.toml") << "version = 1\n[\"openai\"]\nupdated = 50\nmodels = [\"m-2\", \"m-1\"]\n";
    std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
    ASSERT_NE(changed, nullptr);
    auto* catalog = std::get_if<session::SettingsCatalog>(&changed->change);
    ASSERT_NE(catalog, nullptr);
    ASSERT_EQ(catalog->accounts.size(), 1u);
    EXPECT_EQ(catalog->accounts[0].address, "openai");
    EXPECT_EQ(catalog->accounts[0].models, (std::vector<std::string>{"m-2", "m-1"}));
    std::ofstream(dir / "auth.json") << "{}";
    event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    EXPECT_NE(std::get_if<session::SettingsCatalog>(&std::get<session::AppEventSettingsChanged>(*event).change), nullptr);
    watch->stop();
}

// Either permissions.toml, the person's or the project's, has the worker read its rules again;
// an edit of the other files does not.
TEST(SettingsWatch, EitherPermissionsFileHasTheRulesReadAgain)
{
    quarnel::test::TempDir config;
    quarnel::test::TempDir project;
    std::filesystem::create_directories(project / ".quarnel");
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch =
        settings_watch_start(config.path(), sender.clone(), 20ms, std::nullopt, SettingsWatchMore{project.path(), {}, {}});
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 150ms));
    for (const std::filesystem::path& file : {config / "permissions.toml", project / ".quarnel" / "permissions.toml"}) {
        SCOPED_TRACE(file.string());
        save_whole(file, "[[deny]]\nrule = \"bash(rm *)\"\n");
        std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(event);
        auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
        ASSERT_NE(changed, nullptr);
        EXPECT_TRUE(std::holds_alternative<session::SettingsWritten>(changed->change));
        EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 150ms)) << "one change, one event";
    }
    std::filesystem::remove(project / ".quarnel" / "permissions.toml");
    std::optional<session::AppEvent> removed = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(std::holds_alternative<session::SettingsWritten>(std::get<session::AppEventSettingsChanged>(*removed).change));
    watch->stop();
}

// The watch looks when a watched folder changes, not on its period: with an hour's period a
// saved settings file is read at once, and so is a project's permissions file in a `.quarnel`
// folder made after the start.
TEST(SettingsWatch, AChangeIsSeenAtOnceWhateverThePeriod)
{
    quarnel::test::TempDir config;
    quarnel::test::TempDir project;
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch = settings_watch_start(config.path(), sender.clone(), std::chrono::hours(1),
                                                       std::nullopt, SettingsWatchMore{project.path(), {}, {}});
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    save_whole(config / "settings.toml", "steps = 4\n");
    std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    auto* reloaded =
        std::get_if<session::SettingsReloaded>(&std::get<session::AppEventSettingsChanged>(*event).change);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->settings.steps, 4u);
    std::filesystem::create_directories(project / ".quarnel");
    save_whole(project / ".quarnel" / "permissions.toml", "[[deny]]\nrule = \"bash(rm *)\"\n");
    event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    EXPECT_TRUE(
        std::holds_alternative<session::SettingsWritten>(std::get<session::AppEventSettingsChanged>(*event).change));
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 200ms)) << "one change, one event";
    watch->stop();
}

// A settings.toml that is a link: an edit of the file it names is read, also after the link was
// pointed at a file in another folder, which the watch did not know at its start.
TEST(SettingsWatch, ALinkedSettingsFileIsFollowedToWhereItPointsNow)
{
    quarnel::test::TempDir config;
    quarnel::test::TempDir first;
    quarnel::test::TempDir second;
    std::ofstream(first / "settings.toml") << "steps = 1\n";
    std::ofstream(second / "settings.toml") << "steps = 2\n";
    std::filesystem::create_symlink(first / "settings.toml", config / "settings.toml");
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch = settings_watch_start(config.path(), sender.clone(), std::chrono::hours(1));
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    const auto next_steps = [&]() -> std::optional<uint32_t> {
        std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
        if (!event)
            return std::nullopt;
        auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
        auto* reloaded = changed ? std::get_if<session::SettingsReloaded>(&changed->change) : nullptr;
        if (!reloaded || !reloaded->settings.steps)
            return std::nullopt;
        return uint32_t(*reloaded->settings.steps);
    };
    std::this_thread::sleep_for(20ms); // a time stamp of its own for each save
    save_whole(first / "settings.toml", "steps = 3\n");
    EXPECT_EQ(next_steps(), std::optional<uint32_t>(3));
    // The link pointed elsewhere, replaced whole as `ln -sfn` does.
    std::filesystem::create_symlink(second / "settings.toml", config / "settings.toml.new");
    std::filesystem::rename(config / "settings.toml.new", config / "settings.toml");
    EXPECT_EQ(next_steps(), std::optional<uint32_t>(2));
    std::this_thread::sleep_for(20ms);
    save_whole(second / "settings.toml", "steps = 4\n");
    EXPECT_EQ(next_steps(), std::optional<uint32_t>(4)) << "an edit of the file the link names now";
    watch->stop();
}

void git(const std::filesystem::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-C", dir.string()});
    const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/git", {args, {}, {}, "", ""});
    ASSERT_EQ(out.exit_code, 0) << out.err;
}

// The jobs the git errand would get within `limit`.
size_t refreshes_within(tools::git::GitQueueReceiver<tools::git::GitJob>& jobs, std::chrono::milliseconds limit)
{
    size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<tools::git::GitJob> job;
    while (jobs.wait(deadline, job) == tools::git::GitQueueWait::Item) {
        EXPECT_TRUE(std::holds_alternative<tools::git::JobRefreshSoon>(*job));
        ++count;
        job.reset();
    }
    return count;
}

// A watch over `repo` whose git errand's jobs come to `jobs`.
struct GitWatch {
    std::shared_ptr<WatchGitSlot> slot = std::make_shared<WatchGitSlot>();
    tools::git::GitQueueSender<tools::git::GitJob> jobs_sender{nullptr};
    std::optional<tools::git::GitQueueReceiver<tools::git::GitJob>> jobs;
    std::shared_ptr<session::AppEventChannel> channel;
    std::optional<SettingsWatch> watch;

    GitWatch(const std::filesystem::path& config, const std::filesystem::path& repo)
    {
        auto [queue_sender, queue] = tools::git::git_queue_new<tools::git::GitJob>(0);
        jobs_sender = std::move(queue_sender);
        jobs.emplace(std::move(queue));
        slot->jobs = jobs_sender;
        auto [events, sender] = session::app_event_channel();
        channel = std::move(events);
        Result<SettingsWatch> started =
            settings_watch_start(config, sender.clone(), 20ms, std::nullopt, SettingsWatchMore{repo, {}, slot});
        if (started)
            watch = std::move(*started);
    }
};

// A commit, a new branch in a folder of its own and a fetched remote branch each ask the errand
// for a fresh status; the repository as found at the start asks nothing, nor after the slot is
// emptied.
TEST(SettingsWatch, TheRepositoryChangingAsksTheGitErrandForAFreshStatus)
{
    quarnel::test::TempDir config;
    quarnel::test::TempDir repo;
    quarnel::test::TempDir origin;
    for (const std::filesystem::path& dir : {repo.path(), origin.path()}) {
        git(dir, {"init", "-q", "-b", "main"});
        git(dir, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "one"});
    }
    git(repo.path(), {"remote", "add", "origin", origin.path().string()});
    git(repo.path(), {"fetch", "-q", "origin"});
    GitWatch watched(config.path(), repo.path());
    ASSERT_TRUE(watched.watch);
    auto& jobs = *watched.jobs;
    EXPECT_EQ(refreshes_within(jobs, 200ms), 0u);
    git(repo.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "two"});
    EXPECT_GE(refreshes_within(jobs, 1s), 1u) << "a commit";
    git(repo.path(), {"branch", "feature/x"});
    EXPECT_GE(refreshes_within(jobs, 1s), 1u) << "a branch in refs/heads/feature";
    git(origin.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "three"});
    git(repo.path(), {"fetch", "-q", "origin"});
    EXPECT_GE(refreshes_within(jobs, 1s), 1u) << "a fetch";
    {
        const std::lock_guard lock(watched.slot->lock);
        watched.slot->jobs.reset();
    }
    watched.jobs_sender = tools::git::GitQueueSender<tools::git::GitJob>(nullptr);
    git(repo.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "four"});
    std::optional<tools::git::GitJob> job;
    EXPECT_EQ(jobs.wait(std::chrono::steady_clock::now() + 300ms, job), tools::git::GitQueueWait::Closed)
        << "the watcher holds no sender of its own";
    watched.watch->stop();
}

// A checkout made the moment the watch has started, before its thread first looks, still asks
// for a fresh status: the git errand's first status may have been read before it.
TEST(SettingsWatch, ACheckoutBeforeTheWatchsFirstLookIsNotMissed)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        quarnel::test::TempDir config;
        quarnel::test::TempDir repo;
        git(repo.path(), {"init", "-q", "-b", "main"});
        git(repo.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "one"});
        git(repo.path(), {"branch", "other"});
        GitWatch watched(config.path(), repo.path());
        ASSERT_TRUE(watched.watch);
        // As a checkout writes it, at once: the branch's name as long as the last one.
        std::ofstream(repo.path() / ".git" / "HEAD.lock") << "ref: refs/heads/other\n";
        std::filesystem::rename(repo.path() / ".git" / "HEAD.lock", repo.path() / ".git" / "HEAD");
        std::optional<tools::git::GitJob> job;
        EXPECT_EQ(watched.jobs->wait(std::chrono::steady_clock::now() + 2s, job), tools::git::GitQueueWait::Item);
        watched.watch->stop();
    }
}

// The letters handed to the UI within `limit`, by id, until `count` have come.
std::vector<std::string> letters_posted(session::AppEventChannel& channel, size_t count, std::chrono::seconds limit)
{
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (texts.size() < count) {
        std::optional<session::AppEvent> event = channel.pop_until(deadline);
        if (!event)
            break;
        // The peer lists the watcher posts beside the letters are not letters.
        if (auto* letter = std::get_if<session::AppEventPeerLetter>(&*event); letter && !letter->peers)
            texts.push_back(letter->peer);
    }
    return texts;
}

TEST(SettingsWatch, ASessionAmongPeersHearsOfItsLettersAndWakesItsSubscriber)
{
    quarnel::test::TempDir dir;
    auto hub = std::make_shared<state::PeerHub>();
    hub->peers_dir = dir / "peers";
    hub->sid = "own-1";
    hub->own.name = "shop";
    hub->registered = true;
    const std::filesystem::path mailbox = state::peer_mailbox_dir(hub->peers_dir, hub->sid);
    const auto deliver = [&](const std::string& id, const std::string& from) {
        state::PeerLetter letter;
        letter.id = id;
        letter.from = from;
        letter.sid = "s-9";
        letter.to = hub->sid;
        letter.text = "hi";
        letter.at = platform::unix_time_millis();
        ASSERT_TRUE(state::letter_deliver(mailbox, letter).has_value());
    };
    deliver("m-1", "api");
    auto slot = std::make_shared<state::SignalSubscriberSlot>();
    auto subscriber = std::make_shared<state::SubscriberControl>();
    ASSERT_TRUE(state::signal_subscriber_offer(*slot, subscriber));
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch = settings_watch_start(
        dir.path(), sender.clone(), 20ms, SettingsWatchPeers{hub, std::make_shared<state::SeenLetters>(), slot});
    ASSERT_TRUE(watch);
    // What waited at the start comes at once; a later letter when the inbox changes; each once.
    EXPECT_EQ(letters_posted(*channel, 1, 5s), std::vector<std::string>{"api"});
    deliver("m-2", "docs");
    EXPECT_EQ(letters_posted(*channel, 1, 5s), std::vector<std::string>{"docs"});
    subscriber->park(); // returns: the watcher woke it
    watch->stop();
}

// A memory that counts how often its files are read again and its views told.
struct CountingMemory final : tools::MemoryService {
    std::atomic<int> reads{0};
    std::atomic<int> told{0};
    Result<bool> with_facts(const std::function<void(std::span<const tools::MemoryFact>)>& read) override
    {
        read({});
        ++reads;
        return true;
    }
    void notify() override { ++told; }
};

// The session's memory files are read again once as the watch starts, and a change found there
// reaches the views; nothing more while nothing changes.
TEST(SettingsWatch, TheMemoryIsReadAgainAtTheStart)
{
    quarnel::test::TempDir dir;
    auto [channel, sender] = session::app_event_channel();
    auto memory = std::make_shared<CountingMemory>();
    SettingsWatchMore more;
    more.memory = memory;
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms, std::nullopt, std::move(more));
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    EXPECT_EQ(memory->reads.load(), 1);
    EXPECT_EQ(memory->told.load(), 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(memory->reads.load(), 1);
    watch->stop();
}

// The scheduler's next timed run: the watcher posts the scheduler's tick once it comes, and the
// wake then reads none; a time stored while the watcher waits a long period is taken at once, and a
// time already past gives the tick on the next cycle.
TEST(SettingsWatch, TheSchedulersWakeTimeGivesItsTickWhenItComes)
{
    quarnel::test::TempDir dir;
    auto [channel, sender] = session::app_event_channel();
    auto wake = std::make_shared<app::ScheduleWakeAt>();
    SettingsWatchMore more;
    more.wake_at = wake;
    // A period far longer than the test: only the wake time can end the waits.
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 60s, std::nullopt, std::move(more));
    ASSERT_TRUE(watch);
    expect_rules_read_at_start(*channel);
    const auto tick_within = [&](std::chrono::milliseconds limit) {
        std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + limit);
        return event && std::holds_alternative<session::AppEventSchedulerTick>(*event);
    };
    EXPECT_FALSE(tick_within(200ms)); // no wake time: nothing
    const int64_t now = int64_t(platform::unix_time_millis() / 1000);
    app::schedule_wake_store(*wake, now + 1);
    EXPECT_TRUE(tick_within(5s));
    EXPECT_EQ(wake->time.load(), 0);
    EXPECT_FALSE(tick_within(300ms)); // once
    app::schedule_wake_store(*wake, now - 10);
    EXPECT_TRUE(tick_within(5s));
    watch->stop();
}

TEST(ScheduleWake, TakenOnlyOnceAndOnlyWhenItCame)
{
    app::ScheduleWakeAt wake;
    int signals = 0;
    app::schedule_wake_signal_set(wake, [&] { ++signals; });
    EXPECT_FALSE(app::schedule_wake_take_due(wake, 100)); // none stored
    app::schedule_wake_store(wake, 200);
    app::schedule_wake_store(wake, 200); // unchanged: the watcher is not woken again
    EXPECT_EQ(signals, 1);
    EXPECT_FALSE(app::schedule_wake_take_due(wake, 199));
    EXPECT_TRUE(app::schedule_wake_take_due(wake, 200));
    EXPECT_FALSE(app::schedule_wake_take_due(wake, 300));
    EXPECT_EQ(wake.time.load(), 0);
}

// The running test program stands for the installed one: it is watched unless
// QUARNEL_NO_UPDATE says no ("0" still watches); a receipt naming another file does not move it.
TEST(InstalledBuildWatchForSession, TheRunningFileIsWatchedUnlessUpdatesAreOff)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path update = dir / "quarnel" / "update";
    std::filesystem::create_directories(update);
    std::ofstream(update / "receipt") << "link = \"" << (dir / "elsewhere").string() << "\"\nchannel = \"nightly\"\n";
    const struct {
        std::optional<std::string> off;
        bool watched;
    } cases[] = {{std::nullopt, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
    for (const auto& c : cases) {
        state::InjectedEnv::Vars vars{{"XDG_DATA_HOME", dir.path().string()}};
        if (c.off)
            vars.emplace("QUARNEL_NO_UPDATE", *c.off);
        const std::optional<agent::InstalledBuildWatch> watch = installed_build_watch_for_session(state::InjectedEnv(vars));
        ASSERT_EQ(watch.has_value(), c.watched) << c.off.value_or("(unset)");
        if (!watch)
            continue;
        EXPECT_EQ(std::filesystem::canonical(watch->path), std::filesystem::canonical("/proc/self/exe"));
        EXPECT_EQ(watch->seen, watch->at_start);
        EXPECT_TRUE(watch->running);
    }
}

TEST(InstalledBuildEvent, TheNoticeBecomesTheUpdateReport)
{
    EXPECT_FALSE(installed_build_event(std::nullopt).report) << "back to the session's build";
    agent::InstalledBuildNotice notice;
    notice.label = "2.0.0\xC2\xB7" "abc1234";
    notice.running_label = "\xC2\xB7" "fff0000";
    notice.headline = "Faster start.";
    notice.older = true;
    notice.no_format = true;
    const session::AppEventUpdateInstalled event = installed_build_event(notice);
    ASSERT_TRUE(event.report);
    EXPECT_EQ(event.report->version, notice.label);
    EXPECT_EQ(event.report->running_version, std::optional<std::string>(notice.running_label));
    EXPECT_EQ(event.report->note, std::optional<std::string>("Faster start."));
    EXPECT_TRUE(event.report->older);
    EXPECT_TRUE(event.report->reads_older_formats);
    notice.running_label.clear();
    notice.headline.clear();
    const session::AppEventUpdateInstalled bare = installed_build_event(notice);
    ASSERT_TRUE(bare.report);
    EXPECT_FALSE(bare.report->running_version);
    EXPECT_FALSE(bare.report->note);
}

} // namespace
} // namespace quarnel::tui
