// tests/tools/ssh/tar_fixture.h: archives in memory, trees on disk and the real `tar` for the
// directory-copy tests.
#pragma once

#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "tools/ssh/tar/tar_unpack.h"
#include "tools/ssh/tar/tar_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <sstream>

namespace quarnel::tools::ssh::test {

namespace fs = std::filesystem;

inline TarSink tar_test_sink(std::string& out)
{
    return [&out](std::string_view bytes) -> Result<void> {
        out += bytes;
        return {};
    };
}

// Hands the archive out in pieces of at most `piece` bytes, as a pipe would.
inline TarSource tar_test_source(const std::string& archive, size_t piece = 700)
{
    auto at = std::make_shared<size_t>(0);
    return [&archive, at, piece](std::span<char> into) -> Result<size_t> {
        const size_t n = std::min({into.size(), piece, archive.size() - *at});
        std::memcpy(into.data(), archive.data() + *at, n);
        *at += n;
        return n;
    };
}

inline void tar_test_write(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string tar_test_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the system's tar with `args`; its exit code 0 is expected.
inline std::string tar_test_run_tar(const std::vector<std::string>& args)
{
    const auto env = platform::process_environment();
    auto run = platform::run_child_captured("tar", args, env, 1 << 20);
    EXPECT_TRUE(run.has_value()) << "tar could not be started";
    if (!run)
        return {};
    EXPECT_EQ(run->exit.code, 0) << run->err;
    return run->out;
}

// One entry of an archive, made with the writer's own header code.
inline std::string tar_test_entry(std::string_view name, char typeflag, std::string_view data = {},
                                  std::string_view link = {})
{
    std::string out;
    EXPECT_TRUE(tar_write_entry(tar_test_sink(out), name, link, data.size(), 0, 0644, typeflag).has_value());
    out += data;
    out.append(tar_padding(data.size()), '\0');
    return out;
}

inline std::string tar_test_end() { return std::string(1024, '\0'); }

// Every path below `root` with what it is: "d", "f:CONTENT" or "l:TARGET".
inline std::map<std::string, std::string> tar_test_tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            tree[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "d";
        else
            tree[rel] = "f:" + tar_test_read(it->path());
    }
    return tree;
}

} // namespace quarnel::tools::ssh::test
