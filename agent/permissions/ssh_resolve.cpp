/*
 * Works out which machines an ssh call would reach, so that a rule written for one spelling of a
 * host also meets the others. ssh_call_destinations takes the hosts from a call's arguments and
 * resolves each through `ssh -G` and an address lookup, then follows the jump hosts.
 * ssh_resolved_rule_candidates compares the results with the hosts named in rules and writes
 * command lines under each spelling. Resolutions pass through a short-lived cache behind a mutex,
 * with the slow work done outside the lock. Where ssh gives no answer, the destination stands as
 * written.
 */
#include "agent/permissions/ssh_resolve.h"

#include "agent/permissions/shell/ssh_call_preview.h"
#include "agent/permissions/shell/ssh_config_commands.h"
#include "platform/captured_run_in.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/path_search.h"
#include "platform/socket.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

namespace quarnel::agent {

namespace {

// `ssh -G` only reads configuration; a `Match exec` in it may run a program, which gets this long.
constexpr uint32_t SSH_CONFIG_TIMEOUT_MS = 5000;
// Bounds the jump hosts followed for one destination, and with them the number of ssh runs and
// address lookups.
constexpr size_t JUMPS_MAX = 8;

// Searches the PATH of the same environment that resolve_one hands to the child. Without a PATH
// entry there is no ssh to ask.
std::optional<std::string> found_ssh()
{
    for (const std::string& entry : platform::process_environment())
        if (entry.starts_with("PATH="))
            return platform::find_program_on_path("ssh", std::string_view(entry).substr(5));
    return std::nullopt;
}

// An empty HOME counts as unset.
std::optional<std::filesystem::path> home_of_process()
{
    if (auto home = platform::env_var("HOME"); home && !home->empty())
        return std::filesystem::path(*home);
    return std::nullopt;
}

struct Written {
    std::string user;
    std::string host;
    std::optional<std::string> port;
};

// `[user@]host[:port]`, as parse_ssh_destination reads it.
Written split_written(std::string_view name, const std::optional<std::string>& port)
{
    Written out;
    // The first `@` divides the name: `ann@db1` gives user `ann` and host `db1`. Without one the
    // user stays empty, which resolve_one takes as no user given.
    const size_t at = name.find('@');
    if (at != std::string_view::npos) {
        out.user = std::string(name.substr(0, at));
        name.remove_prefix(at + 1);
    }
    out.host = std::string(name);
    // The port travels beside the name; jump_list has already cut it off its entries.
    out.port = port;
    return out;
}

// Fills in the addresses of host_name, without duplicates, and marks the host as this machine when
// at least one address is local. A failed lookup leaves the list empty, so the host can then be
// matched by name only.
void add_addresses(SshResolvedHost& host)
{
    auto found = platform::resolve_host(host.host_name, 0);
    if (!found)
        return;
    for (const platform::SocketAddress& address : *found) {
        std::string text = address.to_string();
        // "192.0.2.7:0" or "[2001:db8::1]:0": the address without its port.
        text = text.substr(0, text.rfind(':'));
        // IPv6 text loses its brackets: `[2001:db8::1]` is kept as `2001:db8::1`.
        if (text.starts_with('[') && text.ends_with(']'))
            text = text.substr(1, text.size() - 2);
        if (std::find(host.addresses.begin(), host.addresses.end(), text) == host.addresses.end())
            host.addresses.push_back(std::move(text));
        if (platform::address_is_this_machine(address))
            host.this_machine = true;
    }
}

// One host through `ssh -G`; its ProxyJump list, when it names one, goes to `jumps_text`.
SshResolvedHost resolve_one(const Written& written, const std::optional<std::string>& jump,
                            const std::optional<std::filesystem::path>& config, std::string& jumps_text)
{
    // These values hold unless ssh reports others: the host as written and port 22 when none was
    // given.
    SshResolvedHost host{written.host, written.user, written.host, written.port.value_or("22"), {}, false};
    std::vector<std::string> args = {"-G"};
    if (config)
        args.insert(args.end(), {"-F", config->string()});
    if (written.port)
        args.insert(args.end(), {"-p", *written.port});
    if (jump)
        args.insert(args.end(), {"-J", *jump});
    // Ends the options, so a destination that starts with `-` cannot be read as one.
    args.push_back("--");
    args.push_back(written.user.empty() ? written.host : written.user + "@" + written.host);
    // A `Match exec` would run its command as ssh reads the configuration: the destination is then
    // taken as written (the command itself meets the rules as one of the call's).
    const bool runs_on_reading = ssh_config_commands(config, home_of_process()).matches_by_command;
    if (const std::optional<std::string> ssh = runs_on_reading ? std::nullopt : found_ssh()) {
        platform::CapturedRequest request;
        request.program = *ssh;
        request.args = std::move(args);
        request.env = platform::process_environment();
        request.max_bytes = 256 * 1024;
        request.timeout_ms = SSH_CONFIG_TIMEOUT_MS;
        // Output counts only from a run that ended in time with exit code 0; otherwise the values
        // as written remain.
        if (auto ran = platform::run_child_captured_in(request); ran && !ran->timed_out && ran->run.exit.code == 0) {
            std::string_view out = ran->run.out;
            while (!out.empty()) {
                const size_t end = out.find('\n');
                const std::string_view line = out.substr(0, end);
                // A last line without a newline is still read, and then ends the loop.
                out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
                const size_t space = line.find(' ');
                if (space == std::string_view::npos)
                    continue;
                const std::string_view key = line.substr(0, space);
                const std::string value(text::trim_ascii_white_space(line.substr(space + 1)));
                if (key == "user")
                    host.user = value;
                else if (key == "hostname")
                    host.host_name = value;
                else if (key == "port")
                    host.port = value;
                else if (key == "proxyjump" && value != "none")
                    jumps_text = value;
            }
        }
    }
    // If ssh reported no jump list, or was not run, the list the call itself gave is used. This
    // relies on the caller passing jumps_text in empty.
    if (jumps_text.empty() && jump)
        jumps_text = *jump;
    // Must follow the parsing above, since the lookup uses the host_name that ssh may have
    // replaced.
    add_addresses(host);
    return host;
}

// The hosts of a ProxyJump list: `[user@]host[:port]` or `ssh://[user@]host[:port]`, commas between.
std::vector<Written> jump_list(std::string_view text)
{
    std::vector<Written> out;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view entry = text::trim_ascii_white_space(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (entry.starts_with("ssh://"))
            entry.remove_prefix(6);
        while (entry.ends_with('/'))
            entry.remove_suffix(1);
        std::optional<std::string> port;
        const size_t colon = entry.rfind(':');
        if (colon != std::string_view::npos && entry.find(']') == std::string_view::npos) {
            const std::string_view digits = entry.substr(colon + 1);
            int value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // Only text that is a number to its very end becomes the port; with `gw1:` the port
            // stays unset and the host is still `gw1`.
            if (ec == std::errc() && end == digits.data() + digits.size())
                port = std::string(digits);
            entry = entry.substr(0, colon);
        }
        if (!entry.empty())
            out.push_back(split_written(entry, port));
    }
    return out;
}

// The calls of one batch meet the rules several times over (deny, ask, the local side): their
// resolutions are kept a moment, never longer, so a changed configuration counts at the next call.
constexpr auto KEPT_FOR = std::chrono::seconds(2);
// A full cache evicts nothing: a new result is returned without being stored until old entries
// expire.
constexpr size_t KEPT_MAX = 32;

struct Kept {
    // Taken before the resolution starts, so the time spent resolving counts towards KEPT_FOR.
    std::chrono::steady_clock::time_point when;
    SshResolvedDestination destination;
};

// Declared ahead because resolve_kept calls it; the definition follows in the second unnamed
// namespace.
SshResolvedDestination resolve_uncached(std::string_view name, const std::optional<std::string>& port,
                                        const std::optional<std::string>& jump,
                                        const std::optional<std::filesystem::path>& config);

SshResolvedDestination resolve_kept(std::string_view name, const std::optional<std::string>& port,
                                    const std::optional<std::string>& jump,
                                    const std::optional<std::filesystem::path>& config)
{
    static std::mutex lock;
    static std::map<std::string, Kept> kept;
    // The newlines hold the parts apart, so name `a` with port `22` does not share a key with name
    // `a22`. The configuration path belongs to the key because the same name may resolve
    // differently under another one.
    const std::string key = std::string(name) + '\n' + port.value_or("") + '\n' + jump.value_or("") + '\n' +
                            (config ? config->string() : std::string());
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(lock);
        // Expired entries go before the lookup, so a hit is never older than KEPT_FOR.
        std::erase_if(kept, [&](const auto& entry) { return now - entry.second.when > KEPT_FOR; });
        if (auto found = kept.find(key); found != kept.end())
            return found->second.destination;
    }
    // Runs without the lock, since it may wait on a child process and on name lookups. Two threads
    // may therefore resolve the same key at once; each gets its own result, and the later store
    // wins.
    SshResolvedDestination destination = resolve_uncached(name, port, jump, config);
    std::lock_guard guard(lock);
    if (kept.size() < KEPT_MAX)
        kept[key] = Kept{now, destination};
    return destination;
}

// Two hosts meet when their resolved names are equal or they share one address. Hosts without
// addresses can meet by name alone.
bool hosts_meet(const SshResolvedHost& one, const SshResolvedHost& other)
{
    if (one.host_name == other.host_name)
        return true;
    return std::any_of(one.addresses.begin(), one.addresses.end(), [&](const std::string& address) {
        return std::find(other.addresses.begin(), other.addresses.end(), address) != other.addresses.end();
    });
}

// `[user@]spelling` for every spelling of the host, each with and without the port.
void add_spellings(const SshResolvedHost& host, const std::vector<SshResolvedHost>& rule_hosts,
                   const std::vector<std::string>& rule_host_words, std::string_view command, std::vector<std::string>& out)
{
    std::vector<std::string> spellings{host.written, host.host_name};
    spellings.insert(spellings.end(), host.addresses.begin(), host.addresses.end());
    for (size_t i = 0; i < rule_hosts.size(); ++i)
        if (hosts_meet(host, rule_hosts[i]))
            spellings.push_back(rule_host_words[i]);
    const auto add = [&](std::string line) {
        if (!command.empty())
            line += ' ' + std::string(command);
        // Spellings often coincide, for instance when host_name equals the written name, so
        // repeated lines are left out.
        if (std::find(out.begin(), out.end(), line) == out.end())
            out.push_back(std::move(line));
    };
    for (const std::string& spelling : spellings) {
        if (spelling.empty())
            continue;
        // With user `ann`, port `22` and spelling `db1` the lines begin `ssh db1`, `ssh -p 22
        // db1`, `ssh ann@db1` and `ssh -p 22 ann@db1`.
        std::vector<std::string> names{spelling};
        if (!host.user.empty())
            names.push_back(host.user + "@" + spelling);
        for (const std::string& name : names) {
            add("ssh " + name);
            add("ssh -p " + host.port + " " + name);
        }
    }
}

} // namespace

