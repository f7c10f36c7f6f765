#include "agent/permissions/shell/rule_command_list.h"

#include "agent/permissions/paths.h"

#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

platform::Installed<AutomaticShellIsPowerShell> AUTOMATIC_SHELL_IS_POWERSHELL;

namespace {

namespace fs = std::filesystem;

bool only_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), text::is_ascii_digit);
}

bool typescript_file_ok(const PermitSession& session, std::string_view file)
{
    if (file.empty() || file[0] == '-' || file[0] == '~')
        return false;
    if (file.find_first_of("[{$*?`") != std::string_view::npos)
        return false;
    const fs::path named{std::string(file)};
    if (path_starts_with(path_clean_lexically(session.working_dir / named), path_clean_lexically(session.working_dir)))
        return true;
    // Inside the temporary directory, with no ".." below it.
    if (!session.temp_dir)
        return false;
    auto rest = path_strip_prefix_nocase(named, *session.temp_dir);
    return rest && std::none_of(rest->begin(), rest->end(), [](const fs::path& part) { return part == ".."; });
}

// A redirection after the wrapped command: digits, a run of '<' and '>', then `&N` or /dev/null.
// Answers how many words it took, or 0 when it is not a harmless redirection.
size_t harmless_redirection(const std::vector<std::string>& words, size_t i)
{
    const std::string& word = words[i];
    const size_t mark = word.find_first_of("<>");
    if (!only_digits(std::string_view(word).substr(0, mark)))
        return 0;
    size_t after = mark;
    while (after < word.size() && (word[after] == '<' || word[after] == '>'))
        ++after;
    std::string_view target = std::string_view(word).substr(after);
    size_t taken = 1;
    if (target.empty()) {
        if (i + 1 >= words.size())
            return 0;
        target = words[i + 1];
        taken = 2;
    }
    const bool descriptor = target.size() >= 2 && target[0] == '&' && only_digits(target.substr(1));
    return descriptor || target == "/dev/null" ? taken : 0;
}

// The command a `script` wrapper runs, when the entry is one this reading recognises in full.
std::optional<std::string> script_wrapped_command(const PermitSession& session, std::string_view entry,
                                                  bool check_typescript_file)
{
    const std::string_view stripped = strip_command_prefixes(entry, false);
    if (has_shell_expansion(stripped))
        return std::nullopt;
    const std::vector<std::string> words = shell_tokenize_words(stripped);
    if (words.empty())
        return std::nullopt;
    const std::string& program = words.front();
    const size_t slash = program.rfind('/');
    if ((slash == std::string::npos ? program : program.substr(slash + 1)) != "script")
        return std::nullopt;
    std::optional<std::string> command;
    size_t i = 1;
    for (; i < words.size() && !command; ++i) {
        const std::string& word = words[i];
        if (word == "--quiet" || word == "--flush" || word == "--return" || word == "--append")
            continue;
        if (word == "--command") {
            if (i + 1 >= words.size())
                return std::nullopt;
            command = words[++i];
            continue;
        }
        if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
            const std::string_view letters = std::string_view(word).substr(1);
            if (!std::all_of(letters.begin(), letters.end(), text::is_ascii_letter))
                return std::nullopt;
            for (size_t k = 0; k + 1 < letters.size(); ++k)
                if (std::string_view("aefq").find(letters[k]) == std::string_view::npos)
                    return std::nullopt;
            const char last = letters.back();
            if (std::string_view("aefq").find(last) != std::string_view::npos)
                continue;
            if (last != 'c' || i + 1 >= words.size())
                return std::nullopt;
            command = words[++i];
            continue;
        }
        return std::nullopt;
    }
    if (!command)
        return std::nullopt;
    std::optional<std::string> typescript;
    while (i < words.size()) {
        if (words[i].find_first_of("<>") != std::string::npos) {
            const size_t taken = harmless_redirection(words, i);
            if (taken == 0)
                return std::nullopt;
            i += taken;
            continue;
        }
        if (typescript || (!words[i].empty() && words[i][0] == '-'))
            return std::nullopt;
        typescript = words[i++];
    }
    if (text::trim_unicode_white_space(*command).empty())
        return std::nullopt;
    if (check_typescript_file && typescript && *typescript != "/dev/null" && !typescript_file_ok(session, *typescript))
        return std::nullopt;
    return command;
}

} // namespace

bool permit_session_uses_powershell(const PermitSession& session)
{
    switch (session.shell_kind) {
    case PermitShellKind::Posix:
        return false;
    case PermitShellKind::PowerShell:
        return true;
    case PermitShellKind::Automatic:
        break;
    }
    const AutomaticShellIsPowerShell chooser = AUTOMATIC_SHELL_IS_POWERSHELL.get();
    return chooser && chooser();
}

std::optional<RuleCommandList> command_list_for_rules(const PermitSession& session, std::string_view line,
                                                      bool check_typescript_file)
{
    if (permit_session_uses_powershell(session)) {
        auto statements = ps_split_statements(line);
        if (!statements)
            return std::nullopt;
        return RuleCommandList{std::move(*statements), false};
    }
    auto split = shell_split_command_line(line);
    if (!split)
        return std::nullopt;
    RuleCommandList list{std::move(*split), false};
    size_t j = 0;
    while (j < list.commands.size()) {
        auto wrapped = script_wrapped_command(session, list.commands[j], check_typescript_file);
        if (!wrapped) {
            ++j;
            continue;
        }
        auto inner = shell_split_command_line(*wrapped);
        if (!inner) {
            ++j;
            continue;
        }
        list.commands.erase(list.commands.begin() + static_cast<ptrdiff_t>(j));
        list.commands.insert(list.commands.begin() + static_cast<ptrdiff_t>(j), inner->begin(), inner->end());
        list.unwrapped = true;
    }
    return list;
}

} // namespace quarnel::agent
