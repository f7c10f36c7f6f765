// The release key each kind of build trusts, read from the build files that CMake writes for the
// source tree: the tests' key, whose secret key lies in the tree, only in the CI build; every build
// a person may install (the default one too, which has the tests) trusts only the key it is given.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = QUARNEL_SOURCE_DIR;

std::string tests_key()
{
    const std::vector<std::string> lines =
        quarnel::test::output_lines(quarnel::test::read_file(SOURCE / "tests/cli/update/release-key/release-test.pub"));
    return lines.size() > 1 ? lines[1] : std::string();
}

// The key release_key.cpp is compiled with in a build configured with these words; none when the
// configuring failed or the build files name no key.
std::optional<std::string> configured_key(const fs::path& build, const std::vector<std::string>& words)
{
    quarnel::test::ProgramRun run;
    run.args = {"120", "cmake", "-S", SOURCE.string(), "-B", build.string(), "-G", "Ninja", "-DQUARNEL_BENCH=OFF"};
    run.args.insert(run.args.end(), words.begin(), words.end());
    const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/timeout", run);
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    if (out.exit_code != 0)
        return std::nullopt;
    const std::string ninja = quarnel::test::read_file(build / "build.ninja");
    const std::string marker = "QUARNEL_RELEASE_PUBLIC_KEY=\\\"";
    const size_t at = ninja.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t from = at + marker.size();
    const size_t end = ninja.find("\\\"", from);
    return end == std::string::npos ? std::nullopt : std::optional(ninja.substr(from, end - from));
}

TEST(ReleaseKeyBuild, OnlyTheCiBuildTrustsTheTestsKey)
{
    const std::string key = tests_key();
    ASSERT_EQ(key.size(), 56u);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string trusted;
    };
    const Case cases[] = {
        {"the default build, with the tests", {}, ""},
        {"an optimised build with the tests", {"-DCMAKE_BUILD_TYPE=Release", "-DQUARNEL_TESTS=ON"}, ""},
        {"a debug build with the tests", {"-DCMAKE_BUILD_TYPE=Debug", "-DQUARNEL_TESTS=ON"}, ""},
        {"the CI build", {"-DCMAKE_BUILD_TYPE=CI"}, key},
        {"a build given its key", {"-DCMAKE_BUILD_TYPE=Release", "-DQUARNEL_RELEASE_PUBLIC_KEY=" + key}, key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::TempDir build;
        EXPECT_EQ(configured_key(build.path(), c.words), c.trusted);
    }
}

} // namespace
