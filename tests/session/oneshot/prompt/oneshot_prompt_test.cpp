// The one-shot prompt and its attachments: recognising images and PDFs, `-a FILE`, `-a -` from
// stdin, @path mentions, and the limits of one message.
#include "session/oneshot/prompt/oneshot_prompt.h"

#include "ai/png_shrink.h"
#include "state/hash/fnv.h"
#include "tests/support/png_pixels.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

// Builds tiny image and PDF files byte by byte and checks what the prompt code makes of them, from
// the recognised type up to the finished message or the exact error text. The builders write just
// enough header for a kind and size to be read, so these images cannot be decoded. Fixture tests
// pass an Invocation and a FakeStdin through oneshot_prompt_prepare in a temporary directory. The
// later tests call the steps beneath it directly: attachments_read_for_message makes a reference
// to a file, and attach_prepare_file later turns that reference into a content block.
std::string be32_bytes(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string png_bytes(uint32_t width, uint32_t height)
{
    // The explicit length 16 keeps the NUL bytes, at which a plain literal would be cut: 8 bytes
    // of signature, 4 of chunk length and 4 of chunk name. With the two sides and 16 zero bytes
    // the file is 40 bytes long, a figure the size limit test depends on.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32_bytes(width) + be32_bytes(height) + std::string(16, '\0');
}

std::string gif_bytes(uint16_t width, uint16_t height)
{
    // GIF stores its sides low byte first, the reverse of PNG: 300 is 0x012C and is written as 2C
    // 01. The whole file is 18 bytes.
    return std::string("GIF89a") + char(width & 0xFF) + char(width >> 8) + char(height & 0xFF) + char(height >> 8)
           + std::string(8, '\0');
}

// An APP0 segment, then a baseline frame header of 640x480.
std::string jpeg_bytes()
{
    // The APP0 length of 4 counts its own two bytes, so the frame header starts at offset 8 and is
    // found only by stepping over the segment. The header gives the height first: 01 E0 is 480 and
    // 02 80 is 640.
    return std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 17) + std::string(12, '\0');
}

std::string pdf_bytes(int pages)
{
    // The /Pages node must not be counted as a page, although its name begins with /Page. In the
    // page objects a line break separates /Type from /Page, so a search for the two joined by a
    // space would miss them.
    std::string text = "%PDF-1.7\n1 0 obj << /Type /Pages /Kids [] >> endobj\n";
    for (int i = 0; i < pages; ++i)
        text += "2 0 obj << /Type\n/Page /Parent 1 0 R >> endobj\n";
    return text;
}

