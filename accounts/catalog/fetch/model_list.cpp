/*
 * Reads a provider's JSON model list into catalog rows in one forward pass, accepting the key
 * spellings of several list formats. Control runs from model_list_read through page_read and
 * rows_read to row_read, which hands nested values to small readers that fill the same row. They
 * share one JsonReader, so every branch must consume its value before the next key is read.
 * Optional values of an unexpected kind mostly fall back to a default, while broken JSON or a
 * wrong kind in a required place fails the whole page.
 */
#include "accounts/catalog/fetch/model_list.h"

#include "ai/amounts.h"
#include "ai/http/message.h"
#include "json/text.h"
#include "text/dates.h"
#include "text/number.h"
#include "text/utf8.h"

#include <limits>

namespace quarnel::accounts {

namespace {

using json::JsonReader;
using json::JsonResult;
using json::JsonRawStr;

// Bits 0 to 5, the part of a set that levels_of keeps; other bits that effort_word_bit returns are
// masked away there.
constexpr ai::EffortSet LEVEL_BITS = 0x3F;
// Bit 0 says that reasoning can be turned off. It lies inside LEVEL_BITS, so a "none" word still
// sets it after the mask.
constexpr ai::EffortSet OFF_BIT = 1;

JsonResult<void> fail_at(const JsonReader& reader)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
}

// A string that a row key needs: another kind of value makes the document unreadable.
JsonResult<std::string> required_text(JsonReader& reader)
{
    auto text = QUARNEL_TRY(json_text_value(reader));
    if (!text)
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
    return std::move(*text);
}

// true or false when the value is one of them; any other value is skipped.
JsonResult<std::optional<bool>> optional_bool(JsonReader& reader)
{
    const int next = reader.peek();
    if (next == 't' || next == 'f')
        return std::optional<bool>(QUARNEL_TRY(json::json_read_bool(reader)));
    QUARNEL_TRY(json::json_skip_value(reader));
    return std::optional<bool>();
}

// Joins the words' bits; unknown words add nothing. The result carries no EFFORT_SET_KNOWN, so
// callers add that bit themselves.
ai::EffortSet levels_of(const std::vector<std::string>& words)
{
    ai::EffortSet set = 0;
    for (const std::string& word : words)
        set |= effort_word_bit(word) & LEVEL_BITS;
    return set;
}

// Stops at the largest uint64_t instead of wrapping round to a small price: 5 gives 500, while
// anything above 184467440737095516 gives the maximum.
uint64_t saturating_times_100(uint64_t value)
{
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    return value > MAX / 100 ? MAX : value * 100;
}

// Prices end up in units of 10^-12. "prompt" and "completion" are scaled directly, whereas "input"
// and "output" are divided by a million more, so a "prompt" of 0.000003 and an "input" of 3 both
// give 3000000. When both spellings of a price occur, the later one in the document wins.
JsonResult<void> pricing_read(JsonReader& reader, CatalogModelRow& row)
{
    uint64_t input = 0, output = 0, cached = 0;
    if (reader.peek() == '{') {
        QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            // The value is taken raw before the key is checked, so unknown keys are consumed too.
            // Raw text keeps its quotes, which decimal_fixed12_parse strips, so "0.5" works as a
            // string or as a number.
            const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(reader));
            if (json::json_key_equals(key, "prompt"))
                input = decimal_fixed12_parse(raw);
            else if (json::json_key_equals(key, "completion"))
                output = decimal_fixed12_parse(raw);
            else if (json::json_key_equals(key, "input"))
                input = decimal_fixed12_parse(raw) / 1000000;
            else if (json::json_key_equals(key, "output"))
                output = decimal_fixed12_parse(raw) / 1000000;
            else if (json::json_key_equals(key, "input_cache_read"))
                cached = decimal_fixed12_parse(raw);
            return {};
        }));
    } else {
        QUARNEL_TRY(json::json_skip_value(reader));
    }
    // All three prices are written even when "pricing" is not an object, so zeros then replace
    // token prices read earlier in the row.
    row.input = input;
    row.output = output;
    row.cached = cached;
    return {};
}

