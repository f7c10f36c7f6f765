/*
 * Converts the list of rules files to and from the JSON array that a Rules record stores as its
 * value. Writing fills a JsonWriter whose buffer becomes the record's body; reading checks the
 * record's kind, then walks the array and gathers each object's members before deciding whether
 * they make an entry. An incomplete entry is dropped alone, while a JSON error fails the whole
 * list.
 */
#include "agent/journal/records/rules_record.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"
#include "text/hex.h"
#include "text/packed_texts.h"

namespace quarnel::agent {

namespace {

// Indexed by the number of a RulesScope, so the words must stay in the enumerators' order: Prompt
// is 0, Attached is 1.
constexpr auto SCOPE_WORDS = text::pack_texts([] { return std::to_array<std::string_view>({"prompt", "attached"}); });

json::JsonResult<std::vector<RulesFileEntry>> rules_value_read(json::JsonReader& reader)
{
    std::vector<RulesFileEntry> rules;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        // Members can come in any order, so they are collected first. Each starts as none for
        // every object, so nothing carries over from the entry before.
        std::optional<std::string> path;
        std::optional<int64_t> mtime;
        std::optional<uint64_t> hash;
        std::optional<RulesScope> scope;
        auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (json::json_key_equals(key, "path")) {
                path = QUARNEL_TRY(json_read_owned_string(reader));
            } else if (json::json_key_equals(key, "mtime")) {
                const int64_t value = QUARNEL_TRY(json::json_read_i64(reader));
                // A negative time becomes unknown and does not cost the entry its place, since
                // mtime is not among the members required below.
                mtime = value < 0 ? std::nullopt : std::optional<int64_t>(value);
            } else if (json::json_key_equals(key, "hash")) {
                // Text that is no valid hash gives none here, which drops the entry below without
                // failing the read.
                hash = rules_hash_parse(QUARNEL_TRY(json_read_owned_string(reader)));
            } else if (json::json_key_equals(key, "scope")) {
                const std::string word = QUARNEL_TRY(json_read_owned_string(reader));
                scope = word == "prompt"     ? std::optional<RulesScope>(RulesScope::Prompt)
                        : word == "attached" ? std::optional<RulesScope>(RulesScope::Attached)
                                             : std::nullopt;
            } else {
                // An unknown member must still be consumed, or the walk would not stand at the
                // next key.
                return json::json_skip_value(reader);
            }
            return {};
        });
        if (!walked)
            return std::unexpected(walked.error());
        if (path && hash && scope)
            rules.push_back(RulesFileEntry{std::filesystem::path(*path), mtime, *hash, *scope});
    }
    return rules;
}

} // namespace

// The mask keeps the index within the two words whatever number the enum holds.
std::string_view rules_scope_word(RulesScope scope) { return SCOPE_WORDS[static_cast<size_t>(scope) & 1]; }

std::optional<uint64_t> rules_hash_parse(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Checked after the sign is removed, so a lone "+" is refused as well as empty text.
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    size_t significant = 0;
    for (const char c : text) {
        const int digit = text::hex_digit_value(c);
        if (digit < 0)
            return std::nullopt;
        // Leading zeros do not count towards the limit of sixteen digits, so seventeen digits that
        // begin with a zero are still accepted. Text of zeros alone gives 0.
        if (significant == 0 && digit == 0)
            continue;
        // Sixteen significant digits fill the 64 bits exactly; a seventeenth would push the first
        // one out of the value.
        if (++significant > 16)
            return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

void rules_files_write_json(const std::vector<RulesFileEntry>& rules, json::JsonWriter& w)
{
    json::jsonw_begin_array(w);
    for (const RulesFileEntry& entry : rules) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "path");
        json::jsonw_string_bytes(w, entry.path.string());
        if (entry.mtime_ns && *entry.mtime_ns >= 0) {
            json::jsonw_key(w, "mtime");
            json::jsonw_i64(w, *entry.mtime_ns);
        }
        json::jsonw_key(w, "hash");
        json::jsonw_string(w, text::hex_number(entry.hash, 16));
        json::jsonw_key(w, "scope");
        json::jsonw_string(w, rules_scope_word(entry.scope));
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
}

JournalLineResult<std::vector<RulesFileEntry>> rules_files_read_json(json::JsonReader& reader)
{
    return record_value_result(rules_value_read(reader));
}

SessionRecord rules_record_make(const std::vector<RulesFileEntry>& rules)
{
    json::JsonWriter w;
    rules_files_write_json(rules, w);
    return session_record_make(SessionRecordKind::Rules, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<std::vector<RulesFileEntry>>> rules_record_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    // The kind is tested besides the body because other kinds, such as Schedule, carry a
    // StateRecord too.
    if (record.kind != SessionRecordKind::Rules || !state)
        return std::nullopt;
    // No value means no rules files. It is answered here because empty text is not valid JSON and
    // would read as an error.
    if (state->value.empty())
        return JournalLineResult<std::vector<RulesFileEntry>>(std::vector<RulesFileEntry>());
    json::JsonReader reader(state->value);
    return rules_files_read_json(reader);
}

} // namespace quarnel::agent
