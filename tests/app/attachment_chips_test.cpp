// Attachment chips: what the input box and the sent message's echo say of a file, read from its
// first bytes, and a file that cannot be read (a pipe, one that is gone) costs no wait.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/app_state.h"
#include "app/attachment_chips.h"
#include "tests/support/temp_dir.h"

namespace quarnel::app {
namespace {

TEST(AttachmentChips, TheLabelsNameTheFileAndSayWhatItIs)
{
    test::TempDir dir;
    // A PNG head naming 1280×720, 33 bytes.
    std::ofstream(dir / "shot.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x05\x00\0\0\x02\xd0", 24) << std::string(9, '\0');
    const std::string pages = "%PDF-1.4\n1 0 obj << /Type /Page >>\n2 0 obj << /Type /Page >>\n3 0 obj << /Type /Pages >>\n";
    std::ofstream(dir / "small.pdf", std::ios::binary) << pages;
    // Past the head that is read, the count of pages would be a guess.
    std::ofstream(dir / "large.pdf", std::ios::binary) << pages << std::string(70000, ' ');
    std::ofstream(dir / "notes.txt") << "plain words";
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::string chip;
        std::string echo;
    };
    const std::vector<Case> cases = {
        {"shot.png", "\u25A4 shot.png \u00B7 image 1280\u00D7720 \u00B7 33 B", "\u25A4 shot.png (image 1280\u00D7720, 33 B)"},
        {"small.pdf", "\u25A4 small.pdf \u00B7 PDF document \u00B7 2 pp. \u00B7 88 B",
         "\u25A4 small.pdf (PDF document, 2 pp., 88 B)"},
        {"large.pdf", "\u25A4 large.pdf \u00B7 PDF document \u00B7 68 KB", "\u25A4 large.pdf (PDF document, 68 KB)"},
        {"notes.txt", "\u25A4 notes.txt \u00B7 11 B", "\u25A4 notes.txt (11 B)"},
        {"pipe.png", "\u25A4 pipe.png \u00B7 0 B", "\u25A4 pipe.png (0 B)"},
        {"gone.png", "\u25A4 gone.png \u00B7 0 B", "\u25A4 gone.png (0 B)"},
        {"e\x1b[2J.png", "\u25A4 e^[[2J.png \u00B7 0 B", "\u25A4 e^[[2J.png (0 B)"},
    };
    for (const Case& c : cases) {
        const AttachmentChip chip = attachment_chip_build((dir / c.name).string());
        EXPECT_EQ(chip.path, (dir / c.name).string());
        EXPECT_EQ(chip.chip_label, c.chip) << c.name;
        EXPECT_EQ(chip.echo_label, c.echo) << c.name;
    }
}

// A chip is built once while its file waits: a frame drawn later reads no file, so a file
// changed after it was attached keeps the label it had.
TEST(AttachmentChips, AChipIsBuiltOnceAndKept)
{
    test::TempDir dir;
    const std::string path = (dir / "notes.bin").string();
    std::ofstream(path, std::ios::binary) << "12345";
    AppState state;
    state.attachments = {path};
    EXPECT_EQ(attachment_chip_of(state, path).chip_label, "\u25A4 notes.bin \u00B7 5 B");
    std::ofstream(path, std::ios::binary) << std::string(2000, 'x');
    EXPECT_EQ(attachment_chip_of(state, path).chip_label, "\u25A4 notes.bin \u00B7 5 B");
    EXPECT_EQ(state.attachment_chips.size(), 1u);
}

} // namespace
} // namespace quarnel::app
