/*
 * Parses the server list, a line-based format of `[[server]]` sections with `key = value` fields,
 * into records and then checks them. A line loses its comment and outer white space, must be
 * UTF-8, and either opens a new record or sets a field of the last one. Rules between fields wait
 * until all lines are read, because fields may come in any order. The first failure ends the parse
 * with its message, so one bad record fails the whole list. Checking a url record may also
 * register its token variable as a credential, an effect beyond the returned list.
 */
#include "mcp/config/server_list.h"

#include "state/lang/lang.h"
#include "accounts/credentials/scrub_env.h"
#include "ai/http/credential_guard.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <charconv>
#include <cmath>

namespace quarnel::mcp {

namespace {

using state::fill_placeholders;

using ParseResult = std::expected<std::vector<McpServerSpec>, std::string>;

// The comment starts at the first `#` outside double quotes; there are no escapes.
std::string_view config_cut_comment(std::string_view line)
{
    // In `summary = "a # b" # note` the first `#` stays and the second starts the comment. After
    // an odd quote the rest of the line counts as quoted.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// The name must be printable ASCII without spaces, codes 33 to 126, so `x-a : 1` is refused for
// the space before its colon. The value may be empty.
bool header_line_ok(std::string_view value)
{
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = value.substr(0, colon);
    if (text::trim_unicode_white_space(name).empty())
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126)
            return false;
    return value.find_first_of("\r\n") == std::string_view::npos;
}

// Seconds, more than 0 and less than 1e9, after the trailing `s` characters are dropped.
std::optional<std::chrono::nanoseconds> config_timeout_read(std::string_view value)
{
    while (!value.empty() && value.back() == 's')
        value.remove_suffix(1);
    // std::from_chars takes no leading plus sign, so it is removed here.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    // Keeps out `inf` and `nan`, which std::from_chars would read. A minus sign passes here and is
    // refused by the range check below.
    if (value.empty() || !(value.front() == '-' || value.front() == '.' || (value.front() >= '0' && value.front() <= '9')))
        return std::nullopt;
    double seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::general);
    // The `end` comparison refuses trailing text, so `30m` fails instead of being read as 30.
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || !(seconds > 0) ||
        !(seconds < 1e9))
        return std::nullopt;
    // `1.5s` gives 1,500,000,000. A tiny value such as `1e-10` rounds to 0 and is raised to 1, so
    // a positive timeout does not become zero. The bound of 1e9 seconds keeps the product within
    // int64_t.
    const auto nanos = static_cast<int64_t>(std::llround(seconds * 1e9));
    return std::chrono::nanoseconds(nanos > 0 ? nanos : 1);
}

// A header that carries a secret, or the repository's address, may not cross the network in
// clear any more than a token may.
bool header_is_sensitive(std::string_view line)
{
    if (line.find("{git_origin}") != std::string_view::npos)
        return true;
    const std::string name(text::trim_unicode_white_space(line.substr(0, line.find(':'))));
    if (ai::http::header_named_like_credential(name))
        return true;
    return false;
}

// Returns the message of the first broken rule, or none when the record passes.
std::optional<std::string> config_check_url(const McpServerSpec& spec)
{
    const std::string_view url = spec.url;
    if (!spec.args.empty())
        return fill_placeholders("server `{}`: `args` is for a `command`, a `url` takes none", {spec.name});
    if (!spec.token_env.empty() && !spec.token_file.empty())
        return fill_placeholders("server `{}`: `token_env` and `token_file` name the same token — one of them", {spec.name});
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos)
        return fill_placeholders("server `{}`: `url` must be http:// or https://", {spec.name});
    const std::string_view scheme = url.substr(0, sep);
    const std::string_view rest = url.substr(sep + 3);
    // The authority ends at the first `/`, `?` or `#`, so an `@` later in the url is not taken for
    // credentials.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return fill_placeholders("server `{}`: credentials go in `token_env` or `token_file`, not in the `url`", {spec.name});
    // For `[::1]:8080` a cut at the first colon would leave just `[`, so the text between the
    // brackets, `::1`, is used instead.
    std::string_view host = authority.substr(0, authority.find(':'));
    if (authority.starts_with('[') && authority.find(']') != std::string_view::npos)
        host = authority.substr(1, authority.find(']') - 1);
    if (scheme == "http") {
        bool secret = !spec.token_env.empty() || !spec.token_file.empty();
        for (const std::string& header : spec.headers)
            secret = secret || header_is_sensitive(header);
        if (secret && !ai::http::host_is_loopback(host))
            return fill_placeholders("server `{}`: a token goes over https only (or to localhost)", {spec.name});
    } else if (scheme != "https") {
        return fill_placeholders("server `{}`: `url` must be http:// or https://", {spec.name});
    }
    // Reached after the checks above have passed; a name that already counts as secret is not
    // registered again.
    if (!spec.token_env.empty() && !accounts::credential_env_is_secret(spec.token_env))
        accounts::credential_env_register(spec.token_env);
    return std::nullopt;
}

