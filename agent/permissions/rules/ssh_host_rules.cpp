/*
 * Decides whether a command line that starts ssh is covered by a stored host rule. The rule and
 * the command go through the same parser, so they are compared field by field and not as text. The
 * parser stops at the host word and leaves its end in prefix_len; what follows that offset is the
 * remote command, which is judged separately as one plain command. An unknown option, a repeated
 * single-value option or an unexpected character ends the parse, and the match then fails.
 */
#include "agent/permissions/rules/ssh_host_rules.h"

#include "agent/permissions/containment.h"
#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_split.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

// Empty text passes, so a caller that needs a non-empty word has to test for that itself.
bool all_of_chars(std::string_view text, std::string_view extra)
{
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return text::is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

constexpr std::string_view HOST_CHARS = "-.:@_";

// Compares whole words, so a bundle such as "-tt" or "-4q" is not recognised and later fails the
// host test because of its leading dash.
bool option_without_argument(std::string_view word)
{
    static constexpr auto FLAGS = text::pack_texts([] {
        return std::to_array<std::string_view>({"-4", "-6", "-a", "-x", "-T", "-t", "-n", "-q", "-v", "-C"});
    });
    return std::find(std::begin(FLAGS), std::end(FLAGS), word) != std::end(FLAGS);
}

// The argument has to be a word of its own: "-p 22" is read, while "-p22" matches neither option
// list and ends the parse.
bool option_with_argument(std::string_view word)
{
    return word == "-p" || word == "-l" || word == "-o" || word == "-i" || word == "-J";
}

bool one_to_six_digits(std::string_view value)
{
    return !value.empty() && value.size() <= 6 && std::all_of(value.begin(), value.end(), text::is_ascii_digit);
}

// The accepted `-o` settings: key and value in ASCII lower case.
bool ssh_setting_accepted(std::string_view key, std::string_view value)
{
    struct Setting {
        std::string_view key;
        std::initializer_list<std::string_view> values; // empty: 1 to 6 decimal digits
    };
    // A key absent from this table refuses the option. Several keys list just one direction:
    // ForwardAgent=no passes, ForwardAgent=yes does not.
    static const Setting SETTINGS[] = {
        {"loglevel", {"quiet", "error"}},
        {"batchmode", {"yes"}},
        {"forwardx11", {"no"}},
        {"requesttty", {"no", "yes", "auto", "force"}},
        {"compression", {"no", "yes"}},
        {"tcpkeepalive", {"no", "yes"}},
        {"forwardagent", {"no"}},
        {"identityagent", {"none"}},
        {"addressfamily", {"any", "inet", "inet6"}},
        {"connecttimeout", {}},
        {"connectionattempts", {}},
        {"serveraliveinterval", {}},
        {"serveralivecountmax", {}},
        {"identitiesonly", {"no", "yes"}},
        {"userknownhostsfile", {"/dev/null"}},
        {"stricthostkeychecking", {"no", "yes", "accept-new"}},
        {"passwordauthentication", {"no"}},
        {"preferredauthentications", {"publickey"}},
        {"kbdinteractiveauthentication", {"no"}},
    };
    for (const Setting& setting : SETTINGS) {
        if (setting.key != key)
            continue;
        if (setting.values.size() == 0)
            return one_to_six_digits(value);
        return std::find(setting.values.begin(), setting.values.end(), value) != setting.values.end();
    }
    return false;
}

// Checks the spelling of a file name after `<`, not where the file lies; that is left to the
// caller's callback.
bool safe_stdin_name(std::string_view name)
{
    if (name.empty() || name[0] == '-' || !all_of_chars(name, "-./_"))
        return false;
    size_t pos = 0;
    while (pos <= name.size()) {
        const size_t slash = name.find('/', pos);
        const std::string_view part = name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // Refuses ".", ".." and hidden names in any position: "logs/../x" fails at its second
        // part. Empty parts pass, so "/a/b" and "a//b" get through.
        if (!part.empty() && part[0] == '.')
            return false;
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    return true;
}

// Walks the text once with the quote state in `quote`. Quoted text is held to looser character
// rules than bare text, but the first character that is not a quote mark may not be a dash in
// either, because ssh also reads options after the host.
bool command_text_plain(std::string_view text)
{
    if (text.empty() || text[0] == ' ')
        return false;
    static constexpr std::string_view BANNED = "#$&()*;<>?[\\]`{|}~";
    char quote = 0;
    bool first_seen = false;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // Moves on by at least one byte, so the loop ends even when the decoder reports no length.
        const size_t length = step.length == 0 ? 1 : step.length;
        const char32_t cp = step.valid ? step.code_point : 0xFFFD;
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        const char c = text[pos];
        pos += length;
        // Within single quotes the shell takes everything literally, so only the leading dash
        // matters here.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else if (!first_seen) {
                if (c == '-')
                    return false;
                first_seen = true;
            }
            continue;
        }
        if (quote == '"') {
            if (c == '"') {
                quote = 0;
                continue;
            }
            // These three characters keep their meaning for the shell inside double quotes, unlike
            // the other banned ones.
            if (c == '$' || c == '\\' || c == '`' || control)
                return false;
            if (!first_seen) {
                if (c == '-')
                    return false;
                first_seen = true;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        // A line break counts as a control character, so an unquoted one cannot start a second
        // command.
        if (control || BANNED.find(c) != std::string_view::npos)
            return false;
        if (!first_seen) {
            if (c == '-')
                return false;
            first_seen = true;
        }
    }
    // A quote left open means the text is not a complete command.
    return quote == 0;
}

} // namespace