void prompt_write(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the code under test opens it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Plays stdin as a terminal or a pipe with given bytes, and counts reads so that tests can tell
// when stdin was left alone.
class FakeStdin final : public PromptStdin {
public:
    FakeStdin(bool console, std::string bytes) : m_console(console), m_bytes(std::move(bytes)) {}
    bool is_console() const override { return m_console; }
    Result<std::string> read_up_to(size_t max) override
    {
        // Counted before the failure is returned, so a failed read counts too.
        ++reads;
        if (failing)
            return std::unexpected(Error::invalid("Broken pipe"));
        // Returns the start of the bytes at each call and consumes nothing; a second read would
        // give the same data again and shows only in the counter.
        return m_bytes.substr(0, max);
    }
    int reads = 0;
    bool failing = false;

private:
    bool m_console;
    std::string m_bytes;
};

TEST(AttachSniff, KindsAndSizesComeFromTheBytes)
{
    std::string riff_other = "RIFF\0\0\0\0WAVEfmt ";
    // The extended form stores each side less one in three bytes, low byte first: 7F 02 00 is 639,
    // giving 640, and DF 01 00 is 479, giving 480.
    std::string webp_x = std::string("RIFF\0\0\0\0WEBPVP8X", 16) + std::string(8, '\0') + std::string("\x7F\x02\x00\xDF\x01\x00", 6);
    // The lossless form packs both sides, less one, into 14 bits each after the 2F byte. The four
    // bytes read as 0x001FC03F: the low 14 bits are 63, giving 64, and the next 14 are 127, giving
    // 128.
    std::string webp_l = std::string("RIFF\0\0\0\0WEBPVP8L", 16) + std::string(4, '\0') + "\x2F" + std::string("\x3F\xC0\x1F\x00", 4);
    // The expected type lists kind, width, height and pages. A JPEG whose scan comes before any
    // frame header keeps its kind but has no size. HEIC and AVIF differ only in the brand after
    // ftyp. The literals are split before ftyp because f is a hex digit and would otherwise be
    // read as part of the \x18 escape.
    const struct {
        std::string name;
        std::string bytes;
        SniffedType type;
    } cases[] = {
        {"png", png_bytes(1920, 1080), {ai::AttachmentKind::Png, 1920, 1080, 0}},
        {"jpeg", jpeg_bytes(), {ai::AttachmentKind::Jpeg, 640, 480, 0}},
        {"jpeg scan first", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), {ai::AttachmentKind::Jpeg, 0, 0, 0}},
        {"gif", gif_bytes(300, 200), {ai::AttachmentKind::Gif, 300, 200, 0}},
        {"webp extended", webp_x, {ai::AttachmentKind::Webp, 640, 480, 0}},
        {"webp lossless", webp_l, {ai::AttachmentKind::Webp, 64, 128, 0}},
        {"pdf", pdf_bytes(3), {ai::AttachmentKind::Pdf, 0, 0, 3}},
        {"pdf without pages", "%PDF-1.4\n", {ai::AttachmentKind::Pdf, 0, 0, 0}},
        {"heic", std::string("\0\0\0\x18" "ftypheic", 12), {ai::AttachmentKind::Heic, 0, 0, 0}},
        {"avif", std::string("\0\0\0\x18" "ftypavif", 12), {ai::AttachmentKind::Other, 0, 0, 0}},
        {"other riff", riff_other, {ai::AttachmentKind::Other, 0, 0, 0}},
        {"four bytes", "GIF8", {ai::AttachmentKind::Other, 0, 0, 0}},
        {"text", "hello", {ai::AttachmentKind::Other, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attach_sniff_type(c.bytes), c.type) << c.name;
}

class OneshotPromptTest : public ::testing::Test {
protected:
    // The path is resolved first because the tests compare attachment paths with cwd, and a
    // temporary directory may be reached through a symbolic link.
    void SetUp() override { cwd = fs::canonical(m_tmp.path()); }

    Result<OneshotPrompt> prepare(const Invocation& invocation, FakeStdin& input)
    {
        return oneshot_prompt_prepare(invocation, cwd, input);
    }

    std::string error_of(const Invocation& invocation, FakeStdin& input)
    {
        Result<OneshotPrompt> result = prepare(invocation, input);
        // Success gives a text that equals none of the expected errors, so a prompt that was
        // wrongly accepted shows up as a readable mismatch.
        return result ? "(prepared)" : result.error().message();
    }

    static Invocation with(std::string prompt, std::vector<std::string> attachments = {})
    {
        Invocation invocation;
        invocation.kind = InvocationKind::Print;
        invocation.prompt = std::move(prompt);
        invocation.attachments = std::move(attachments);
        return invocation;
    }

    quarnel::test::TempDir m_tmp;
    fs::path cwd;
};

TEST_F(OneshotPromptTest, StdinAttachmentsAreRefusedWithExactTexts)
{
    const std::string pipe = "`wl-paste -t image/png | quarnel -p -a - \"what is on it?\"`";
    // The limits are met from just above: 5 bytes of PDF header and 10 MB less 4 make one byte too
    // many, and 8001 is one pixel too wide. The large PNG is 5242880 + 40 = 5242920 bytes. HEIC is
    // recognised by its bytes, yet refused with the same text as plain words.
    const struct {
        std::string name;
        bool console;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"terminal", true, png_bytes(10, 10), "`-a -` reads an image from a pipe, and stdin is a terminal: " + pipe},
        {"empty", false, "", "stdin: empty — an image is fed in through a pipe: " + pipe},
        {"over the limit", false, "%PDF-" + std::string(10 * 1024 * 1024 - 4, ' '), "stdin: the attachment is over the 10 MB limit"},
        {"not an image", false, "just some words",
         "stdin: not an image and not a PDF — what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF"},
        {"heic", false, std::string("\0\0\0\x18" "ftypheic", 12),
         "stdin: not an image and not a PDF — what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF"},
        {"too wide to send", false, png_bytes(8001, 10), "stdin.png: image 8001\u00D710 — a side over 8000 px"},
        {"too large an image", false, png_bytes(100, 100) + std::string(5 * 1024 * 1024, '\0'),
         "stdin.png: image 5242920 B — over the limit of 5 MB"},
    };
    for (const auto& c : cases) {
        FakeStdin input(c.console, c.bytes);
        EXPECT_EQ(error_of(with("what is on it?", {"-"}), input), c.error) << c.name;
        // A terminal must be refused before any read, since reading would wait for someone to
        // type; a pipe is read exactly once.
        EXPECT_EQ(input.reads, c.console ? 0 : 1) << c.name;
    }
    FakeStdin broken(false, "");
    broken.failing = true;
    EXPECT_EQ(error_of(with("what is on it?", {"-"}), broken), "stdin: cannot be read: Broken pipe");
}

TEST_F(OneshotPromptTest, StdinAttachmentsAreNamedByTheirKind)
{
    // Holds the largest values that still pass: a PNG with both sides at 8000, and a PDF of
    // exactly 10 MB, 5 bytes of header and the rest spaces.
    const struct {
        std::string bytes;
        std::string name;
    } cases[] = {
        {gif_bytes(4, 4), "stdin.gif"},
        {png_bytes(8000, 8000), "stdin.png"},
        {"%PDF-" + std::string(10 * 1024 * 1024 - 5, ' '), "stdin.pdf"},
    };
    for (const auto& c : cases) {
        FakeStdin input(false, c.bytes);
        // Stdin can be read only once, so naming it twice must give one attachment and one read.
        // The empty text is accepted because there is an attachment.
        Result<OneshotPrompt> prompt = prepare(with("", {"-", "-"}), input);
        ASSERT_TRUE(prompt) << c.name << ": " << prompt.error().message();
        ASSERT_EQ(prompt->attachments.size(), 1u);
        const ai::ContentBlock& block = prompt->attachments[0];
        const std::string name = std::holds_alternative<ai::ImageBlock>(block) ? std::get<ai::ImageBlock>(block).name
                                                                               : std::get<ai::DocumentBlock>(block).name;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(input.reads, 1);
    }
}

TEST_F(OneshotPromptTest, AStdinImageCarriesItsSizeAndTheHashOfItsBytes)
{
    const std::string bytes = gif_bytes(300, 200);
    FakeStdin input(false, bytes);
    Result<OneshotPrompt> prompt = prepare(with("what is it", {"-"}), input);
    ASSERT_TRUE(prompt);
    const auto& image = std::get<ai::ImageBlock>(prompt->attachments.at(0));
    EXPECT_EQ(image.kind, ai::AttachmentKind::Gif);
    EXPECT_EQ(image.width, 300u);
    EXPECT_EQ(image.height, 200u);
    EXPECT_EQ(image.byte_size, bytes.size());
    EXPECT_EQ(*image.bytes, bytes);
    // FNV-1a is worked out here by hand and not with the program's own function, so an error in
    // that function cannot hide itself. The bytes are taken as unsigned, because a negative char
    // would be sign-extended and change the upper bits of the hash.
    uint64_t fnv = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes)
        fnv = (fnv ^ c) * 0x100000001B3ull;
    EXPECT_EQ(image.content_hash, fnv);
}

