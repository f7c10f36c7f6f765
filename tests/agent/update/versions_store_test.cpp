// Installing builds into the versions store and over the command file: builds are small scripts
// that carry a stamp and answer --version as a built program does.
#include "agent/update/versions_store.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a fresh fixture for each test, so the store and the command start out absent
// unless a test creates them first.
class Install : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path command() const { return dir / "bin" / "quarnel"; }
    fs::path state_dir() const { return dir / "data"; }
    InstallPaths paths() const { return {command(), state_dir()}; }
    const InstallOrigin origin{"nightly", "site"};

    // A build answering --version with `answer` and exit `code`; `extra` makes its bytes differ.
    fs::path build(const std::string& name, const std::string& version, const std::string& commit, uint64_t time,
                   const std::string& answer = "", int code = 0, const std::string& extra = "")
    {
        // The name picks the directory, so building twice under one name overwrites the earlier
        // script.
        const fs::path path = dir / "builds" / name / "quarnel";
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete before it is run; Linux refuses to execute a file still open for writing. The
        // stamp stands in a shell comment after the exit, where it cannot change the answer. The
        // answer goes inside single quotes, so it must not contain one.
        std::ofstream(path, std::ios::binary)
            << "#!/bin/sh\necho '" << (answer.empty() ? "quarnel " + version + " \xc2\xb7 " + commit : answer)
            << "'\nexit " << code << "\n# " << extra << std::string(STAMP_MARKER) << "{\"v\":\"" << version
            << "\",\"c\":\"" << commit << "\",\"d\":" << time << ",\"ch\":\"nightly\"}\n";
        // Files made by ofstream are not executable, and the install has to run the build to hear
        // its version.
        fs::permissions(path, fs::perms(0755));
        return path;
    }
    // With the default keep, the largest value, tests about other things see no build pruned.
    std::expected<std::string, std::string> install(const fs::path& b, uint64_t keep = UINT64_MAX)
    {
        return update_report(paths(), b, keep, origin, nullptr, {});
    }
};

// The exact second is 18:59:06. Entry names stop at the minute, so T gives 20261203.1859 and T +
// 60 gives 20261203.1900.
constexpr uint64_t T = 1796324346; // 2026-12-03 18:59 UTC

TEST_F(Install, AFirstBuildIsStoredPlacedAndReceipted)
{
    const fs::path b = build("one", "0.142.0", "aaaaaaa", T);
    std::expected<std::string, std::string> report = install(b);
    ASSERT_TRUE(report) << report.error();
    const fs::path entry = state_dir() / "versions" / "0.142.0-aaaaaaa-20261203.1859";
    EXPECT_EQ(*report, "installed 0.142.0\u00b7aaaaaaa \u2192 " + entry.string());
    EXPECT_EQ(test::read_file(command()), test::read_file(b));
    EXPECT_EQ(test::read_file(entry / "quarnel"), test::read_file(b));
    EXPECT_TRUE(fs::exists(entry / "INSTALLED"));
    const std::optional<InstallReceipt> receipt = install_receipt_read(state_dir());
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->link, command());
    EXPECT_EQ(current_version_of_command(paths()), entry.filename().string());
    // No temporary may stay beside the command after the install; the command's own name has no
    // leading dot and passes.
    for (const auto& e : fs::directory_iterator(command().parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".quarnel.")) << e.path();
}

TEST_F(Install, TheSameBuildAgainAndAnotherOfTheSameName)
{
    const fs::path b = build("one", "0.142.0", "aaaaaaa", T);
    ASSERT_TRUE(install(b));
    std::expected<std::string, std::string> again = install(b);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->ends_with(" (the same build again)")) << *again;
    EXPECT_EQ(versions_list(state_dir()).size(), 1u);

    // The extra bytes change the trailing comment but neither stamp nor answer, so the entry name
    // is already taken by other content and gets the suffix .2, the next such build .3.
    const fs::path other = build("two", "0.142.0", "aaaaaaa", T, "", 0, "other bytes");
    std::expected<std::string, std::string> second = install(other);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->find("0.142.0-aaaaaaa-20261203.1859.2"), std::string::npos) << *second;
    const fs::path third = build("three", "0.142.0", "aaaaaaa", T, "", 0, "third bytes");
    EXPECT_NE(install(third)->find("20261203.1859.3"), std::string::npos);
}

TEST_F(Install, ABuildThatDoesNotAnswerAsItsStampIsRefusedBeforeTheStore)
{
    // Each case breaks one condition: the first exits with 0 but names another commit, the second
    // gives the right text but exits with 3.
    struct Case {
        std::string answer;
        int code;
    } cases[] = {{"quarnel 0.142.0 \xc2\xb7 bbbbbbb", 0}, {"quarnel 0.142.0 \xc2\xb7 aaaaaaa", 3}};
    for (const Case& c : cases) {
        const fs::path b = build("bad", "0.142.0", "aaaaaaa", T, c.answer, c.code);
        std::expected<std::string, std::string> refused = install(b);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), b.string() + " --version did not answer as build 0.142.0\u00b7aaaaaaa does (" +
                                       c.answer + "): nothing was installed");
        EXPECT_FALSE(fs::exists(state_dir() / "versions"));
        EXPECT_FALSE(fs::exists(command()));
    }
    const fs::path plain = dir / "plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    EXPECT_EQ(install(plain), std::unexpected(plain.string() + ": the binary carries no build stamp \u2014 build it from this tree"));
}

TEST_F(Install, AnUnknownCommandIsKeptAndOldBuildsArePruned)
{
    fs::create_directories(command().parent_path());
    std::ofstream(command()) << "a command the store does not know";
    std::expected<std::string, std::string> first = install(build("one", "0.1.0", "aaaaaaa", T));
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->starts_with("the command of before is kept as unknown-")) << *first;
    // The two entries are the kept unknown command and build 0.1.0.
    EXPECT_EQ(versions_list(state_dir()).size(), 2u);

    // A keep of 0 removes both earlier entries, the unknown one included, and leaves the build
    // just installed.
    std::expected<std::string, std::string> second = install(build("two", "0.2.0", "bbbbbbb", T + 60), 0);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->find(" (was \u00b7aaaaaaa)"), std::string::npos) << *second;
    EXPECT_NE(second->find("\nremoved: "), std::string::npos) << *second;
    ASSERT_EQ(versions_list(state_dir()).size(), 1u);
    EXPECT_EQ(versions_list(state_dir())[0].name, "0.2.0-bbbbbbb-20261203.1900");
}

} // namespace
} // namespace quarnel::agent
