#include "tools/ssh/destination.h"

#include "text/terminal_safe.h"

#include <algorithm>

namespace quarnel::tools {

namespace {

constexpr std::string_view BAD_PORT = "the host or the port does not read as one";

bool ssh_destination_byte_ok(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._-+@:%[]").find(c) != std::string_view::npos;
}

std::optional<uint16_t> ssh_port_parse(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<std::string_view> ssh_destination_reason(std::string_view text, SshDestination& out)
{
    if (text.empty() || text.size() > 255)
        return "empty, or longer than 255 bytes";
    if (!std::all_of(text.begin(), text.end(), ssh_destination_byte_ok))
        return "a destination is [user@]host[:port] or an ssh config alias, of letters, digits and . _ - + @ : % [ ] only";
    std::string_view rest = text;
    if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = text.substr(0, at);
        if (user.empty() || user[0] == '-' || user.find_first_of("%:[]") != std::string_view::npos)
            return "the user does not read as one";
        out.user = std::string(user);
        rest = text.substr(at + 1);
    }
    std::string_view host = rest;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return BAD_PORT;
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return BAD_PORT;
            out.port = ssh_port_parse(after.substr(1));
            if (!out.port)
                return BAD_PORT;
        }
    } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        out.port = ssh_port_parse(rest.substr(colon + 1));
        if (!out.port)
            return BAD_PORT;
    }
    if (host.empty() || host[0] == '-' || host.find_first_of("[]") != std::string_view::npos)
        return "the host does not read as one (an option is no host)";
    out.host = std::string(host);
    out.text = std::string(text);
    return std::nullopt;
}

// The destination as the refusal shows it: in double quotes, `"` and `\` after a backslash, tab,
// CR and LF as \t \r \n, and every other character that does not print as \u{hex}. The debug
// form says the same, except that it puts a backslash before a single quote and writes NUL as \0.
std::string ssh_destination_quoted(std::string_view text)
{
    const std::string debug = text::debug_quoted(text);
    std::string out;
    for (size_t i = 0; i < debug.size(); ++i) {
        // Every backslash there opens an escape of one character after it.
        if (debug[i] != '\\' || i + 1 == debug.size()) {
            out += debug[i];
            continue;
        }
        const char escaped = debug[++i];
        if (escaped == '\'')
            out += '\'';
        else if (escaped == '0')
            out += "\\u{0}";
        else
            out.append(1, '\\').append(1, escaped);
    }
    return out;
}

} // namespace

std::expected<SshDestination, std::string> ssh_destination_parse(std::string_view text)
{
    SshDestination destination;
    if (const auto reason = ssh_destination_reason(text, destination))
        return std::unexpected("host " + ssh_destination_quoted(text) + ": " + std::string(*reason));
    return destination;
}

std::optional<std::string> ssh_check_jump(const std::optional<std::string>& jump)
{
    if (!jump || ssh_destination_parse(*jump))
        return std::nullopt;
    return "`jump` is not an ssh destination: one host, `[user@]host[:port]` or an alias of ~/.ssh/config, of "
           "letters, digits, `.`, `_` and `-` only";
}

} // namespace quarnel::tools
