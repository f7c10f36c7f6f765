// A successful `quarnel login` clears the pools' key marks of the account it signed in, through
// the built program: other accounts' marks and every other kind of record stay, a login that
// fails clears nothing, and a file without such a mark is not rewritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;

struct MarksHome {
    quarnel::test::TempDir dir;

    std::filesystem::path cooldowns() const { return dir / "data" / "quarnel" / "pool-cooldowns"; }

    void write(const std::string& text) const
    {
        std::filesystem::create_directories(cooldowns().parent_path());
        std::ofstream(cooldowns(), std::ios::binary) << text;
    }

    ProgramOutput run(std::vector<std::string> args) const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"HOME", dir.path().string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"QUARNEL_NO_BROWSER", "1"}};
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA", "LOCALAPPDATA",
                     "DEEPSEEK_API_KEY"};
        return quarnel::test::run_quarnel(run);
    }
};

const std::string MARKS = "-\tdeepseek/work\tsk-old\tkey\n"
                          "-\tdeepseek\tsk-old\tkey\n"
                          "99999999999\tdeepseek/work\tdeepseek-chat\tmodel\n"
                          "99999999999\tdeepseek/work\n";

TEST(LoginKeyMarksProgram, ASignInClearsOnlyItsAccountsKeyMarks)
{
    MarksHome home;
    home.write(MARKS);
    const ProgramOutput out = home.run({"login", "deepseek/work", "--key", "sk-new", "--no-check"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    const std::string left = quarnel::test::read_file(home.cooldowns());
    EXPECT_EQ(left.find("-\tdeepseek/work\tsk-old\tkey"), std::string::npos) << left;
    EXPECT_NE(left.find("-\tdeepseek\tsk-old\tkey"), std::string::npos) << left;
    EXPECT_NE(left.find("99999999999\tdeepseek/work\tdeepseek-chat\tmodel"), std::string::npos) << left;
    EXPECT_NE(left.find("99999999999\tdeepseek/work\n"), std::string::npos) << left;
}

TEST(LoginKeyMarksProgram, AFailedLoginOrNoMarkLeavesTheFileAlone)
{
    {
        MarksHome home;
        home.write(MARKS);
        // An empty key is refused: the old key and its mark stand.
        const ProgramOutput out = home.run({"login", "deepseek/work", "--key", "", "--no-check"});
        EXPECT_NE(out.exit_code, 0) << out.out << out.err;
        EXPECT_EQ(quarnel::test::read_file(home.cooldowns()), MARKS);
    }
    {
        MarksHome home;
        home.write(MARKS);
        const auto before = std::filesystem::last_write_time(home.cooldowns());
        const ProgramOutput out = home.run({"login", "deepseek/home", "--key", "sk-new", "--no-check"});
        ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
        EXPECT_EQ(quarnel::test::read_file(home.cooldowns()), MARKS);
        EXPECT_EQ(std::filesystem::last_write_time(home.cooldowns()), before);
    }
}

} // namespace
