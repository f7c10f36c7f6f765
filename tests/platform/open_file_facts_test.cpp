/*
 * Opens a small file of known size and mode, and then its directory, and checks that the facts
 * read from each open descriptor match.
 */
#include "platform/open_file_facts.h"

#include "platform/file_read.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quarnel::platform {
namespace {

TEST(OpenFileFacts, KindOwnerModeAndAgeOfTheOpenFile)
{
    quarnel::test::TempDir tmp;
    const std::filesystem::path path = tmp.path() / "f";
    std::ofstream(path) << "abc";
    // Set explicitly, since the mode at creation depends on the umask.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto file = open_read_only(path);
    ASSERT_TRUE(file);
    const auto facts = open_file_facts(*file);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->regular);
    EXPECT_TRUE(facts->owned_by_us);
    EXPECT_EQ(facts->mode_bits, 0600u);
    EXPECT_EQ(facts->size, 3u);
    // Allows an age of up to 60 seconds, given in nanoseconds, as the exact write time is unknown.
    EXPECT_LT(wall_clock_ns() - facts->modified_unix_ns, int64_t(60) * 1000000000);

    auto dir = open_read_only(tmp.path());
    ASSERT_TRUE(dir);
    EXPECT_FALSE(open_file_facts(*dir)->regular);
}

} // namespace
} // namespace quarnel::platform