TEST_F(OneshotPromptTest, AnEmptyPromptNeedsAnAttachmentOrAGoal)
{
    FakeStdin input(false, "");
    // Spaces, tabs and line breaks alone count as an empty prompt.
    EXPECT_EQ(error_of(with("  \n\t "), input), "empty prompt: pass the text as an argument or on stdin");
    Invocation goal = with("");
    goal.goal = "make the tests pass";
    Result<OneshotPrompt> prompt = prepare(goal, input);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text, "");
    // Neither case asked for stdin, so neither may read it, even though it is a pipe here.
    EXPECT_EQ(input.reads, 0);
}

TEST_F(OneshotPromptTest, OneFileNamedTwiceIsAttachedOnce)
{
    prompt_write(cwd / "shot.png", png_bytes(20, 10));
    FakeStdin input(false, "");
    // The option's two spellings and the mention lead to the same file, so duplicates are found by
    // the resolved path and not by the text typed. The mention still loses its @ in the prompt,
    // although the file was already attached.
    Result<OneshotPrompt> prompt = prepare(with("look at @shot.png please", {"shot.png", "./shot.png"}), input);
    ASSERT_TRUE(prompt) << prompt.error().message();
    ASSERT_EQ(prompt->attachments.size(), 1u);
    const auto& image = std::get<ai::ImageBlock>(prompt->attachments[0]);
    EXPECT_EQ(image.name, "shot.png");
    EXPECT_EQ(image.path, (cwd / "shot.png").string());
    EXPECT_EQ(prompt->text, "look at shot.png please");
}

