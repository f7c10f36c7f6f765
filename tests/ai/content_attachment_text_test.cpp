#include "ai/attachment_text.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::ai {
namespace {

using test::bytes_of;

TEST(ByteSize, RoundsToTenthsAndNeverShowsAThousandTwentyFourOfAUnit)
{
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1638, "1.6 KB"},
        {10188, "9.9 KB"},
        {10189, "10 KB"},
        {1048063, "1023 KB"},
        {1048064, "1 MB"},
        {2500000, "2.4 MB"},
        {1073217535, "1023 MB"},
        {1073217536, "1 GB"},
        {std::numeric_limits<uint64_t>::max(), "17179869184 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(AttachmentDescription, NamesKindSizeAndWhatIsKnown)
{
    const struct {
        ContentBlock block;
        std::optional<std::string> text;
    } cases[] = {
        {ImageBlock{.kind = AttachmentKind::Png, .width = 640, .height = 480, .byte_size = 2500000},
         "image 640\u00d7480, 2.4 MB"},
        {ImageBlock{.kind = AttachmentKind::Png, .width = 0, .height = 480, .byte_size = 2500000}, "image, 2.4 MB"},
        {DocumentBlock{.kind = AttachmentKind::Pdf, .pages = 12, .byte_size = 1536}, "PDF document, 12 pp., 1.5 KB"},
        {DocumentBlock{.kind = AttachmentKind::Pdf, .pages = 0, .byte_size = 1536}, "PDF document, 1.5 KB"},
        // The word follows the kind, not the block.
        {DocumentBlock{.kind = AttachmentKind::Other, .pages = 2, .byte_size = 5}, "image, 2 pp., 5 B"},
        {ImageBlock{.kind = AttachmentKind::Pdf, .byte_size = 5}, "PDF document, 5 B"},
        {TextBlock{"x"}, std::nullopt},
        {ToolResultBlock{"id", "x", false}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachment_describe(c.block), c.text);
}

TEST(AttachmentDescription, UnsentLineAndLabelUseNameAndPath)
{
    const ContentBlock with_path = ImageBlock{.kind = AttachmentKind::Heic, .byte_size = 10, .name = "a.heic", .path = "/t/a.heic"};
    const ContentBlock no_path = DocumentBlock{.pages = 3, .byte_size = 2048, .name = "b.pdf"};
    EXPECT_EQ(attachment_unsent_line(with_path), "[attachment a.heic \u2014 image, 10 B; contents not sent]");
    EXPECT_EQ(attachment_unsent_line(no_path), "[attachment b.pdf \u2014 PDF document, 3 pp., 2 KB; contents not sent]");
    EXPECT_EQ(attachment_label(with_path), "[attachment /t/a.heic]");
    EXPECT_EQ(attachment_label(no_path), "[attachment b.pdf]");
    EXPECT_EQ(attachment_unsent_line(TextBlock{"x"}), "");
    EXPECT_EQ(attachment_label(TextBlock{"x"}), "");
}

TEST(ContentBlock, OnlyPresentBytesOfTheFiveCommonKindsAreSendable)
{
    const auto bytes = bytes_of("data");
    const struct {
        ContentBlock block;
        bool sendable;
    } cases[] = {
        {ImageBlock{.kind = AttachmentKind::Png, .bytes = bytes}, true},
        {ImageBlock{.kind = AttachmentKind::Jpeg, .bytes = bytes}, true},
        {ImageBlock{.kind = AttachmentKind::Gif, .bytes = bytes}, true},
        {ImageBlock{.kind = AttachmentKind::Webp, .bytes = bytes}, true},
        {ImageBlock{.kind = AttachmentKind::Heic, .bytes = bytes}, false},
        {ImageBlock{.kind = AttachmentKind::Heif, .bytes = bytes}, false},
        {ImageBlock{.kind = AttachmentKind::Other, .bytes = bytes}, false},
        {ImageBlock{.kind = AttachmentKind::Png}, false},
        {DocumentBlock{.kind = AttachmentKind::Pdf, .bytes = bytes}, true},
        {DocumentBlock{.kind = AttachmentKind::Pdf}, false},
        {TextBlock{"data"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachment_sendable_bytes(c.block) != nullptr, c.sendable) << c.block.index();
}

TEST(ContentBlock, MediaTypesFollowTheKindsAndOtherHasNone)
{
    const char* const expected[] = {"image/png", "image/jpeg", "image/gif", "image/webp",
                                    "image/heic", "image/heif", "application/pdf", ""};
    for (uint8_t kind = 0; kind <= 7; ++kind)
        EXPECT_EQ(attachment_media_type(static_cast<AttachmentKind>(kind)), expected[kind]);
}

} // namespace
} // namespace quarnel::ai