std::optional<std::string> config_check_record(const std::vector<McpServerSpec>& servers, size_t index)
{
    const McpServerSpec& spec = servers[index];
    // The two empty() results are equal when both fields are set or when neither is, and both
    // cases are refused.
    if (spec.name.empty() || spec.command.empty() == spec.url.empty())
        return fill_placeholders("server `{}`: a `name` and exactly one of `command` or `url` are needed", {spec.name});
    if (!spec.url.empty()) {
        if (std::optional<std::string> failure = config_check_url(spec))
            return failure;
    } else if (!spec.token_env.empty() || !spec.token_file.empty() || !spec.headers.empty()) {
        return fill_placeholders("server `{}`: `token_env`, `token_file` and `header` are for a `url` server", {spec.name});
    }
    // Compares with earlier records, so the later of two equal names is the one reported.
    for (size_t earlier = 0; earlier < index; ++earlier)
        if (servers[earlier].name == spec.name)
            return fill_placeholders("server `{}` is described twice", {spec.name});
    return std::nullopt;
}

// A repeated key replaces the earlier value, except `header`, which adds a line each time.
// `number` is there for the messages.
std::optional<std::string> config_apply_field(McpServerSpec& spec, size_t number, std::string_view key,
                                              std::string_view value)
{
    if (key == "name")
        spec.name = value;
    else if (key == "summary")
        spec.summary = value;
    else if (key == "command")
        spec.command = value;
    else if (key == "url")
        spec.url = value;
    else if (key == "token_env")
        spec.token_env = value;
    else if (key == "token_file")
        spec.token_file = value;
    else if (key == "args") {
        // Cleared first, so a second `args` line replaces the first. The split knows no quotes:
        // `--a "b c"` gives `--a`, `"b` and `c"`.
        spec.args.clear();
        size_t at = 0;
        // Each turn takes one argument; the value's length bounds the turns.
        while (at < value.size()) {
            while (at < value.size() && text::is_ascii_white_space(value[at]))
                ++at;
            const size_t start = at;
            while (at < value.size() && !text::is_ascii_white_space(value[at]))
                ++at;
            if (at > start)
                spec.args.emplace_back(value.substr(start, at - start));
        }
    } else if (key == "header") {
        if (!header_line_ok(value))
            return fill_placeholders("line {}: `header` is `name: value` on one line, and `{}` is not", {std::to_string(number), value});
        spec.headers.emplace_back(value);
    } else if (key == "timeout") {
        const std::optional<std::chrono::nanoseconds> timeout = config_timeout_read(value);
        if (!timeout)
            return fill_placeholders("line {}: `timeout` is seconds, a positive number, and `{}` is not", {std::to_string(number), value});
        spec.timeout = timeout;
    } else {
        return fill_placeholders("line {}: unknown field `{}`", {std::to_string(number), key});
    }
    return std::nullopt;
}

} // namespace

ParseResult mcp_config_parse(std::string_view text)
{
    std::vector<McpServerSpec> servers;
    size_t number = 0;
    // Read with the mark, a first `[[server]]` line is no section and the file fails to load.
    text = text::utf8_skip_byte_order_mark(text);
    // Each turn takes one line; the text's length bounds the turns.
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        // Counted before blank and comment lines are skipped, so messages give the line number an
        // editor shows.
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The comment goes before the UTF-8 check, so bytes inside a comment are not checked.
        line = text::trim_unicode_white_space(config_cut_comment(line));
        if (line.empty())
            continue;
        // Names and summaries go into the model's requests, which must be UTF-8 throughout.
        if (!text::utf8_is_valid(line))
            return std::unexpected(fill_placeholders("line {}: not UTF-8 text", {std::to_string(number)}));
        if (line == "[[server]]") {
            servers.emplace_back();
            continue;
        }
        if (line.starts_with('['))
            return std::unexpected(fill_placeholders("line {}: unknown section `{}`", {std::to_string(number), line}));
        if (servers.empty())
            return std::unexpected(fill_placeholders("line {}: a field outside a `[[server]]` section", {std::to_string(number)}));
        // The first `=` splits, so `args = --x=1` has the key `args` and the value `--x=1`.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return std::unexpected(fill_placeholders("line {}: expected `key = value`", {std::to_string(number)}));
        const std::string_view key = text::trim_unicode_white_space(line.substr(0, eq));
        std::string_view value = text::trim_unicode_white_space(line.substr(eq + 1));
        // Removes one outer pair of quotes and keeps the white space inside it. The size check
        // stops a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (std::optional<std::string> failure = config_apply_field(servers.back(), number, key, value))
            return std::unexpected(std::move(*failure));
    }
    // Passes the index, not just the record, so that the check can look at the records before it.
    for (size_t i = 0; i < servers.size(); ++i)
        if (std::optional<std::string> failure = config_check_record(servers, i))
            return std::unexpected(std::move(*failure));
    return servers;
}

} // namespace quarnel::mcp