// Serves both "modalities" and "architecture". It overwrites both flags, so the last such key in
// the row decides, and a value that is not an object clears them. `decides` matters beyond this
// reader: it keeps a row that would otherwise be dropped as unusable.
JsonResult<void> modalities_read(JsonReader& reader, CatalogModelRow& row)
{
    bool images = false, decides = false;
    if (reader.peek() == '{') {
        QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            if (json::json_key_equals(key, "input") || json::json_key_equals(key, "input_modalities"))
                images = QUARNEL_TRY(json_strings_contain(reader, "image"));
            else if (json::json_key_equals(key, "output") || json::json_key_equals(key, "output_modalities"))
                decides = QUARNEL_TRY(json_strings_contain(reader, "decisions"));
            else
                QUARNEL_TRY(json::json_skip_value(reader));
            return {};
        }));
    } else {
        QUARNEL_TRY(json::json_skip_value(reader));
    }
    row.images = images;
    row.decides = decides;
    return {};
}

// Each known tier has its own bit so that tiers can be joined with OR; an unknown id gives 0 and
// leaves the set unchanged.
uint64_t service_tier_bit(std::string_view id)
{
    if (id == "priority")
        return 1;
    if (id == "ultrafast")
        return 2;
    return 0;
}

// Returns the union of the tiers named by the "id" members. A list with "priority" and "ultrafast"
// gives 1 | 2 = 3. Elements that are not objects are skipped, and a value that is not an array
// gives 0.
JsonResult<uint64_t> tiers_read(JsonReader& reader)
{
    if (reader.peek() != '[') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return 0;
    }
    uint64_t tiers = 0;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        if (reader.peek() != '{') {
            QUARNEL_TRY(json::json_skip_value(reader));
            continue;
        }
        QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            if (!json::json_key_equals(key, "id") || reader.peek() != '"')
                return json::json_skip_value(reader);
            const JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
            std::string id;
            // An id that cannot be unescaped or is not valid UTF-8 is ignored here, whereas
            // json_text_value would turn a bad escape into an error for the whole page.
            if (json::json_unescape_into(raw.bytes, id) && text::utf8_is_valid(id))
                tiers |= service_tier_bit(id);
            return {};
        }));
    }
    return tiers;
}

// A result of 0 means that the row says nothing about efforts. A list that is not empty gets the
// off bit and EFFORT_SET_KNOWN even when none of its words is recognised, so ["low", "high"] gives
// low, high, off and known.
JsonResult<uint64_t> effort_object_read(JsonReader& reader)
{
    if (reader.peek() != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return 0;
    }
    std::optional<std::vector<std::string>> levels;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (!json::json_key_equals(key, "supported_levels"))
            return json::json_skip_value(reader);
        levels = QUARNEL_TRY(json_string_list(reader));
        return {};
    }));
    if (!levels || levels->empty())
        return 0;
    return levels_of(*levels) | OFF_BIT | ai::EFFORT_SET_KNOWN;
}

// Accepts plain words and objects naming a level under "effort" or "value", mixed in one array.
// The bits are not masked with LEVEL_BITS, so "none" keeps its EFFORT_SET_NONE_WORD mark, and off
// is not added unless "none" is listed.
JsonResult<uint64_t> effort_list_read(JsonReader& reader)
{
    if (reader.peek() != '[') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return 0;
    }
    ai::EffortSet set = 0;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        const int next = reader.peek();
        if (next == '"') {
            // The dereference relies on the peek above: json_text_value returns an empty optional
            // only when the next byte is not a quote.
            set |= effort_word_bit(*QUARNEL_TRY(json_text_value(reader)));
        } else if (next == '{') {
            QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
                if (!json::json_key_equals(key, "effort") && !json::json_key_equals(key, "value"))
                    return json::json_skip_value(reader);
                if (auto word = QUARNEL_TRY(json_text_value(reader)))
                    set |= effort_word_bit(*word);
                else
                    QUARNEL_TRY(json::json_skip_value(reader));
                return {};
            }));
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
    }
    // EFFORT_SET_KNOWN is added only if some word was recognised; otherwise 0 keeps the efforts
    // unknown.
    return set ? uint64_t(set | ai::EFFORT_SET_KNOWN) : 0;
}

