/*
 * Reads single JSON values in the forms that the record readers need, and formats a reader error
 * as text. The two integer readers pass on the reader's error and bend only out-of-range numbers.
 * json_read_count also accepts values of other forms, which it consumes whole and counts as 0, so
 * the caller's reader stands after the value either way.
 */
#include "agent/journal/records/record_json.h"

#include "json/record_steps.h"

namespace quarnel::agent {

json::JsonResult<std::vector<std::string>> json_read_string_list(json::JsonReader& reader)
{
    std::vector<std::string> list;
    if (auto begun = json::json_begin_array(reader); !begun)
        return std::unexpected(begun.error());
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return list;
        auto text = json_read_owned_string(reader);
        if (!text)
            return std::unexpected(text.error());
        list.push_back(std::move(*text));
    }
}

// Out-of-range integers go to the nearest end: -5 gives 0 and 4294967296 gives 4294967295.
json::JsonResult<uint32_t> json_read_u32_clamped(json::JsonReader& reader)
{
    auto value = json::json_read_i64(reader);
    if (!value)
        return std::unexpected(value.error());
    if (*value < 0)
        return 0u;
    if (*value > int64_t{UINT32_MAX})
        return UINT32_MAX;
    return static_cast<uint32_t>(*value);
}

// The value passes through int64_t, so the result is at most 9223372036854775807.
json::JsonResult<uint64_t> json_read_u64_floor0(json::JsonReader& reader)
{
    auto value = json::json_read_i64(reader);
    if (!value)
        return std::unexpected(value.error());
    return *value < 0 ? uint64_t{0} : static_cast<uint64_t>(*value);
}

namespace {

// A byte that continues a number run, as the skipper reads one.
bool json_number_byte(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

} // namespace

json::JsonResult<uint64_t> json_read_count(json::JsonReader& reader)
{
    // An integer whose number run ends where it does, the usual case, is read in place.
    if (const int next = reader.peek(); next == '-' || (next >= '0' && next <= '9')) {
        // Works on a copy, so that when this attempt is given up the caller's reader is still at
        // the start of the value for the raw read below.
        json::JsonReader at = reader;
        if (auto value = json::json_read_i64_inline(at)) {
            const std::string_view text = at.text();
            const size_t end = at.position();
            // In 1.5 a read that stops after the 1 meets a dot, which belongs to the same number,
            // so the 1 must not be taken as the count.
            const bool run_ends = end == text.size() || !json_number_byte(text[end]);
            if (run_ends) {
                reader = at;
                return *value < 0 ? uint64_t{0} : static_cast<uint64_t>(*value);
            }
        }
    }
    // Read the value whole first, so a fraction or an over-long integer is passed over entirely.
    auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    json::JsonReader number(*raw);
    auto value = json::json_read_i64(number);
    // The integer must fill the whole raw value. Text, an object or a number such as 1.5 counts as
    // 0, and the caller's reader is already past it.
    if (!value || !number.at_end())
        return uint64_t{0};
    return *value < 0 ? uint64_t{0} : static_cast<uint64_t>(*value);
}

std::string json_error_debug_text(json::JsonError error)
{
    return "Error { kind: " + std::string(json::json_error_kind_name(error.kind)) +
           ", offset: " + std::to_string(error.offset) + " }";
}

} // namespace quarnel::agent
