// A child given descriptors of the caller's for its standard input and output reads and writes
// them directly (the ssh copies hand it a file this way); its error output stays a pipe.
#include "platform/child_process.h"
#include "platform/child_spawn.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <fstream>
#include <sstream>

namespace quarnel::platform {
namespace {

TEST(ChildSpawn, GivenDescriptorsStandForStdinAndStdout)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "in.txt") << "from the file\n";
    const int in = ::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    Fd in_fd(in);
    Fd out_fd(out);
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "tr a-z A-Z; echo done >&2"};
    request.env = process_environment();
    request.stdin_fd = in;
    request.stdout_fd = out;
    auto child = spawn_child_piped(request);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_FALSE(child->stdout_pipe.valid());
    std::string err;
    std::array<char, 256> buffer{};
    while (auto got = read_some(child->stderr_pipe.get(), buffer)) {
        if (*got == 0)
            break;
        err.append(buffer.data(), *got);
    }
    auto exit = child_wait(child->pid);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 0);
    EXPECT_EQ(err, "done\n");
    std::ifstream written(dir / "out.txt");
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), "FROM THE FILE\n");
}

} // namespace
} // namespace quarnel::platform