TEST_F(OneshotPromptTest, MentionsAttachImagesAndLeaveOtherPathsInTheText)
{
    prompt_write(cwd / "shot.png", png_bytes(20, 10));
    prompt_write(cwd / "my shot.jpg", jpeg_bytes());
    prompt_write(cwd / "notes.txt", "plain words\n");
    prompt_write(cwd / "blob.bin", std::string("\0\1\2\3", 4));
    fs::create_directories(cwd / "dir");
    FakeStdin input(false, "");
    Result<OneshotPrompt> prompt =
        prepare(with("compare (@shot.png) with @\"my shot.jpg\", see @notes.txt, @blob.bin, @dir and @gone.png; mail a@shot.png."),
                input);
    ASSERT_TRUE(prompt) << prompt.error().message();
    // Attached images and the text file lose their @, and the quotes stay. The binary file, the
    // directory and the missing file keep theirs.
    EXPECT_EQ(prompt->text, "compare (shot.png) with \"my shot.jpg\", see notes.txt, @blob.bin, @dir and @gone.png; mail a@shot.png.");
    ASSERT_EQ(prompt->attachments.size(), 2u);
    EXPECT_EQ(std::get<ai::ImageBlock>(prompt->attachments[0]).name, "shot.png");
    EXPECT_EQ(std::get<ai::ImageBlock>(prompt->attachments[1]).name, "my shot.jpg"); // the file's name, not the quoted mention
    // The missing file is not listed: only paths that exist are reported as not attached. The text
    // file is listed but gets no note below, as the model can read it by its path.
    EXPECT_EQ(prompt->not_attached, (std::vector<std::string>{"notes.txt", "blob.bin", "dir"}));
    EXPECT_EQ(prompt->notes, (std::vector<std::string>{
                                 "blob.bin: not an image and not a PDF — what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF",
                                 "dir: this is a directory"}));
}

TEST_F(OneshotPromptTest, AnAgentRunOrAPromptFromStdinLooksForNoMentions)
{
    prompt_write(cwd / "shot.png", png_bytes(20, 10));
    FakeStdin input(false, "");
    Invocation agent = with("read @shot.png");
    agent.agent = "explore";
    Invocation piped = with("read @shot.png");
    piped.prompt_from_stdin = true;
    // The file does exist, so an unchanged text and an empty list show that no mention was looked
    // for, not that the lookup failed.
    for (const Invocation& invocation : {agent, piped}) {
        Result<OneshotPrompt> prompt = prepare(invocation, input);
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->text, "read @shot.png");
        EXPECT_TRUE(prompt->attachments.empty());
    }
}

