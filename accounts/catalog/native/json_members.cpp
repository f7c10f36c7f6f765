// The JSON steps shared by the native catalog readers.
#include "accounts/catalog/native/json_members.h"

#include "ai/capability/rules.h"
#include "ai/http/message.h"
#include "accounts/catalog/native/result.h"
#include "state/settings/check/chars.h"
#include "text/number.h"
#include "text/utf8.h"
#include "json/reader.h"

namespace quarnel::accounts {

namespace {

std::string_view trim_json_space(std::string_view raw)
{
    size_t start = 0;
    while (start < raw.size() && json::json_is_whitespace(raw[start]))
        ++start;
    return raw.substr(start);
}

// A capability word written as a JSON string.
Result<std::string> word_decode(std::string_view raw)
{
    std::string text = QUARNEL_TRY(json_string_decode(raw));
    if (!ai::capability::is_safe_id(text))
        return native_fail("invalid native capability word");
    return text;
}

// The one value the present ones of the synonym keys agree on: `read(raw)` reads each, and two
// that differ fail with `conflict`. Nothing when no key is present.
template <class T, class Read>
Result<std::optional<T>> agreed_read(const JsonMemberList& members, KeyList keys, std::string_view conflict, Read&& read)
{
    std::optional<T> agreed;
    for (std::string_view key : keys) {
        auto value = json_member_present(members, key);
        if (!value)
            continue;
        T now = QUARNEL_TRY(read(*value));
        if (agreed && *agreed != now)
            return native_fail(conflict);
        agreed = std::move(now);
    }
    return agreed;
}

} // namespace

Result<JsonMemberList> json_object_members(std::string_view raw)
{
    json::JsonReader reader(trim_json_space(raw));
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return native_fail(NATIVE_INVALID_JSON);
    JsonMemberList members;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return native_fail(NATIVE_INVALID_JSON);
        if (!*key)
            return members;
        JsonMember member;
        if (!json::json_unescape_strict_into((*key)->bytes, member.key))
            return native_fail(NATIVE_INVALID_JSON);
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return native_fail(NATIVE_INVALID_JSON);
        member.value = *value;
        members.push_back(std::move(member));
    }
}

Result<std::vector<std::string_view>> json_array_items(std::string_view raw)
{
    json::JsonReader reader(trim_json_space(raw));
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return native_fail(NATIVE_INVALID_JSON);
    std::vector<std::string_view> items;
    for (;;) {
        auto next = json::json_array_has_next(reader);
        if (!next)
            return native_fail(NATIVE_INVALID_JSON);
        if (!*next)
            return items;
        if (items.size() == NATIVE_ITEMS_MAX)
            return native_fail("native catalog has too many items");
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return native_fail(NATIVE_INVALID_JSON);
        items.push_back(*value);
    }
}

Result<std::string> json_string_decode(std::string_view raw)
{
    json::JsonReader reader(trim_json_space(raw));
    if (reader.peek() != '"')
        return native_fail(NATIVE_INVALID_JSON);
    auto token = json::json_read_string(reader);
    if (!token)
        return native_fail(NATIVE_INVALID_JSON);
    std::string text;
    if (!json::json_unescape_strict_into(token->bytes, text) || !text::utf8_is_valid(text))
        return native_fail(NATIVE_INVALID_JSON);
    return text;
}

std::optional<std::string_view> json_member_value(const JsonMemberList& members, std::string_view key)
{
    for (const JsonMember& member : members)
        if (member.key == key)
            return member.value;
    return std::nullopt;
}

std::optional<std::string_view> json_member_present(const JsonMemberList& members, std::string_view key)
{
    auto value = json_member_value(members, key);
    if (value && *value == "null")
        return std::nullopt;
    return value;
}

Result<std::optional<bool>> native_flag_read(const JsonMemberList& members, KeyList keys)
{
    return agreed_read<bool>(members, keys, "conflicting native flags", [](std::string_view raw) -> Result<bool> {
        if (raw == "true" || raw == "false")
            return raw == "true";
        return native_fail(NATIVE_INVALID_JSON);
    });
}

Result<std::optional<uint64_t>> native_token_count_read(const JsonMemberList& members, KeyList keys)
{
    return agreed_read<uint64_t>(members, keys, "conflicting native token counts",
                                 [](std::string_view raw) -> Result<uint64_t> {
                                     if (auto count = text::parse_u64(raw))
                                         return *count;
                                     return native_fail("invalid native token count");
                                 });
}

Result<std::optional<std::string>> native_word_read(const JsonMemberList& members, KeyList keys)
{
    for (std::string_view key : keys) {
        if (auto value = json_member_present(members, key))
            return std::optional<std::string>(QUARNEL_TRY(word_decode(*value)));
    }
    return std::optional<std::string>();
}

Result<std::optional<std::string>> native_word_agreed(const JsonMemberList& members, KeyList keys)
{
    return agreed_read<std::string>(members, keys, "conflicting native effort defaults", word_decode);
}

Result<std::optional<std::string>> native_string_read(const JsonMemberList& members, KeyList keys)
{
    for (std::string_view key : keys) {
        auto value = json_member_present(members, key);
        if (!value)
            continue;
        return std::optional<std::string>(QUARNEL_TRY(json_string_decode(*value)));
    }
    return std::optional<std::string>();
}

std::optional<std::string> capability_word_or_none(std::string_view text)
{
    if (!ai::capability::is_safe_id(text))
        return std::nullopt;
    return std::string(text);
}

Result<void> capability_vocabulary_add(CapabilityVocabulary& vocabulary, std::string_view word)
{
    if (vocabulary.size() >= CAPABILITY_VOCABULARY_MAX)
        return native_fail("native capability vocabulary exceeds size limit");
    if (!ai::capability::is_safe_id(word))
        return native_fail("invalid native capability word");
    if (text_list_contains(vocabulary, word))
        return native_fail("duplicate native capability word");
    vocabulary.emplace_back(word);
    return {};
}

bool text_has_control_char(std::string_view text) { return state::has_control_char(text); }

NativeCatalogResult native_catalog_result_fresh(const CapabilityScope& scope)
{
    NativeCatalogResult result;
    result.scope = scope;
    return result;
}

void native_note_add_once(std::vector<std::string>& notes, std::string_view note)
{
    if (!text_list_contains(notes, note))
        notes.emplace_back(note);
}

bool text_list_contains(const std::vector<std::string>& list, std::string_view text)
{
    for (const std::string& entry : list)
        if (entry == text)
            return true;
    return false;
}

} // namespace quarnel::accounts
