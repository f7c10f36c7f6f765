/*
 * Decodes the array of content blocks in a journal line and appends each block to the caller's
 * vector. Each element is first tried as one exact spelling of a plain text block and otherwise
 * read member by member. That read gathers values in a BlockAccumulator, since the member naming
 * the kind may come at any place, and builds the typed block once the object has ended. The steps
 * share one reader, so each must leave it just past what it consumed.
 */
#include "agent/journal/line_steps.h"

#include "ai/provider_items.h"

#include <optional>

namespace quarnel::agent::line {

namespace {

using json::JsonReader;

enum class BlockKind : uint8_t { Text, Thinking, ToolUse, ToolResult, Image, Document };

// One set of fields serves every kind; a field whose key is absent keeps its default, and
// content_block_build takes just those its kind uses. `kind_word` may point into `kind_storage`,
// so it must not outlive the accumulator.
struct BlockAccumulator {
    std::optional<std::string_view> kind_word; // as decoded: in the line, or in `kind_storage`
    std::string kind_storage;
    std::string text, sig, by, id, name, args, content, media, path;
    std::optional<std::string> server;
    uint64_t size = 0, fnv = 0;
    uint32_t w = 0, h = 0, pages = 0;
    bool error = false;
    bool not_sent = false;
};

// Despite the name, a value out of range becomes 0, not the nearest bound: 4294967295 stays, while
// -1 and 4294967296 both give 0.
uint32_t clamp_u32(int64_t value) { return value < 0 || value > int64_t{UINT32_MAX} ? 0 : static_cast<uint32_t>(value); }

std::optional<ai::AttachmentKind> media_type_parse(std::string_view text)
{
    const ai::AttachmentKind kind = ai::attachment_kind_from_media_type(text);
    if (kind == ai::AttachmentKind::Other)
        return std::nullopt;
    return kind;
}

// Moves the strings out of `a`, so an accumulator can be built from once. Absent members are not
// checked: a tool_use without `id` gets an empty one. Only a missing or unknown kind and an
// unknown media type fail.
JournalLineResult<ai::ContentBlock> content_block_build(BlockAccumulator& a)
{
    if (!a.kind_word)
        return Fail("unknown block ``");
    const std::string_view word = *a.kind_word;
    if (word == "text") {
        // The presence of `server`, even as an empty string, decides here: the text then goes into
        // a RawJsonBlock instead of a TextBlock.
        if (a.server)
            return ai::ContentBlock{ai::RawJsonBlock{std::move(a.by), std::move(*a.server), std::move(a.text)}};
        return ai::ContentBlock{ai::TextBlock{std::move(a.text)}};
    }
    if (word == "thinking")
        return ai::ContentBlock{ai::ThinkingBlock{std::move(a.text), std::move(a.sig), std::move(a.by)}};
    if (word == "tool_use")
        return ai::ContentBlock{
            ai::ToolUseBlock{std::move(a.id), std::move(a.name), std::move(a.args), std::move(a.sig)}};
    if (word == "tool_result")
        return ai::ContentBlock{ai::ToolResultBlock{std::move(a.id), std::move(a.content), a.error}};
    if (word == "image" || word == "document") {
        const std::optional<ai::AttachmentKind> media = media_type_parse(a.media);
        if (!media)
            return Fail("unknown attachment type `" + lossy(a.media) + "`");
        // An attachment marked as not sent gets hash 0, whatever `fnv` the line holds.
        const uint64_t fnv = a.not_sent ? 0 : a.fnv;
        if (word == "image") {
            ai::ImageBlock image;
            image.kind = *media;
            image.width = a.w;
            image.height = a.h;
            image.byte_size = a.size;
            image.name = std::move(a.name);
            image.path = std::move(a.path);
            image.content_hash = fnv;
            return ai::ContentBlock{std::move(image)};
        }
        ai::DocumentBlock document;
        document.kind = *media;
        document.pages = a.pages;
        document.byte_size = a.size;
        document.name = std::move(a.name);
        document.path = std::move(a.path);
        document.content_hash = fnv;
        return ai::ContentBlock{std::move(document)};
    }
    return Fail("unknown block `" + std::string(word) + "`");
}

// A block's keys, told apart once by length and first byte (a key with an escape is none).
enum class BlockKey : uint8_t { Other, T, Text, Sig, By, Id, Name, Args, Content, Media, Path, Server, W, H, Pages, Size, Fnv, Sent, Error };

// Length and first byte leave one candidate, or two for `size` and `sent`, which the second byte
// parts; longer keys are then compared whole. So `sane` is tried against `sent` and comes out as
// Other.
BlockKey block_key_of(const json::JsonRawStr& raw)
{
    if (raw.has_backslash || raw.bytes.empty())
        return BlockKey::Other;
    const std::string_view k = raw.bytes;
    auto is = [&]<size_t N>(const char(&name)[N], BlockKey key) { return json::json_key_is(raw, name) ? key : BlockKey::Other; };
    switch (k.size()) {
    case 1:
        return k[0] == 't' ? BlockKey::T : k[0] == 'w' ? BlockKey::W : k[0] == 'h' ? BlockKey::H : BlockKey::Other;
    case 2:
        return k[0] == 'b' ? is("by", BlockKey::By) : is("id", BlockKey::Id);
    case 3:
        return k[0] == 's' ? is("sig", BlockKey::Sig) : is("fnv", BlockKey::Fnv);
    case 4:
        switch (k[0]) {
        case 't': return is("text", BlockKey::Text);
        case 'n': return is("name", BlockKey::Name);
        case 'a': return is("args", BlockKey::Args);
        case 'p': return is("path", BlockKey::Path);
        case 's': return k[1] == 'i' ? is("size", BlockKey::Size) : is("sent", BlockKey::Sent);
        default: return BlockKey::Other;
        }
    case 5:
        switch (k[0]) {
        case 'm': return is("media", BlockKey::Media);
        case 'p': return is("pages", BlockKey::Pages);
        case 'e': return is("error", BlockKey::Error);
        default: return BlockKey::Other;
        }
    case 6:
        return is("server", BlockKey::Server);
    case 7:
        return is("content", BlockKey::Content);
    default:
        return BlockKey::Other;
    }
}

JournalLineResult<ai::ContentBlock> content_block_read_general(JsonReader& reader)
{
    BlockAccumulator a;
    // Each successful path through the visitor reads or skips exactly one value, as the walk needs
    // the reader past it before the next key.
    auto walked = each_member(reader, [&](const json::JsonRawStr& raw) -> JournalLineResult<void> {
        const BlockKey key = block_key_of(raw);
        std::string* slot = nullptr;
        switch (key) {
        case BlockKey::T: {
            auto word = word_read(reader, a.kind_storage);
            if (!word)
                return Fail(word.error());
            a.kind_word = *word;
            return {};
        }
        case BlockKey::Text: slot = &a.text; break;
        case BlockKey::Sig: slot = &a.sig; break;
        case BlockKey::By: slot = &a.by; break;
        case BlockKey::Id: slot = &a.id; break;
        case BlockKey::Name: slot = &a.name; break;
        case BlockKey::Args: slot = &a.args; break;
        case BlockKey::Content: slot = &a.content; break;
        case BlockKey::Media: slot = &a.media; break;
        case BlockKey::Path: slot = &a.path; break;
        case BlockKey::Server:
            // Engaged before the read, so an empty string still counts as present.
            return text_into(reader, a.server.emplace());
        case BlockKey::W:
        case BlockKey::H:
        case BlockKey::Pages:
        case BlockKey::Size: {
            int64_t value = 0;
            if (auto read = i64_into(reader, value); !read)
                return read;
            if (key == BlockKey::Size)
                a.size = value < 0 ? 0 : static_cast<uint64_t>(value);
            else
                (key == BlockKey::W ? a.w : key == BlockKey::H ? a.h : a.pages) = clamp_u32(value);
            return {};
        }
        case BlockKey::Fnv: {
            std::string value;
            if (auto read = text_into(reader, value); !read)
                return read;
            a.fnv = hex_u64_parse(value);
            return {};
        }
        case BlockKey::Sent:
        case BlockKey::Error: {
            bool value = false;
            if (auto read = bool_into(reader, value); !read)
                return read;
            // Stored inverted, so that a block without `sent` counts as sent and keeps its hash.
            if (key == BlockKey::Sent)
                a.not_sent = !value;
            else
                a.error = value;
            return {};
        }
        case BlockKey::Other:
            break;
        }
        // Null here means an unknown key, whose value is passed over rather than failing the line.
        if (slot)
            return text_into(reader, *slot);
        return skip_value(reader);
    });
    if (!walked)
        return Fail(walked.error());
    return content_block_build(a);
}


// Nearly every block is a text written as `{"t":"text","text":"..."}`: its text is decoded straight
// into a block made in place. Any other spelling, or a text that does not read, goes the general
// way from the start (the block made for it given up).
JournalLineResult<void> content_block_into(JsonReader& reader, std::vector<ai::ContentBlock>& blocks)
{
    static constexpr std::string_view TEXT_BLOCK = R"({"t":"text","text":)";
    const std::string_view line = reader.text();
    const size_t at = reader.position();
    if (line.size() - at > TEXT_BLOCK.size() && __builtin_memcmp(line.data() + at, TEXT_BLOCK.data(), TEXT_BLOCK.size()) == 0) {
        // A copy does the trial read, so that on failure `reader` still stands at the block's
        // opening brace for the general way.
        JsonReader text_at = reader;
        json::json_advance(text_at, TEXT_BLOCK.size());
        auto& block = std::get<ai::TextBlock>(blocks.emplace_back(std::in_place_type<ai::TextBlock>));
        // The brace must follow the string at once; a further member or a space before it sends
        // the block the general way. For `{"t":"text","text":"hi"}` the prefix takes 19 bytes and
        // the string 4, so the brace is at offset 23 and the reader ends at 24.
        if (text_into(text_at, block.text) && text_at.position() < line.size() && line[text_at.position()] == '}') {
            json::json_advance(text_at, 1);
            reader = text_at;
            return {};
        }
        blocks.pop_back();
    }
    auto block = content_block_read_general(reader);
    if (!block)
        return Fail(std::move(block.error()));
    blocks.push_back(std::move(*block));
    return {};
}

} // namespace

// Appends without clearing, so blocks read before a failing one stay in `blocks`.
JournalLineResult<void> message_blocks_into(JsonReader& reader, std::vector<ai::ContentBlock>& blocks)
{
    return each_element(reader, [&] { return content_block_into(reader, blocks); });
}

} // namespace quarnel::agent::line
