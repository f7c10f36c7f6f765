/*
 * Feeds byte chunks into an OutputCapture and checks what it keeps: the first bytes in a head
 * window, the newest in a ring-backed tail window, and the whole stream in a spill file once the
 * two windows overflow. Finishing then joins head, truncation note and tail, strips escapes and
 * trims to the cap. Some tests drive the append path from the start, others set the windows and
 * the truncated flag by hand to reach one branch of the finish step. Tests that may spill first
 * point XDG_RUNTIME_DIR at a temporary directory, and that has to happen before the first
 * overflowing append.
 */
#include "tests/support/temp_dir.h"
#include "tools/jobs/job_table.h"
#include "tools/shell/output_capture.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quarnel;
using namespace quarnel::tools;

namespace {

// The directory is static, so spill files stay readable until the test process ends, however many
// tests call this. The last argument of setenv replaces a value inherited from the environment.
void capture_test_runtime_dir()
{
    static quarnel::test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

// Both ends are inclusive, and byte i depends only on its number: 1 is a, 26 is z, 27 is a again.
// Chunks cut at different places therefore join into the same stream, and an expected window can
// be written as a range.
std::string capture_test_digits(size_t from, size_t to) // bytes numbered from..to, as letters
{
    std::string out;
    for (size_t i = from; i <= to; ++i)
        out.push_back(static_cast<char>('a' + (i - 1) % 26));
    return out;
}

std::string capture_test_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The cap is exactly both windows with no room for a note, so a test that finishes a truncated
// capture raises it first.
OutputCapture& capture_test_fresh(OutputCapture& capture, uint64_t n)
{
    capture.window_limit = n;
    capture.capture_cap = 2 * n;
    capture.spill_label = "captest";
    return capture;
}

} // namespace

TEST(OutputCapture, WindowsFillHeadThenTailAndSpillAtTheFirstOverflow)
{
    capture_test_runtime_dir();
    struct Case {
        std::vector<std::pair<size_t, size_t>> chunks; // byte ranges, 1-based inclusive
        std::string head, tail;
        bool truncated;
        std::optional<size_t> spilled; // bytes in the spill file
    };
    // With windows of 10, 20 bytes fit without loss and byte 21 is the first overflow. In the last
    // case 12 bytes fill the head and put 2 in the tail, 13 to 30 overflow and leave 21 to 30
    // there, and 31 to 33 push the tail on to 24 to 33.
    const Case cases[] = {
        {{{1, 15}}, capture_test_digits(1, 10), capture_test_digits(11, 15), false, std::nullopt},
        {{{1, 25}}, capture_test_digits(1, 10), capture_test_digits(16, 25), true, 25},
        {{{1, 10}, {11, 20}}, capture_test_digits(1, 10), capture_test_digits(11, 20), false, std::nullopt},
        {{{1, 10}, {11, 20}, {21, 21}}, capture_test_digits(1, 10), capture_test_digits(12, 21), true, 21},
        {{{1, 12}, {13, 30}, {31, 33}}, capture_test_digits(1, 10), capture_test_digits(24, 33), true, 33},
    };
    for (const Case& c : cases) {
        OutputCapture capture;
        capture_test_fresh(capture, 10);
        std::string all;
        for (const auto& [from, to] : c.chunks) {
            const std::string chunk = capture_test_digits(from, to);
            all += chunk;
            output_capture_append(capture, chunk);
        }
        EXPECT_EQ(capture.head_bytes, c.head);
        EXPECT_EQ(capture.tail_bytes.text(), c.tail);
        EXPECT_EQ(capture.truncated, c.truncated);
        // This has to be an ASSERT, since the lines below dereference the spill file.
        ASSERT_EQ(capture.spill_file.has_value(), c.spilled.has_value());
        if (c.spilled) {
            EXPECT_EQ(capture.spill_file->bytes_written, *c.spilled);
            // The spill must hold the stream from byte 1, so bytes already held in the windows
            // have to be written to it before any of them is dropped from the tail.
            EXPECT_EQ(capture_test_file(capture.spill_file->spill_path), all);
            EXPECT_TRUE(capture.spill_file->spill_path.filename().string().ends_with("-captest.txt"));
        }
    }
}

TEST(OutputCapture, ASpillFileThatCannotOpenIsNotAskedForAgain)
{
    capture_test_runtime_dir();
    OutputCapture capture;
    capture_test_fresh(capture, 10);
    capture.spill_label = "no/such/dir"; // a label that cannot be a file name in the directory
    output_capture_append(capture, capture_test_digits(1, 25));
    EXPECT_TRUE(capture.truncated);
    EXPECT_TRUE(capture.spill_tried);
    EXPECT_FALSE(capture.spill_file.has_value());
    // The label is usable now, so only the remembered first attempt keeps a file from being
    // opened. A spill begun here would lack the bytes the tail has already dropped.
    capture.spill_label = "captest";
    capture.capture_cap = 100; // room for head, note and tail
    output_capture_append(capture, capture_test_digits(26, 40));
    EXPECT_FALSE(capture.spill_file.has_value());
    const FinishedCapture finished = output_capture_finish(capture);
    EXPECT_EQ(finished.text, capture_test_digits(1, 10) + "\n… output truncated …\n" + capture_test_digits(31, 40));
    EXPECT_TRUE(finished.truncated);
}

// The tail's ring keeps the newest bytes in order across wrap-arounds and grows no further
// than its contents need.
TEST(OutputCapture, TheTailRingKeepsItsBytesInOrder)
{
    ByteRing ring;
    ring.append("abcdef");
    ring.drop_front(4);
    ring.append("ghij"); // wraps around the end of the buffer
    EXPECT_EQ(ring.text(), "efghij");
    ring.drop_front(1);
    ring.append("klmnopqrstuvwxyz"); // grows, the order kept
    EXPECT_EQ(ring.text(), "fghijklmnopqrstuvwxyz");
    // The ring holds 21 bytes here, f to z. Dropping more than it holds empties it rather than
    // wrapping its size below zero.
    ring.drop_front(100);
    EXPECT_TRUE(ring.empty());
    ring.assign("xyz");
    EXPECT_EQ(ring.text(), "xyz");

    // A long stream through a small window: the capture holds the first and the newest bytes.
    capture_test_runtime_dir();
    OutputCapture capture;
    capture_test_fresh(capture, 1000);
    std::string all;
    // Chunks of 7 do not divide the window of 1000: 142 chunks make 994 bytes, so the next one is
    // split, 6 bytes to the head and 1 to the tail. In all 21,000 bytes pass through.
    for (size_t i = 0; i < 3000; ++i) {
        const std::string chunk = capture_test_digits(i * 7 + 1, i * 7 + 7);
        all += chunk;
        output_capture_append(capture, chunk);
    }
    EXPECT_EQ(capture.head_bytes, all.substr(0, 1000));
    EXPECT_EQ(capture.tail_bytes.text(), all.substr(all.size() - 1000));
    ASSERT_TRUE(capture.spill_file);
    EXPECT_EQ(capture_test_file(capture.spill_file->spill_path), all);
}

// Escapes stripped from binary output never leave a broken character behind.
TEST(OutputCapture, StrippingEscapesKeepsTheTextUtf8)
{
    // The inputs put a replacement character straight after an escape byte, end on the lead byte
    // of a two-byte character, and follow an escape byte with a space and a three-byte character.
    // Removing an escape must not take only part of a character with it.
    const std::string cases[] = {"\x1b\xef\xbf\xbdrest", "a\x1b[31mred\x1b[0m\xc3", "\x1b \xe2\x82\xac"};
    for (const std::string& bytes : cases) {
        const std::string text = strip_escapes_if_present(bytes);
        EXPECT_TRUE(quarnel::text::utf8_is_valid(text)) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
    }
    EXPECT_EQ(strip_escapes_if_present("\x1b[1mbold\x1b[0m caf\u00e9"), "bold caf\u00e9");
}

TEST(OutputCapture, AfterAMoveEveryByteGoesToTheJob)
{
    auto table = std::make_shared<JobTable>();
    OutputCapture capture;
    capture_test_fresh(capture, 10);
    output_capture_append(capture, "12345");
    JobSink sink{.table = table, .id = 1, .pid = 0};
    // The sink finds its record by id, so record 1 is in the table before any byte is sent there.
    table->records.push_back(JobRecord{.id = 1});
    output_capture_attach_job(capture, sink);
    output_capture_append(capture, "67890abc");
    // The head still has room for 5 bytes, yet it stays as it was: once a job is attached, the
    // windows no longer take output.
    EXPECT_EQ(capture.head_bytes, "12345");
    EXPECT_TRUE(capture.tail_bytes.empty());
    const auto read = job_read_new_output(*table, 1, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "67890abc");
}

TEST(OutputCapture, FinishingTrimsToTheCapWithTheNoteBetween)
{
    OutputCapture capture;
    capture.window_limit = 50;
    capture.capture_cap = 60;
    capture.truncated = true;
    capture.head_bytes = std::string(50, 'h');
    const std::string tail(50, 't');
    capture.tail_bytes.assign(tail);
    const FinishedCapture finished = output_capture_finish(capture);
    // The note is 26 bytes, as each ellipsis takes three in UTF-8. That leaves 60 - 26 = 34 for
    // the two windows.
    const std::string note = "\n… output truncated …\n";
    // budget 34: the tail keeps 34 - min(50, 17) = 17, the head the other 17.
    EXPECT_EQ(finished.text, std::string(17, 'h') + note + std::string(17, 't'));
}

TEST(OutputCapture, ACapBelowTheNoteLeavesTheNoteAloneAndNoCapTrimsNothing)
{
    // A cap of 0 means unlimited, while 10 is a real cap smaller than the 26-byte note. The note
    // is then kept whole although it exceeds the cap, and the budget for the windows must stop at
    // zero instead of wrapping.
    for (uint64_t cap : {0u, 10u}) {
        OutputCapture capture;
        capture.window_limit = 5;
        capture.capture_cap = cap;
        capture.truncated = true;
        capture.head_bytes = "hhhhh";
        capture.tail_bytes.assign("ttttt");
        const std::string text = output_capture_finish(capture).text;
        if (cap == 0) // no cap: nothing is trimmed
            EXPECT_EQ(text, "hhhhh\n… output truncated …\nttttt");
        else
            EXPECT_EQ(text, "\n… output truncated …\n");
    }
}

TEST(OutputCapture, NoPartialCharacterIsLeftNextToTheNote)
{
    OutputCapture capture;
    capture.window_limit = 40;
    // 26 bytes for the note and 10 for the windows.
    capture.capture_cap = 26 + 10;
    capture.truncated = true;
    // Budget 10: head 5 bytes, tail 5 bytes. "aaaé" cut after 5 bytes splits é; "€" at the tail's
    // start loses its lead byte in the cut.
    capture.head_bytes = "aaaa\xC3\xA9zzzz";
    // The last 5 of these 7 bytes are 82 AC b b b, and the two continuation bytes go with their
    // lost lead byte. The literal is in two parts because a hex escape would otherwise take the
    // b's as further digits.
    const std::string tail = "x\xE2\x82\xAC" "bbb";
    capture.tail_bytes.assign(tail);
    const std::string text = output_capture_finish(capture).text;
    EXPECT_EQ(text, "aaaa\n… output truncated …\nbbb");
}

// A sequence cut at the head's end stops there: the note after it and the tail stay whole. Without
// a note the two windows are one stretch of output, and a sequence across them goes whole.
TEST(OutputCapture, AnEscapeCutAtTheHeadsEndLeavesTheNoteWhole)
{
    struct Case {
        std::string head, tail;
        bool truncated;
        std::string text;
    };
    const std::string note = "\n… output truncated …\n";
    // The truncated cases end the head in a bare escape byte, an opened sequence, one with
    // parameters and an unclosed title. Stripping head, note and tail as one string would let such
    // a sequence run on into the note. In the last two, 3 and 1m join into one colour sequence,
    // and the title ends at the bell byte in the tail.
    const Case cases[] = {
        {"xy\x1b[31mxy\x1b", "bbb", true, "xyxy" + note + "bbb"},
        {"xy\x1b[31mxy\x1b[", "bbb", true, "xyxy" + note + "bbb"},
        {"xy\x1b[31mxy\x1b[31", "bbb\x1b[0m", true, "xyxy" + note + "bbb"},
        {"xy\x1b]0;title", "bbb", true, "xy" + note + "bbb"},
        {"ab\x1b[3", "1mcd", false, "abcd"},
        {"ab\x1b]0;ti", "tle\x07" "cd", false, "abcd"},
    };
    for (const Case& c : cases) {
        OutputCapture capture;
        capture.window_limit = 40;
        capture.truncated = c.truncated;
        capture.head_bytes = c.head;
        capture.tail_bytes.assign(c.tail);
        EXPECT_EQ(output_capture_finish(capture).text, c.text) << c.head;
    }
}

TEST(OutputCapture, TruncationNoteNamesTheSpillFileAndItsSize)
{
    struct Case {
        uint64_t size;
        bool stopped;
        std::string words;
    };
    // Bytes are shown below 1024 and whole KiB, rounded down, below 1 MiB: 1,048,575 is one byte
    // short of that and reads 1023 KiB. MiB carry one decimal, so 2,621,440 / 1,048,576 gives 2.5.
    // A stopped write changes the wording, because the file then holds only the beginning.
    const Case cases[] = {
        {1023, false, "all 1023 bytes of it is in"},
        {1024, false, "all 1 KiB of it is in"},
        {1'048'575, false, "all 1023 KiB of it is in"},
        {2'621'440, false, "all 2.5 MiB of it is in"},
        {33'554'432, true, "the first 32.0 MiB of it are in"},
    };
    for (const Case& c : cases) {
        SpillFile spill{.spill_path = "/run/x/1-out.txt", .bytes_written = c.size, .write_stopped = c.stopped};
        EXPECT_EQ(format_truncation_note(spill),
                  "\n… output truncated: " + c.words + " /run/x/1-out.txt — read it in parts with read, or grep it …\n");
    }
}

TEST(OutputCapture, ClixmlErrorStreamsDecodeToTheirStrings)
{
    const std::string stream = "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
                               "<Obj S=\"progress\" RefId=\"0\"><TN RefId=\"0\"><T>System.Management.Automation.PSCustomObject</T></TN></Obj>"
                               "<S S=\"Error\">bad path_x000D__x000A_</S></Objs>";
    // The progress object adds nothing to the result, and _x000D_ and _x000A_ become carriage
    // return and line feed.
    EXPECT_EQ(clixml_decode(stream), "bad path\r\n");
    // The header line is not required. A code without valid hex digits stays as text, the raw
    // escape byte is dropped, and the two strings are joined with nothing between them but the
    // space the first one ends with.
    EXPECT_EQ(clixml_decode("<S S=\"Error\">a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; _x00zz_ \x1b</S>"
                            "<S S=\"Error\">second</S>"),
              "a <b> & \"c\" 'd' _x00zz_ second");
    EXPECT_EQ(clixml_decode("#< CLIXML\n<Objs></Objs>"), "");
}

TEST(OutputCapture, EscapesAreStrippedOnlyWhenPresent)
{
    EXPECT_EQ(strip_escapes_if_present("plain"), "plain");
    // Covers both forms: colour sequences that end in a letter, and a title that runs to the bell
    // byte.
    EXPECT_EQ(strip_escapes_if_present("\x1b[1;31mred\x1b[0m \x1b]0;title\x07ok"), "red ok");
}
