// The `cli` alias beside the command: made as a byte copy when nothing is there, a link to the
// command taken as ours, another program's file left untouched; and the file steps it rests on.
#include "agent/update/cli_alias.h"

#include <fstream>
#include <gtest/gtest.h>

#include "agent/update/install_files.h"
#include "platform/file.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory with an executable script as the command. `dir` must stay
// declared before `command`, whose initializer uses it.
class Alias : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path command = dir / "quarnel";
    void SetUp() override
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything copies it.
        std::ofstream(command, std::ios::binary) << "#!/bin/sh\necho the program\n";
        fs::permissions(command, fs::perms(0755));
    }
};

TEST_F(Alias, NothingThereGivesAByteCopyAndNoLeftover)
{
    const AliasOutcome made = cli_alias_install(command);
    EXPECT_EQ(made, (AliasOutcome{AliasOutcome::Kind::Installed, dir / "cli", {}}));
    EXPECT_EQ(test::read_file(dir / "cli"), test::read_file(command));
    EXPECT_EQ(platform::file_mode(dir / "cli"), 0755u) << "it runs as the command does";
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".quarnel.new-")) << entry.path();
}

TEST_F(Alias, AnExistingFileIsToldApartAndNeverTouched)
{
    std::ofstream(dir / "cli") << "another program";
    EXPECT_EQ(cli_alias_install(command).kind, AliasOutcome::Kind::Foreign);
    EXPECT_EQ(test::read_file(dir / "cli"), "another program");

    fs::remove(dir / "cli");
    // Each later case first removes the alias of the one before, because create_symlink throws on
    // a name that exists. Removing a link leaves its target, so the command survives.
    fs::create_symlink(command, dir / "cli");
    EXPECT_EQ(cli_alias_install(command).kind, AliasOutcome::Kind::Ours) << "a link to the command";

    fs::remove(dir / "cli");
    ASSERT_EQ(cli_alias_install(command).kind, AliasOutcome::Kind::Installed);
    EXPECT_EQ(cli_alias_install(command).kind, AliasOutcome::Kind::Foreign)
        << "an earlier copy resolves to itself: its bytes are not compared";

    fs::remove(dir / "cli");
    fs::create_symlink(dir / "nowhere", dir / "cli");
    EXPECT_EQ(cli_alias_install(command).kind, AliasOutcome::Kind::Foreign) << "a dangling link, other bytes";
    // is_symlink does not follow the link, so it holds for a dangling one and would fail if a copy
    // had taken its place.
    EXPECT_TRUE(fs::is_symlink(dir / "cli"));
}

TEST_F(Alias, ACopyThatFailsSaysBothPaths)
{
    const AliasOutcome failed = cli_alias_install(dir / "missing" / "quarnel");
    EXPECT_EQ(failed.kind, AliasOutcome::Kind::Failed);
    EXPECT_TRUE(failed.error.starts_with((dir / "missing" / "quarnel").string() + " \u2192 ")) << failed.error;
}

TEST(InstallFiles, SameBytesSiblingNamesAndDirectories)
{
    test::TempDir dir;
    std::ofstream(dir / "a") << "one";
    std::ofstream(dir / "b") << "one";
    std::ofstream(dir / "c") << "two";
    EXPECT_TRUE(files_same_bytes(dir / "a", dir / "b"));
    // Both files have three bytes, so the difference has to be found in the content and not in the
    // size.
    EXPECT_FALSE(files_same_bytes(dir / "a", dir / "c"));
    EXPECT_FALSE(files_same_bytes(dir / "a", dir / "missing"));
    EXPECT_EQ(unique_sibling_path(dir.path(), "fresh"), dir / "fresh");
    std::ofstream(dir / "a.1") << "";
    // `a` and `a.1` are taken, so the first free number is 2; a free name such as `fresh` comes
    // back without a number.
    EXPECT_EQ(unique_sibling_path(dir.path(), "a"), dir / "a.2");
    ASSERT_TRUE(dir_create_all(dir / "x" / "y"));
    // `a` is a regular file, so nothing can be created below it; the error names the whole path
    // asked for.
    std::expected<void, std::string> blocked = dir_create_all(dir / "a" / "y");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with((dir / "a" / "y").string() + ": ")) << blocked.error();
    // The rename replaces an existing file. It comes last because the checks above need the first
    // content of `a`.
    ASSERT_TRUE(rename_with_retry(dir / "c", dir / "a"));
    EXPECT_EQ(test::read_file(dir / "a"), "two");
}

} // namespace
} // namespace quarnel::agent
