// The Devin request message, read back by protoc --decode_raw. Texts start with bytes whose
// low three bits are 6 or 7 (an impossible wire type: "G", "O", "f", "g", "o", "w"), so that
// protoc prints them as strings instead of guessing a nested message in them.
#include "ai/devin/request.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quarnel::ai::devin {
namespace {

using test::program_output;

// With --decode_raw protoc knows no schema, so the expected texts name fields by number and list
// them in the order of the bytes. A change in the order of the written fields therefore fails
// these tests as well.
std::string decode_raw(const std::string& bytes)
{
    return program_output("protoc", {"--decode_raw"}, bytes);
}

// Both scratch buffers start with old text, so a writer that appended to them without clearing
// them first would leak "left over" into the decoded request. The two context strings differ so
// that a swap shows: tail() expects the first in field 16 and the second in field 15.
std::string write_request(const ProviderRequest& request)
{
    std::string out;
    std::string message_scratch = "left over";
    std::string part_scratch = "left over";
    request_write_devin(out, message_scratch, part_scratch, request, "gctx-first", "gctx-second");
    return out;
}

ChatMessage devin_user(std::vector<ContentBlock> blocks)
{
    return {Role::User, std::move(blocks)};
}

ChatMessage devin_assistant(std::vector<ContentBlock> blocks)
{
    return {Role::Assistant, std::move(blocks)};
}

// Generation settings with 1.0 and 0.95 as the bits of their doubles.
std::string settings(const std::string& max_tokens = "128000", const std::string& temperature = "0x3ff0000000000000")
{
    // Only fields 2 and 5 vary between the tests. The defaults, 128000 and 1.0, are what a request
    // must carry when it has no controls or when its controls set neither value.
    return "8 {\n  1: 1\n  2: " + max_tokens + "\n  3: 400\n  5: " + temperature +
           "\n  7: 40\n  8: 0x3fee666666666666\n}\n";
}

// Everything after the conversation of a request for the model "gpt" without tools.
std::string tail(const std::string& settings_text = settings())
{
    // Holds only while the request has no system prompt and no tools: the prompt is written before
    // field 7 and the tools between the settings and field 15, so a test with either has to spell
    // out the whole text.
    return "7: 5\n" + settings_text +
           "15 {\n  1: \"gctx-second\"\n  3: 4\n  4: 14\n}\n16: \"gctx-first\"\n20: 1\n21: \"gpt\"\n";
}

// Each case compares the whole request, so a stray or missing field anywhere fails it. Field 2 of
// a message is 1 for user text, 2 for the assistant and 4 for a tool result, which is why one user
// message holding text and results becomes several messages, in block order.
TEST(DevinRequest, ConversationMessages)
{
    struct Case {
        const char* name;
        std::vector<ChatMessage> history;
        // Compared with the provider stored in a thinking block: a different name drops the
        // thinking, while an empty name on either side lets it through.
        std::string provider;
        std::string conversation; // protoc's text of the field 3 messages
    };
    // A signature is split at the byte 0x1f: "wp\x1fwq" gives field 18 "wp" and field 12 "wq",
    // "\x1fwq" has nothing before the byte and so no field 18, and "wsig" without the byte goes
    // whole into field 12. The letter after \x1f must not be a hex digit, or the compiler would
    // read it as part of the escape. In the joined text an empty block adds no line feed of its
    // own, and "Go\nwide\no" has 9 bytes, so 9 / 4 gives 2 tokens.
    const std::vector<Case> cases = {
        {"one user text", {devin_user({TextBlock{"Go"}})}, "devin", "3 {\n  2: 1\n  5: 1\n  3: \"Go\"\n  4: 1\n}\n"},
        {"text then a failed tool result",
         {devin_user({TextBlock{"Go on"}, ToolResultBlock{"wcall", "oops", true}})},
         "devin",
         "3 {\n  2: 1\n  5: 1\n  3: \"Go on\"\n  4: 1\n}\n"
         "3 {\n  2: 4\n  5: 1\n  3: \"oops (the call failed)\"\n  7: \"wcall\"\n}\n"},
        {"results only, then a text after them",
         {devin_user({ToolResultBlock{"wa", "fine", false}, ToolResultBlock{"wb", "", false}, TextBlock{"Go"}})},
         "devin",
         "3 {\n  2: 4\n  5: 1\n  3: \"fine\"\n  7: \"wa\"\n}\n"
         "3 {\n  2: 4\n  5: 1\n  3: \"\"\n  7: \"wb\"\n}\n"
         "3 {\n  2: 1\n  5: 1\n  3: \"Go\"\n  4: 1\n}\n"},
        {"assistant thinking, text and call in one message",
         {devin_assistant({ThinkingBlock{"found it", "wsig", ""}, TextBlock{"Going"},
                     ToolUseBlock{"wcall", "grep", "{\"q\":1}", ""}})},
         "devin",
         "3 {\n  2: 2\n  5: 1\n  11: \"found it\"\n  12: \"wsig\"\n"
         "  6 {\n    1: \"wcall\"\n    2: \"grep\"\n    3: \"{\\\"q\\\":1}\"\n  }\n  3: \"Going\"\n  4: 1\n}\n"},
        {"signature split at its separator",
         {devin_assistant({ThinkingBlock{"wa", "wp\x1fwq", "devin"}, ThinkingBlock{"wb", "\x1fwq", ""}})},
         "devin",
         "3 {\n  2: 2\n  5: 1\n  11: \"wa\"\n  12: \"wq\"\n  18: \"wp\"\n  11: \"wb\"\n  12: \"wq\"\n}\n"},
        {"thinking of another provider stays home",
         {devin_assistant({ThinkingBlock{"wx", "ws", "anthropic"}, TextBlock{"Go"}})},
         "devin",
         "3 {\n  2: 2\n  5: 1\n  3: \"Go\"\n  4: 1\n}\n"},
        {"thinking goes back when the request names no provider",
         {devin_assistant({ThinkingBlock{"wx", "ws", "anthropic"}})},
         "",
         "3 {\n  2: 2\n  5: 1\n  11: \"wx\"\n  12: \"ws\"\n}\n"},
        {"texts, raw blocks and empty texts joined by line feeds; 8 bytes estimate 2 tokens",
         {devin_user({TextBlock{"Go"}, TextBlock{""}, RawJsonBlock{"p", "{}", "wide"}, TextBlock{"o"}})},
         "devin",
         "3 {\n  2: 1\n  5: 1\n  3: \"Go\\nwide\\no\"\n  4: 2\n}\n"},
        {"a message without blocks is left out", {devin_user({}), devin_user({TextBlock{"Go"}})}, "devin",
         "3 {\n  2: 1\n  5: 1\n  3: \"Go\"\n  4: 1\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderRequest request{.model = "gpt", .provider = c.provider, .messages = c.history};
        EXPECT_EQ(decode_raw(write_request(request)), c.conversation + tail());
    }
}

TEST(DevinRequest, TokenEstimateIsAQuarterOfTheBytesAndAtLeastOne)
{
    // The division rounds down: 7 bytes give 1, 8 give 2 and 41 give 10. A single byte would give
    // 0 and is raised to 1.
    const std::pair<std::string, uint64_t> cases[] = {{"G", 1}, {"Gxxxxxx", 1}, {"Gxxxxxxx", 2}, {std::string(41, 'G'), 10}};
    for (const auto& [text, tokens] : cases) {
        std::string message;
        std::string scratch;
        const ContentBlock run[] = {TextBlock{text}};
        devin_message_text_write(message, scratch, run);
        EXPECT_EQ(decode_raw(message), "3: \"" + text + "\"\n4: " + std::to_string(tokens) + "\n") << text;
    }
    // No text, no fields.
    std::string message;
    std::string scratch;
    // Neither an empty text nor a tool call yields any text here, so field 4 must be missing too,
    // instead of showing the minimum of one token for nothing.
    const ContentBlock empty[] = {TextBlock{""}, ToolUseBlock{"i", "n", "{}", ""}};
    devin_message_text_write(message, scratch, empty);
    EXPECT_EQ(message, "");
}

TEST(DevinRequest, AttachmentsGoAsDataOrAsADescribedLine)
{
    // Nine bytes, so the base64 form is exactly 12 characters without padding.
    const auto png = std::make_shared<const std::string>("\x89PNG-data");
    // Only the PNG travels as data. The JPEG has no bytes, while the PDF and the image of kind
    // Other are described although they do have bytes. The sizes in the lines come from byte_size
    // and not from the data: the same nine bytes are reported as 1.5 KB and as 4 B. An image
    // without width and height gets no dimensions.
    const std::vector<ChatMessage> history = {devin_user({
        TextBlock{"Go"},
        ImageBlock{.kind = AttachmentKind::Png, .width = 2, .height = 3, .byte_size = 9, .name = "wa.png", .bytes = png},
        ImageBlock{.kind = AttachmentKind::Jpeg, .width = 4, .height = 5, .byte_size = 2048, .name = "gone.jpg"},
        DocumentBlock{.pages = 3, .byte_size = 1536, .name = "f.pdf", .bytes = png},
        ImageBlock{.kind = AttachmentKind::Other, .byte_size = 4, .name = "odd", .bytes = png},
    })};
    const ProviderRequest request{.model = "gpt", .provider = "devin", .messages = history};
    // protoc reads the media type "image/png" as a message: "i" opens field 13 (8 bytes), whose
    // little-endian value is the bytes "mage/png".
    const std::string text = "Go\\n"
                             "[attachment gone.jpg \\342\\200\\224 image 4\\303\\2275, 2 KB; contents not sent]\\n"
                             "[attachment f.pdf \\342\\200\\224 PDF document, 3 pp., 1.5 KB; contents not sent]\\n"
                             "[attachment odd \\342\\200\\224 image, 4 B; contents not sent]";
    // The described lines join the user's text and count towards its estimate: 3 + 62 + 70 + 50 =
    // 185 bytes, and 185 / 4 gives 46. The octal escapes are protoc's way of printing the UTF-8
    // bytes of the dash and the multiplication sign, so \2275 is the escape \227 followed by the
    // digit 5.
    EXPECT_EQ(decode_raw(write_request(request)),
              "3 {\n  2: 1\n  5: 1\n  10 {\n    1: \"iVBORy1kYXRh\"\n    2 {\n      13: 0x676e702f6567616d\n    }\n  }\n  3: \"" +
                  text +
                  "\"\n  4: 46\n}\n" + tail());
}

TEST(DevinRequest, SettingsSystemPromptAndTools)
{
    struct Case {
        const char* name;
        std::optional<double> temperature;
        RequestControls controls;
        std::string settings_text;
    };
    // Zero is raised only when a temperature is allowed at all. A value that is not allowed or not
    // finite is replaced by the default 1.0, so field 5 is present in every case.
    const Case cases[] = {
        {"defaults", std::nullopt, {}, settings()},
        {"allowed zero is raised to 0.001", 0.0, {.max_tokens = 512, .temperature_allowed = true},
         settings("512", "0x3f50624dd2f1a9fc")},
        {"allowed value as given", 0.5, {.temperature_allowed = true}, settings("128000", "0x3fe0000000000000")},
        {"not allowed", 0.5, {}, settings()},
        {"not finite", std::numeric_limits<double>::infinity(), {.temperature_allowed = true}, settings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request points at the controls inside the cases array, which outlives it. Designated
        // initializers have to follow the order in which the members are declared.
        const ProviderRequest request{.temperature = c.temperature, .controls = &c.controls, .model = "gpt"};
        EXPECT_EQ(decode_raw(write_request(request)), tail(c.settings_text));
    }

    // A description over the limit is cut before the character that would cross it.
    std::string long_description = "w" + std::string(6996, 'x') + "\xc3\xa9" + "tail";
    // The second description has 6997 one-byte characters before a two-byte one. The expected text
    // ends after those 6997 bytes, so neither half of the split character nor the text after it
    // may appear.
    const OfferedToolRow tools[] = {{"grep", "find text", "{\"type\":\"object\"}"}, {"wide", long_description, "{}"}};
    const ProviderRequest request{.model = "gpt", .system = "Work well", .tools = tools};
    const std::string decoded = decode_raw(write_request(request));
    const std::string head = "2: \"Work well\"\n7: 5\n" + settings() +
                             "10 {\n  1: \"grep\"\n  2: \"find text\"\n  3: \"{\\\"type\\\":\\\"object\\\"}\"\n}\n"
                             "10 {\n  1: \"wide\"\n  2: \"w" +
                             std::string(6996, 'x') + "\"\n  3: \"{}\"\n}\n";
    EXPECT_EQ(decoded, head + "15 {\n  1: \"gctx-second\"\n  3: 4\n  4: 14\n}\n16: \"gctx-first\"\n20: 1\n21: \"gpt\"\n");
}

TEST(DevinRequest, ScratchBuffersAreLeftEmpty)
{
    const std::vector<ChatMessage> history = {devin_user({TextBlock{"Go"}})};
    std::string out;
    std::string message_scratch = "x";
    std::string part_scratch = "y";
    // A caller can hand the same buffers to the next request only if nothing of this one stays in
    // them, so the test starts with filled buffers and wants both empty afterwards.
    request_write_devin(out, message_scratch, part_scratch, {.model = "m", .messages = history}, "a", "b");
    EXPECT_TRUE(message_scratch.empty());
    EXPECT_TRUE(part_scratch.empty());
}

} // namespace
} // namespace quarnel::ai::devin
