// keys/commands/permission_commands.cpp: `/permissions` and `/optimize`.
#include "keys/commands/permission_commands.h"

#include <algorithm>
#include <mutex>

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/rules/rules_writer.h"
#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/session.h"
#include "app/git_jobs.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/app_helpers.h"
#include "keys/slash_dispatch.h"
#include "keys/window_keys.h"
#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/fs/dirs.h"
#include "state/fs/file_lock.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "state/settings/permission_mode.h"
#include "state/settings/text_primitives.h"
#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

// Shows and changes the permission mode and the checker model, and tidies the allow lists in the
// rules files. Mode and checker changes go into the live settings first, then the request settings
// are refreshed, and the returned outcome asks for the save. Tidying finds the allow array in each
// file's scope, works out a shorter list and reports the difference; only with "apply" does it
// take the file lock and splice the new array into the text. The worktree part of that report is
// left to the git thread, which gets its job after the rules are done.
constexpr std::string_view PERMISSIONS_USAGE =
    "`/permissions` ask | auto | yolo | checker MODEL@ACCOUNT | checker off";
constexpr std::string_view OPTIMIZE_USAGE = "`/optimize` shows what would change, `/optimize apply` writes it";
// The longest an apply waits for another holder of the rules lock; after that the file is reported
// as not changed.
constexpr uint64_t RULES_LOCK_WAIT_SECONDS = 10;

// The words of an argument split at Unicode white space.
std::vector<std::string_view> permissions_words(std::string_view text) { return text::split_unicode_words(text); }

// The stored byte carries flag bits beside the mode, so it is reduced to the effective mode before
// it is named.
std::string_view permissions_mode_name(uint8_t byte)
{
    return state::permit_mode_word(state::permit_mode_effective(byte));
}

KeyOutcome permissions_sheet(app::AppState& state)
{
    std::string text;
    const std::shared_ptr<state::PermissionModeCell>& cell = state.models->permission_mode;
    if (cell)
        text = app::notice_text("permissions: {}", {permissions_mode_name(cell->load())});
    else
        text = state::translate_ui_text("no permissions are kept: a script with no checks");
    if (!state.settings.checker)
        text += state::translate_ui_text("\nno checker set: in auto the session's model judges (Ctrl+A in /model)");
    else
        text += std::string(state::translate_ui_text("\nchecker: ")) + *state.settings.checker;
    text += state::translate_ui_text(
        "\nrules: the project's .quarnel/permissions.toml and permissions.toml in the settings directory\n");
    // The summary the session's permission checks published when they loaded the rules.
    if (cell) {
        // The summary is copied under its lock and the sheet's text built after the lock is
        // released, so the session's checks are not held up. No shared state and an empty summary
        // both read as rules not loaded yet.
        std::string summary;
        if (const std::shared_ptr<agent::PermitSharedState>& shared = state.models->permit_shared) {
            const std::lock_guard guard(shared->summary_lock);
            summary = shared->rules_summary;
        }
        if (summary.empty())
            text += state::translate_ui_text("rules have not been loaded yet\n");
        else
            text += summary + "\n";
    }
    text += state::translate_ui_text("Shift+Tab \xE2\x80\x94 ask \xE2\x86\x94 auto for this session; Ctrl+Y \xE2\x80\x94 "
                                     "yolo on and off; /permissions ask|auto|yolo \xE2\x80\x94 change and remember");
    sheet_open(state.sheet_view, uint8_t(app::SheetKind::Permissions), state::translate_ui_text("permissions"), text);
    return outcome(OUTCOME_REDRAW);
}

// Sets the mode in two places: the shared cell, which running checks can read, and the settings,
// which are saved. A session without a cell still remembers the choice.
KeyOutcome permissions_mode_set(app::AppState& state, state::PermissionMode mode)
{
    if (const std::shared_ptr<state::PermissionModeCell>& cell = state.models->permission_mode)
        cell->update([&](uint8_t old) {
            // Worked out from the old byte inside the update: the project's ask flag is kept, the
            // explicit flag is set, and the new mode replaces the old one. Writing the bare mode
            // would lose the project's flag.
            return uint8_t((old & state::PERMISSION_MODE_PROJECT_ASK) | state::PERMISSION_MODE_EXPLICIT | uint8_t(mode));
        });
    state.settings.permission = mode;
    app::app_refresh_request_settings(state);
    return outcome(OUTCOME_SAVE_SETTINGS);
}

