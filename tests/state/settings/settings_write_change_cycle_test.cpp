/*
 * Runs settings_change against real files and compares the outcome, the reported written flag and
 * the bytes left on disk. The fixture points XDG_DATA_HOME into a temporary directory before a
 * test body starts and puts the old value back afterwards, so the lock taken by the cycle stays
 * inside that directory. A test lays down a settings.toml, or leaves it absent, and passes an edit
 * callback that changes the record read from it. Interference is staged from inside that callback,
 * which runs between the read and the write. Where the result must also be plain TOML, Python's
 * tomllib reads it back and gives values with a type prefix, such as I:12.
 */
#include "state/settings/change_cycle.h"
#include "state/settings/fresh_file.h"
#include "state/settings/sections.h"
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
        // getenv hands out a pointer that a later setenv may invalidate, so the text is copied
        // into m_old_data_home before the variable is replaced.
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old)
            m_old_data_home = old;
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }
    void TearDown() override
    {
        // An empty optional means the variable was not set before the test. It is then removed,
        // since setting it to an empty text would leave a different environment behind.
        if (m_old_data_home)
            setenv("XDG_DATA_HOME", m_old_data_home->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // Computed on demand and not created here: a test that never calls write() starts without the
    // directory.
    std::filesystem::path config() const { return m_dir / "config" / "quarnel"; }
    std::filesystem::path file() const { return config() / "settings.toml"; }
    void write(const std::string& text)
    {
        // create_directories accepts a directory that already exists, so write() may be called
        // repeatedly. Binary mode keeps CR LF and odd bytes as given, and the temporary stream
        // closes at the end of its statement, so the text is on disk before the next step.
        std::filesystem::create_directories(config());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string read() const { return quarnel::test::read_file(file()); }

    quarnel::test::TempDir m_dir;
    std::optional<std::string> m_old_data_home;
};

TEST_F(SettingsChangeCycle, MissingFileIsCreatedFreshAndReadByThePeer)
{
    // Neither the file nor its directory exists at this point, so the cycle has to make both.
    auto change = settings_change(config(), [](Settings& s) {
        s.steps = 12;
        s.goal_default_check = R"(C:\ci\check.cmd)";
    });
    ASSERT_TRUE(change.has_value()) << change.error().message();
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    // The expected text comes from the fresh-file writer, fed with the settings the change
    // returned, so the layout itself is not pinned here.
    EXPECT_EQ(read(), settings_write_session_toml(change->settings));
    auto peer = test::tomllib_read(read());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)["steps"], "I:12");
    EXPECT_EQ((*peer)["goal_default_check"], R"(S:C:\ci\check.cmd)");
}

TEST_F(SettingsChangeCycle, OnlyAChangeTheFileHoldsIsWritten)
{
    // CR LF, unquoted words and a trailing comment are all things a rewrite would alter, so
    // finding the same bytes again proves that no rewrite reached the file.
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
    // The three cases share one file, which works because none of them may change it.
    for (const Case& c : unchanged) {
        auto change = settings_change(config(), c.edit);
        ASSERT_TRUE(change.has_value()) << c.what;
        EXPECT_EQ(change->written, SettingsWritten::No) << c.what;
        EXPECT_EQ(read(), person) << c.what;
    }

    // Now the edit touches a key the writer owns, and the whole text goes through the rewrite: CR
    // LF becomes LF and the comment after bell goes, while the shell line keeps its unquoted form.
    auto change = settings_change(config(), [](Settings& s) { s.bell = SettingToggle::Off; });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    EXPECT_EQ(read(), "# mine\nshell = zsh\nbell = \"off\"\n");
}

TEST_F(SettingsChangeCycle, UnreadableFileIsLeftUntouched)
{
    // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text cannot
    // be decoded.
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
    // The test itself plays the other writer: as long as held owns the lock, the change has to end
    // in an error and leave the file alone.
    auto held = settings_lock_acquire(config());
    ASSERT_TRUE(held.has_value());
    auto change = settings_change(config(), [](Settings& s) { s.steps = 2; });
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().message(), "settings.toml is being written by another quarnel: try again");
    EXPECT_EQ(read(), "steps = 1\n");

    // Releasing takes the lock by move, so held must not be used after this. The same edit then
    // succeeds, which shows that the lock alone was the cause of the refusal.
    file_lock_release(std::move(*held));
    change = settings_change(config(), [](Settings& s) { s.steps = 2; });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(read(), "steps = 2\n");
}

TEST_F(SettingsChangeCycle, ReplacedFileKeepsItsModeAndANewOneIsPrivate)
{
    auto change = settings_change(config(), [](Settings& s) { s.steps = 3; });
    ASSERT_TRUE(change.has_value());
    // Masking with perms::all leaves just the nine permission bits and the set-id and sticky bits
    // to compare: a new file must be 0600.
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // 0640 differs from the 0600 of a new file, so a replacement that failed to carry the mode
    // over would show. The next edit needs a new number, as repeating 3 would write nothing.
    std::filesystem::permissions(file(), std::filesystem::perms(0640));
    change = settings_change(config(), [](Settings& s) { s.steps = 4; });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    auto peer = test::tomllib_read(read());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)["steps"], "I:4");
}

