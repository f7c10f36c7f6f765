// accounts/catalog/native/json_members.h: the small JSON steps every native catalog reader shares:
// member and item lists over raw text, strict strings, token counts, three-state flags,
// capability words and vocabularies. Pure functions, any thread.
//
// They run on documents that already passed the strict pre-pass (strict_json.h), so raw
// member values are well-formed and keys unique; failures are still reported, never assumed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::accounts {

inline constexpr size_t NATIVE_ITEMS_MAX = 20000;
inline constexpr size_t CAPABILITY_VOCABULARY_MAX = 128;

// One object member: the unescaped key, and the value's raw text as written (borrowed from
// the document, no white space around it).
struct JsonMember {
    std::string key;
    std::string_view value;
};
using JsonMemberList = std::vector<JsonMember>;

// A list of keys tried in order.
using KeyList = std::span<const std::string_view>;

// An ordered list of distinct capability words (at most 128).
using CapabilityVocabulary = std::vector<std::string>;

// The members of the object the text opens (after white space), in document order.
// "invalid native catalog JSON" for anything else.
Result<JsonMemberList> json_object_members(std::string_view raw);
// The raw elements of the array the text opens: "native catalog has too many items" past
// 20000 elements, "invalid native catalog JSON" when it is no well-formed array.
Result<std::vector<std::string_view>> json_array_items(std::string_view raw);
// The text of a JSON string, strictly unescaped and UTF-8; else "invalid native catalog JSON".
Result<std::string> json_string_decode(std::string_view raw);

// The raw value of the first member with the key, `null` included; nothing when absent.
std::optional<std::string_view> json_member_value(const JsonMemberList& members, std::string_view key);
// As above, but a `null` value counts as absent.
std::optional<std::string_view> json_member_present(const JsonMemberList& members, std::string_view key);

// The first non-white byte of a raw value: '{' for an object, '[' for an array...
inline bool raw_is_object(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }
inline bool raw_is_array(std::string_view raw) { return !raw.empty() && raw.front() == '['; }

// True, false or undeclared over synonym keys: each present value must be `true` or `false`
// ("invalid native catalog JSON"), and they must agree ("conflicting native flags").
Result<std::optional<bool>> native_flag_read(const JsonMemberList& members, KeyList keys);
// A count over synonym keys: unsigned decimal literals within 64 bits ("invalid native token
// count") that agree ("conflicting native token counts"). Zero is returned as a count.
Result<std::optional<uint64_t>> native_token_count_read(const JsonMemberList& members, KeyList keys);
// The first present key: a JSON string holding a capability word.
Result<std::optional<std::string>> native_word_read(const JsonMemberList& members, KeyList keys);
// Every key read on its own; all words found must be equal ("conflicting native effort defaults").
Result<std::optional<std::string>> native_word_agreed(const JsonMemberList& members, KeyList keys);
// The first present key read as a JSON string.
Result<std::optional<std::string>> native_string_read(const JsonMemberList& members, KeyList keys);

// A capability word is a safe identifier (ai::capability::is_safe_id): 1 to 256 bytes of ASCII
// letters, digits and -_.:/@+[].
// The text when it is a capability word, else nothing (no error).
std::optional<std::string> capability_word_or_none(std::string_view text);
// Appends a word: "native capability vocabulary exceeds size limit" past 128 words,
// "invalid native capability word", "duplicate native capability word".
Result<void> capability_vocabulary_add(CapabilityVocabulary& vocabulary, std::string_view word);

// U+0000 to U+001F or U+007F to U+009F anywhere in the UTF-8 text.
bool text_has_control_char(std::string_view text);

} // namespace quarnel::accounts