TEST_F(OneshotPromptTest, NamedFilesThatCannotBeAttachedEndTheRun)
{
    prompt_write(cwd / "notes.txt", "plain words\n");
    prompt_write(cwd / "empty.png", "");
    prompt_write(cwd / "wide.gif", gif_bytes(9000, 10));
    fs::create_directories(cwd / "dir");
    // A file named with -a must be attached or the run ends, whereas the same directory met as a
    // mention above only left a note. The 9000 pixel GIF is refused as it is, because only a PNG
    // is scaled down.
    const struct {
        std::string item;
        std::string error;
    } cases[] = {
        {"nosuch.png", "nosuch.png: no such file"},
        {"dir", "dir: this is a directory"},
        {"notes.txt", "notes.txt: this is text — no need to attach it, the model will read the file itself, mentioning the path is enough"},
        {"empty.png", "empty.png: the file is empty — nothing to attach"},
        {"wide.gif", "wide.gif: image 9000\u00D710 — a side over 8000 px"},
    };
    for (const auto& c : cases) {
        FakeStdin input(false, "");
        EXPECT_EQ(error_of(with("look", {c.item}), input), c.error) << c.item;
    }
}

TEST_F(OneshotPromptTest, TwentyAttachmentsPassAndTwentyOneFail)
{
    std::vector<std::string> items;
    for (int i = 0; i < 21; ++i) {
        // Each file has its own name, because repeated paths would be merged and the count would
        // stay below the limit.
        const std::string name = "img" + std::to_string(i) + ".gif";
        prompt_write(cwd / name, gif_bytes(4, 4));
        items.push_back(name);
    }
    FakeStdin input(false, "");
    EXPECT_EQ(error_of(with("look", items), input), "21 attachments — over the limit of 20 per message");
    // Removing one item leaves exactly 20, which shows that the limit itself is still allowed.
    items.pop_back();
    Result<OneshotPrompt> prompt = prepare(with("look", items), input);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->attachments.size(), 20u);
}

TEST(AttachmentLimits, OnlyImagesAndDocumentsCountTowardsTheTotal)
{
    auto image = [](uint64_t size) { return ai::ContentBlock(ai::ImageBlock{.byte_size = size}); };
    // Two images of 6 MB reach the 12 MB limit exactly and pass. The 100 characters of text would
    // push the sum over it if they were counted.
    const std::vector<ai::ContentBlock> within = {image(6 * 1024 * 1024), image(6 * 1024 * 1024), ai::TextBlock{std::string(100, 'x')}};
    EXPECT_EQ(attachments_check_limits(within, ATTACHMENT_LIMITS), std::nullopt);
    // One byte over the limit, split between an image and a document to show that both kinds are
    // added up. The sum is rounded in the message, so it reads 12 MB on both sides.
    const std::vector<ai::ContentBlock> over = {image(6 * 1024 * 1024), ai::ContentBlock(ai::DocumentBlock{.byte_size = 6 * 1024 * 1024 + 1})};
    EXPECT_EQ(attachments_check_limits(over, ATTACHMENT_LIMITS), "the attachments together 12 MB — over the limit of 12 MB per message");
}

} // namespace
} // namespace quarnel::session

namespace quarnel::session {
namespace {

TEST(AttachPrepare, AFileChangedOrRemovedAfterItWasCheckedIsNotSent)
{
    const quarnel::test::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.path());
    prompt_write(dir / "shot.gif", gif_bytes(4, 4));
    Result<AttachmentRef> ref = attachments_read_for_message("@shot.gif", dir / "..");
    ASSERT_FALSE(ref);
    ref = attachments_read_for_message("shot.gif", dir);
    ASSERT_TRUE(ref) << ref.error().message();
    // The reference keeps the name, the full path and the size at that moment, 18 bytes here. It
    // holds no content, so the file has to be read again when it is prepared.
    EXPECT_EQ(*ref, (AttachmentRef{"shot.gif", dir / "shot.gif", gif_bytes(4, 4).size()}));
    EXPECT_TRUE(attach_prepare_file(*ref, ATTACHMENT_LIMITS));

