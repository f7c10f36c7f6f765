#include "state/settings/change_cycle.h"
#include "state/settings/fresh_file.h"
#include "tests/support/read_file.h"
#include "tests/support/tomllib_peer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarnel::state {
namespace {

// A private data directory (for the lock files) and configuration directory per test.
class SettingsChangeCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old)
            m_old_data_home = old;
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_old_data_home)
            setenv("XDG_DATA_HOME", m_old_data_home->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    std::filesystem::path config() const { return m_dir / "config" / "quarnel"; }
    std::filesystem::path file() const { return config() / "settings.toml"; }
    void write(const std::string& text)
    {
        std::filesystem::create_directories(config());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string read() const { return quarnel::test::read_file(file()); }

    quarnel::test::TempDir m_dir;
    std::optional<std::string> m_old_data_home;
};

TEST_F(SettingsChangeCycle, MissingFileIsCreatedFreshAndReadByThePeer)
{
    auto change = settings_change(config(), [](Settings& s) {
        s.steps = 12;
        s.goal_default_check = R"(C:\ci\check.cmd)";
    });
    ASSERT_TRUE(change.has_value()) << change.error().message();
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    EXPECT_EQ(read(), settings_write_session_toml(change->settings));
    auto peer = test::tomllib_read(read());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)["steps"], "I:12");
    EXPECT_EQ((*peer)["goal_default_check"], R"(S:C:\ci\check.cmd)");
}

TEST_F(SettingsChangeCycle, OnlyAChangeTheFileHoldsIsWritten)
{
    const std::string person = "# mine\r\nshell = zsh\r\nbell = on # loud\r\n";
    write(person);
    struct Case {
        const char* what;
        std::function<void(Settings&)> edit;
    };
    const Case unchanged[] = {
        {"no edit", [](Settings&) {}},
        {"a key the writer never writes", [](Settings& s) { s.shell = "bash"; }},
        {"a section the writer never writes", [](Settings& s) { s.bash_env = {{"A", "1"}}; }},
    };
    for (const Case& c : unchanged) {
        auto change = settings_change(config(), c.edit);
        ASSERT_TRUE(change.has_value()) << c.what;
        EXPECT_EQ(change->written, SettingsWritten::No) << c.what;
        EXPECT_EQ(read(), person) << c.what;
    }

    auto change = settings_change(config(), [](Settings& s) { s.bell = SettingToggle::Off; });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    EXPECT_EQ(read(), "# mine\nshell = zsh\nbell = \"off\"\n");
}

TEST_F(SettingsChangeCycle, UnreadableFileIsLeftUntouched)
{
    const std::string latin1 = "theme = \"caf\xE9\"\n";
    write(latin1);
    auto change = settings_change(config(), [](Settings& s) { s.steps = 1; });
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().message(), file().string() + " is not valid UTF-8: it is left as it is");
    EXPECT_EQ(read(), latin1);
}

TEST_F(SettingsChangeCycle, AnotherWriterHoldingTheLockIsWaitedForThenRefused)
{
    write("steps = 1\n");
    auto held = settings_lock_acquire(config());
    ASSERT_TRUE(held.has_value());
    auto change = settings_change(config(), [](Settings& s) { s.steps = 2; });
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().message(), "settings.toml is being written by another quarnel: try again");
    EXPECT_EQ(read(), "steps = 1\n");

    file_lock_release(std::move(*held));
    change = settings_change(config(), [](Settings& s) { s.steps = 2; });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(read(), "steps = 2\n");
}

} // namespace
} // namespace quarnel::state
