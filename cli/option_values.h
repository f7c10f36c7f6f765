// cli/option_values.h: the argument sequence of a command line, the readers of option values
// and their checks; pure functions (the UI language picks the wording of errors), any thread.
#pragma once

#include "session/invocation.h"
#include "platform/error.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::cli {

// The arguments still to read, with one-element look-ahead. The process's arguments and a
// task's list are both byte strings here, so one parser serves both.
class ArgSeq {
public:
    explicit ArgSeq(std::span<const session::OsText> args) : m_args(args) {}

    bool empty() const { return m_next >= m_args.size(); }
    const session::OsText* peek() const { return empty() ? nullptr : &m_args[m_next]; }
    std::optional<session::OsText> next()
    {
        if (empty())
            return std::nullopt;
        return m_args[m_next++];
    }

private:
    std::span<const session::OsText> m_args;
    size_t m_next = 0;
};

// An error of the command line: the English template translated into the UI language, its
// "{}" placeholders filled in order with the values.
std::string cli_message(std::string_view english, std::initializer_list<std::string_view> values = {});
Error cli_error(std::string_view english, std::initializer_list<std::string_view> values = {});

// OS text made valid UTF-8: each invalid sequence becomes U+FFFD.
std::string os_text_lossy(std::string_view os_text);

// "flag `NAME` needs a value".
Error cli_needs_value_error(std::string_view name);

// The inline value (after "=") when there is one, even empty; else the next argument,
// whatever it is ("--" and "-x" included).
Result<std::string> cli_required_value(std::string_view name, std::optional<std::string_view> inline_value, ArgSeq& args);
// The same, kept unconverted: for file paths.
Result<session::OsText> cli_required_os_value(std::string_view name, std::optional<std::string_view> inline_value, ArgSeq& args);
// The inline value when there is one; else the next argument when it exists and does not
// begin with "-" (an empty one is taken as the empty value); else nothing is taken.
std::optional<std::string> cli_optional_value(std::optional<std::string_view> inline_value, ArgSeq& args);

// A provider table name, exactly; "clef" is read as "cloudflare".
Result<void> provider_name_check(std::string_view name);
// NAME, NAME@account or @account; a named account's provider must be known.
Result<void> cli_check_model_option(std::string_view value);
// An account address whose provider is known.
Result<void> cli_check_provider_option(std::string_view value);

Error cli_permission_error(std::string_view value);

// "default" gives Default; a word of 1 to 256 bytes of ASCII letters, digits and - _ . + [ ]
// gives Named.
Result<session::EffortChoice> cli_parse_effort(std::string_view value);

// An optional "+" and ASCII digits, no blanks; 0 gives none (the field stays absent).
Result<std::optional<uint32_t>> cli_parse_max_steps(std::string_view value);
Error cli_max_steps_error(std::string_view value);

// Trimmed, then an optional "+" and ASCII digits, above zero. The error shows the option's
// name as typed and the value as given.
Result<uint32_t> cli_parse_whole_number(std::string_view name, std::string_view value);

} // namespace quarnel::cli
