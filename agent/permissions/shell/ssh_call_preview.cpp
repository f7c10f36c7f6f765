/*
 * Turns the arguments of an ssh tool call into the ssh or scp command line it amounts to, or into
 * a refusal with a message. ssh_call_preview parses the JSON, reads the options shared by the
 * tools, then passes both to run_preview or copy_preview, which check the remaining arguments
 * before they build a line. Both builders start with ssh_command_prefix and put free text through
 * shell_quote_word, while host names go in bare because parse_ssh_destination limits their
 * characters. ssh_rule_candidates asks for the preview first and derives its lines only from a
 * call that got a command line.
 */
#include "agent/permissions/shell/ssh_call_preview.h"

#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <set>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr std::string_view HOST_MESSAGE =
    "`host` is not an ssh destination: `[user@]host[:port]` or an alias of ~/.ssh/config, of letters, digits, "
    "`.`, `_` and `-` only; no option goes in it (several hosts, with commas between them, go to ssh_run only)";

bool destination_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// One byte outside this set makes shell_quote_word quote the text. `~`, `*`, `$`, the space and
// non-ASCII bytes are outside it, so the shell gets them inside quotes.
bool safe_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._/:=,@+%").find(c) != std::string_view::npos;
}

// The ban on a leading `-` keeps ssh from taking a user or host for an option. An empty part fails
// too, which rules out `@host` and `user@`.
bool destination_part(std::string_view part)
{
    return !part.empty() && part[0] != '-' && std::all_of(part.begin(), part.end(), destination_char);
}

// Works on code points, since a byte from 0x80 to 0x9F is a control only when it is not part of a
// longer character: `À` is C3 80 in UTF-8 and passes as U+00C0. An invalid byte is judged by its
// own value.
bool has_control_char(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // A step of length zero still moves on by one byte, or the loop would not end.
        const size_t length = step.length == 0 ? 1 : step.length;
        const char32_t cp = step.valid ? step.code_point : static_cast<unsigned char>(text[pos]);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return true;
        pos += length;
    }
    return false;
}

std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string arg_text(const json::ToolArgs& args, std::string_view key)
{
    auto value = json::tool_arg_string(args, key);
    return value ? std::string(*value) : std::string();
}