// Checks one option with its argument and records in the target what the rule comparison needs.
// Port, user and jump host may each be set once; a second value is refused rather than replacing
// the first. After false the parser drops the whole target.
bool ssh_option_accept(SshTarget& target, std::string_view option, std::string_view argument)
{
    if (option == "-p") {
        if (target.port)
            return false;
        std::string_view digits = argument;
        // The plus sign is skipped for the check only. The argument is stored as written, so "+22"
        // and "22" count as different ports in a comparison.
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), text::is_ascii_digit))
            return false;
        uint32_t value = 0;
        for (const char c : digits) {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            // Testing after each digit keeps the sum from overflowing: the value is at most 65535
            // before the next step, hence at most 655359 after it.
            if (value > 65535)
                return false;
        }
        if (value == 0)
            return false;
        target.port = std::string(argument);
        return true;
    }
    if (option == "-l" || option == "-J") {
        // `-l` fills the same slot as the user in user@host, so giving both ends the parse.
        std::optional<std::string>& slot = option == "-l" ? target.user : target.jump;
        if (slot || argument.empty() || argument[0] == '-' || !all_of_chars(argument, HOST_CHARS))
            return false;
        slot = std::string(argument);
        return true;
    }
    if (option == "-i") {
        std::string_view rest = argument;
        // Only a leading "~/" may contain a tilde; it is cut off for the test but kept in the
        // stored path.
        if (rest.starts_with("~/"))
            rest.remove_prefix(2);
        if (rest.empty() || rest[0] == '-' || !all_of_chars(rest, "/-.:@_"))
            return false;
        target.identities.emplace_back(argument);
        return true;
    }
    if (option == "-o") {
        const size_t eq = argument.find('=');
        if (eq == std::string_view::npos)
            return false;
        const std::string key = text::ascii_lower(argument.substr(0, eq));
        const std::string value = text::ascii_lower(argument.substr(eq + 1));
        if (!ssh_setting_accepted(key, value))
            return false;
        // Only these two settings are kept in the target, since the rule match compares them. The
        // other accepted ones leave no trace there.
        if (key == "userknownhostsfile") {
            if (target.known_hosts_to_null)
                return false;
            target.known_hosts_to_null = true;
        } else if (key == "stricthostkeychecking") {
            if (target.strict_host_key_checking)
                return false;
            target.strict_host_key_checking = value;
        }
        return true;
    }
    return false;
}

// Words must be separated by exactly one space, and the host word must be followed by one, so "ssh
// box" alone does not parse. For "ssh -p 22 me@box ls" the port is "22", the user "me", the host
// "box" and prefix_len 16; the remote command starts at 17.
std::optional<SshTarget> ssh_target_parse(std::string_view text)
{
    const size_t first_space = text.find(' ');
    if (first_space == std::string_view::npos)
        return std::nullopt;
    const std::string_view program = text.substr(0, first_space);
    // The program may be written with a path. It is stored as written, so a rule for "ssh" does
    // not cover "/usr/bin/ssh".
    if (!all_of_chars(program, "/-.:@_") || program_base_name(program) != "ssh")
        return std::nullopt;
    SshTarget target;
    target.program = std::string(program);
    size_t pos = first_space + 1;
    // The next word, which must be followed by a space.
    const auto next_word = [&]() -> std::optional<std::pair<std::string_view, size_t>> {
        const size_t space = text.find(' ', pos);
        if (space == std::string_view::npos || space == pos)
            return std::nullopt;
        return std::pair{text.substr(pos, space - pos), space};
    };
    while (true) {
        auto word = next_word();
        if (!word)
            return std::nullopt;
        const auto [w, end] = *word;
        pos = end + 1;
        if (option_without_argument(w))
            continue;
        if (option_with_argument(w)) {
            auto argument = next_word();
            if (!argument)
                return std::nullopt;
            pos = argument->second + 1;
            if (!ssh_option_accept(target, w, argument->first))
                return std::nullopt;
            continue;
        }
        // Reading w[0] is valid because next_word gives no empty words.
        if (w[0] == '-' || !all_of_chars(w, HOST_CHARS))
            return std::nullopt;
        const size_t at = w.find('@');
        if (at != std::string_view::npos) {
            if (at == 0 || at + 1 == w.size() || target.user)
                return std::nullopt;
            target.user = std::string(w.substr(0, at));
            target.host = std::string(w.substr(at + 1));
        } else {
            target.host = std::string(w);
        }
        // Sorted so that the order of the `-i` options makes no difference when two targets are
        // compared.
        std::sort(target.identities.begin(), target.identities.end());
        target.prefix_len = end;
        return target;
    }
}