// Handles two shapes: a "reasoning_effort" array of words, and an "effort" object that maps a
// level to {"supported": bool}. Each resets the set, so the later one replaces the earlier. For
// example, "effort" with low supported and max unsupported gives low, off and known.
JsonResult<uint64_t> capabilities_read(JsonReader& reader)
{
    if (reader.peek() != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return 0;
    }
    ai::EffortSet set = 0;
    bool off_allowed = true;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "reasoning_effort") && reader.peek() == '[') {
            set = 0;
            for (const std::string& word : QUARNEL_TRY(json_string_list(reader)))
                set |= effort_word_bit(word);
            // An explicit word list speaks for itself: off is then present only if the list
            // contains "none". The flag stays false even if an "effort" object follows.
            off_allowed = false;
            return {};
        }
        if (json::json_key_equals(key, "effort") && reader.peek() == '{') {
            set = 0;
            return json::json_each_member(reader, [&](const JsonRawStr& level) -> JsonResult<void> {
                std::string word;
                const ai::EffortSet bits =
                    json::json_unescape_into(level.bytes, word) ? effort_word_bit(word) : ai::EffortSet(0);
                // Members whose name is no effort word, or whose value is not an object, are
                // skipped, so other members may sit beside the levels.
                if (bits == 0 || reader.peek() != '{')
                    return json::json_skip_value(reader);
                // A level counts only when "supported" is literally true; a missing or non-boolean
                // flag leaves it out.
                bool supported = false;
                QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& inner) -> JsonResult<void> {
                    if (!json::json_key_equals(inner, "supported"))
                        return json::json_skip_value(reader);
                    if (auto flag = QUARNEL_TRY(optional_bool(reader)))
                        supported = *flag;
                    return {};
                }));
                if (supported)
                    set |= bits;
                return {};
            });
        }
        return json::json_skip_value(reader);
    }));
    if (set == 0)
        return 0;
    return uint64_t(set | ai::EFFORT_SET_KNOWN | (off_allowed ? OFF_BIT : 0));
}

// Expects the reader at an object, which row_read checks first. Without a boolean "available" the
// model counts as available.
JsonResult<bool> access_available(JsonReader& reader)
{
    bool available = true;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (!json::json_key_equals(key, "available"))
            return json::json_skip_value(reader);
        if (auto flag = QUARNEL_TRY(optional_bool(reader)))
            available = *flag;
        return {};
    }));
    return available;
}

// The name a row is listed under, from its "id" or its display name without "models/".
std::optional<std::string> row_name(std::optional<std::string> id, std::optional<std::string> display_name)
{
    // The id wins wherever it stands in the object, and is used unchanged; only a display name
    // loses its prefix.
    if (id)
        return id;
    if (!display_name)
        return std::nullopt;
    std::string_view name = *display_name;
    // A loop, so that a repeated prefix goes too: "models/models/x" becomes "x". The 7 is the
    // length of "models/".
    while (name.starts_with("models/"))
        name.remove_prefix(7);
    return std::string(name);
}

