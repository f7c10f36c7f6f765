// The stamp JSON and its rules, the orderings of builds, the labels, and finding a stamp in a file
// (a window border, garbage behind a first marker, a stamp too long).
#include "agent/update/build_stamp.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

// Follows a build stamp from JSON text to a parsed value, through comparison and labelling, to the
// search for it inside a file's bytes. In a file the stamp is JSON directly behind a marker, and
// the text there is held to stricter rules than a plain parse. The file tests write their own
// bytes to a temporary file, so the position of the marker can be chosen exactly. Finding no stamp
// and failing to read the file are separate results.
TEST(StampParse, ValidAndRefusedTexts)
{
    // Version and commit must be present and not empty, while h may be empty. Numbers must be
    // whole and fit their field: for f, 4294967295 passes and 4294967296 does not. Unknown keys
    // are skipped with whatever they hold, and text after the closing brace is ignored.
    struct Case {
        const char* json;
        bool parses;
    } cases[] = {
        {R"({"v":"1.0","c":"abc"})", true},
        {R"(  {"v":"1.0","c":"abc"} trailing)", true},
        {R"({"v":"1.0"})", false},
        {R"({"v":"","c":"abc"})", false},
        {R"({"v":"1..2","c":"abc"})", false},
        {R"({"v":"1.0","c":"abc","ch":"night ly"})", false},
        {R"({"v":"1.0","c":"abc","t":"x86/64"})", false},
        {R"({"v":"1.0","c":"abc","t":"x86\\64"})", false},
        {R"({"v":"1.0","c":"ab\tc"})", false},
        {R"({"v":"1.0","c":"abc","ch":"a\u00a0b"})", false},
        {R"({"v":"1.0","c":"abc","h":""})", true},
        {R"({"v":"1.0","c":"abc","d":-1})", false},
        {R"({"v":"1.0","c":"abc","f":4294967296})", false},
        {R"({"v":"1.0","c":"abc","f":4294967295})", true},
        {R"({"v":"1.0","c":"abc","zz":[1,{"a":2}]})", true},
        {R"({"v":"1.0","c":"abc","d":1.5})", false},
        {R"(["v"])", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_stamp_parse(c.json).has_value(), c.parses) << c.json;
}

TEST(StampParse, FieldsTheLastOfARepeatedKeyAndTheDeveloperFlag)
{
    // v occurs twice, and the later 0.143.0 wins.
    const std::optional<BuildStamp> stamp = build_stamp_parse(
        R"({"v":"0.142.0","c":"7f9d374","h":"full","d":1796324346,"ch":"nightly","t":"x86_64-linux","f":1,"abi":2,"v":"0.143.0"})");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->version, "0.143.0");
    EXPECT_EQ(stamp->full_commit, "full");
    EXPECT_EQ(stamp->build_time, 1796324346u);
    EXPECT_EQ(stamp->abi, 2u);
    EXPECT_FALSE(stamp->developer);
    EXPECT_FALSE(stamp_is_developer(*stamp));

    const std::optional<BuildStamp> flagged = build_stamp_parse(R"({"v":"1","c":"a","x":0})");
    ASSERT_TRUE(flagged);
    EXPECT_EQ(flagged->developer, false);
    // The flag is optional: x set to 0 gives a value of false, and it is the presence of that
    // value that counts.
    EXPECT_TRUE(stamp_is_developer(*flagged)) << "a present x marks a developer build whatever its value";
    EXPECT_TRUE(stamp_is_developer(*build_stamp_parse(R"({"v":"1","c":"a","ch":"dev"})")));
}

TEST(StampParse, OrderingsOfVersionsAndBuildTimes)
{
    // A part that is no number counts as 0, and everything from the '-' on is cut off.
    EXPECT_EQ(stamp_version_parts("1.x.3"), (std::vector<uint64_t>{1, 0, 3}));
    EXPECT_EQ(stamp_version_parts(""), (std::vector<uint64_t>{0}));
    EXPECT_EQ(stamp_version_parts("1.2.0-rc1+b7"), (std::vector<uint64_t>{1, 2, 0}));
    // With equal leading parts the longer version wins: 0.142.0 has three parts, 0.142 two.
    EXPECT_TRUE(version_newer("0.142.0", "0.142"));
    // Parts compare as numbers, 10 above 9; as text the order would be reversed.
    EXPECT_TRUE(version_newer("0.10.0", "0.9.1"));
    // Both reduce to 1, 2, 0, so neither is newer than the other.
    EXPECT_FALSE(version_newer("1.2.0-rc1", "1.2.0"));
    EXPECT_FALSE(version_newer("1.2.0", "1.2.0-rc1"));

    BuildStamp rc{"1.2.0-rc1", "a", "", "", "", 100, 0, 0, std::nullopt};
    BuildStamp release{"1.2.0", "b", "", "", "", 200, 0, 0, std::nullopt};
    EXPECT_TRUE(build_stamp_older(rc, release)) << "equal parts: the build time decides";
    EXPECT_FALSE(build_stamp_older(release, rc));
    BuildStamp old_version{"0.9.1", "c", "", "", "", 900, 0, 0, std::nullopt};
    EXPECT_TRUE(build_stamp_older(old_version, release)) << "a lower version is older whatever its time";
}