// A higher rank means a laxer host key check, with an absent setting between "yes" and
// "accept-new". A rule without the setting (1) thus covers a command with "yes" (0) but not one
// with "accept-new" (2).
int ssh_host_key_checking_rank(const std::optional<std::string>& value)
{
    if (!value)
        return 1;
    if (*value == "yes")
        return 0;
    if (*value == "accept-new")
        return 2;
    if (*value == "no")
        return 4;
    return 9;
}

// Cuts accepted redirections off the end, then tests what is left. "uptime < in.txt 2>&1" loses "
// 2>&1" first, then " < in.txt" if the callback agrees, and "uptime" is tested.
bool ssh_remote_command_plain(std::string_view remote, const std::function<bool(std::string_view file)>& stdin_ok)
{
    std::string_view text = remote;
    while (true) {
        bool removed = true;
        // Repeats until no tail fits, because the redirections can be stacked in any order.
        while (removed) {
            removed = false;
            for (const std::string_view tail : {" 2>&1", " 2>/dev/null", " >/dev/null", " </dev/null"}) {
                if (text.ends_with(tail)) {
                    text.remove_suffix(tail.size());
                    removed = true;
                }
            }
        }
        const size_t lt = text.rfind(" < ");
        if (lt == std::string_view::npos)
            break;
        const std::string_view file = text.substr(lt + 3);
        // A file that is not accepted stays in the text, where an unquoted `<` fails the plain
        // test. A quoted one, as in `echo "a < b"`, also ends here and may still pass.
        if (!safe_stdin_name(file) || !stdin_ok || !stdin_ok(file))
            break;
        text = text.substr(0, lt);
    }
    return command_text_plain(text);
}

bool pattern_is_ssh_host_rule(std::string_view pattern)
{
    if (!pattern.ends_with(" *"))
        return false;
    auto target = ssh_target_parse(pattern);
    // Nothing may stand between the host and the final " *". For "ssh box *" the prefix is 7 and 7
    // + 2 is the full size 9; "ssh box ls *" has 12 bytes and is no host rule.
    return target && target->prefix_len + 2 == pattern.size();
}

bool ssh_rule_matches_command(std::string_view pattern, std::string_view command, std::string_view line,
                              const std::filesystem::path& working_dir)
{
    auto rule = ssh_target_parse(pattern);
    if (!rule || !line_white_space_plain(line))
        return false;
    // Kept with any timeout prefix, since the entries of the split line are compared with the
    // whole command.
    const std::string_view original = command;
    std::string_view c = command;
    // Takes off a plain timeout prefix: "timeout 30s ssh box ls" leaves "ssh box ls". An option in
    // place of the duration gives i == 0 and no match.
    if (c.starts_with("timeout ")) {
        std::string_view rest = c.substr(8);
        size_t i = 0;
        while (i < rest.size() && (text::is_ascii_digit(rest[i]) || rest[i] == '.'))
            ++i;
        if (i == 0)
            return false;
        while (i < rest.size() && std::string_view("dhms").find(rest[i]) != std::string_view::npos)
            ++i;
        if (i >= rest.size() || rest[i] != ' ')
            return false;
        c = rest.substr(i + 1);
    }
    const auto list = shell_split_command_line(line);
    const std::optional<std::string> first_command =
        list && !list->empty() ? std::optional<std::string>(list->front()) : std::nullopt;
    auto target = ssh_target_parse(c);
    if (!target)
        return false;
    // These fields must be equal, and an absent value equals only an absent one: a rule without a
    // port does not cover a command that names one.
    if (target->program != rule->program || target->host != rule->host || target->user != rule->user ||
        target->port != rule->port || target->jump != rule->jump || target->identities != rule->identities)
        return false;
    if (ssh_host_key_checking_rank(target->strict_host_key_checking) >
        ssh_host_key_checking_rank(rule->strict_host_key_checking))
        return false;
    if (target->known_hosts_to_null && !rule->known_hosts_to_null)
        return false;
    // A pipe (not `||`): the remote output may go into local commands, nothing local into ssh.
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '|') {
            ++i;
            continue;
        }
        size_t run = 0;
        while (i < line.size() && line[i] == '|') {
            ++run;
            ++i;
        }
        // Quotes are not considered, so a `|` inside the remote command counts too. The command
        // must then be the first entry and occur once, as a later copy could be the receiving end
        // of the pipe. The test looks at the whole list, so one pass is enough.
        if (run != 2) {
            if (!list || list->empty() || list->front() != original)
                return false;
            if (std::count(list->begin(), list->end(), std::string(original)) != 1)
                return false;
            break;
        }
    }
    if (target->prefix_len + 1 > c.size())
        return false;
    const std::string_view remote = c.substr(target->prefix_len + 1);
    const auto stdin_ok = [&](std::string_view file) {
        // Only the line's first command may read a file: before a later one, a change of directory
        // could make the same relative name mean another file.
        return first_command && *first_command == original && command_line_is_plain(line) &&
               visible_file_inside(file, working_dir);
    };
    return ssh_remote_command_plain(remote, stdin_ok);
}

} // namespace quarnel::agent