KeyOutcome permissions_checker_set(app::AppState& state, std::string_view words)
{
    std::optional<std::string> checker;
    // "-" and "off" leave the checker empty, which clears the setting below.
    if (words != "-" && words != "off") {
        Result<state::ModelRef> parsed = state::model_ref_parse(words);
        if (!parsed)
            return slash_reply(state, app::notice_text("no checker set: {}", {parsed.error().message()}));
        // The display form is what gets stored, so the check for settings.toml is made on that
        // form and not on the words as typed.
        checker = state::model_ref_display(*parsed);
        // settings.toml holds no such name (Claude Code's "opus[1m]"): the writer would drop the
        // checker without a word, so it is refused before anything changes.
        if (!state::settings_model_ref_ok(*checker))
            return slash_reply(state, app::notice_text("no checker set: {}",
                                                       {state::translate_ui_text("a model name in settings.toml "
                                                                                 "cannot contain \" , = [ ] or \\")}));
    }
    state.settings.checker = checker;
    app::app_refresh_request_settings(state);
    KeyOutcome out = outcome(OUTCOME_CHECKER_SET);
    // An outcome without texts tells the writer that the checker is off.
    if (checker)
        out.texts.push_back(*checker);
    // Medium only gives the variable a value; it is not sent when no effort is set, because the
    // next line then picks 6.
    const ai::EffortLevel effort = state.settings.checker_effort.value_or(ai::EffortLevel::Medium);
    out.numbers.push_back(state.settings.checker_effort ? int64_t(effort) : 6); // 6: no level of its own
    return out;
}

bool optimize_is_digits(std::string_view text)
{
    // The empty check is needed because all_of is true for an empty range, and a sleep rule with
    // no number would then count as numbered.
    return !text.empty() && std::all_of(text.begin(), text.end(), text::is_ascii_digit);
}

// `bash(sleep N)` and `bash(sleep N *)` with N digits.
bool is_numbered_sleep(std::string_view rule)
{
    constexpr std::string_view HEAD = "bash(sleep ";
    if (!rule.starts_with(HEAD) || !rule.ends_with(')'))
        return false;
    // For "bash(sleep 30 *)" the 11-byte head and the closing bracket come off, leaving "30 *",
    // and then "30". The length cannot wrap below zero: the head ends in a space, so a rule that
    // also ends in a bracket is longer than the head.
    std::string_view n = rule.substr(HEAD.size(), rule.size() - HEAD.size() - 1);
    if (n.ends_with(" *"))
        n.remove_suffix(2);
    return optimize_is_digits(n);
}

// Whether `other` covers `rule`: both bash rules, different, the other's pattern matching this
// one's pattern text, and a guarded wildcard covering only another guarded wildcard.
bool rule_covers(const agent::PermissionRule& other, const agent::PermissionRule& rule)
{
    if (other.tool != "bash" || rule.tool != "bash" || other.pattern == rule.pattern)
        return false;
    // A host rule is not used to cover others; permission_rules_tidy likewise never drops one as
    // covered.
    if (agent::pattern_is_ssh_host_rule(other.pattern))
        return false;
    // The narrower rule's pattern is handed over as if it were the text of a command, wildcards
    // included.
    if (!agent::rule_pattern_match(other.pattern, rule.pattern))
        return false;
    // A guarded wildcard does not stand in for a plain rule; dropping the plain one would lose a
    // grant the person wrote out.
    return !agent::rule_is_broad_foreign_grant(other) || agent::rule_is_broad_foreign_grant(rule);
}

// The last `allow` array of the file's scope (the top level, or the project's section): its
// strings and the positions of its brackets.
struct AllowArray {
    std::vector<std::string> rules;
    // Byte offsets into the text that was searched: the opening bracket here, the closing bracket
    // in the next field. They hold only while that text is unchanged.
    size_t open = 0;
    size_t close = 0;
};

std::optional<AllowArray> allow_array_find(std::string_view text, const std::optional<std::filesystem::path>& project)
{
    agent::RulesReader reader{.text = text};
    // Without a project the scope is the top level, which is open from the start. With one,
    // nothing counts until the project's own header is met.
    bool in_scope = !project;
    std::optional<AllowArray> found;
    // Each item moves the reader on; the bound keeps a reader that stops moving from spinning.
    for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
        const size_t before = reader.pos;
        agent::RulesItem item = agent::rules_file_next_item(reader);
        if (item.kind == agent::RulesItemKind::End)
            break;
        // Each header decides the scope anew. Without a project the first header closes the top
        // level for good; with one, a section that does not match ends the scope. An array found
        // later in scope replaces an earlier one, and its bracket positions are taken from the
        // reader before it moves on.
        if (item.kind == agent::RulesItemKind::Header)
            in_scope = project && item.project_key && agent::project_section_matches(*item.project_key, *project);
        else if (in_scope && item.kind == agent::RulesItemKind::Array && item.key == "allow")
            found = AllowArray{std::move(item.items), reader.allow_open, reader.allow_close};
        if (reader.pos == before)
            break;
    }
    return found;
}

