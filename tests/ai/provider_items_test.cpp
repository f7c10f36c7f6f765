// Provider items kept as raw JSON: readable text, one value rewritten (read back by Python's
// json), plain text or not, the phase, media types, and verbatim replay per family.
#include "ai/provider_items.h"

#include <gtest/gtest.h>

#include "json/text.h"
#include "tests/ai/codec_peer.h"

namespace quarnel::ai {
namespace {

// Collects from depth 0 into an empty buffer and without a span list, for the tests that only look
// at the text. A failed walk is reported with its input, and whatever was gathered is still
// returned.
std::string collected(std::string_view json)
{
    std::string buffer;
    EXPECT_TRUE(json_readable_text_collect(json, buffer, 0, nullptr)) << json;
    return buffer;
}

// Wraps the inner text in the given number of arrays, so nested(2, "x") gives [[x]]. It is used to
// reach the depth limit from both sides.
std::string nested(int depth, std::string_view inner)
{
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += "[";
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += "]";
    return out;
}

TEST(ProviderItems, ReadableTextComesFromListedMembersInOrder)
{
    struct Case {
        std::string json;
        std::string text;
    };
    // Pieces are joined by one newline, and an empty string adds neither text nor newline, so "",
    // "a", "" and "b" give "a\nb". Members outside the list, numbers and booleans are passed over.
    // Escapes are decoded, a surrogate pair becoming one four-byte character, and a byte that is
    // not valid UTF-8 becomes the replacement character. Blank input and a bare number succeed
    // with empty text.
    const Case cases[] = {
        {R"({"title":"T","secret":"no","url":"https://u"})", "T\nhttps://u"},
        {R"([{"title":"A","url":"u1","snippet":"s1"},{"title":"B","url":"u2","snippet":"s2","id":"x"}])",
         "A\nu1\ns1\nB\nu2\ns2"},
        {R"({"text":"","content":["", "a", ""],"summary":[{"text":"b"}]})", "a\nb"},
        {R"({"groundingMetadata":{"webSearchQueries":["q1"],"groundingChunks":[{"web":{"uri":"u","title":"t"}}]}})",
         "q1\nu\nt"},
        {R"({"text":"caf\u00e9 \ud83d\ude00","n":5,"action":{"query":true}})", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"{\"text\":\"bad \xFF byte\"}", "bad \xEF\xBF\xBD byte"},
        {"\"just a string\"", "just a string"},
        {"   ", ""},
        {"42", ""},
        // Fifteen levels of arrays are read; sixteen are not.
        {nested(15, "\"deep\""), "deep"},
        {nested(16, "\"deeper\""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collected(c.json), c.text) << c.json;
}

TEST(ProviderItems, TextSpansMarkWhatTextMembersAdded)
{
    std::string buffer;
    std::vector<TextSpan> spans;
    ASSERT_TRUE(json_readable_text_collect(R"({"content":[{"text":"a"},{"text":"b"}]})", buffer, 0, &spans));
    EXPECT_EQ(buffer, "a\nb");
    // A span holds the start and the end offset, the end not included. In "a\nb" the texts take 0
    // to 1 and 2 to 3, and the newline at 1 belongs to neither.
    EXPECT_EQ(spans, (std::vector<TextSpan>{{0, 1}, {2, 3}}));

    // A title is text too but not a "text" member; an empty text adds no span.
    buffer = "prior";
    // The spans are cleared but the buffer keeps its earlier text, to show that a walk appends and
    // that offsets count from the start of the buffer.
    spans.clear();
    ASSERT_TRUE(json_readable_text_collect(R"({"title":"t","text":"","content":{"text":"xy"}})", buffer, 0, &spans));
    EXPECT_EQ(buffer, "prior\nt\nxy");
    // "prior" takes bytes 0 to 4, a newline 5, the title 6 and another newline 7, so "xy" runs
    // from 8 to 10.
    EXPECT_EQ(spans, (std::vector<TextSpan>{{8, 10}}));
}

TEST(ProviderItems, MalformedValuesStopTheWalkKeepingEarlierText)
{
    struct Case {
        std::string_view json;
        std::string text;
        json::JsonError error;
    };
    // The number is the byte offset of the trouble: 27 is the backslash of the bad escape, 9 the n
    // of nope, 14 the @ and 22 the end of the input. A string that breaks partway adds nothing,
    // not even its good beginning. The third case shows that members which are passed over are
    // still parsed, so an error inside them stops the walk before the title is reached.
    const Case cases[] = {
        {R"({"title":"kept","url":"bad \q"})", "kept", {json::JsonErrorKind::InvalidEscape, 27}},
        {R"(["kept", nope])", "kept", {json::JsonErrorKind::UnexpectedByte, 9}},
        {R"({"skipped":[1,@], "title":"x"})", "", {json::JsonErrorKind::UnexpectedByte, 14}},
        {R"({"title":"unterminated)", "", {json::JsonErrorKind::UnexpectedEnd, 22}},
    };
    for (const auto& c : cases) {
        std::string buffer;
        const auto result = json_readable_text_collect(c.json, buffer, 0, nullptr);
        ASSERT_FALSE(result) << c.json;
        EXPECT_EQ(result.error(), c.error) << c.json << " " << json::json_error_text(result.error());
        // Text gathered before the error stays in the buffer, so a caller that wants all or
        // nothing has to restore it.
        EXPECT_EQ(buffer, c.text);
    }
}

TEST(ProviderItems, SpanReplaceWritesOneStringForAnother)
{
    struct Case {
        std::string json;
        std::string_view old_value;
        std::string_view text;
    };
    // The old values include their quotes, because the span handed over covers the whole string
    // token. The new text is given unescaped, and the function adds quotes and escapes.
    const Case cases[] = {
        {R"({"type":"text","text":"old","x":1})", R"("old")", "say \"hi\"\n\\ done"},
        {R"({"a":"\u00e9t\u00e9"})", R"("\u00e9t\u00e9")", "caf\xC3\xA9 \x01"},
        {R"(["first","second"])", R"("second")", ""},
    };
    // One result per line for Python. This works because a newline in the new text is written as
    // an escape and cannot split the line.
    std::string lines;
    for (const auto& c : cases) {
        const size_t at = c.json.find(c.old_value);
        const std::string result = json_span_replace_string(c.json, at, c.old_value.size(), c.text);
        EXPECT_TRUE(json::json_text_is_valid(result)) << result;
        // Everything before the span must stay byte for byte; the bytes after it are covered by
        // Python's reading below.
        EXPECT_EQ(result.substr(0, at), c.json.substr(0, at));
        lines += result + "\n";
    }
    // In {"t":"a"} the value with its quotes starts at byte 5 and is 3 bytes long.
    EXPECT_EQ(json_span_replace_string(R"({"t":"a"})", 5, 3, "q\"q"), R"({"t":"q\"q"})");
    // A second JSON reader confirms that the escapes mean what was asked for. Output is forced to
    // ASCII, so the accented letter and the control character show up as visible escapes.
    const auto out = test::python_lines(
        "import json, sys\n"
        "for line in sys.stdin:\n"
        "    print(json.dumps(json.loads(line), ensure_ascii=True))\n",
        lines);
    const std::vector<std::string> expected = {
        R"({"type": "text", "text": "say \"hi\"\n\\ done", "x": 1})",
        R"({"a": "caf\u00e9 \u0001"})",
        R"(["first", ""])",
    };
    EXPECT_EQ(out, expected);
}

// The check answers true when an item holds more than plain text. A type settles it: text, message
// and reasoning are plain, any other type is more, even beside a text member. Without a type, a
// structure member such as toolCall means more, and otherwise a text or thoughtSignature is needed
// to count as plain.
TEST(ProviderItems, PlainTextOrMore)
{
    struct Case {
        std::string_view item;
        bool more;
    };
    // Anything that is not an object counts as more, as does an object with no known member. For
    // input that breaks off, what was read so far decides: a structure member already seen gives
    // true, a lone text before an unknown member gives false. The type is compared after decoding
    // its escapes.
    const Case cases[] = {
        {R"({"type":"message","toolCall":{}})", false},
        {R"({"type":"reasoning"})", false},
        {R"({"type":"te\u0078t"})", false},
        {R"({"type":"web_search_call","text":"x"})", true},
        {R"({"type":5})", true},
        {R"({"toolCall":{},"text":"x"})", true},
        {R"({"text":"x"})", false},
        {R"({"thoughtSignature":"s","id":[1,2]})", false},
        {R"({"id":1})", true},
        {R"({})", true},
        {R"(["text"])", true},
        {"not json", true},
        {"", true},
        {"  \n", true},
        // A type after the structure member still decides.
        {R"({"groundingChunks":[],"type":"text"})", false},
        {R"({"text":"x","groundingChunks":[1,)", true},
        {R"({"text":"x","other":[1,)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_item_json_check(c.item), c.more) << c.item;
}

TEST(ProviderItems, AThoughtIsAReasoningTypeOrATrueThoughtMember)
{
    struct Case {
        std::string_view item;
        bool thought;
    };
    // The thought member must be the literal true. The string "true" does not count, and that item
    // is a thought only through its type. Broken input and anything but an object are not
    // thoughts.
    const Case cases[] = {
        {R"({"type":"reasoning","summary":[]})", true},
        {R"({"type":"message","content":[]})", false},
        {R"({"thought":true,"text":"x"})", true},
        {R"({"thought":false,"text":"x"})", false},
        {R"({"thought":"true","type":"reasoning"})", true},
        // The first "type" decides, before a later thought.
        {R"({"type":"text","thought":true})", false},
        {R"({"type":7})", false},
        {R"(  {"text":"x"})", false},
        {R"(["reasoning"])", false},
        {R"({"thought":tru)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_item_is_thought(c.item), c.thought) << c.item;
}

TEST(ProviderItems, PhaseIsReadAsWritten)
{
    struct Case {
        std::string_view item;
        std::optional<ItemPhase> phase;
    };
    const Case cases[] = {
        {R"({"type":"message","phase":"final_answer"})", ItemPhase::FinalAnswer},
        {R"( {"content":[{"x":1}], "phase" : "commentary"})", ItemPhase::Commentary},
        {R"({"phase":"final\u005fanswer"})", std::nullopt},
        {R"({"phase":1})", std::nullopt},
        {R"({"phase":"other"})", std::nullopt},
        {R"({"type":"message"})", std::nullopt},
        {R"({"a":[,"phase":"commentary"})", std::nullopt},
        {R"(["phase","commentary"])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provider_item_phase(c.item), c.phase) << c.item;
    // The words written out are the same two that the reader accepts, so a phase survives being
    // stored and read again.
    EXPECT_EQ(item_phase_text(ItemPhase::FinalAnswer), "final_answer");
    EXPECT_EQ(item_phase_text(ItemPhase::Commentary), "commentary");
}

TEST(ProviderItems, MediaTypesMapToAttachmentKinds)
{
    struct Case {
        std::string_view media_type;
        AttachmentKind kind;
    };
    // Letter case is ignored, but nothing else is: image/jpg is not taken for image/jpeg, and a
    // trailing space already makes the type unknown.
    const Case cases[] = {
        {"image/png", AttachmentKind::Png},   {"IMAGE/JPEG", AttachmentKind::Jpeg},
        {"image/jpg", AttachmentKind::Other}, {"image/Gif", AttachmentKind::Gif},
        {"image/webp", AttachmentKind::Webp}, {"image/heic", AttachmentKind::Heic},
        {"image/heif", AttachmentKind::Heif}, {"application/PDF", AttachmentKind::Pdf},
        {"image/png ", AttachmentKind::Other}, {"", AttachmentKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachment_kind_from_media_type(c.media_type), c.kind) << c.media_type;
}

// Tells whether an item may be sent back verbatim, which depends on the family as much as on the
// item: the same reasoning item is replayed for "responses" and not for "openai".
TEST(ProviderItems, ReplayIsDecidedPerFamily)
{
    struct Case {
        std::string_view item;
        std::string_view family;
        bool replay;
    };
    // Repeated members are resolved differently by family. For google the last toolType counts, so
    // CODE followed by GOOGLE_SEARCH_WEB is replayed and the reverse is not. For anthropic the
    // first type that is not empty counts. Text with citations needs at least one citation. For
    // responses the type must be written without escapes, and only whitespace may surround the
    // object. A google thought needs a text member, even an empty one, or a signature that is not
    // empty.
    const Case cases[] = {
        {R"({"text":"a","thoughtSignature":"xyz"})", "google", true},
        {R"({"thought":true})", "google", false},
        {R"({"thought":true,"thoughtSignature":""})", "google", false},
        {R"({"thought":true,"text":""})", "google", true},
        {R"({"text":"a","functionCall":{}})", "google", false},
        {R"({"text":1})", "google", false},
        {R"({"toolCall":{"toolType":"GOOGLE_SEARCH_WEB"}})", "google", true},
        {R"({"toolResponse":{"toolType":"CODE","toolType":"GOOGLE_SEARCH_WEB"}})", "google", true},
        {R"({"toolCall":{"toolType":"GOOGLE_SEARCH_WEB","toolType":"CODE"}})", "google", false},
        {R"({"toolCall":{"toolType":"CODE"}})", "google", false},
        {R"({"toolCall":{"args":{}}})", "google", false},
        {R"({"toolCall":"GOOGLE_SEARCH_WEB"})", "google", false},
        {R"({"type":"server_tool_use","name":"web_search"})", "anthropic", true},
        {R"({"type":"server_tool_use","name":"web_fetch"})", "anthropic", false},
        {R"({"type":"web_search_tool_result","content":[]})", "anthropic", true},
        {R"({"type":"redacted_thinking","data":"x"})", "anthropic", true},
        {R"({"type":"text","citations":[]})", "anthropic", false},
        {R"({"type":"text","citations":[{}]})", "anthropic", true},
        {R"({"type":"text","citations":null})", "anthropic", false},
        {R"({"type":"text","type":"redacted_thinking"})", "anthropic", false},
        {R"({"type":"","type":"redacted_thinking"})", "anthropic", true},
        {R"({"type":"message","role":"user"})", "responses", false},
        {R"({"type":"message","role":"assistant"})", "responses", true},
        {R"({"type":"message","role":1})", "responses", false},
        {R"({"type":"reasoning"})", "responses", true},
        {R"({"type":"web_search_call","status":"completed"})", "responses", true},
        {R"({"type":"reas\u006fning"})", "responses", false},
        {R"({"type":"reasoning"} x)", "responses", false},
        {R"( {"type":"reasoning"}  )", "responses", true},
        {R"({"type":"reasoning"})", "openai", false},
        {"", "responses", false},
        {R"(["reasoning"])", "responses", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw_item_replayable(c.item, c.family), c.replay) << c.family << " " << c.item;
}

TEST(ProviderItems, NonEmptyArraysAreConsumedWhole)
{
    // The outer array holds nested arrays and an object, so stopping at the first closing bracket
    // would leave the reader inside it. The comma seen next proves that the whole value was
    // consumed.
    json::JsonReader reader(R"([ [1,2], {"a":[]} ] ,[],[)");
    EXPECT_EQ(json_array_nonempty_read(reader), true);
    EXPECT_EQ(reader.peek(), ',');
    json::JsonReader empty("[ ]x");
    EXPECT_EQ(json_array_nonempty_read(empty), false);
    // An empty array is consumed as well, so the caller can go on reading after either answer.
    EXPECT_EQ(empty.peek(), 'x');
    // An element has been read, but the array never closes, so it must not be reported as
    // nonempty.
    json::JsonReader broken("[1,");
    EXPECT_FALSE(json_array_nonempty_read(broken));
    json::JsonReader object("{}");
    EXPECT_FALSE(json_array_nonempty_read(object));
}

} // namespace
} // namespace quarnel::ai
