#include "tui/settings_watch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

TEST(SettingsWatch, ReadsForReload)
{
    quarnel::test::TempDir dir;
    const auto file = dir / "settings.toml";
    std::optional<session::SettingsReloaded> absent = settings_read_for_reload(file, 1);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->file_present);
    std::ofstream(file) << "steps = 7\n";
    std::optional<session::SettingsReloaded> read = settings_read_for_reload(file, 2);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->file_present);
    EXPECT_EQ(read->generation, 2u);
    EXPECT_EQ(read->settings.steps, 7u);
    // A file that does not parse leaves the session's settings alone.
    std::ofstream(file) << "steps = \"unterminated\n[[[\n";
    EXPECT_FALSE(settings_read_for_reload(file, 3));
}

TEST(SettingsWatch, PostsEachOutsideChangeAndStops)
{
    quarnel::test::TempDir dir;
    auto [channel, sender] = session::app_event_channel();
    Result<SettingsWatch> watch = settings_watch_start(dir.path(), sender.clone(), 20ms);
    ASSERT_TRUE(watch);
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

} // namespace
} // namespace quarnel::tui