// The parts are views into `text`, so the caller's string must outlive them. `a, b` gives `a` and
// `b`, `a,` gives `a` and an empty part, and an empty text gives one empty part;
// parse_ssh_destination later turns the empty ones down.
std::vector<std::string_view> split_commas(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        parts.push_back(trim_spaces(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
        if (comma == std::string_view::npos)
            return parts;
        pos = comma + 1;
    }
}

// A key written as `~/...` of safe parts keeps its tilde unquoted so the shell expands it.
bool tilde_key_plain(std::string_view key)
{
    if (!key.starts_with("~/"))
        return false;
    std::string_view rest = key.substr(2);
    size_t pos = 0;
    while (true) {
        const size_t slash = rest.find('/', pos);
        const std::string_view part = rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // An empty part fails, so `~/` alone and `~/.ssh//id` are not plain, while
        // `~/.ssh/id_ed25519` passes with the parts `.ssh` and `id_ed25519`.
        if (part.empty() || !std::all_of(part.begin(), part.end(), safe_char))
            return false;
        if (slash == std::string_view::npos)
            return true;
        pos = slash + 1;
    }
}

// Takes a single destination: a comma is no destination character, so a list of hosts is refused
// here.
SshPreview copy_preview(std::string_view tool, const json::ToolArgs& args, const SshOptions& options)
{
    auto destination = parse_ssh_destination(arg_text(args, "host"));
    if (!destination)
        return SshRefused{std::string(HOST_MESSAGE)};
    const std::string local = arg_text(args, "local");
    // No drive letters here: scp reads any ':' ahead of the first '/' as a host, `C:\x` included.
    const std::string_view before_slash = std::string_view(local).substr(0, local.find('/'));
    // A leading `~` is refused because shell_quote_word would quote it, and scp would then get the
    // tilde itself instead of the home directory.
    if (local.empty() || has_control_char(local) || local[0] == '-' || local[0] == '~' ||
        before_slash.find(':') != std::string_view::npos)
        return SshRefused{"`local` is empty, holds a control character, starts with `-` or `~`, or has a `:` ahead of "
                          "its first `/` (scp would read a host there): write the path in full, such a name as "
                          "`./-name` or `./a:b`"};
    const std::string remote = arg_text(args, "remote");
    // A leading `-` needs no check here: the remote path is written straight after `name:`, so it
    // never begins a word.
    if (remote.empty() || has_control_char(remote))
        return SshRefused{"`remote` is empty or holds a control character"};
    std::string line;
    // A trailing slash on `local` is what selects the recursive copy: `out/` gives `scp -r`, `out`
    // gives `scp`.
    ssh_command_prefix(line, local.ends_with('/') ? "scp -r" : "scp", "-P", destination->port, options);
    // scp takes its source first, so a put writes the local path and then the remote one, and a
    // get the reverse. The shell joins `name:` and the quoted path after it into one word, as in
    // `h:'a b'`.
    if (tool == "ssh_put") {
        shell_quote_word(line, local, false);
        line += ' ' + destination->name + ':';
        shell_quote_word(line, remote, false);
    } else {
        line += destination->name + ':';
        shell_quote_word(line, remote, false);
        line += ' ';
        shell_quote_word(line, local, false);
    }
    return SshCommandLine{std::move(line)};
}

SshPreview run_preview(const json::ToolArgs& args, const SshOptions& options)
{
    const std::string command_arg = arg_text(args, "command");
    // The view points into `command_arg`, which has to stay alive to the end of the function.
    // Trimming comes before the test for `-`, so blanks in front do not hide an option.
    const std::string_view command = text::trim_unicode_white_space(command_arg);
    if (command.empty() || command[0] == '-')
        return SshRefused{"`command` is empty or starts with `-`, which ssh would read as an option of its own"};
    const std::string host = arg_text(args, "host");
    const std::vector<std::string_view> entries = split_commas(host);
    const std::set<std::string_view> distinct(entries.begin(), entries.end());
    // A malformed entry is reported ahead of the count or the repeat. `a,,` has three entries but
    // two distinct ones, and its empty entries earn the message about destinations, not the one
    // about a host named twice.
    if (entries.size() > 16 || distinct.size() != entries.size()) {
        for (const std::string_view entry : entries)
            if (!parse_ssh_destination(entry))
                return SshRefused{std::string(HOST_MESSAGE)};
        return SshRefused{"`host` names more than 16 hosts, or one of them twice"};
    }
    std::optional<std::string> stdin_file;
    // An empty `stdin_file` counts as not given, so the later look at its first character always
    // has one to read.
    if (auto value = json::tool_arg_string(args, "stdin_file"); value && !value->empty())
        stdin_file = std::string(*value);
    std::optional<std::string> stdin_text;
    // An empty `stdin` counts only when there is no file; beside a file it is ignored and does not
    // lead to the refusal of both.
    if (auto value = json::tool_arg_string(args, "stdin"); value && (!value->empty() || !stdin_file))
        stdin_text = std::string(*value);
    if (stdin_text && stdin_file)
        return SshRefused{"`stdin` and `stdin_file` are both given: a command has one stdin"};
    if (stdin_file && ((*stdin_file)[0] == '-' || (*stdin_file)[0] == '~' || has_control_char(*stdin_file)))
        return SshRefused{"`stdin_file` holds a control character or starts with `-` or `~`: write the path of the "
                          "file in full"};
    // A here-document ends at the first line equal to its marker, so the marker must not occur as
    // a line of the text. If the text holds the line `QUARNEL_STDIN`, the marker becomes
    // `QUARNEL_STDIN_`, and it keeps growing until no line equals it.
    std::string marker = "QUARNEL_STDIN";
    if (stdin_text) {
        const auto has_line = [&](std::string_view wanted) {
            std::string_view text = *stdin_text;
            size_t pos = 0;
            while (pos <= text.size()) {
                const size_t newline = text.find('\n', pos);
                std::string_view line_text =
                    text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
                // A line that ends in CR LF is compared without its CR, so it makes the marker
                // grow as well.
                if (line_text.ends_with('\r') && newline != std::string_view::npos)
                    line_text.remove_suffix(1);
                if (line_text == wanted)
                    return true;
                if (newline == std::string_view::npos)
                    break;
                pos = newline + 1;
            }
            return false;
        };
        while (has_line(marker))
            marker += '_';
    }
    std::string line;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto destination = parse_ssh_destination(entries[i]);
        if (!destination)
            return SshRefused{std::string(HOST_MESSAGE)};
        // A here-document's closing marker must stand alone on its line, so the next command
        // starts on a new one. Without a here-document, hosts `a,b` and the command `uptime` give
        // `ssh a uptime; ssh b uptime`.
        if (i > 0)
            line += stdin_text ? "\n" : "; ";
        ssh_command_prefix(line, "ssh", "-p", destination->port, options);
        line += destination->name + ' ';
        // Splitting at spaces lets a simple command stay readable, as in `ssh h ls -l /tmp`. ssh
        // joins its arguments with spaces, so the remote side gets the same text as from one
        // quoted word.
        shell_quote_word(line, command, true);
        if (stdin_text) {
            // The quotes around the marker stop the local shell from expanding `$` and backticks
            // in the body.
            line += " <<'" + marker + "'\n" + *stdin_text;
            if (stdin_text->empty() || !stdin_text->ends_with('\n'))
                line += '\n';
            line += marker;
        } else if (stdin_file) {
            line += " < ";
            shell_quote_word(line, *stdin_file, false);
        }
    }
    return SshCommandLine{std::move(line)};
}

} // namespace

