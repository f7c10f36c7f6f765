/*
 * Drives the watch that tells a running program when its own file on disk is replaced. The fixture
 * writes a small fake build and starts the watch on it; the tests then rename other files over it
 * and ask again. A check answers in two layers: nothing to tell, a change without a notice, or a
 * change with one. What was told is not told again, so the order of the calls in a test matters.
 */
#include "agent/update/installed_build.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// A program file as far as the check reads it: some bytes, the marker and a stamp.
void write_build(const fs::path& path, std::string_view version, std::string_view commit, uint32_t format,
                 uint64_t built = 1796324346)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The literal is split because a hex escape takes in the hex digits that follow, and the `E`
    // would join it.
    out << "\x7f" "ELF padding ";
    out.write(STAMP_MARKER.data(), std::streamsize(STAMP_MARKER.size()));
    out << R"({"v":")" << version << R"(","c":")" << commit << R"(","d":)" << built << R"(,"f":)" << format << "}";
    out << " tail";
}

// Another build put in place the way an installer does: a new file renamed over the old one,
// with a modified time that cannot equal the first one's.
void install_over(const fs::path& path, std::string_view version, std::string_view commit, uint32_t format,
                  std::chrono::seconds later)
{
    const fs::path staged = path.string() + ".new";
    write_build(staged, version, commit, format);
    // The time is derived from the file being replaced, so it must be set before the rename puts
    // the new one in its place.
    fs::last_write_time(staged, fs::last_write_time(path) + later);
    fs::rename(staged, path);
}

// Holds the same version, commit, build time and format as the build SetUp writes; keep both in
// step, or the file at the start would no longer be the running build.
BuildStamp running_stamp()
{
    BuildStamp stamp;
    stamp.version = "1.4.0";
    stamp.short_commit = "aaa1111";
    stamp.build_time = 1796324346;
    stamp.format = 3;
    return stamp;
}

struct Installed : ::testing::Test {
    test::TempDir dir;
    fs::path program;
    InstalledBuildWatch watch;

    void SetUp() override
    {
        program = dir.path() / "bin" / "quarnel";
        fs::create_directories(program.parent_path());
        write_build(program, "1.4.0", "aaa1111", 3);
        const std::optional<FileIdentity> identity = file_identity(program);
        ASSERT_TRUE(identity);
        const fs::path elsewhere = dir.path() / "missing" / "quarnel";
        const fs::path candidates[] = {elsewhere, program};
        // The first candidate does not exist and is passed over; the second has the running file's
        // identity. The 7 comes back as the flag of a notice.
        std::optional<InstalledBuildWatch> made = installed_build_watch_new(candidates, *identity, running_stamp(), 7);
        ASSERT_TRUE(made);
        watch = std::move(*made);
    }
};

TEST_F(Installed, TheWatchIsTheCandidateThatIsTheRunningFile)
{
    EXPECT_EQ(watch.path, program);
    EXPECT_EQ(watch.seen, watch.at_start);
    FileIdentity other = watch.at_start;
    other.size += 1;
    const fs::path candidates[] = {program};
    EXPECT_FALSE(installed_build_watch_new(candidates, other, std::nullopt, 0)) << "not the running file";
}

TEST_F(Installed, ANewBuildIsToldOnceAndTheOldOneBackIsToldAsSuch)
{
    EXPECT_FALSE(installed_build_check(watch)) << "untouched since the start";
    EXPECT_FALSE(installed_build_check(watch));
    const fs::path saved = dir.path() / "saved";
    fs::copy_file(program, saved);
    // copy_file gives the copy a new modified time; the original one is restored so that this file
    // can later take the first build's place exactly.
    fs::last_write_time(saved, fs::last_write_time(program));

    // The blank line and the `since` line are skipped, then both dashes and the carriage return
    // are stripped, which leaves `Faster start.`
    std::ofstream(program.parent_path() / "NOTES") << "\nsince 1.4.0\n- - Faster start.\r\n- more\n";
    install_over(program, "1.5.0", "bbb2222", 3, std::chrono::seconds(10));
    const auto news = installed_build_check(watch);
    ASSERT_TRUE(news);
    ASSERT_TRUE(*news);
    const InstalledBuildNotice& notice = **news;
    EXPECT_EQ(notice.label, "1.5.0\xC2\xB7" "bbb2222");
    EXPECT_EQ(notice.path, program);
    EXPECT_EQ(notice.flag, 7);
    EXPECT_EQ(notice.running_label, "\xC2\xB7" "aaa1111");
    EXPECT_EQ(notice.headline, "Faster start.");
    EXPECT_FALSE(notice.older);
    EXPECT_FALSE(notice.no_format);
    EXPECT_FALSE(installed_build_check(watch)) << "told once";

    // An older build without a format number, and no release notes.
    fs::remove(program.parent_path() / "NOTES");
    // The builds here carry the same build time, so `older` has to follow from the version, 1.3.9
    // being below 1.4.0; a format of 0 counts as none.
    install_over(program, "1.3.9", "ccc3333", 0, std::chrono::seconds(20));
    const auto older = installed_build_check(watch);
    ASSERT_TRUE(older && *older);
    EXPECT_TRUE((*older)->older);
    EXPECT_TRUE((*older)->no_format);
    EXPECT_EQ((*older)->headline, "");

    // The build of the start put back exactly: a change without a notice.
    fs::rename(saved, program);
    const auto back = installed_build_check(watch);
    ASSERT_TRUE(back);
    EXPECT_FALSE(*back);
    EXPECT_FALSE(installed_build_check(watch));
}

TEST_F(Installed, AFileWithoutAStampIsLookedAtAgain)
{
    {
        const fs::path staged = dir.path() / "partial";
        std::ofstream(staged) << "half a build";
        fs::last_write_time(staged, fs::last_write_time(program) + std::chrono::seconds(5));
        fs::rename(staged, program);
    }
    // A file without a stamp gives no notice, and it must not keep the watch from telling the
    // build that replaces it.
    EXPECT_FALSE(installed_build_check(watch));
    EXPECT_FALSE(installed_build_check(watch));
    install_over(program, "1.5.0", "bbb2222", 3, std::chrono::seconds(10));
    const auto news = installed_build_check(watch);
    ASSERT_TRUE(news && *news) << "the finished build is told";
    fs::remove(program);
    EXPECT_FALSE(installed_build_check(watch)) << "a missing file changes nothing";
}

TEST(ReleaseNotesHeadline, TheFirstLineThatSaysSomething)
{
    // A dash is a bullet mark when a blank follows it, and repeated marks are stripped together.
    // `since` counts at the very start of a line, so a leading blank keeps that line, blank
    // included.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"\n\n", ""},
        {"since 1.0\nsince 0.9\n", ""},
        {"Plain first line\nsecond", "Plain first line"},
        {"\r\n- Bullet\r\n", "Bullet"},
        {"- - - deep", "deep"},
        {"-not a bullet", "-not a bullet"},
        {" since is not at the start", " since is not at the start"},
    };
    for (const auto& [notes, headline] : cases)
        EXPECT_EQ(release_notes_headline(notes), headline) << notes;
}

} // namespace
} // namespace quarnel::agent