// Reads one model object. An empty optional is a successful read of a row that should not be
// listed, and rows_read passes over it; an error ends the whole page. `usable` starts true and
// members can only turn it false, so their order does not matter for it.
JsonResult<std::optional<CatalogModelRow>> row_read(JsonReader& reader)
{
    CatalogModelRow row = catalog_row_fresh();
    std::optional<std::string> id;
    std::optional<std::string> display_name;
    bool usable = true;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("id") || is("slug") || is("modelId")) {
            // The spellings share one variable, so the last one read gives the id. A value that is
            // not a string fails the page, because a row cannot be named without it.
            id = QUARNEL_TRY(required_text(reader));
        } else if (is("name")) {
            display_name = QUARNEL_TRY(required_text(reader));
        } else if (is("created")) {
            row.added = QUARNEL_TRY(json_u64_value(reader)).value_or(0);
        } else if (is("created_at")) {
            // The value must be a string, but a string that is not a date only gives 0.
            row.added = text::date_parse_ymd(QUARNEL_TRY(required_text(reader))).value_or(0);
        } else if (is("context_window") || is("context_length") || is("inputTokenLimit") || is("max_input_tokens")) {
            row.windows = QUARNEL_TRY(json_u64_value(reader)).value_or(0);
        } else if (is("max_completion_tokens") || is("max_output_length")) {
            row.room = QUARNEL_TRY(json_u64_value(reader)).value_or(0);
        } else if (is("context_windows")) {
            // Keeps the largest entry: [200000, 1000000] gives 1000000. Entries that are not
            // numbers count as 0, and `windows` is left alone.
            uint64_t widest = 0;
            if (reader.peek() == '[') {
                QUARNEL_TRY(json::json_begin_array(reader));
                while (QUARNEL_TRY(json::json_array_has_next(reader)))
                    widest = std::max(widest, QUARNEL_TRY(json_u64_value(reader)).value_or(0));
            } else {
                QUARNEL_TRY(json::json_skip_value(reader));
            }
            row.widest = widest;
        } else if (is("prompt_text_token_price")) {
            // Multiplying by 100 brings this price to the 10^-12 unit of pricing_read: 30000
            // becomes 3000000, the same as a "prompt" of 0.000003.
            row.input = saturating_times_100(QUARNEL_TRY(json_u64_value(reader)).value_or(0));
        } else if (is("completion_text_token_price")) {
            row.output = saturating_times_100(QUARNEL_TRY(json_u64_value(reader)).value_or(0));
        } else if (is("pricing")) {
            QUARNEL_TRY(pricing_read(reader, row));
        } else if (is("input_modalities")) {
            row.images = QUARNEL_TRY(json_strings_contain(reader, "image"));
        } else if (is("modalities") || is("architecture")) {
            QUARNEL_TRY(modalities_read(reader, row));
        } else if (is("service_tiers")) {
            row.tiers = QUARNEL_TRY(tiers_read(reader));
        } else if (is("effort")) {
            // This key and the other effort keys below assign `row.efforts` outright, so the last
            // one in the object wins, even with 0. Only the variants inside "metadata" leave an
            // earlier set standing when they yield nothing.
            row.efforts = QUARNEL_TRY(effort_object_read(reader));
        } else if (is("reasoning")) {
            row.efforts = reasoning_effort_set(QUARNEL_TRY(reasoning_block_read(reader)));
        } else if (is("reasoning_efforts") || is("supported_reasoning_levels")) {
            row.efforts = QUARNEL_TRY(effort_list_read(reader));
        } else if (is("capabilities")) {
            row.efforts = QUARNEL_TRY(capabilities_read(reader));
        } else if (is("metadata")) {
            QUARNEL_TRY(muse_metadata_read(reader, row, usable));
        } else if (is("supported_parameters")) {
            // The list must be read before `usable` is tested. With the operands swapped, a row
            // already unusable would short-circuit past the value and leave the reader in front of
            // it. A present value that is not an array makes the row unusable, while a missing key
            // does not.
            usable = QUARNEL_TRY(json_strings_contain(reader, "tools")) && usable;
        } else if (is("endpoints")) {
            usable = QUARNEL_TRY(json_strings_contain(reader, "chat_completions")) && usable;
        } else if (is("supported_endpoint_types")) {
            usable = QUARNEL_TRY(json_strings_contain(reader, "openai")) && usable;
        } else if (is("status")) {
            // Only the text "retired" drops the row. json_text_value leaves other kinds unread,
            // hence the skip in the else branch.
            if (auto text = QUARNEL_TRY(json_text_value(reader))) {
                if (*text == "retired")
                    usable = false;
            } else {
                QUARNEL_TRY(json::json_skip_value(reader));
            }
        } else if (is("access")) {
            if (reader.peek() == '{') {
                if (!QUARNEL_TRY(access_available(reader)))
                    usable = false;
            } else {
                QUARNEL_TRY(json::json_skip_value(reader));
            }
        } else if (is("is_ready")) {
            // Comparing with a filled optional makes only a literal false count; null or another
            // kind gives an empty optional and changes nothing.
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(false))
                usable = false;
        } else if (is("isHidden") || is("is_hidden")) {
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(true))
                usable = false;
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
        return {};
    }));
    std::optional<std::string> name = row_name(std::move(id), std::move(display_name));
    // A row without a name is always dropped. An unusable one survives if it offers "decisions"
    // output, since the checks for tools and chat endpoints would otherwise remove it.
    if (!name || (!usable && !row.decides))
        return std::optional<CatalogModelRow>();
    row.name = std::move(*name);
    return std::optional<CatalogModelRow>(std::move(row));
}

// Stricter than the field readers: a list that is not an array, or an element that is not an
// object, fails the page rather than giving a shorter list.
JsonResult<std::vector<CatalogModelRow>> rows_read(JsonReader& reader)
{
    if (reader.peek() != '[')
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
    std::vector<CatalogModelRow> rows;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        if (reader.peek() != '{')
            return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
        if (auto row = QUARNEL_TRY(row_read(reader)))
            rows.push_back(std::move(*row));
    }
    return rows;
}

