/*
 * Splits a command at whitespace alone, so quotes, pipes and semicolons have no meaning here and a
 * quoted phrase comes back in pieces. The cursor carries the walk from call to call: once the
 * command word has been taken, the same cursor can go to the flag check, which looks only at the
 * words that are left. The integer lookup stands apart and reads the argument text member by
 * member.
 */
#include "turn/call_inspection.h"

#include "json/reader.h"

namespace quarnel::turn {

namespace {

bool word_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::optional<std::string_view> raw_word(CommandWordCursor& cursor)
{
    std::string_view& rest = cursor.rest;
    size_t start = 0;
    while (start < rest.size() && word_separator(rest[start]))
        ++start;
    if (start == rest.size()) {
        rest = {};
        cursor.at_end = true;
        return std::nullopt;
    }
    size_t end = start;
    while (end < rest.size() && !word_separator(rest[end]))
        ++end;
    const std::string_view word = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return word;
}

} // namespace

std::optional<std::string_view> command_words_next(CommandWordCursor& cursor)
{
    while (!cursor.at_end) {
        const std::optional<std::string_view> word = raw_word(cursor);
        if (!word)
            return std::nullopt;
        if (cursor.command_seen)
            return word;
        // For `env A=1 sed -i x` the walk passes over `env` and `A=1` and gives `sed` first; after
        // that a word holding `=` is returned like the others.
        if (*word == "env" || word->find('=') != std::string_view::npos)
            continue;
        cursor.command_seen = true;
        return word;
    }
    return std::nullopt;
}

bool command_has_in_place_flag(CommandWordCursor& cursor)
{
    constexpr std::string_view LONG_FLAG = "--in-place";
    while (const std::optional<std::string_view> word = command_words_next(cursor)) {
        if (*word == "-i" || (word->size() > 2 && word->starts_with("-i"))
            || (word->size() > 9 && word->starts_with(LONG_FLAG)))
            return true;
    }
    return false;
}

std::optional<int64_t> json_arg_i64(std::string_view text, std::string_view key)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto member = json::json_next_key(reader);
        if (!member || !*member)
            return std::nullopt;
        if (json::json_key_equals(**member, key)) {
            auto value = json::json_read_i64(reader);
            return value ? std::optional<int64_t>(*value) : std::nullopt;
        }
        // The unwanted value has to be consumed whole, nested objects included, or the next key
        // would be looked for inside it.
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

} // namespace quarnel::turn
