// accounts/image/image_answers.cpp: the two synchronous answer readers.
#include "accounts/image/image_answers.h"

#include "accounts/image/image_payload.h"
#include "json/reader.h"
#include "json/text.h"
#include "platform/error.h"

namespace quarnel::accounts {

namespace {

using json::JsonReader;
using json::JsonResult;

// A string member's decoded text; none for a value of another type (skipped) or one that does
// not decode.
JsonResult<std::optional<std::string>> read_text(JsonReader& reader)
{
    if (reader.peek() != '"') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return std::optional<std::string>();
    }
    // The raw bytes still carry their JSON escapes. Strict decoding gives none for text it can't
    // decode, and that none is a normal result here, so one bad string doesn't make the whole
    // answer malformed.
    const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
    return json::json_string_decode_strict(raw.bytes);
}

// The image bytes of a data URL "data:TYPE;base64,DATA", or none.
std::optional<std::string> data_url_bytes(std::string_view url)
{
    if (!url.starts_with("data:"))
        return std::nullopt;
    const size_t comma = url.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    // For "data:image/png;base64,AAAA" the comma is at 21, so the head is the 16 characters from 5
    // on, "image/png;base64".
    const std::string_view head = url.substr(5, comma - 5);
    constexpr std::string_view MARK = ";base64";
    // The size test refuses a head that is only the mark, as in "data:;base64,AAAA", which names
    // no type. The comma test refuses a URL that ends at its comma and so has no data.
    if (!head.ends_with(MARK) || head.size() <= MARK.size() || comma + 1 >= url.size())
        return std::nullopt;
    std::expected<std::string, std::string_view> bytes = image_base64_decode(url.substr(comma + 1));
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// Looser than data_url_bytes, as it asks for neither a type nor the base64 mark. The caller can
// thus tell a data URL with unusable content from a web address, and add no source for it.
bool is_data_url_shape(std::string_view url) { return url.starts_with("data:") && url.find(',') != std::string_view::npos; }

// What the usage member yields while the answer is read. Both fields are kept because the choice
// between them has to wait until the whole body has been seen.
struct ImagesUsage {
    std::optional<uint64_t> cost;
    std::optional<int64_t> image_tokens;
};

JsonResult<void> read_usage(JsonReader& reader, ImagesUsage& usage)
{
    if (reader.peek() != '{')
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "cost")) {
            // The cost is taken as its raw JSON text, so its digits reach the conversion as
            // written and are not rounded through a floating-point value first.
            const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(reader));
            usage.cost = cost_dollars_to_picos(raw);
            return {};
        }
        if (json::json_key_equals(key, "output_tokens_details")) {
            if (reader.peek() != '{')
                return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
            return json::json_each_member(reader, [&](const json::JsonRawStr& inner) -> JsonResult<void> {
                if (!json::json_key_equals(inner, "image_tokens"))
                    return json::json_skip_value(reader);
                const int64_t tokens = QUARNEL_TRY(json::json_read_i64(reader));
                // A negative count leaves the field as it was. image_answer_read_images relies on
                // this, since its cast to uint64_t would turn -1 into a huge number.
                if (tokens >= 0)
                    usage.image_tokens = tokens;
                return {};
            });
        }
        return json::json_skip_value(reader);
    });
}

JsonResult<void> read_data_element(JsonReader& reader, ImageAnswer& answer, std::vector<std::string>& prompts)
{
    if (reader.peek() != '{')
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
    // The members can come in any order, so all three are collected first and the choice between
    // image data and address is made after the loop.
    std::optional<std::string> b64, url, revised;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        // Picks the variable that the member's text goes into; null means the member is skipped. A
        // repeated key overwrites the earlier value, and overwrites it with none if the later
        // value is not a string.
        std::optional<std::string>* into = json::json_key_equals(key, "b64_json")         ? &b64
                                           : json::json_key_equals(key, "url")            ? &url
                                           : json::json_key_equals(key, "revised_prompt") ? &revised
                                                                                          : nullptr;
        if (!into)
            return json::json_skip_value(reader);
        *into = QUARNEL_TRY(read_text(reader));
        return {};
    }));
    // Inline data wins over the address. If b64_json is present but does not decode, `bytes` stays
    // empty and the url is tried instead.
    std::optional<std::string> bytes;
    if (b64)
        if (std::expected<std::string, std::string_view> decoded = image_base64_decode(*b64))
            bytes = std::move(*decoded);
    if (bytes) {
        answer.sources.emplace_back(std::move(*bytes));
    } else if (url) {
        if (is_data_url_shape(*url)) {
            if (std::optional<std::string> inline_bytes = data_url_bytes(*url))
                answer.sources.emplace_back(std::move(*inline_bytes));
        } else if (url->starts_with("https://") || url->starts_with("http://")) {
            // Nothing is fetched here: the address itself becomes the source. A url that has
            // neither web scheme and is no data URL adds nothing.
            answer.sources.emplace_back(ImageAddress{std::move(*url)});
        }
    }
    // The prompt is kept even when the element gave no usable image, so the note can hold more
    // prompts than there are sources.
    if (revised && !revised->empty())
        prompts.push_back(std::move(*revised));
    return {};
}

// Gives none for an empty list, so that an absent note differs from an empty one. The glue is
// added once `out` has text, which works because the callers collect only non-empty parts: "a" and
// "b" with " | " give "a | b".
std::optional<std::string> joined(const std::vector<std::string>& parts, std::string_view glue)
{
    if (parts.empty())
        return std::nullopt;
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : std::string(glue)) + part;
    return out;
}