// Only a page token that names a next page counts: null or an empty text means the list ended.
bool page_token_names_more(std::string_view raw)
{
    // The raw text still has its quotes, so an empty string has size 2 and 3 is the shortest that
    // holds a character. null fails the quote test.
    return raw.size() >= 3 && raw.front() == '"';
}

// "data" and "models" both assign the rows, so the later key replaces the earlier. `more` is only
// ever set to true, so either paging key is enough. An object with neither list key gives an empty
// page, not an error.
JsonResult<ModelListPage> page_read(JsonReader& reader)
{
    ModelListPage page;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "data") || json::json_key_equals(key, "models")) {
            page.rows = QUARNEL_TRY(rows_read(reader));
        } else if (json::json_key_equals(key, "has_more")) {
            // Only the bare literal matches; a quoted "true" keeps its quotes in the raw text and
            // does not.
            if (QUARNEL_TRY(json::json_read_raw_value(reader)) == "true")
                page.more = true;
        } else if (json::json_key_equals(key, "nextPageToken")) {
            if (page_token_names_more(QUARNEL_TRY(json::json_read_raw_value(reader))))
                page.more = true;
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
        return {};
    }));
    return page;
}

// Expects the reader at an object. Limits found here overwrite those read earlier in the row, and
// a value that is no number sets 0.
JsonResult<void> muse_limits_read(JsonReader& reader, CatalogModelRow& row)
{
    return json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("context") || is("contextLimit") || is("context_limit") || is("context_window"))
            row.windows = QUARNEL_TRY(json_u64_value(reader)).value_or(0);
        else if (is("output") || is("outputLimit") || is("output_limit") || is("max_output_tokens"))
            row.room = QUARNEL_TRY(json_u64_value(reader)).value_or(0);
        else
            QUARNEL_TRY(json::json_skip_value(reader));
        return {};
    });
}

// One variant of the "variants" object: its effort bits when it is enabled, else 0.
JsonResult<ai::EffortSet> muse_variant_read(JsonReader& reader, ai::EffortSet bits)
{
    // With no object to inspect, the bits from the variant's name stand.
    if (reader.peek() != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return bits;
    }
    bool enabled = true;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("options")) {
            if (reader.peek() != '{')
                return json::json_skip_value(reader);
            return json::json_each_member(reader, [&](const JsonRawStr& option) -> JsonResult<void> {
                if (!json::json_key_equals(option, "effort") && !json::json_key_equals(option, "reasoning_effort")
                    && !json::json_key_equals(option, "reasoningEffort"))
                    return json::json_skip_value(reader);
                auto word = QUARNEL_TRY(json_text_value(reader));
                if (!word)
                    return json::json_skip_value(reader);
                // An effort word in the options beats the variant's name: a variant "fast" with
                // "effort": "high" gives the high bit, although its name gives none. An unknown
                // word keeps the name's bits.
                if (const ai::EffortSet mapped = effort_word_bit(*word))
                    bits = mapped;
                return {};
            });
        }
        // `enabled` can only go from true to false, so a single hiding flag or "supported": false
        // is enough, in whatever order the members come.
        if (is("disabled") || is("hidden") || is("isHidden") || is("is_hidden")) {
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(true))
                enabled = false;
            return {};
        }
        if (is("supported")) {
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(false))
                enabled = false;
            return {};
        }
        return json::json_skip_value(reader);
    }));
    return enabled ? bits : ai::EffortSet(0);
}

// Joins the bits of all enabled variants. The key is unescaped before the lookup; a name that is
// no effort word starts with 0 and can still gain bits from its options.
JsonResult<void> muse_variants_read(JsonReader& reader, CatalogModelRow& row)
{
    ai::EffortSet set = 0;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        std::string word;
        const ai::EffortSet bits = json::json_unescape_into(key.bytes, word) ? effort_word_bit(word) : ai::EffortSet(0);
        set |= QUARNEL_TRY(muse_variant_read(reader, bits));
        return {};
    }));
    // With no recognised variant, the efforts found elsewhere in the row are kept.
    if (set != 0)
        row.efforts = set | ai::EFFORT_SET_KNOWN;
    return {};
}

