// tests/agent/memory/memory_fixture.h: a private place for the memory's files: a temporary
// directory that is also the data directory (the memory file locks live there), restored after.
#pragma once

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quarnel::test {

class MemoryPlace : public ::testing::Test {
protected:
    MemoryPlace()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_saved = old;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        std::filesystem::create_directories(dir / "data");
    }
    ~MemoryPlace() override
    {
        if (m_saved)
            ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    static void write(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // git in `where`, its output; a failing git fails the test.
    static std::string git(const std::filesystem::path& where, const std::vector<std::string>& args)
    {
        ProgramRun run;
        run.args = {"-C", where.string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
                   {"GIT_COMMITTER_EMAIL", "t@t"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", "/nonexistent"}};
        const ProgramOutput out = run_program("/usr/bin/git", run);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    }

    TempDir dir;

private:
    std::optional<std::string> m_saved;
};

} // namespace quarnel::test