TEST(StampParse, LabelsOfTheExampleStamp)
{
    BuildStamp stamp{"0.142.0", "7f9d374", "", "nightly", "", 1796324346, 1, 1, std::nullopt};
    EXPECT_EQ(stamp_short_label(stamp), "0.142.0\u00b77f9d374");
    // The folder name has a plain '-' in place of the label's middle dot, and adds the build time
    // in UTC down to the minute.
    EXPECT_EQ(stamp_dir_name(stamp), "0.142.0-7f9d374-20261203.1859");
}

TEST(StampParse, BehindAMarker)
{
    EXPECT_TRUE(stamp_json_after_marker(R"({"v":"1","c":"a"}rest)"));
    // A leading blank is refused here, though build_stamp_parse accepts one.
    EXPECT_FALSE(stamp_json_after_marker(R"( {"v":"1","c":"a"})")) << "must begin with {\"v\":";
    EXPECT_FALSE(stamp_json_after_marker(R"({"v":)"));
    // The closing brace at index 511 is found; at 512 it is not.
    const std::string head = R"({"v":"1","c":"a","h":")";
    // The head and the filler make 510 characters, so the quote sits at index 510 and the brace at
    // 511.
    const std::string at_511 = head + std::string(511 - head.size() - 1, 'x') + "\"}";
    ASSERT_EQ(at_511.find('}'), 511u);
    EXPECT_TRUE(stamp_json_after_marker(at_511));
    const std::string at_512 = head + std::string(512 - head.size() - 1, 'x') + "\"}";
    ASSERT_EQ(at_512.find('}'), 512u);
    EXPECT_FALSE(stamp_json_after_marker(at_512));
    EXPECT_FALSE(stamp_json_after_marker("{\"v\":\"\xff\",\"c\":\"a\"}")) << "not valid UTF-8";
}

class StampOfFile : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path write(const std::string& bytes)
    {
        const std::filesystem::path path = dir / "quarnel.exe";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string marked(const std::string& json) { return std::string(STAMP_MARKER) + json; }
};

TEST_F(StampOfFile, FindsTheStampAcrossAWindowBorderAndBehindGarbage)
{
    const std::string json = R"({"v":"2.0.0","c":"beef123","d":5})";
    // The marker begins 100 bytes before the end of the first 256 KiB + 527 window.
    const size_t window = 256 * 1024 + 527;
    std::string bytes(window - 100, 'z');
    bytes += marked("garbage") + marked(json) + std::string(1000, 'q');
    Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(write(bytes));
    ASSERT_TRUE(stamp) << stamp.error().message();
    ASSERT_TRUE(*stamp);
    EXPECT_EQ((*stamp)->version, "2.0.0");
    EXPECT_EQ((*stamp)->short_commit, "beef123");
}

TEST_F(StampOfFile, NoStampAndAMissingFile)
{
    // The marker is there, but v is a number and not a string: that is a readable file without a
    // stamp, not an error.
    Result<std::optional<BuildStamp>> none = build_stamp_of_file(write(std::string(5000, 'a') + marked("{\"v\":1}")));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The same missing path is an error for this function and an empty result for
    // command_build_stamp.
    EXPECT_FALSE(build_stamp_of_file(dir / "missing"));
    std::expected<std::optional<BuildStamp>, std::string> command = command_build_stamp(dir / "missing");
    ASSERT_TRUE(command) << "a command file that does not exist has no stamp";
    EXPECT_FALSE(*command);
    std::expected<std::optional<BuildStamp>, std::string> directory = command_build_stamp(dir.path());
    ASSERT_FALSE(directory) << "any other error is a message";
    EXPECT_TRUE(directory.error().starts_with(dir.path().string() + ": ")) << directory.error();
}

TEST_F(StampOfFile, TheBuiltProgramCarriesItsOwnStamp)
{
    const std::string image(own_stamp_image(), own_stamp_image_size());
    // 300,000 zero bytes in front put the image beyond the first window of 262,671 bytes, so a
    // later read has to find it.
    Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(write(std::string(300000, '\0') + image));
    ASSERT_TRUE(stamp);
    ASSERT_TRUE(*stamp);
    EXPECT_EQ(**stamp, own_build_stamp());
}

} // namespace
} // namespace quarnel::agent
