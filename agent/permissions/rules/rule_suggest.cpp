/*
 * Works out the text of a rule that would cover a call again, or nothing when no acceptable rule
 * exists. The kind of target picks the form: a folder glob for a path, the target's own text for a
 * server tool, subagent or host, and a pattern built from the words of the line for a command. A
 * candidate for a command line must cover all of its commands that are not harmless. The finished
 * text is parsed back as a personal rule, and a broad grant of foreign code is dropped.
 */
#include "agent/permissions/rules/rule_suggest.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

// `a` is `b` or lies inside it, compared as normalised texts.
bool contains_or_equals(const fs::path& outer, const fs::path& inner)
{
    // The inner path goes first; equal paths give an empty text, which still counts as a value.
    return path_relative_to(inner, outer).has_value();
}

std::optional<std::string> suggest_for_path(std::string_view tool, const fs::path& path, const fs::path& working_dir,
                                            const std::optional<fs::path>& home_dir)
{
    if (auto relative = path_relative_to(path, working_dir)) {
        const fs::path parent = fs::path(*relative).parent_path();
        if (parent.empty())
            return std::string(tool) + "(*)";
        return std::string(tool) + "(" + parent.generic_string() + "/**)";
    }
    const fs::path parent = path.parent_path();
    // A parent that holds the working directory would open the project and its neighbours: with
    // the project in `/home/u/app`, a call on `/home/u/notes.txt` gets no suggestion. The home
    // directory is guarded the same way below.
    if (parent.empty() || parent == path || contains_or_equals(parent, working_dir))
        return std::nullopt;
    if (home_dir && contains_or_equals(parent, *home_dir))
        return std::nullopt;
    return std::string(tool) + "(" + parent.string() + "/**)";
}

