/*
 * Moves ten bytes from a file into a pipe in portions and reads them back, checking order and
 * count. Both pipe ends must carry close-on-exec.
 */
#include "platform/pipe.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>

using namespace quarnel;
using namespace quarnel::platform;

TEST(Pipe, FileBytesMoveIntoAPipeFromTheFilePosition)
{
    test::TempDir dir;
    std::ofstream(dir / "data", std::ios::binary) << "0123456789";
    Result<PipeEnds> pipe = make_pipe();
    ASSERT_TRUE(pipe);
    EXPECT_NE(::fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC, 0);
    pipe_buffer_grow(pipe->write, 1 << 20);

    Result<Fd> file = open_retrying(dir / "data", O_RDONLY | O_CLOEXEC, 0, "open");
    ASSERT_TRUE(file);
    EXPECT_EQ(file_to_pipe(pipe->write, *file, 4).value_or(0), 4u);
    // Goes on at offset 4, so 6 of the 10 bytes are left.
    EXPECT_EQ(file_to_pipe(pipe->write, *file, 100).value_or(0), 6u);
    EXPECT_EQ(file_to_pipe(pipe->write, *file, 100).value_or(99), 0u); // the end of the file
    // Closes the only write end; otherwise the loop's last read would block instead of returning
    // 0.
    pipe->write = Fd();

    std::string got;
    char chunk[32];
    for (Result<size_t> n; (n = read_some(pipe->read.get(), chunk)) && *n > 0;)
        got.append(chunk, *n);
    EXPECT_EQ(got, "0123456789");
}