// Leaves out the closing bracket on purpose: the caller joins this text to the rest of the file,
// which begins with the old one. Two rules on one line give ["a", "b" and the file adds the last
// character. The multi-line form puts a comma after each rule, the last included, which TOML
// allows in arrays.
std::string allow_array_text(const std::vector<std::string>& rules, bool multi_line)
{
    std::string out = multi_line ? "[\n" : "[";
    for (size_t i = 0; i < rules.size(); ++i) {
        if (multi_line)
            out += "  " + agent::toml_quote_string(rules[i]) + ",\n";
        else
            out += (i ? ", " : "") + agent::toml_quote_string(rules[i]);
    }
    return out;
}

// One file's part of the report.
std::string optimize_file(const std::filesystem::path& path, std::string_view shown,
                          const std::optional<std::filesystem::path>& project, bool apply)
{
    const std::string label(state::translate_ui_text(apply ? "written" : "proposed"));
    // A failure becomes a line of the report, so trouble with the project's file does not keep the
    // personal file from being handled.
    const auto failed = [&](const Error& error) {
        return app::notice_text("{}: not changed: {}\n", {shown, error.message()});
    };
    // The project's file, or its folder, may be a link the person made, never one that came with
    // the checkout: that would have `/optimize apply` rewrite whatever file it points at.
    if (!project)
        for (const std::filesystem::path& on_way : {path.parent_path(), path}) {
            // The folder and then the file are looked at, for a preview as well as an apply, so a
            // preview does not propose a change that apply would refuse for this reason.
            const Result<std::optional<platform::EntryType>> type = platform::entry_type(on_way);
            if (type && *type == platform::EntryType::Symlink && state::git_tracks(on_way) == true)
                return failed(Error::invalid("it is reached through a link that came with the checkout"));
        }
    std::error_code exists_error;
    // A missing folder is no error: nothing is read or locked, the text stays empty, and the
    // report says there is nothing to tidy.
    const bool dir_exists = std::filesystem::is_directory(path.parent_path(), exists_error);
    std::optional<state::FileLock> lock;
    // The lock is taken before the file is read and held until the function returns. Taken only
    // around the write, it would let a rule added in between by another holder of the lock be
    // overwritten. A preview writes nothing and takes no lock.
    if (apply && dir_exists) {
        Result<state::FileLock> taken =
            state::data_lock_acquire(path.parent_path(), agent::RULES_FILE_NAME, RULES_LOCK_WAIT_SECONDS);
        if (!taken)
            return failed(taken.error());
        lock = std::move(*taken);
    }
    std::string text;
    if (dir_exists) {
        Result<std::string> read = agent::rules_file_read_text(path);
        if (!read)
            return failed(read.error());
        text = std::move(*read);
    }
    const std::optional<AllowArray> array = allow_array_find(text, project);
    const std::vector<std::string> before = array ? array->rules : std::vector<std::string>{};
    const std::vector<std::string> after = permission_rules_tidy(before);
    // Past this point the array exists and its list really changes, so a tidy file is not
    // rewritten even by an apply.
    if (!array || after == before)
        return app::notice_text("{}: nothing to tidy\n", {shown});
    std::string report = app::notice_text("{}: {}\n", {shown, label});
    // The difference goes by exact text: bash(sleep 5) and bash(sleep 9) show as two removed
    // lines, and bash(sleep *) as one added line.
    for (const std::string& rule : before)
        if (std::find(after.begin(), after.end(), rule) == after.end())
            report += "  - " + rule + "\n";
    for (const std::string& rule : after)
        if (std::find(before.begin(), before.end(), rule) == before.end())
            report += "  + " + rule + "\n";
    if (apply) {
        // Runs from the opening bracket up to the closing one; a line break in it means the new
        // array is written one rule to a line too.
        const std::string_view inside = std::string_view(text).substr(array->open, array->close - array->open);
        const std::string replaced = allow_array_text(after, inside.find('\n') != std::string_view::npos);
        // Everything outside the array keeps its bytes. The array itself is rebuilt from the rule
        // strings alone, so comments between its brackets are not carried over. The tail starts
        // with the old closing bracket.
        const std::string written = text.substr(0, array->open) + replaced + text.substr(array->close);
        // A failed write returns the failure line in place of the report, so changes are not
        // listed as written when they were not.
        if (Result<void> saved = state::write_file_atomic(path, written); !saved)
            return failed(saved.error());
    }
    return report;
}