    // The cases run in order on one path and with the one reference taken above, each starting
    // from what the last one left. Growing makes 19 bytes and shrinking 17, against the 18
    // recorded. The third puts a directory in the file's place, which is why the last one needs
    // remove_all.
    const struct {
        std::string name;
        std::function<void()> change;
        std::string error;
    } cases[] = {
        {"grown", [&] { prompt_write(dir / "shot.gif", gif_bytes(4, 4) + "x"); }, "shot.gif: the file changed after it was attached"},
        {"shrunk", [&] { prompt_write(dir / "shot.gif", gif_bytes(4, 4).substr(1)); }, "shot.gif: the file changed after it was attached"},
        {"a directory", [&] { fs::remove(dir / "shot.gif"); fs::create_directory(dir / "shot.gif"); },
         "shot.gif: the file changed after it was attached"},
        {"removed", [&] { fs::remove_all(dir / "shot.gif"); }, "shot.gif: the file is gone"},
    };
    for (const auto& c : cases) {
        c.change();
        Result<ai::ContentBlock> block = attach_prepare_file(*ref, ATTACHMENT_LIMITS);
        ASSERT_FALSE(block) << c.name;
        EXPECT_EQ(block.error().message(), c.error) << c.name;
    }
}

// A real PNG over the side limit is scaled down and sent with the new size; its hash is that of
// the bytes sent. A PNG that cannot be decoded, and any other kind, meets the side limit as read.
TEST(AttachPrepare, AnOverWidePngIsShrunkToTheSideLimit)
{
    const quarnel::test::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.path());
    // Three bytes for each pixel, all of one value, so that scaling cannot change the colour and
    // the result can be compared exactly.
    const quarnel::test::PngPixels pixels{10000, 20, false, std::string(size_t(10000) * 20 * 3, '\x40')};
    const std::string wide = quarnel::test::png_write(pixels);
    prompt_write(dir / "wide.png", wide);
    // This file has only a header and no pixels to decode, so it cannot be scaled down and must be
    // refused for its 8001 pixels.
    prompt_write(dir / "fake.png", png_bytes(8001, 10));
    Result<AttachmentRef> ref = attachments_read_for_message("wide.png", dir);
    ASSERT_TRUE(ref) << ref.error().message();
    Result<ai::ContentBlock> block = attach_prepare_file(*ref, ATTACHMENT_LIMITS);
    ASSERT_TRUE(block) << block.error().message();
    // A copy, because block is assigned again below while the image is still needed for the last
    // comparison.
    const ai::ImageBlock image = std::get<ai::ImageBlock>(*block);
    EXPECT_EQ(image.width, 8000u);
    EXPECT_EQ(image.height, 16u); // (8000 x 20 + 5000) / 10000
    // Size and hash must describe the scaled bytes that are sent; those of the file on disk would
    // not match them.
    EXPECT_EQ(image.byte_size, image.bytes->size());
    EXPECT_EQ(image.content_hash, state::fnv1a_64(*image.bytes));
    const std::optional<quarnel::test::PngPixels> sent = quarnel::test::png_read(*image.bytes);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->width, 8000u);
    EXPECT_EQ(sent->data, std::string(size_t(8000) * 16 * 3, '\x40'));

    Result<AttachmentRef> fake = attachments_read_for_message("fake.png", dir);
    ASSERT_TRUE(fake);
    block = attach_prepare_file(*fake, ATTACHMENT_LIMITS);
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().message(), "fake.png: image 8001\u00D710 — a side over 8000 px");

    Result<ai::ContentBlock> piped = stdin_attachment_block(wide, ATTACHMENT_LIMITS);
    ASSERT_TRUE(piped) << piped.error().message();
    EXPECT_EQ(std::get<ai::ImageBlock>(*piped).width, 8000u);
    // The same picture from stdin gives the same bytes as from a file, so both ways use the same
    // scaling and it gives the same result each time.
    EXPECT_EQ(*std::get<ai::ImageBlock>(*piped).bytes, *image.bytes);
}