// Cuts at the first `:` and the first `@`, so a second one lands in the port or the host part and
// fails there. `me@box:2222` gives the name `me@box` and the port `2222`; a name without `:`
// leaves the port unset.
std::optional<SshDestination> parse_ssh_destination(std::string_view text)
{
    // No longer than the ssh tool takes one.
    if (text.size() > 255)
        return std::nullopt;
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const size_t at = name.find('@');
    if (at != std::string_view::npos) {
        if (!destination_part(name.substr(at + 1)) || !destination_part(name.substr(0, at)))
            return std::nullopt;
    } else if (!destination_part(name)) {
        return std::nullopt;
    }
    SshDestination destination{std::string(name), std::nullopt};
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        // At most five digits reach std::stoi, so it can neither throw nor overflow; 99999 gets
        // through here and is stopped by the range check.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), text::is_ascii_digit))
            return std::nullopt;
        const int value = std::stoi(std::string(port));
        if (value < 1 || value > 65535)
            return std::nullopt;
        destination.port = std::string(port);
    }
    return destination;
}

// A missing argument and an empty one both leave the option unset. The string alternative of the
// result is the refusal text, which ssh_call_preview passes on.
std::variant<SshOptions, std::string> ssh_common_options(const json::ToolArgs& arguments)
{
    SshOptions options;
    const std::string key = arg_text(arguments, "key");
    if (!key.empty()) {
        if (key[0] == '-' || has_control_char(key))
            return std::string("`key` holds a control character or starts with `-`: write the path of the private key "
                               "file, such as `~/.ssh/id_ed25519`");
        options.key = key;
    }
    const std::string jump = arg_text(arguments, "jump");
    if (!jump.empty()) {
        // A single destination is accepted, so a comma list of jumps is refused. The characters
        // that pass need no quoting, which is why ssh_command_prefix writes the jump bare.
        if (!parse_ssh_destination(jump))
            return std::string("`jump` is not an ssh destination: one host, `[user@]host[:port]` or an alias of "
                               "~/.ssh/config, of letters, digits, `.`, `_` and `-` only");
        options.jump = jump;
    }
    options.accept_new = json::tool_arg_bool(arguments, "accept_new").value_or(false);
    return options;
}

// What it writes ends with a space, so callers append the next word directly. Port 2222 and jump
// `b` give `ssh -p 2222 -J b `. The port flag is a parameter because ssh takes `-p` and scp takes
// `-P`.
void ssh_command_prefix(std::string& out, std::string_view program, std::string_view port_flag,
                        const std::optional<std::string>& port, const SshOptions& options)
{
    out.append(program);
    out += ' ';
    if (port) {
        out.append(port_flag);
        out += ' ' + *port + ' ';
    }
    if (options.jump)
        out += "-J " + *options.jump + ' ';
    if (options.key) {
        out += "-i ";
        if (tilde_key_plain(*options.key))
            out += *options.key;
        else
            shell_quote_word(out, *options.key, false);
        // With this option ssh offers the named key and not the others an agent may hold.
        out += " -o IdentitiesOnly=yes ";
    }
    if (options.accept_new)
        out += "-o StrictHostKeyChecking=accept-new ";
}

