/*
 * Writes settings into a settings.toml on disk and checks what ends up there, with
 * settings_files_write for the current model's speed tier and settings_files_save for the sidebar.
 * A second TOML reader, tomllib_read, parses the result, so the file is judged apart from the code
 * that wrote it. When a write fails, the tests look at the line the user gets in the transcript.
 */
#include "app/settings/settings_file_write.h"
#include "tests/app/models/app_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tomllib_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quarnel::app {
namespace {

class SettingsFileWrite : public ::testing::Test {
protected:
    // The data directory is pointed into m_dir so that code which looks it up stays inside this
    // test's own directory.
    void SetUp() override { setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    std::filesystem::path config() const { return m_dir / "cfg"; }
    std::string read() const { return quarnel::test::read_file(config() / "settings.toml"); }
    quarnel::test::TempDir m_dir;
};

TEST_F(SettingsFileWrite, TierOfTheCurrentModel)
{
    AppState state;
    state.current_model = "gpt-6@openai";
    EXPECT_FALSE(settings_files_write(state, std::nullopt, "priority"));
    EXPECT_TRUE(state.transcript.empty()) << "no directory: no notice";

    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.toml") << "# mine\nsteps = 5\n";
    EXPECT_TRUE(settings_files_write(state, config(), "priority"));
    EXPECT_TRUE(settings_files_write(state, config(), "priority")) << "already there";
    auto peer = state::test::tomllib_read(read());
    ASSERT_TRUE(peer.has_value()) << read();
    // The model name is cut at the @: gpt-6@openai is stored under tiers.gpt-6, without the
    // account.
    EXPECT_EQ((*peer)["tiers.gpt-6"], "S:priority");
    EXPECT_EQ((*peer)["steps"], "I:5");
    EXPECT_TRUE(read().starts_with("# mine\n"));

    // A broken file is not written; the notice says the tier is in force.
    std::ofstream(config() / "settings.toml") << "rotation = [\"a@openai\",\n";
    EXPECT_FALSE(settings_files_write(state, config(), "ultrafast"));
    const auto lines = test::plain_lines(state);
    // One line in all also shows that the two successful writes above told the user nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("the speed tier is in force, but was not written: settings.toml: line 1: "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" — fix the file and try again")) << lines[0];
}

TEST_F(SettingsFileWrite, Sidebar)
{
    // Nothing has made cfg in this test, so the first save has to create the directory too.
    SettingsSaveResult r = settings_files_save(config(), state::SidebarMode::Compact);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.written);
    r = settings_files_save(config(), state::SidebarMode::Compact);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.written) << "the value the file holds writes nothing";
    auto peer = state::test::tomllib_read(read());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)["sidebar"], "S:compact");
    EXPECT_EQ(std::filesystem::status(config() / "settings.toml").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));

    r = settings_files_save(std::nullopt, state::SidebarMode::Off);
    // Stops the test on a wrong result, because r.failure is dereferenced below.
    ASSERT_TRUE(r.error);
    AppState state;
    settings_save_failed_notice(state, state::SidebarMode::Off, *r.failure);
    EXPECT_EQ(test::plain_lines(state).at(0),
              "sidebar hidden for this session, but not written: there is no configuration directory (XDG_CONFIG_HOME, "
              "APPDATA or HOME)");
}

} // namespace
} // namespace quarnel::app
