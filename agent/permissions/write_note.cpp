/*
 * Looks for files that a shell command writes outside the working and temporary directories and
 * builds a hint from what it finds. The command is split into statements, each is searched for
 * redirections and writing commands by the rules of the session's shell, and one statement with an
 * outside target is chosen. Without a plain directory in the project's .gitignore there is no note
 * at all. A rule is added to the note only after it has been parsed, checked and matched against
 * that same statement.
 */
#include "agent/permissions/write_note.h"

#include "agent/permissions/call_target.h"
#include "agent/permissions/containment.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "state/fs/text_file.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// A .gitignore larger than this is not read for the note.
constexpr size_t GITIGNORE_MAX_BYTES = 1 << 20;
// Used as text in the note; the file is not opened here.
constexpr std::string_view PERSONAL_FILE = "~/.config/quarnel/permissions.toml";
constexpr auto PS_WRITING_COMMANDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"sc", "ac", "tee", "out-file", "tee-object", "set-content", "add-content"});
});

struct Statement {
    std::string text;
    std::vector<std::string> targets;
};

std::vector<std::string> powershell_targets(const PermitSession& session, std::string_view statement)
{
    std::vector<std::string> targets;
    const auto words = ps_split_words(statement);
    if (!words)
        return targets;
    auto keep = [&](const std::string& target) {
        if (text::ascii_equal_nocase(target, "$null"))
            return;
        if (ps_path_inside(target, session.working_dir, session.working_dir, std::nullopt, session.home_dir))
            return;
        targets.push_back(target);
    };
    for (size_t i = 0; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        // The text after the run of marks is the target: in `2>>log` the mark is at 1, `after`
        // becomes 3 and `log` is kept. A mark with nothing behind it takes the next word, and
        // `2>&1` names a stream and gives none.
        if (const size_t mark = word.find('>'); mark != std::string::npos) {
            size_t after = mark;
            while (after < word.size() && word[after] == '>')
                ++after;
            const std::string rest = word.substr(after);
            if (rest.empty()) {
                if (i + 1 < words->size())
                    keep((*words)[i + 1]);
            } else if (!rest.starts_with('&')) {
                keep(rest);
            }
            continue;
        }
        const std::string key = command_key(word);
        bool writes = false;
        for (std::string_view name : PS_WRITING_COMMANDS)
            writes = writes || key == name;
        if (writes) {
            // Words with a leading dash are taken as parameters and the others as possible
            // targets. This uses up the statement, so the outer loop ends after it.
            for (size_t j = i + 1; j < words->size(); ++j)
                if (!(*words)[j].starts_with('-'))
                    keep((*words)[j]);
            break;
        }
    }
    return targets;
}

std::vector<std::string> posix_targets(const PermitSession& session, std::string_view statement)
{
    std::vector<std::string> targets;
    const std::vector<ShellWord> words = shell_words_with_redirections(statement);
    auto keep = [&](const std::string& target) {
        // A leading `&` stands for a descriptor, as in `>&2`, not for a file.
        if (target == "/dev/null" || target.starts_with('&'))
            return;
        if (arg_path_inside(target, session.working_dir, session.working_dir, session.home_dir))
            return;
        targets.push_back(target);
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const ShellWord& word = words[i];
        if (word.text == "tee") {
            for (size_t j = i + 1; j < words.size(); ++j)
                if (words[j].text.empty() || !words[j].text.starts_with('-')) {
                    keep(words[j].text);
                    // Moves past the operand just kept, so it is not looked at again while
                    // redirections after it are still found.
                    i = j;
                    break;
                }
            continue;
        }
        const auto split = split_output_redirection(word.text, word.output_mark);
        if (!split)
            continue;
        const auto& [prefix, target] = *split;
        bool redirection = true;
        // Digits and `&` may stand before the mark, as in `2>` or `&>`; an empty prefix passes as
        // well because the loop does not run.
        for (char c : prefix)
            redirection = redirection && ((c >= '0' && c <= '9') || c == '&');
        if (!redirection)
            continue;
        if (target.empty()) {
            if (i + 1 < words.size())
                keep(words[i + 1].text);
        } else {
            keep(target);
        }
    }
    return targets;
}