std::vector<SshResolvedDestination> ssh_call_destinations(std::string_view tool, std::string_view arguments)
{
    std::vector<SshResolvedDestination> out;
    // A call that does not preview as an ssh command line has no destinations; callers take the
    // empty list as nothing to match.
    if (!std::holds_alternative<SshCommandLine>(ssh_call_preview(tool, arguments)))
        return out;
    auto args = json::tool_args_parse_text(arguments);
    if (!args)
        return out;
    auto options = ssh_common_options(*args);
    const SshOptions* opts = std::get_if<SshOptions>(&options);
    if (!opts)
        return out;
    // An owned copy, because the views in the loop below point into it.
    const std::string hosts(json::tool_arg_string(*args, "host").value_or(""));
    for (std::string_view rest = hosts; !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view entry = text::trim_ascii_white_space(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // An entry that does not parse is skipped and the rest still count. The call's one jump
        // option applies to each host.
        if (auto destination = parse_ssh_destination(entry))
            out.push_back(ssh_resolve_destination(destination->name, destination->port, opts->jump));
    }
    return out;
}

std::vector<std::string> ssh_resolved_rule_candidates(std::string_view tool, std::string_view arguments,
                                                      const std::vector<std::string>& rule_hosts)
{
    std::vector<std::string> out;
    const std::vector<SshResolvedDestination> destinations = ssh_call_destinations(tool, arguments);
    if (destinations.empty())
        return out;
    std::vector<SshResolvedHost> rules_resolved;
    std::vector<std::string> rule_words;
    for (const std::string& word : rule_hosts) {
        // A pattern such as `db*` names no single host, so it cannot be resolved.
        if (word.find_first_of("*?[") != std::string::npos || !parse_ssh_destination(word))
            continue;
        const size_t at = word.find('@');
        rules_resolved.push_back(ssh_resolve_destination(word, std::nullopt, std::nullopt).host);
        // The user is cut off, `ann@db1` becoming `db1`, because add_spellings puts the call's own
        // user in front. Both vectors grow together here, as add_spellings pairs them by index.
        rule_words.push_back(at == std::string::npos ? word : word.substr(at + 1));
    }
    auto args = json::tool_args_parse_text(arguments);
    const std::string command(
        text::trim_unicode_white_space(args ? json::tool_arg_string(*args, "command").value_or("") : std::string_view()));
    for (const SshResolvedDestination& destination : destinations) {
        // A copy's host meets the rules through its jumps only, as ssh_rule_candidates has it.
        if (tool == "ssh_run" && !command.empty())
            add_spellings(destination.host, rules_resolved, rule_words, command, out);
        // Jump hosts get lines without the command, since the command runs on the destination and
        // not on them.
        for (const SshResolvedHost& jump : destination.jumps)
            add_spellings(jump, rules_resolved, rule_words, "", out);
    }
    return out;
}

SshResolvedDestination ssh_resolve_destination(std::string_view name, const std::optional<std::string>& port,
                                               const std::optional<std::string>& jump)
{
    return ssh_resolve_destination_in(name, port, jump, ssh_tools_config_file());
}

// Takes the configuration from the caller instead of the environment; the result may still come
// from the cache.
SshResolvedDestination ssh_resolve_destination_in(std::string_view name, const std::optional<std::string>& port,
                                                  const std::optional<std::string>& jump,
                                                  const std::optional<std::filesystem::path>& config)
{
    return resolve_kept(name, port, jump, config);
}

namespace {

SshResolvedDestination resolve_uncached(std::string_view name, const std::optional<std::string>& port,
                                        const std::optional<std::string>& jump,
                                        const std::optional<std::filesystem::path>& config)
{
    SshResolvedDestination destination;
    std::string jumps_text;
    destination.host = resolve_one(split_written(name, port), jump, config, jumps_text);
    // Each jump host is resolved in turn, and so are the hosts its own configuration jumps through.
    std::vector<Written> pending = jump_list(jumps_text);
    // Hosts are taken in the order found, and newly found ones join the end. The limit also ends a
    // loop in the configuration: if gw1 jumps through gw2 and gw2 through gw1, the list stops at
    // eight entries.
    while (!pending.empty() && destination.jumps.size() < JUMPS_MAX) {
        const Written next = pending.front();
        pending.erase(pending.begin());
        // Fresh for each host, or one host's jump list would be taken for the next one's.
        std::string more;
        // The call's jump option is not passed on; with it, each jump host would name the same
        // list again.
        destination.jumps.push_back(resolve_one(next, std::nullopt, config, more));
        for (Written& also : jump_list(more))
            pending.push_back(std::move(also));
    }
    return destination;
}

} // namespace

// With none, resolve_one leaves out `-F` and ssh reads its usual configuration files.
std::optional<std::filesystem::path> ssh_tools_config_file()
{
    if (auto config = platform::env_var("QUARNEL_SSH_CONFIG"); config && !config->empty())
        return std::filesystem::path(*config);
    return std::nullopt;
}

// Finds the destination by stepping over the options: in `ssh -p 22 ann@db1 uptime`, `-p` takes
// `22` with it and `ann@db1` is returned.
std::optional<std::string> ssh_line_destination_word(std::string_view line)
{
    // The options of ssh that take a value.
    constexpr std::string_view WITH_VALUE = "BbcDEeFIiJLlmOoPpQRSWw";
    std::vector<std::string> words;
    for (std::string_view rest = line; !rest.empty();) {
        // Trimming on each round makes a run of spaces count as one separator.
        rest = text::trim_ascii_white_space(rest);
        const size_t space = rest.find(' ');
        words.emplace_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (words.empty() || words[0] != "ssh")
        return std::nullopt;
    for (size_t k = 1; k < words.size(); ++k) {
        const std::string& word = words[k];
        if (word == "--")
            return k + 1 < words.size() ? std::optional<std::string>(words[k + 1]) : std::nullopt;
        // The first word that is not an option is the destination. Below, `-vp` skips the next
        // word because `p` comes last and takes a value, while `-lbob` does not: its `l` already
        // has `bob` as value, though `b` is itself in the list.
        if (!word.starts_with('-') || word.size() < 2)
            return word;
        // A cluster of flags whose last one may take the next word as its value.
        if (WITH_VALUE.find(word.back()) != std::string_view::npos &&
            std::none_of(word.begin() + 1, word.end() - 1, [&](char c) { return WITH_VALUE.find(c) != std::string_view::npos; }))
            ++k;
    }
    // Only options were found, so the line names no destination.
    return std::nullopt;
}

} // namespace quarnel::agent