// Appends the text bare if its bytes allow it, otherwise in single quotes; an empty text becomes
// `''` so that it still counts as a word. With `split_words`, single spaces between bare pieces
// are allowed.
void shell_quote_word(std::string& out, std::string_view text, bool split_words)
{
    bool quote = text.empty();
    if (!quote) {
        if (split_words) {
            size_t pos = 0;
            while (!quote) {
                const size_t space = text.find(' ', pos);
                const std::string_view piece =
                    text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
                // An empty piece means a doubled, leading or trailing space, which the shell would
                // drop, so `ls  -l` is quoted to keep both spaces.
                if (piece.empty() || !std::all_of(piece.begin(), piece.end(), safe_char))
                    quote = true;
                if (space == std::string_view::npos)
                    break;
                pos = space + 1;
            }
        } else {
            quote = !std::all_of(text.begin(), text.end(), safe_char);
        }
    }
    if (!quote) {
        out.append(text);
        return;
    }
    out += '\'';
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so they are closed, the quote is added in
        // double quotes, and they are opened again: `it's` becomes `'it'"'"'s'`.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
}

SshPreview ssh_call_preview(std::string_view tool, std::string_view arguments)
{
    if (tool != "ssh_run" && tool != "ssh_put" && tool != "ssh_get" && tool != "ssh_close")
        return SshNoJudgement{};
    json::ToolArgs args;
    if (!text::trim_ascii_white_space(arguments).empty()) {
        // Arguments that do not parse leave `args` empty. A run is then refused for its missing
        // command and a copy for its missing host.
        auto parsed = json::tool_args_parse_text(arguments);
        if (parsed)
            args = std::move(*parsed);
    }
    // Closing a connection has no command line to judge, so only a `host` that was given is
    // checked.
    if (tool == "ssh_close") {
        auto host = json::tool_arg_string(args, "host");
        if (host && !parse_ssh_destination(*host))
            return SshRefused{std::string(HOST_MESSAGE)};
        return SshNoJudgement{};
    }
    auto options = ssh_common_options(args);
    if (auto* refusal = std::get_if<std::string>(&options))
        return SshRefused{std::move(*refusal)};
    const SshOptions& opts = std::get<SshOptions>(options);
    if (tool == "ssh_run")
        return run_preview(args, opts);
    return copy_preview(tool, args, opts);
}

std::vector<std::string> ssh_rule_candidates(std::string_view tool, std::string_view arguments)
{
    std::vector<std::string> candidates;
    // The gate for the rest: past it, the same arguments have already gone through the preview's
    // checks.
    if (!std::holds_alternative<SshCommandLine>(ssh_call_preview(tool, arguments)))
        return candidates;
    json::ToolArgs args;
    if (auto parsed = json::tool_args_parse_text(arguments))
        args = std::move(*parsed);
    const auto add = [&](std::string line) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        // Keeps the first of equal lines and the order of adding. Without a key, jump or
        // accept_new, the full and the short form are equal and only one stays.
        if (std::find(candidates.begin(), candidates.end(), line) == candidates.end())
            candidates.push_back(std::move(line));
    };
    auto options = ssh_common_options(args);
    const SshOptions* opts = std::get_if<SshOptions>(&options);
    if (!opts)
        return candidates;
    // The jump host gets a line of its own without a command, for copies too; the check on the
    // tool comes after it.
    if (opts->jump) {
        if (auto jump = parse_ssh_destination(*opts->jump)) {
            std::string line = "ssh ";
            if (jump->port)
                line += "-p " + *jump->port + ' ';
            add(line + jump->name);
        }
    }
    const std::string command(text::trim_unicode_white_space(arg_text(args, "command")));
    if (tool != "ssh_run" || !json::tool_arg_string(args, "host") || command.empty())
        return candidates;
    const std::string hosts = arg_text(args, "host");
    for (const std::string_view entry : split_commas(hosts)) {
        auto destination = parse_ssh_destination(entry);
        if (!destination)
            continue;
        // The command goes in as given, without shell quoting, unlike in the preview's line. With
        // port 2222 and jump `b`, host `h` and `ls` give `ssh -p 2222 -J b h ls` and `ssh -p 2222
        // h ls`.
        std::string full;
        ssh_command_prefix(full, "ssh", "-p", destination->port, *opts);
        add(full + destination->name + ' ' + command);
        std::string short_form;
        ssh_command_prefix(short_form, "ssh", "-p", destination->port, SshOptions{});
        add(short_form + destination->name + ' ' + command);
    }
    return candidates;
}

} // namespace quarnel::agent
