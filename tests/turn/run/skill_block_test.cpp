// The skill block: cut sizes, front matter, the defused closing tag and escaped attributes, read
// from real files.
#include "turn/run/skill_block.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace quarnel::turn;

// Builds skill blocks both from files on disk and from bytes in memory, and compares the text
// exactly, since the header, the body and the cut line all have to fit together. The helper writes
// raw bytes into a test's temporary directory and returns the path, which the block then repeats
// in its header and cut line.
std::string skill_test_write(const quarnel::test::TempDir& dir, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST(SkillBlock, BodiesAreCutOnACharacterBoundaryWithTheCutLine)
{
    quarnel::test::TempDir dir;
    // 70000 bytes of two-byte characters after one ASCII byte: the cut at 65536 falls inside one.
    std::string text = "x";
    // Every two-byte character starts at an odd offset, so one covers bytes 65535 and 65536.
    // Keeping 65536 bytes would split it, and the cut steps back to 65535.
    for (int i = 0; i < 34999; ++i)
        text += "\u00e9";
    const std::string path = skill_test_write(dir, "big.md", text);
    quarnel::Result<std::string> block = skill_block_build("big", path);
    ASSERT_TRUE(block);
    const std::string head = "<skill name=\"big\" path=\"" + path + "\">\n";
    ASSERT_TRUE(block->starts_with(head));
    const std::string tail = "\n[\u2026 the skill is cut at 65535 bytes: read the rest of " + path + "]\n</skill>";
    ASSERT_TRUE(block->ends_with(tail)) << block->substr(block->size() - 200);
    // The exact size shows that nothing else stands between the header, the 65535 body bytes and
    // the cut line.
    EXPECT_EQ(block->size(), head.size() + 65535 + tail.size());

    // 100000 bytes: only 81920 are read, and the body is cut at 65536.
    const std::string large = skill_test_write(dir, "large.md", std::string(100000, 'a'));
    block = skill_block_build("large", large);
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->ends_with("\n[\u2026 the skill is cut at 65536 bytes: read the rest of " + large + "]\n</skill>"));
}

TEST(SkillBlock, FrontMatterMarksClosingTagsAndAttributes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string body;
    };
    // The closing tag is matched as a prefix in any case, so "</skill c" and "</Skills>" gain the
    // backslash too, and the letters keep their case.
    const Case cases[] = {
        {"a byte order mark without front matter", "\xEF\xBB\xBFplain\n", "plain\n"},
        {"front matter and blank lines after it", "\xEF\xBB\xBF---\r\nname: x\r\n---\r\n\r\n\nthe body", "the body"},
        {"a front matter never closed stays", "---\nname: x\nbody", "---\nname: x\nbody"},
        {"closing tags in any case", "a </SKILL> b </skill c </Skills>", "a <\\/SKILL> b <\\/skill c <\\/Skills>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(skill_block_from_bytes("s", "p", c.bytes, false), "<skill name=\"s\" path=\"p\">\n" + c.body + "\n</skill>");
    }
    // The last argument says that the bytes are only part of a larger file, which adds the cut
    // line even to a one-byte body. The path is escaped there as well as in the header.
    EXPECT_EQ(skill_block_from_bytes("a\"b", "d&e/<f>", "x", true),
              "<skill name=\"a&quot;b\" path=\"d&amp;e/&lt;f&gt;\">\nx\n[\u2026 the skill is cut at 1 bytes: read the rest "
              "of d&amp;e/&lt;f&gt;]\n</skill>");
    // A partial last character of a larger file is dropped, not replaced.
    EXPECT_EQ(skill_block_from_bytes("s", "p", "ab\xC3", true),
              "<skill name=\"s\" path=\"p\">\nab\n[\u2026 the skill is cut at 2 bytes: read the rest of p]\n</skill>");
}

TEST(SkillBlock, AnUnreadableFileNamesItsPath)
{
    quarnel::test::TempDir dir;
    const quarnel::Result<std::string> block = skill_block_build("none", dir / "missing.md");
    ASSERT_FALSE(block);
    EXPECT_TRUE(block.error().message().starts_with((dir / "missing.md").string() + ": ")) << block.error().message();
}

TEST(SkillBlock, APipeInTheSkillsPlaceIsNotWaitedOn)
{
    using namespace std::chrono_literals;
    quarnel::test::TempDir dir;
    const std::filesystem::path pipe = dir / "SKILL.md";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::promise<quarnel::Result<std::string>> built;
    std::future<quarnel::Result<std::string>> block = built.get_future();
    // Opening a pipe to read normally blocks until a writer opens it, so the build runs on its own
    // thread and the test can time it.
    std::thread reader([&] { built.set_value(skill_block_build("pipe", pipe)); });
    const bool waited = block.wait_for(20s) != std::future_status::ready;
    // A read still waiting is let go by the pipe's other end, so the test ends either way.
    for (int tries = 0; waited && tries < 1000 && block.wait_for(10ms) != std::future_status::ready; ++tries)
        if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
    // The thread uses locals by reference and has to be joined before an assertion can leave the
    // function.
    reader.join();
    EXPECT_FALSE(waited);
    const quarnel::Result<std::string> got = block.get();
    ASSERT_TRUE(got) << got.error().message();
    // A pipe without a writer reads as empty, which leaves an empty body between the two newlines.
    EXPECT_EQ(*got, "<skill name=\"pipe\" path=\"" + pipe.string() + "\">\n\n</skill>");
}

} // namespace
