/*
 * Pins down the one-line version text and the stamp embedded in the program. The line is made in
 * two ways, as a string from a stamp and into a caller's buffer from plain texts, and both must
 * give the same bytes. The embedded image is compared with the program's own stamp as well, so
 * that each form describes one and the same build.
 */
#include "agent/update/build_stamp.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string_view>

namespace quarnel::agent {
namespace {

TEST(BuildStamp, VersionLineHasNameVersionCommitAndUtcTime)
{
    BuildStamp stamp;
    stamp.version = "0.142.0";
    stamp.short_commit = "7f9d374";
    stamp.build_time = 1796324346; // 2026-12-03 18:59:06 UTC
    const std::string line = version_line(stamp);
    EXPECT_EQ(line, "quarnel 0.142.0 \u00b7 7f9d374 \u00b7 03.12 18:59 UTC\n");
    // Each middle dot takes two bytes in UTF-8, so 44 characters make 46 bytes; the buffer test
    // below relies on this number.
    EXPECT_EQ(line.size(), 46u);
}

TEST(BuildStamp, VersionLineKeepsSevenDigitsOfALongCommit)
{
    BuildStamp stamp;
    stamp.version = "1.0.0";
    stamp.short_commit = "0123456789abcdef";
    stamp.build_time = 0;
    EXPECT_EQ(version_line(stamp), "quarnel 1.0.0 \u00b7 0123456 \u00b7 01.01 00:00 UTC\n");
}

TEST(BuildStamp, OwnLineTextsWriteTheSameLineAsTheOwnStamp)
{
    std::array<char, 512> room;
    EXPECT_EQ(version_line_into(own_stamp_line_texts(), room), version_line(own_build_stamp()));
}

TEST(BuildStamp, VersionLineIntoARoomTooSmallWritesNothing)
{
    const StampLineTexts texts{"0.142.0", "7f9d374", 1796324346};
    std::array<char, 46> exact;
    EXPECT_EQ(version_line_into(texts, exact), "quarnel 0.142.0 \u00b7 7f9d374 \u00b7 03.12 18:59 UTC\n");
    std::array<char, 45> short_by_one;
    EXPECT_EQ(version_line_into(texts, short_by_one), "");
}

TEST(BuildStamp, ImageCarriesMarkerThenTheSameStampJson)
{
    const std::string_view image(own_stamp_image(), own_stamp_image_size());
    // The length is given because the literal starts with a zero byte: without it the view would
    // be empty and the prefix check would pass for any image.
    const std::string_view marker("\0QUARNEL-STAMP\0", 15);
    ASSERT_TRUE(image.starts_with(marker));
    const std::string_view json = image.substr(marker.size());
    const BuildStamp& own = own_build_stamp();
    EXPECT_TRUE(json.starts_with("{\"v\":\"" + own.version + "\",\"c\":\"" + own.short_commit + "\""));
    EXPECT_TRUE(json.ends_with("}"));
    EXPECT_LE(json.size(), 512u);
    EXPECT_EQ(json.find('\n'), std::string_view::npos);
}

} // namespace
} // namespace quarnel::agent