// A block carries the file's own name, whatever folders the person typed before it, and the
// whole path beside it; a name that is not UTF-8 reaches the provider made valid.
TEST(AttachPrepare, ABlockIsNamedByItsFileAndCarriesItsPath)
{
    const quarnel::test::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.path());
    fs::create_directories(dir / "docs" / "old");
    prompt_write(dir / "docs" / "old" / "report.pdf", pdf_bytes(2));
    prompt_write(dir / "docs" / "shot.gif", gif_bytes(4, 4));
    // E9 on its own is not valid UTF-8, though a file system may allow such a name.
    prompt_write(dir / "docs" / "caf\xE9.gif", gif_bytes(4, 4));
    // The folders typed before the name appear only in the path, and a leading ./ disappears from
    // it. The invalid byte becomes U+FFFD in both name and path, while the file itself must still
    // be opened by its real name.
    const struct {
        std::string typed;
        std::string name;
        std::string path;
    } cases[] = {
        {"docs/old/report.pdf", "report.pdf", (dir / "docs" / "old" / "report.pdf").string()},
        {"./docs/shot.gif", "shot.gif", (dir / "docs" / "shot.gif").string()},
        {"docs/caf\xE9.gif", "caf\uFFFD.gif", (dir / "docs").string() + "/caf\uFFFD.gif"},
    };
    for (const auto& c : cases) {
        Result<AttachmentRef> ref = attachments_read_for_message(c.typed, dir);
        ASSERT_TRUE(ref) << c.typed << ": " << ref.error().message();
        Result<ai::ContentBlock> block = attach_prepare_file(*ref, ATTACHMENT_LIMITS);
        ASSERT_TRUE(block) << c.typed << ": " << block.error().message();
        if (const auto* document = std::get_if<ai::DocumentBlock>(&*block)) {
            EXPECT_EQ(document->name, c.name);
            EXPECT_EQ(document->path, c.path);
            EXPECT_EQ(document->pages, 2u);
        } else {
            EXPECT_EQ(std::get<ai::ImageBlock>(*block).name, c.name) << c.typed;
            EXPECT_EQ(std::get<ai::ImageBlock>(*block).path, c.path) << c.typed;
        }
    }
}

// A named path is opened as it reads: one with a NUL or another control character in it would be
// cut at the NUL by the system and open a file other than the one named, so it attaches nothing.
TEST(AttachPrepare, APathWithAControlCharacterIsRefused)
{
    const quarnel::test::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.path());
    prompt_write(dir / "shot.gif", gif_bytes(4, 4));
    // The length 13 keeps the NUL and what follows it; without it the string would be plain
    // shot.gif, which exists. The others hold an escape sequence, a line break, and U+0085, a
    // control character that takes two bytes in UTF-8 and so is missed by a check of single bytes
    // below 0x20.
    const std::string cases[] = {std::string("shot.gif\0.txt", 13), "shot.gif\x1b[2J", "shot\n.gif", "shot.gif\u0085"};
    for (const std::string& typed : cases) {
        const Result<AttachmentRef> ref = attachments_read_for_message(typed, dir);
        ASSERT_FALSE(ref) << typed;
        EXPECT_EQ(ref.error().message(), typed + ": the path holds a control character: nothing was attached");
    }
    // The plain name still attaches, so the refusals above come from the characters and not from
    // the file.
    EXPECT_TRUE(attachments_read_for_message("shot.gif", dir));
}

} // namespace
} // namespace quarnel::session