// Refines a row already being filled. It reports a hidden model or one without tool calls through
// `usable`, which it only ever sets to false, so checks made earlier in row_read are not undone.
JsonResult<void> muse_code_read(JsonReader& reader, CatalogModelRow& row, bool& usable)
{
    return json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("limit") || is("limits")) {
            if (reader.peek() == '{')
                return muse_limits_read(reader, row);
            return json::json_skip_value(reader);
        }
        if (is("hidden") || is("isHidden") || is("is_hidden")) {
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(true))
                usable = false;
            return {};
        }
        if (is("tool_call")) {
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(false))
                usable = false;
            return {};
        }
        if (is("visibility")) {
            auto text = QUARNEL_TRY(json_text_value(reader));
            // Unlike the boolean flags, this member must be a string: another kind is an error
            // that travels up to model_list_read and rejects the page.
            if (!text) {
                usable = false;
                return fail_at(reader);
            }
            if (*text != "visible")
                usable = false;
            return {};
        }
        if (is("attachment")) {
            // Only a literal true has an effect, so image support found through the modalities is
            // not withdrawn here.
            if (QUARNEL_TRY(optional_bool(reader)) == std::optional<bool>(true))
                row.images = true;
            return {};
        }
        if (is("variants")) {
            if (reader.peek() == '{')
                return muse_variants_read(reader, row);
            return json::json_skip_value(reader);
        }
        if (is("releaseDate") || is("release_date")) {
            const std::string text = QUARNEL_TRY(required_text(reader));
            // Fills the date only while it is still 0, so a creation date read earlier wins over
            // the release date. Text that does not parse as a date is ignored.
            if (auto date = text::date_parse_ymd(text); date && row.added == 0)
                row.added = *date;
            return {};
        }
        return json::json_skip_value(reader);
    });
}

} // namespace

// Gives row_read its starting row: the type's own defaults, with `in_catalog` set.
CatalogModelRow catalog_row_fresh()
{
    CatalogModelRow row;
    row.in_catalog = true;
    return row;
}

// An empty optional means the text could not be read as a model list; a valid list without models
// gives a page with no rows, so callers can tell the two apart.
std::optional<ModelListPage> model_list_read(std::string_view text)
{
    JsonReader reader(text);
    if (reader.peek() != '{')
        return std::nullopt;
    auto page = page_read(reader);
    if (!page)
        return std::nullopt;
    return std::move(*page);
}

// Consumes the value whatever its kind, so callers may use value_or(0) without skipping. An empty
// optional means that parse_u64 refused the text; an error means broken JSON.
JsonResult<std::optional<uint64_t>> json_u64_value(JsonReader& reader)
{
    const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(reader));
    return text::parse_u64(raw, text::LeadingPlus::allowed);
}

// When the next value is not a string, nothing is consumed and the result is empty: the caller
// must then skip the value or fail. This differs from json_u64_value and optional_bool, which
// always move past it.
JsonResult<std::optional<std::string>> json_text_value(JsonReader& reader)
{
    if (reader.peek() != '"')
        return std::optional<std::string>();
    // Saved before the string is read, so that an invalid escape is reported at the start of the
    // string and not after it.
    const size_t start = reader.position();
    const JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
    auto text = json::json_string_to_owned(raw.bytes);
    if (!text)
        return std::unexpected(json::JsonError{json::JsonErrorKind::InvalidEscape, start});
    return text;
}

// Looks for an exact word in an array. A value that is not an array is skipped and gives false,
// the same answer as a missing word.
JsonResult<bool> json_strings_contain(JsonReader& reader, std::string_view word)
{
    if (reader.peek() != '[') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return false;
    }
    bool found = false;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        if (reader.peek() != '"') {
            QUARNEL_TRY(json::json_skip_value(reader));
            continue;
        }
        const JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
        // The loop goes on after a match, because the reader must end up behind the whole array.
        if (json::json_key_equals(raw, word))
            found = true;
    }
    return found;
}

// Collects the strings in order and keeps duplicates. Other elements are skipped, and a value that
// is not an array gives an empty list, which callers treat as no information.
JsonResult<std::vector<std::string>> json_string_list(JsonReader& reader)
{
    std::vector<std::string> list;
    if (reader.peek() != '[') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return list;
    }
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        if (auto text = QUARNEL_TRY(json_text_value(reader)))
            list.push_back(std::move(*text));
        else
            QUARNEL_TRY(json::json_skip_value(reader));
    }
    return list;
}