// Splits at every single space and pays no heed to quotes, so two spaces in a row give an empty
// word, and an empty text gives one empty word.
std::vector<std::string_view> command_words_at_spaces(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (true) {
        const size_t space = text.find(' ', pos);
        words.push_back(text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
        if (space == std::string_view::npos)
            return words;
        pos = space + 1;
    }
}

bool is_interpreter_exact(std::string_view name)
{
    return std::find(std::begin(INTERPRETER_NAMES), std::end(INTERPRETER_NAMES), name) != std::end(INTERPRETER_NAMES);
}

// The canonical ssh host rule of an invocation.
std::string ssh_host_pattern(const SshTarget& target)
{
    // The parts go in a fixed order, whatever order the command line had, for example `ssh -p 2222
    // me@box *`.
    std::string pattern = target.program;
    if (target.port)
        pattern += " -p " + *target.port;
    if (target.jump)
        pattern += " -J " + *target.jump;
    for (const std::string& identity : target.identities)
        pattern += " -i " + identity;
    if (target.strict_host_key_checking)
        pattern += " -o StrictHostKeyChecking=" + *target.strict_host_key_checking;
    if (target.known_hosts_to_null)
        pattern += " -o UserKnownHostsFile=/dev/null";
    pattern += ' ';
    if (target.user)
        pattern += *target.user + "@";
    pattern += target.host + " *";
    return pattern;
}

// Programs whose words after the name are all operands: `rm build` names a folder, not a kind of
// deletion that `rm build *` could stand for.
bool takes_operands_only(std::string_view base)
{
    static constexpr std::string_view PROGRAMS[] = {"rm",    "rmdir", "shred", "srm",   "unlink",  "mv",   "cp",
                                                    "ln",    "chmod", "chown", "chgrp", "truncate", "dd",  "kill",
                                                    "pkill", "killall", "touch", "mkdir", "tee"};
    return std::find(std::begin(PROGRAMS), std::end(PROGRAMS), base) != std::end(PROGRAMS);
}

std::optional<std::string> suggest_for_command(std::string_view line, const fs::path& working_dir,
                                               const std::function<bool(std::string_view)>& harmless)
{
    auto commands = shell_split_command_line(line);
    if (!commands || commands->empty())
        return std::nullopt;
    const auto is_harmless = [&](const std::string& c) { return harmless && harmless(c); };
    // The pattern is built from the first command that needs permission, or from the first of all
    // when every one is harmless.
    auto chosen = std::find_if_not(commands->begin(), commands->end(), is_harmless);
    if (chosen == commands->end())
        chosen = commands->begin();
    const std::string_view c = strip_command_prefixes(*chosen, false);
    std::string pattern;
    auto ssh = ssh_target_parse(c);
    // The length check keeps the `substr` in range and asks for text after the parsed prefix; the
    // +1 steps over the space between them. The callback says yes to whatever it is asked, so the
    // form of the remote command alone decides.
    if (ssh && c.size() > ssh->prefix_len &&
        ssh_remote_command_plain(c.substr(ssh->prefix_len + 1), [](std::string_view) { return true; })) {
        pattern = ssh_host_pattern(*ssh);
    } else {
        const std::vector<std::string_view> words = command_words_at_spaces(c);
        if (words.empty() || (words.size() == 1 && words[0].empty()))
            return std::nullopt;
        const std::string_view w1 = words[0];
        const std::string_view base = program_base_name(w1);
        // What an interpreter does depends on its arguments, so the whole command becomes the
        // pattern. A `*` in it would turn into a wildcard and widen the rule, hence no suggestion
        // then.
        if (base == "sleep" || is_interpreter_exact(interpreter_name_strip_version(base))) {
            if (c.find('*') != std::string_view::npos)
                return std::nullopt;
            pattern = std::string(c);
        } else if (words.size() >= 2 && !words[1].starts_with('-') &&
                   words[1].find_first_of("'\"./*") == std::string_view::npos && !words[1].empty() &&
                   !takes_operands_only(base)) {
            pattern = std::string(w1) + " " + std::string(words[1]) + " *";
        } else if (is_harmless(*chosen)) {
            // True only when the whole line is harmless, since `chosen` is otherwise the first
            // command that is not.
            pattern = std::string(w1) + " *";
        } else {
            // A call that changes something, with no subcommand to stand for its kind: only the
            // call itself, its options and operands as given. `rm *` for one `rm -rf ~/important`
            // would grant every deletion.
            if (c.find('*') != std::string_view::npos)
                return std::nullopt;
            pattern = std::string(c);
        }
    }
    // One rule has to carry the whole line: `npm test && git push`, neither harmless, builds `npm
    // test *`, which leaves `git push` uncovered, so nothing is offered.
    for (const std::string& command : *commands)
        if (!is_harmless(command) && !rule_matches_command(pattern, command, line, working_dir))
            return std::nullopt;
    return "bash(" + pattern + ")";
}

} // namespace

std::optional<std::string> rule_suggest_for_call(std::string_view rule_tool, const RuleTarget& target,
                                                 const std::filesystem::path& working_dir,
                                                 const std::optional<std::filesystem::path>& home_dir,
                                                 const std::function<bool(std::string_view command)>& harmless)
{
    std::optional<std::string> rule;
    switch (target.kind) {
    case RuleTargetKind::Path:
        rule = suggest_for_path(rule_tool, target.path, working_dir, home_dir);
        break;
    case RuleTargetKind::Mcp:
        rule = "mcp(" + target.text + ")";
        break;
    case RuleTargetKind::SubagentType:
        rule = "task(" + target.text + ")";
        break;
    case RuleTargetKind::Web:
        rule = std::string(rule_tool) + "(" + target.text + ")";
        break;
    case RuleTargetKind::None:
        rule = std::string(rule_tool) + "(*)";
        break;
    case RuleTargetKind::Command:
        rule = suggest_for_command(target.text, working_dir, harmless);
        break;
    }
    if (!rule)
        return std::nullopt;
    // Parsing back turns away a text that makes no rule, such as `mcp()` from an empty target, and
    // gives the broad-grant test a rule to judge.
    auto parsed = rule_parse(*rule, RuleOrigin::Personal);
    if (!parsed || rule_is_broad_foreign_grant(*parsed))
        return std::nullopt;
    return rule;
}

} // namespace quarnel::agent