// `keep` has already dropped targets inside the working directory, so the temporary directory is
// what remains to be ruled out. A target that starts with `$` or `~` depends on an expansion the
// text does not show and counts as outside, as does any target when no temporary directory is
// known.
bool outside_work(const PermitSession& session, const std::string& target)
{
    if (!session.temp_dir || target.starts_with('$') || target.starts_with('~'))
        return true;
    // Joining an absolute target gives that target alone, a relative one lands below the working
    // directory. Cleaning comes before the comparison so that `/tmp/../etc/x` does not pass as
    // temporary.
    return !path_starts_with(path_clean_lexically(session.working_dir / fs::path(target)), *session.temp_dir);
}

// The first line of the project's .gitignore that names a directory plainly.
std::optional<std::string> hidden_directory(const PermitSession& session)
{
    auto text = state::read_text_file((session.working_dir / ".gitignore").string(), GITIGNORE_MAX_BYTES);
    if (!text)
        return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view trimmed = text::trim_unicode_white_space(line);
        // Takes `build/` but passes over `# build/`, `!build/`, `*.o/` and `build`: the slash
        // marks a directory, and a star would leave its name open.
        if (!trimmed.empty() && !trimmed.starts_with('#') && !trimmed.starts_with('!') &&
            trimmed.find('*') == std::string_view::npos && trimmed.ends_with('/'))
            return std::string(trimmed);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> write_place_note(const PermitSession& session, const ToolCall& call)
{
    const CallTarget target = permit_call_target(call.name, call.arguments, session.working_dir);
    const auto* command = std::get_if<TargetCommand>(&target);
    if (!command)
        return std::nullopt;
    const bool powershell = permit_session_uses_powershell(session);
    std::optional<std::vector<std::string>> split =
        powershell ? ps_split_statements(command->text) : shell_split_command_line(command->text);
    // A command that cannot be split is searched as one statement, not given up.
    const std::vector<std::string> statements = split ? *split : std::vector<std::string>{command->text};

    std::optional<std::string> note_statement;
    std::optional<std::string> previous;
    for (const std::string& statement : statements) {
        const std::vector<std::string> targets =
            powershell ? powershell_targets(session, statement) : posix_targets(session, statement);
        for (const std::string& t : targets) {
            if (!outside_work(session, t))
                continue;
            // The last statement with a new target wins: `a > /x; b > /y` gives the second. A
            // target equal to the one just before changes nothing, so `a > /x; b > /x` stays with
            // the first.
            if (!previous || *previous != t)
                note_statement = statement;
            previous = t;
        }
    }
    if (!note_statement)
        return std::nullopt;
    // Read only once an outside write is known, so other commands do not cost a file read.
    const std::optional<std::string> dir = hidden_directory(session);
    if (!dir)
        return std::nullopt;

    const std::string short_note = "A draft belongs in the project's own hidden directory (`" + *dir +
                                   "`): a write there is inside the work and needs no permission.";
    const std::string statement(text::trim_unicode_white_space(*note_statement));
    // A star could act as a wildcard in the rule and allow more than this one write, so no rule is
    // offered.
    if (statement.find('*') != std::string::npos)
        return short_note;
    const std::string rule_text = std::string(permit_rule_kind(call.name)) + "(" + statement + ")";
    const std::optional<PermissionRule> rule = rule_parse(rule_text, RuleOrigin::Personal);
    // The last test tries the pattern on the statement itself, so the person is not offered a rule
    // that would fail to allow this write. Any failed test falls back to the short note.
    if (!rule || rule_runs_foreign_code(*rule) || rule_is_broad_foreign_grant(*rule) || rule->pattern.starts_with('/') ||
        rule->pattern.starts_with('\\') || rule->pattern.starts_with('~') ||
        !rule_matches_command(rule->pattern, statement, statement, session.working_dir))
        return short_note;
    return short_note + " To allow this exact write outside it, the rule `" + rule_text + "` in your own " +
           std::string(PERSONAL_FILE) + ", in this project's section.";
}

} // namespace quarnel::agent