// Turns a decimal into an integer count of 10^-12, avoiding floating-point rounding: "1.5" gives
// 1500000000000. Digits after the twelfth decimal are cut off. Empty text, a sign, an exponent or
// a value too large for uint64_t gives 0.
uint64_t decimal_fixed12_parse(std::string_view text)
{
    if (text.starts_with('"'))
        text.remove_prefix(1);
    if (text.ends_with('"'))
        text.remove_suffix(1);
    if (text.empty())
        return 0;
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    // Without a point the fraction is empty, and `substr(0, npos)` above has taken the full text
    // as the whole part.
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto digits_only = [](std::string_view part) {
        for (const char c : part)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    if (!digits_only(whole) || !digits_only(fraction))
        return 0;
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    constexpr uint64_t SCALE = 1000000000000ull;
    uint64_t value = 0;
    for (const char c : whole) {
        const uint64_t digit = uint64_t(c - '0');
        // Checked before multiplying: value * 10 + digit fits exactly when value is at most (MAX -
        // digit) / 10.
        if (value > (MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    // The largest whole part that can be scaled is 18446744; from 18446745 on the result is 0.
    if (value > MAX / SCALE)
        return 0;
    value *= SCALE;
    uint64_t part = 0;
    // Always runs twelve steps, adding zeros after a short fraction: "0.000003" gives 3 followed
    // by six zeros, 3000000.
    for (size_t i = 0; i < 12; ++i)
        part = part * 10 + (i < fraction.size() ? uint64_t(fraction[i] - '0') : 0);
    // The sum can still overflow at the top: 18446744.073709551615 is the largest value that fits.
    if (value > MAX - part)
        return 0;
    return value + part;
}

// Words match exactly, including case. "minimal" shares the bit of "low". "none" sets the off bit
// together with a mark that the word itself was listed, and an unknown word gives 0, which callers
// can OR in without effect.
ai::EffortSet effort_word_bit(std::string_view word)
{
    if (word == "none")
        return OFF_BIT | ai::EFFORT_SET_NONE_WORD;
    if (word == "minimal" || word == "low")
        return 1u << unsigned(ai::EffortLevel::Low);
    if (word == "medium")
        return 1u << unsigned(ai::EffortLevel::Medium);
    if (word == "high")
        return 1u << unsigned(ai::EffortLevel::High);
    if (word == "xhigh")
        return 1u << unsigned(ai::EffortLevel::Xhigh);
    if (word == "max")
        return 1u << unsigned(ai::EffortLevel::Max);
    return 0;
}

// Only collects the two members; reasoning_effort_set interprets them. `mandatory` keeps its
// default unless a real boolean is read, so "not stated" stays distinct from false.
JsonResult<ReasoningBlock> reasoning_block_read(JsonReader& reader)
{
    ReasoningBlock block;
    if (reader.peek() != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return block;
    }
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "supported_efforts")) {
            block.efforts = QUARNEL_TRY(json_string_list(reader));
        } else if (json::json_key_equals(key, "mandatory")) {
            if (auto flag = QUARNEL_TRY(optional_bool(reader)))
                block.mandatory = flag;
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
        return {};
    }));
    return block;
}

// No listed efforts means unknown, hence 0. Off is added only when `mandatory` is explicitly
// false: "low" and "high" with false give low, high, off and known, while without the flag off
// needs a "none" in the list.
ai::EffortSet reasoning_effort_set(const ReasoningBlock& block)
{
    if (block.efforts.empty())
        return 0;
    ai::EffortSet set = levels_of(block.efforts) | ai::EFFORT_SET_KNOWN;
    if (block.mandatory == std::optional<bool>(false))
        set |= OFF_BIT;
    return set;
}

// Only an object under one of the three spellings is read further; all other metadata is skipped
// and leaves the row and `usable` unchanged.
JsonResult<void> muse_metadata_read(JsonReader& reader, CatalogModelRow& row, bool& usable)
{
    if (reader.peek() != '{')
        return json::json_skip_value(reader);
    return json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        const bool code = json::json_key_equals(key, "museCode") || json::json_key_equals(key, "muse_code")
            || json::json_key_equals(key, "muse-code");
        if (code && reader.peek() == '{')
            return muse_code_read(reader, row, usable);
        return json::json_skip_value(reader);
    });
}


} // namespace quarnel::accounts
