#include "tools/spill.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

TEST(SpillDir, EndOfRunRemovesTheMadeDirectoryAndResetsTheState)
{
    quarnel::test::TempDir temp;
    const fs::path dir = temp / "output" / "4120-0";
    fs::create_directories(dir / "nested");
    std::ofstream(dir / "1-web.txt") << "spilled";
    std::ofstream(dir / "nested" / "2-bash.txt") << "spilled";
    // A link inside must go without its target going too.
    std::ofstream(temp / "outside.txt") << "keep";
    fs::create_symlink(temp / "outside.txt", dir / "link.txt");
    {
        std::lock_guard guard(SPILL_DIR_STATE.dir_lock);
        SPILL_DIR_STATE.dir = {SpillDir::State::Made, dir};
    }
    SPILL_DIR_STATE.alias = temp / "elsewhere";

    spill_dir_remove();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(temp / "outside.txt"));
    EXPECT_EQ(SPILL_DIR_STATE.dir.state, SpillDir::State::NotMade);
    EXPECT_FALSE(SPILL_DIR_STATE.alias.has_value());
}

TEST(SpillDir, NothingIsRemovedWhenNoDirectoryWasMade)
{
    quarnel::test::TempDir temp;
    SPILL_DIR_STATE.dir = {SpillDir::State::Failed, {}};
    spill_dir_remove();
    EXPECT_EQ(SPILL_DIR_STATE.dir.state, SpillDir::State::NotMade);
    spill_dir_remove(); // a second end of run is harmless
    EXPECT_TRUE(fs::exists(temp.path()));
}

