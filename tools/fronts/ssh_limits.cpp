#include "tools/fronts/ssh_limits.h"

#include "tools/fronts/job_output.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/tool_call_args.h"
#include "platform/env.h"
#include "text/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::tools {

namespace {

std::string_view sshlim_trim_spaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::optional<uint64_t> sshlim_positive_timeout_ms(const json::ToolArgs& args)
{
    const std::optional<int64_t> value = json::tool_arg_integer(args, "timeout_ms");
    if (!value || *value <= 0)
        return std::nullopt;
    return static_cast<uint64_t>(*value);
}

} // namespace

std::vector<std::string_view> command_plain_words(std::string_view command)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < command.size()) {
        while (at < command.size() && (command[at] == ' ' || command[at] == '\t' || command[at] == '\n'))
            ++at;
        const size_t start = at;
        while (at < command.size() && command[at] != ' ' && command[at] != '\t' && command[at] != '\n')
            ++at;
        if (at > start)
            words.push_back(command.substr(start, at - start));
    }
    return words;
}

LimitKind limit_kind_of(LimitSource source)
{
    switch (source) {
    case LimitSource::Default:
        return LimitKind::ForegroundLimit;
    case LimitSource::Lowered:
        return LimitKind::AskedTimeout;
    case LimitSource::Ceiling:
        return LimitKind::SessionCeiling;
    }
    return LimitKind::ForegroundLimit;
}

std::vector<std::string> split_host_list(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        pieces.emplace_back(sshlim_trim_spaces(text.substr(start, end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

std::optional<std::filesystem::path> glob_home_dir()
{
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const std::optional<std::string> value = platform::env_var(name);
        if (value && !value->empty())
            return std::filesystem::path(*value);
    }
    return std::nullopt;
}

std::filesystem::path ssh_key_path(std::string_view key, const std::filesystem::path& working_dir)
{
    if (key.starts_with("~/"))
        if (const std::optional<std::filesystem::path> home = glob_home_dir())
            return *home / std::string(key.substr(2));
    return working_dir / std::string(key);
}

std::optional<CallLimit> ssh_timeout(std::optional<CallLimit> default_limit, const json::ToolArgs& args)
{
    const std::optional<uint64_t> asked = sshlim_positive_timeout_ms(args);
    if (!asked)
        return default_limit;
    if (default_limit && default_limit->ms < *asked)
        return default_limit;
    return CallLimit{*asked};
}

RunLimit ssh_run_timeout(std::optional<CallLimit> default_limit, uint64_t ceiling_ms, const json::ToolArgs& args)
{
    if (sshlim_positive_timeout_ms(args)) {
        const std::optional<CallLimit> limit = ssh_timeout(default_limit, args);
        return {limit, limit != default_limit ? LimitSource::Lowered : LimitSource::Default};
    }
    if (ceiling_ms != 0 && (!default_limit || ceiling_ms < default_limit->ms))
        return {CallLimit{ceiling_ms}, LimitSource::Ceiling};
    return {default_limit, LimitSource::Default};
}

uint64_t command_sleep_ms(std::string_view command)
{
    const std::optional<std::vector<std::string>> commands = agent::shell_split_command_line(command);
    if (!commands)
        return 0;
    double seconds = 0;
    for (const std::string& simple : *commands) {
        const std::vector<std::string_view> words = command_plain_words(simple);
        if (words.size() < 2 || words[0] != "sleep")
            continue;
        // Fractions of a second count too ("sleep 0.5"); a negative number counts as 0.
        std::string_view word = words[1];
        if (word.starts_with('+'))
            word.remove_prefix(1);
        double parsed = 0;
        const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), parsed);
        if (error != std::errc() || stop != word.data() + word.size() || !std::isfinite(parsed))
            continue;
        if (parsed > 0)
            seconds += parsed;
    }
    const double ms = seconds * 1000.0;
    if (ms >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ms);
}

std::string cap_keep_trailer(std::string_view text, size_t trailer_start, uint64_t limit, std::string_view label)
{
    if (limit == 0 || text.size() <= limit)
        return std::string(text);
    if (trailer_start <= text.size() && text.size() - trailer_start < limit &&
        text::utf8_is_char_boundary(text, trailer_start)) {
        const std::string_view trailer = text.substr(trailer_start);
        std::string head = output_cap_head_tail(text.substr(0, trailer_start), limit - trailer.size(), label, 1);
        head += trailer;
        return head;
    }
    return output_cap_head_tail(text, limit, label, 1);
}

} // namespace quarnel::tools