KeyOutcome slash_optimize(app::AppState& state, std::string_view words)
{
    if (!words.empty() && words != "apply")
        return slash_reply(state, OPTIMIZE_USAGE);
    const bool apply = words == "apply";
    std::error_code error;
    OptimizePlaces places{std::filesystem::current_path(error), state::config_dir_from_env(state::ProcessEnv{})};
    std::string report = optimize_rules_report(places, apply);
    const std::string tail = apply ? std::string() : std::string(state::translate_ui_text("`/optimize apply` writes it"));
    app::GitJobsState& git = *state.git_jobs;
    std::optional<std::string_view> skipped = repository_unwatched_reason(state);
    if (skipped)
        skipped = state::translate_ui_text(*skipped);
    if (skipped) {
        report += app::notice_text("worktrees: skipped: {}\n", {*skipped});
        // Clears the text kept by an earlier run, since no sweep is posted this time.
        git.optimize_head.reset();
    } else {
        // The git thread's sweep answers later; its lines then take the place of "looking".
        git.optimize_head = report;
        git.optimize_tail = tail;
        report += state::translate_ui_text("worktrees: looking\xE2\x80\xA6\n");
        app::git_post_job(git, tools::git::JobSweepMergedWorktrees{apply});
    }
    report += tail;
    sheet_open(state.sheet_view, uint8_t(app::SheetKind::Permissions), state::translate_ui_text("permissions"), report);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// Works in two passes and keeps the order of the list. Numbered sleeps first become one wildcard
// and exact repeats go: bash(sleep 5), bash(sleep 30 *) and bash(ls) leave bash(sleep *) and
// bash(ls). Then rules covered by another are dropped.
std::vector<std::string> permission_rules_tidy(const std::vector<std::string>& rules)
{
    std::vector<std::string> unique;
    for (const std::string& rule : rules) {
        std::string text = is_numbered_sleep(rule) ? std::string("bash(sleep *)") : rule;
        if (std::find(unique.begin(), unique.end(), text) == unique.end())
            unique.push_back(std::move(text));
    }
    // Runs parallel to the unique list, index for index. A rule that does not parse keeps an empty
    // place: it neither covers nor is covered, and so stays in the list.
    std::vector<std::optional<agent::PermissionRule>> parsed;
    for (const std::string& rule : unique)
        parsed.push_back(agent::rule_parse(rule, agent::RuleOrigin::Personal));
    std::vector<std::string> kept;
    for (size_t i = 0; i < unique.size(); ++i) {
        bool covered = false;
        // Two rules that cover each other are one rule written twice: the first in the list stays.
        // Otherwise a rule goes when a wider one covers it.
        if (parsed[i] && !agent::pattern_is_ssh_host_rule(parsed[i]->pattern))
            for (size_t j = 0; j < unique.size() && !covered; ++j)
                covered = j != i && parsed[j] && rule_covers(*parsed[j], *parsed[i]) &&
                          (j < i || !rule_covers(*parsed[i], *parsed[j]));
        if (!covered)
            kept.push_back(unique[i]);
    }
    return kept;
}

// The project's file is tidied at its top level, the personal one only in the section for this
// project, so rules for other projects stay untouched. Without a settings directory the personal
// part is left out.
std::string optimize_rules_report(const OptimizePlaces& places, bool apply)
{
    std::string report = optimize_file(places.project / ".quarnel" / agent::RULES_FILE_NAME,
                                       agent::PROJECT_RULES_LABEL, std::nullopt, apply);
    if (places.config_dir)
        report += optimize_file(*places.config_dir / agent::RULES_FILE_NAME, agent::PERSONAL_RULES_LABEL,
                                places.project, apply);
    return report;
}

KeyOutcome slash_permissions(app::AppState& state, std::string_view word, std::string_view words)
{
    // Both commands arrive here, and the command's own word tells them apart.
    if (word == "optimize")
        return slash_optimize(state, words);
    const std::vector<std::string_view> parts = permissions_words(words);
    if (parts.empty())
        return permissions_sheet(state);
    // A single word that is no mode falls through to the usage line, as does "checker" without a
    // model.
    if (parts.size() == 1)
        if (const std::optional<state::PermissionMode> mode = state::permit_mode_parse(parts[0]))
            return permissions_mode_set(state, *mode);
    if (parts.size() == 2 && parts[0] == "checker")
        return permissions_checker_set(state, parts[1]);
    return slash_reply(state, PERMISSIONS_USAGE);
}

} // namespace quarnel::keys