// Only peeks, so the bracket is still there for json_each_element to read. An error returned here
// passes up through the enclosing loops and ends the reading of the whole answer.
JsonResult<void> expect_array(JsonReader& reader)
{
    if (reader.peek() != '[')
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
    return {};
}

JsonResult<void> expect_object(JsonReader& reader)
{
    if (reader.peek() != '{')
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
    return {};
}

// A part may carry text, image data or both, and each is taken on its own. Data that does not
// decode is dropped without failing the answer, while the part's text is still kept.
JsonResult<void> read_gemini_part(JsonReader& reader, ImageAnswer& answer, std::vector<std::string>& texts)
{
    QUARNEL_TRY(expect_object(reader));
    std::optional<std::string> text, data;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "text")) {
            text = QUARNEL_TRY(read_text(reader));
            return {};
        }
        // Both spellings of the key are accepted. Within the object only `data` is read, and its
        // other members are skipped.
        if (json::json_key_equals(key, "inlineData") || json::json_key_equals(key, "inline_data")) {
            QUARNEL_TRY(expect_object(reader));
            return json::json_each_member(reader, [&](const json::JsonRawStr& inner) -> JsonResult<void> {
                if (!json::json_key_equals(inner, "data"))
                    return json::json_skip_value(reader);
                data = QUARNEL_TRY(read_text(reader));
                return {};
            });
        }
        return json::json_skip_value(reader);
    }));
    if (text && !text->empty())
        texts.push_back(std::move(*text));
    if (data)
        if (std::expected<std::string, std::string_view> bytes = image_base64_decode(*data))
            answer.sources.emplace_back(std::move(*bytes));
    return {};
}

// Walks down candidates, content and parts with one visitor per level. Each visitor has to consume
// the value of its member, by reading or skipping it, or the reader would lose its place. The
// parts of all candidates go into the same answer, in order.
JsonResult<void> read_gemini(JsonReader& reader, ImageAnswer& answer, std::vector<std::string>& texts)
{
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (!json::json_key_equals(key, "candidates"))
            return json::json_skip_value(reader);
        QUARNEL_TRY(expect_array(reader));
        return json::json_each_element(reader, [&]() -> JsonResult<void> {
            QUARNEL_TRY(expect_object(reader));
            return json::json_each_member(reader, [&](const json::JsonRawStr& candidate_key) -> JsonResult<void> {
                if (!json::json_key_equals(candidate_key, "content"))
                    return json::json_skip_value(reader);
                QUARNEL_TRY(expect_object(reader));
                return json::json_each_member(reader, [&](const json::JsonRawStr& content_key) -> JsonResult<void> {
                    if (!json::json_key_equals(content_key, "parts"))
                        return json::json_skip_value(reader);
                    QUARNEL_TRY(expect_array(reader));
                    return json::json_each_element(reader, [&] { return read_gemini_part(reader, answer, texts); });
                });
            });
        });
    });
}

} // namespace

std::expected<ImageAnswer, std::string_view> image_answer_read_images(std::string_view body)
{
    JsonReader reader(body);
    if (reader.peek() != '{')
        return std::unexpected(TEXT_IMAGES_MALFORMED);
    ImageAnswer answer;
    std::vector<std::string> prompts;
    std::optional<ImagesUsage> usage;
    // One pass collects data and usage in whichever order they come; the cost and the note are
    // worked out after it.
    const JsonResult<void> read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "data")) {
            QUARNEL_TRY(expect_array(reader));
            return json::json_each_element(reader, [&] { return read_data_element(reader, answer, prompts); });
        }
        if (json::json_key_equals(key, "usage")) {
            // A repeated usage member starts from empty fields, so figures from two of them are
            // not mixed.
            usage.emplace();
            return read_usage(reader, *usage);
        }
        return json::json_skip_value(reader);
    });
    // Sources already collected are thrown away on an error: the caller gets a whole answer or
    // none.
    if (!read)
        return std::unexpected(TEXT_IMAGES_MALFORMED);
    if (usage) {
        // A stated cost wins over the token count. Otherwise 1,000 image tokens give 1,000 ×
        // 30,000,000 = 30,000,000,000 units, or 0.03 dollar. The division tests the count before
        // multiplying, so a product that would overflow leaves the cost absent.
        if (usage->cost)
            answer.cost = usage->cost;
        else if (usage->image_tokens && uint64_t(*usage->image_tokens) <= UINT64_MAX / IMAGE_TOKEN_PICOS)
            answer.cost = uint64_t(*usage->image_tokens) * IMAGE_TOKEN_PICOS;
    }
    answer.note = joined(prompts, " | ");
    // An answer without a single source is still a success here, so callers have to check
    // `sources` themselves.
    return answer;
}

std::expected<ImageAnswer, std::string_view> image_answer_read_gemini(std::string_view body)
{
    JsonReader reader(body);
    if (reader.peek() != '{')
        return std::unexpected(TEXT_GEMINI_MALFORMED);
    ImageAnswer answer;
    std::vector<std::string> texts;
    // Only the sources and texts are filled in; `cost` stays absent for this kind of answer.
    if (!read_gemini(reader, answer, texts))
        return std::unexpected(TEXT_GEMINI_MALFORMED);
    answer.note = joined(texts, " ");
    return answer;
}

} // namespace quarnel::accounts
