/*
 * Appends settings lines to the caller's string and tests names and references before they go into
 * such a line. Each line writer ends its line with LF and leaves what the string already held. The
 * plain quoted writer escapes nothing, so the string writer first looks at the value and hands
 * over only one without a double quote or backslash.
 */
#include "state/settings/text_primitives.h"

#include "state/models/model_name.h"
#include "state/models/model_ref.h"
#include "state/settings/check/chars.h"
#include "text/utf8.h"

#include <charconv>

namespace quarnel::state {

namespace {

constexpr size_t ACCOUNT_NAME_MAX_CHARS = 32;

bool holds_any_of(std::string_view text, std::string_view chars)
{
    return text.find_first_of(chars) != std::string_view::npos;
}

void append_key(std::string& out, std::string_view key)
{
    out += key;
    out += " = ";
}

void append_decimal(std::string& out, uint64_t value)
{
    // The largest 64-bit value has 20 digits, so the conversion always fits and its error code can
    // be dropped.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, end);
}

} // namespace

void toml_write_quoted(std::string& out, std::string_view key, std::string_view value)
{
    append_key(out, key);
    out += '"';
    out += value;
    out += "\"\n";
}

void toml_write_string(std::string& out, std::string_view key, std::string_view value)
{
    if (!holds_any_of(value, "\"\\")) {
        toml_write_quoted(out, key, value);
        return;
    }
    append_key(out, key);
    // A single-quoted TOML string takes backslashes literally, so C:\tools is written 'C:\tools'.
    // An apostrophe would end it early, hence the test.
    if (value.find('\'') == std::string_view::npos) {
        out += '\'';
        out += value;
        out += "'\n";
        return;
    }
    out += '"';
    // Reached only when the value mixes an apostrophe with a double quote or backslash: a'b\c is
    // written "a'b\\c".
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += "\"\n";
}

void toml_write_ref_list(std::string& out, std::string_view key, std::span<const std::string> items)
{
    // Stays true until an item passes, so the key and bracket come with the first kept item and a
    // refused one leaves no stray comma.
    bool first = true;
    for (const std::string& item : items) {
        if (!settings_model_ref_ok(item))
            continue;
        if (first)
            out += key, out += " = [";
        else
            out += ", ";
        first = false;
        out += '"';
        out += item;
        out += '"';
    }
    if (!first)
        out += "]\n";
}

void toml_write_duration(std::string& out, std::string_view key, std::optional<uint32_t> seconds)
{
    if (!seconds)
        return;
    std::string text;
    // Zero must be tested first, since it divides by 3600 and would come out as 0h. After that the
    // largest unit that divides exactly wins: 7200 gives 2h, 5400 gives 90m, 90 gives 90s.
    if (*seconds == 0) {
        text = "off";
    } else if (*seconds % 3600 == 0) {
        append_decimal(text, *seconds / 3600);
        text += 'h';
    } else if (*seconds % 60 == 0) {
        append_decimal(text, *seconds / 60);
        text += 'm';
    } else {
        append_decimal(text, *seconds);
        text += 's';
    }
    toml_write_quoted(out, key, text);
}

void toml_write_number(std::string& out, std::string_view key, uint64_t value)
{
    append_key(out, key);
    append_decimal(out, value);
    out += '\n';
}

bool settings_model_key_ok(std::string_view model)
{
    // An '@' is refused here because the key is a model alone; the reference check below lets it
    // through.
    return !model.empty() && !holds_any_of(model, "\",=@\\") && model_name_validate(model).has_value();
}

bool settings_model_ref_ok(std::string_view reference)
{
    return !holds_any_of(reference, "\",=[\\]") && model_ref_parse(reference).has_value();
}

bool settings_account_key_ok(std::string_view account)
{
    return !account.empty() && !holds_any_of(account, "\",=[\\]#@ ");
}

bool settings_account_name_ok(std::string_view name)
{
    if (holds_any_of(name, "\"\\"))
        return false;
    size_t count = 0;
    for (size_t pos = 0; pos < name.size(); ++count) {
        // Counts code points, not bytes, so 32 two-byte letters (64 bytes) pass and a 33rd is
        // refused.
        text::Utf8Step step = text::utf8_decode_at(name, pos);
        if (is_control_char(step.code_point) || count >= ACCOUNT_NAME_MAX_CHARS)
            return false;
        pos += step.length;
    }
    return true;
}

} // namespace quarnel::state