TEST_F(SettingsChangeCycle, LinkStaysALinkAndItsTargetIsReplaced)
{
    std::filesystem::create_directories(config());
    const std::filesystem::path real = m_dir / "dotfiles" / "settings.toml";
    std::filesystem::create_directories(real.parent_path());
    std::ofstream(real, std::ios::binary) << "# kept\nsteps = 1\n";
    // A relative target is resolved from the directory of the link, config/quarnel, so two steps
    // up lead to the temporary directory and from there into dotfiles.
    std::filesystem::create_symlink("../../dotfiles/settings.toml", file());

    auto change = settings_change(config(), [](Settings& s) { s.steps = 9; });
    ASSERT_TRUE(change.has_value()) << change.error().message();
    // symlink_status looks at the link itself. Plain status would follow it and report a regular
    // file even with the link intact.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(file())));
    EXPECT_EQ(quarnel::test::read_file(real), "# kept\nsteps = 9\n");
    // Nothing of ours is left beside the target.
    size_t entries = 0;
    // The comparison adds 1 for an entry with another name and 0 for settings.toml.
    for (const auto& entry : std::filesystem::directory_iterator(real.parent_path()))
        entries += entry.path().filename() != "settings.toml";
    EXPECT_EQ(entries, 0u);
}

TEST_F(SettingsChangeCycle, LeftoversOfDeadWritersAreSwept)
{
    write("steps = 1\n");
    // Process id 0 never names a live writer.
    const std::filesystem::path leftover = config() / "settings.toml.0.7.1a.tmp";
    std::ofstream(leftover) << "steps = 77\n";
    auto change = settings_change(config(), [](Settings& s) { s.steps = 2; });
    ASSERT_TRUE(change.has_value());
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(SettingsChangeCycle, AnotherProgramWritingMeanwhileSendsTheCycleBackToTheRead)
{
    write("steps = 1\n");
    int edits = 0;
    // The edit runs between the read and the check: the other program writes there.
    auto change = settings_change(config(), [&](Settings& s) {
        // Only the first call interferes. The cycle then finds a text other than the one it read,
        // reads again and calls the edit on a record made from the new text; with the file now
        // stable, the second try is written.
        if (++edits == 1)
            std::ofstream(file(), std::ios::binary) << "# theirs\nsteps = 1\nbell = \"on\"\n";
        s.steps = 5;
    });
    ASSERT_TRUE(change.has_value()) << change.error().message();
    // The callback runs once per try, so an edit must give the right result when repeated on a
    // freshly read record.
    EXPECT_EQ(edits, 2);
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    const std::string text = read();
    // Their comment and bell line survive because the second try started from their text; writing
    // the first record would have lost both.
    EXPECT_EQ(text, "# theirs\nsteps = 5\nbell = \"on\"\n");
    auto peer = test::tomllib_read(text);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)["bell"], "S:on");
    EXPECT_EQ((*peer)["steps"], "I:5");
}

TEST_F(SettingsChangeCycle, AFileThatKeepsChangingIsGivenUpAfterFiveTries)
{
    write("steps = 1\n");
    int edits = 0;
    auto change = settings_change(config(), [&](Settings& s) {
        ++edits;
        // The number grows with the count, 101 up to 105, so no try finds the text it read. After
        // the fifth the cycle gives up, and the file keeps the other program's last text.
        std::ofstream(file(), std::ios::binary) << "steps = " << (100 + edits) << "\n";
        s.steps = 5;
    });
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().message(), "settings.toml keeps changing under another program: try again");
    EXPECT_EQ(edits, 5);
    EXPECT_EQ(read(), "steps = 105\n");
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(config()))
        entries += entry.path().filename() != "settings.toml";
    EXPECT_EQ(entries, 0u);
}

TEST_F(SettingsChangeCycle, BrokenStructureIsNotWritten)
{
    const std::string broken = "steps = 2\nrotation = [\"a@openai\",\n";
    write(broken);
    bool edited = false;
    auto change = settings_change(config(), [&](Settings& s) {
        edited = true;
        s.steps = 3;
    });
    ASSERT_FALSE(change.has_value());
    EXPECT_FALSE(edited);
    EXPECT_TRUE(change.error().message().starts_with("settings.toml: line 2: ")) << change.error().message();
    EXPECT_TRUE(change.error().message().ends_with(" — fix the file and try again")) << change.error().message();
    EXPECT_EQ(read(), broken);
}

TEST_F(SettingsChangeCycle, TierAndSidebarWritesChangeOnlyTheirLine)
{
    write("# mine\nsteps = 2\n\n[tiers]\n\"gpt-6\" = \"priority\"\n");
    // The file already gives gpt-6 this tier, so setting it again makes no difference to write.
    auto change = settings_change(config(), [](Settings& s) {
        settings_set_model_service_tier(s, "gpt-6", "priority");
    });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->written, SettingsWritten::No);

    change = settings_change(config(), [](Settings& s) { settings_set_model_service_tier(s, "o9", "ultrafast"); });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    change = settings_change(config(), [](Settings& s) { s.sidebar = SidebarMode::Wide; });
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->written, SettingsWritten::Yes);
    auto peer = test::tomllib_read(read());
    ASSERT_TRUE(peer.has_value()) << read();
    EXPECT_EQ((*peer)["steps"], "I:2");
    EXPECT_EQ((*peer)["sidebar"], "S:wide");
    // The peer's map is flat: an entry of a section is found under the section name, a dot and the
    // key.
    EXPECT_EQ((*peer)["tiers.gpt-6"], "S:priority");
    EXPECT_EQ((*peer)["tiers.o9"], "S:ultrafast");
    EXPECT_TRUE(read().starts_with("# mine\n"));
}

} // namespace
} // namespace quarnel::state
