#include "tests/support/temp_dir.h"
#include "tools/spill.h"
#include "tools/spill_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

// Sets XDG_RUNTIME_DIR for the test and restores the old value after it.
class SpillFileEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        m_total = spill_total_bytes.load();
    }
    void TearDown() override
    {
        spill_total_bytes.store(m_total);
        if (m_old)
            ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    quarnel::test::TempDir m_runtime;
    std::optional<std::string> m_old;
    uint64_t m_total = 0;
};

std::string spill_file_test_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}


TEST_F(SpillFileEnv, RuntimeDirectoriesArePrivateAndNumbered)
{
    const auto a = runtime_dir_make("jobs");
    const auto b = runtime_dir_make("jobs");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parent_path(), m_runtime.path() / "quarnel" / "jobs");
    const std::string prefix = std::to_string(platform::process_id()) + "-";
    EXPECT_TRUE(a->filename().string().starts_with(prefix));
    EXPECT_NE(*a, *b);
    EXPECT_EQ(platform::file_mode(*a), 0700u);
}

TEST_F(SpillFileEnv, AnEmptyRuntimeVariableFallsBackToTheStateDirectoryNeverTmp)
{
    quarnel::test::TempDir data;
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old_data ? std::optional<std::string>(old_data) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto dir = runtime_dir_make("output");
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->parent_path(), data.path() / "quarnel" / "runtime" / "output");
    EXPECT_EQ(platform::file_mode(*dir), 0700u);
}

TEST_F(SpillFileEnv, SpillFilesAreNumberedPrivateAndNamedByLabel)
{
    spill_dir_remove(); // a fresh spill directory under this test's runtime directory
    auto first = spill_open_file("web");
    auto second = spill_open_file("out");
    ASSERT_TRUE(first && second);
    const std::string a = first->spill_path.filename().string();
    const std::string b = second->spill_path.filename().string();
    ASSERT_TRUE(a.ends_with("-web.txt") && b.ends_with("-out.txt"));
    EXPECT_EQ(std::stoul(b), std::stoul(a) + 1);
    EXPECT_EQ(platform::file_mode(first->spill_path), 0600u);
    EXPECT_TRUE(first->spill_path.parent_path().string().starts_with(m_runtime.path().string()));
    EXPECT_TRUE(path_in_spill_dir(first->spill_path));
    EXPECT_FALSE(path_in_spill_dir(first->spill_path.parent_path() / ".." / "x"));
    EXPECT_FALSE(path_in_spill_dir(m_runtime.path() / "elsewhere.txt"));
    // A link put into the directory is judged by where it leads.
    const fs::path outside = m_runtime.path() / "secret.txt";
    std::ofstream(outside) << "secret";
    const fs::path link = first->spill_path.parent_path() / "link.txt";
    fs::create_symlink(outside, link);
    EXPECT_FALSE(path_in_spill_dir(link));
    EXPECT_FALSE(path_in_spill_dir(first->spill_path.parent_path() / "missing.txt"));
    fs::remove(link);
    const fs::path inner = m_runtime.path() / "inner-link";
    fs::create_directory_symlink(first->spill_path.parent_path(), inner);
    EXPECT_TRUE(path_in_spill_dir(inner / first->spill_path.filename()));
    fs::remove(inner);
    spill_write_capped(*first, "hello");
    EXPECT_EQ(spill_file_test_read(first->spill_path), "hello");
    spill_dir_remove();
    EXPECT_FALSE(fs::exists(first->spill_path));
}

TEST_F(SpillFileEnv, TheFileCapStopsWritingForGood)
{
    spill_dir_remove();
    auto spill = spill_open_file("cap");
    ASSERT_TRUE(spill);
    spill->bytes_written = SPILL_FILE_CAP - 100;
    spill_write_capped(*spill, std::string(1000, 'x'));
    EXPECT_EQ(spill->bytes_written, SPILL_FILE_CAP);
    EXPECT_TRUE(spill->write_stopped);
    EXPECT_EQ(spill_file_test_read(spill->spill_path).size(), 100u);
    spill_write_capped(*spill, "more");
    EXPECT_EQ(spill_file_test_read(spill->spill_path).size(), 100u);
    spill_dir_remove();
}

TEST_F(SpillFileEnv, TheProcessBudgetIsShared)
{
    spill_dir_remove();
    spill_total_bytes.store(SPILL_PROCESS_CAP);
    EXPECT_FALSE(spill_open_file("full").has_value());
    spill_total_bytes.store(SPILL_PROCESS_CAP - 10);
    auto spill = spill_open_file("almost");
    ASSERT_TRUE(spill);
    spill_write_capped(*spill, std::string(50, 'y'));
    EXPECT_EQ(spill->bytes_written, 10u);
    EXPECT_TRUE(spill->write_stopped);
    EXPECT_EQ(spill_total_bytes.load(), SPILL_PROCESS_CAP);
    spill_dir_remove();
}

TEST_F(SpillFileEnv, ALinkAtTheSpillNameIsNeverWrittenThrough)
{
    spill_dir_remove();
    auto probe = spill_open_file("probe");
    ASSERT_TRUE(probe);
    const fs::path dir = probe->spill_path.parent_path();
    const unsigned long next = std::stoul(probe->spill_path.filename().string()) + 1;
    quarnel::test::TempDir elsewhere;
    std::ofstream(elsewhere / "target") << "keep";
    fs::create_symlink(elsewhere / "target", dir / (std::to_string(next) + "-evil.txt"));
    EXPECT_FALSE(spill_open_file("evil").has_value());
    EXPECT_EQ(spill_file_test_read(elsewhere / "target"), "keep");
    spill_dir_remove();
}

} // namespace
