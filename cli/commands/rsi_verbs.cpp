// cli/commands/rsi_verbs.cpp: the run, log, undo and status verbs of `quarnel rsi`.
#include "cli/commands/rsi_verbs.h"

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_plan.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "agent/ratchet/rsi_views.h"
#include "session/current_dir.h"
#include "session/oneshot/rsi_run_session.h"
#include "json/writer.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/permission_mode.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

namespace quarnel::cli {

namespace fs = std::filesystem;

// The run options here are a hand-kept copy of the FLAGS and VALUED lists in rsi_run_verb, so a
// new option has to be entered in both places and in the Russian text.
const std::string_view RSI_HELP_TEXT =
    "quarnel rsi \xE2\x80\x94 recursive self-improvement: session audit and metric ratchet\n"
    "\n"
    "Usage:\n"
    "  quarnel rsi audit [--since 7d|all] [--all-projects] [--json]\n"
    "                                scan recent sessions (this project or all\n"
    "                                projects) for wasted tokens, cache misses,\n"
    "                                repeated reads and errors\n"
    "  quarnel rsi run --metric CMD [options] <TASK>\n"
    "                                run a metric-gated improvement loop in git\n"
    "  quarnel rsi log [--run ID] [--json]\n"
    "                                inspect the latest (or named) RSI run ledger\n"
    "  quarnel rsi undo [N|all] [--json]\n"
    "                                revert the last N kept steps (default 1) or all\n"
    "                                back to baseline\n"
    "\n"
    "Run options:\n"
    "  --metric CMD                  command that prints the numeric metric (required)\n"
    "  --min | --max                 lower (default) or higher metric is better\n"
    "  --guard CMD                   verification command that must exit 0\n"
    "  --freeze PATH                 path glob that must not change (repeatable)\n"
    "  --limit SPEC                  budget: N iterations, DUR (30m/2h), or $USD\n"
    "                                (repeatable)\n"
    "  --plateau N                   stop after N consecutive non-improvements\n"
    "  --runs N                      metric repetitions per evaluation (median)\n"
    "  --no-confirm                  disable 3-run confirm-on-beat when --runs=1\n"
    "  --min-delta F                 minimum improvement over best to keep\n"
    "  --model M                     model (or model@account) for agent turns\n"
    "  --provider P                  account/provider for agent turns\n"
    "  --url U                       custom API base URL\n"
    "  --replay FILE                 recorded replay scenario instead of network\n"
    "  --permission M                permission mode: ask, auto or yolo\n"
    "  --yolo | --no-yolo            shorthand for --permission yolo / auto\n"
    "  --json                        emit machine-readable JSON output\n";

namespace {

// A complete second text and not a line-by-line translation, so its lines can break where Russian
// needs it.
constexpr std::string_view RSI_HELP_TEXT_RU =
    "quarnel rsi \xE2\x80\x94 рекурсивное самоулучшение: аудит сессий и храповик метрики\n"
    "\n"
    "Использование:\n"
    "  quarnel rsi audit [--since 7d|all] [--all-projects] [--json]\n"
    "                                просмотреть недавние сессии (этого проекта или\n"
    "                                всех проектов): потраченные зря токены, промахи\n"
    "                                кэша, повторные чтения и ошибки\n"
    "  quarnel rsi run --metric CMD [параметры] <ЗАДАЧА>\n"
    "                                цикл улучшений в git под контролем метрики\n"
    "  quarnel rsi log [--run ID] [--json]\n"
    "                                журнал последнего (или названного) прогона RSI\n"
    "  quarnel rsi undo [N|all] [--json]\n"
    "                                откатить последние N принятых шагов (по\n"
    "                                умолчанию 1) или все, до базы\n"
    "\n"
    "Параметры run:\n"
    "  --metric CMD                  команда, печатающая число метрики (обязательна)\n"
    "  --min | --max                 лучше меньшая (по умолчанию) или большая метрика\n"
    "  --guard CMD                   проверочная команда, обязана выйти с 0\n"
    "  --freeze PATH                 шаблон путей, которые нельзя менять (можно\n"
    "                                повторять)\n"
    "  --limit SPEC                  бюджет: N итераций, DUR (30m/2h) или $USD\n"
    "                                (можно повторять)\n"
    "  --plateau N                   остановиться после N неулучшений подряд\n"
    "  --runs N                      повторов метрики на одну оценку (медиана)\n"
    "  --no-confirm                  без подтверждения тремя прогонами при --runs=1\n"
    "  --min-delta F                 наименьшее улучшение над лучшей, чтобы принять\n"
    "  --model M                     модель (или model@account) для ходов агента\n"
    "  --provider P                  аккаунт/провайдер для ходов агента\n"
    "  --url U                       свой базовый URL API\n"
    "  --replay FILE                 записанный сценарий вместо сети\n"
    "  --permission M                режим разрешений: ask, auto или yolo\n"
    "  --yolo | --no-yolo            коротко для --permission yolo / auto\n"
    "  --json                        вывод JSON для программ\n";

} // namespace

std::string_view rsi_help_text()
{
    // Chosen at each call, so a language set after start-up is respected.
    return state::lang_translates_now() ? RSI_HELP_TEXT_RU : RSI_HELP_TEXT;
}

namespace {

// Exit code 1 stands for a failure while working, against 2 from rsi_usage_error for a wrong
// command line. The message may quote a run id or an error text, so it is made safe for display
// first; `shown` may own that text and must outlive the views printed from it.
uint8_t fail(std::FILE* err, std::string_view message)
{
    const text::MaybeOwnedText shown = text::display_safe_text(message);
    std::fprintf(err, "quarnel rsi: %.*s\n", int(shown.view().size()), shown.view().data());
    return 1;
}

// Returns the exit code so that a verb can end with `return help(out)`. The verbs do so as soon as
// they reach the option: arguments before it have been checked, those after it are not looked at.
uint8_t help(std::FILE* out)
{
    (void)std::fwrite(rsi_help_text().data(), 1, rsi_help_text().size(), out);
    return 0;
}

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// An option's name and its inline value ("--x=v").
struct OptionWord {
    std::string_view name;
    // Absent and empty differ: `--x=` carries an empty value, while `--x` has none and makes the
    // verb take the next argument.
    std::optional<std::string_view> inline_value;
};

// Splits at the first `=` only, so `--metric=make A=1` gives the name `--metric` and the value
// `make A=1`. Both parts are views into `arg` and live no longer than it does.
OptionWord option_split(std::string_view arg)
{
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos)
        return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// Accepts surrounding white space and one leading plus, neither of which std::from_chars takes by
// itself: " +7 " gives 7. A minus sign, trailing characters and a number beyond 64 bits give
// nullopt.
std::optional<uint64_t> unsigned_read(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint64_t value = 0;
    // Reached with nothing left for blank input and for a lone "+".
    if (text.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so `7x` would read as 7
    // without the test that the end was reached.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<fs::path> data_dir() { return state::data_dir_from_env(state::ProcessEnv()); }

// A function and not a constant, so the text is translated at the time of the error.
std::string data_dir_missing() { return std::string(state::translate_ui_text("cannot locate session data directory")); }

Result<void> print(std::FILE* out, const std::string& text)
{
    // The flush is part of the check: stdio buffers output, so a full disk or a closed pipe may
    // only show up here and not in fwrite.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        return std::unexpected(Error::invalid(std::string(state::translate_ui_text("standard output cannot be written"))));
    return {};
}

// Hypotheses, notes and commands of a run come from the model and the ledger: nothing in them
// may steer the terminal. JSON output is left to its reader.
std::string terminal_lines(std::string_view text)
{
    std::string safe;
    text::push_sanitized_lines(text, safe);
    return safe;
}

// Turns the outcome of print into the verb's exit code: 0, or 1 with the reason on `err`.
uint8_t print_or_fail(std::FILE* out, std::FILE* err, const std::string& text)
{
    if (Result<void> written = print(out, text); !written)
        return fail(err, written.error().message());
    return 0;
}

} // namespace

// Writes the message, a blank line and the whole help to `err`, so standard output stays empty for
// a caller that expects JSON there.
uint8_t rsi_usage_error(std::FILE* err, std::string_view message)
{
    const text::MaybeOwnedText shown = text::display_safe_text(message);
    std::fprintf(err, "quarnel rsi: %.*s\n\n%.*s", int(shown.view().size()), shown.view().data(), int(rsi_help_text().size()),
                 rsi_help_text().data());
    return 2;
}

// Reads the arguments from left to right straight into the request and starts the session only
// after all of them, the metric and the task have passed. A bad option therefore ends the verb
// before any work is done.
uint8_t rsi_run_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    session::RsiRunRequest request;
    // An alias into `request`, so what is set through `spec` reaches rsi_run_session without a
    // copy.
    agent::RsiOptions& spec = request.spec;
    std::string task;
    bool words_only = false;
    // Loose words are joined by single spaces, so `rsi run --metric m fix the tests` has the task
    // "fix the tests" without quotes.
    auto add_word = [&](std::string_view word) {
        if (!task.empty())
            task += ' ';
        task += word;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Words may stand between options; only a leading dash makes an option, and after `--` not
        // even that.
        if (words_only || !arg.starts_with('-') ) {
            add_word(arg);
            continue;
        }
        // Lets a task contain words that begin with a dash: in `-- -O2 is slow` all three words
        // belong to the task.
        if (arg == "--") {
            words_only = true;
            continue;
        }
        if (is_help(arg))
            return help(out);
        const OptionWord word = option_split(arg);
        const std::string name(word.name);
        // An inline value wins; otherwise the next argument is consumed, whatever it starts with.
        // It moves `i` forward, so it must be called only once per option, and only for an option
        // known to take a value.
        auto value = [&]() -> std::optional<std::string> {
            if (word.inline_value)
                return std::string(*word.inline_value);
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        // Each name listed here needs its own branch in the chain below, because the last `else`
        // there treats whatever is left as `--json`.
        static constexpr auto FLAGS = text::pack_texts([] {
            return std::to_array<std::string_view>({"--min", "--max", "--no-confirm", "--yolo", "--no-yolo", "--json"});
        });
        bool flag = false;
        // Compares the name without its inline value, so `--json=1` is recognised here and then
        // refused for carrying a value.
        for (const std::string_view known : FLAGS)
            flag = flag || word.name == known;
        if (flag) {
            if (word.inline_value)
                return rsi_usage_error(err, state::translate_filled("unknown flag '{}' for rsi run", {word.name}));
            // Later options overwrite earlier ones: `--min --max` leaves Max. `--yolo`,
            // `--no-yolo` and `--permission` all set the same field, so the last of them decides.
            if (word.name == "--min")
                spec.direction = agent::MetricDirection::Min;
            else if (word.name == "--max")
                spec.direction = agent::MetricDirection::Max;
            else if (word.name == "--no-confirm")
                spec.confirm_on_beat = false;
            else if (word.name == "--yolo")
                request.permission = state::PermissionMode::Yolo;
            else if (word.name == "--no-yolo")
                request.permission = state::PermissionMode::Auto;
            else
                request.json = true;
            continue;
        }
        // The counterpart of FLAGS for options with a value. The last `else` of the chain below
        // reads its value as a permission mode, so a name added here without a branch would end up
        // there.
        static constexpr auto VALUED = text::pack_texts([] {
            return std::to_array<std::string_view>({"--metric", "--guard", "--freeze", "--limit", "--plateau", "--runs",
                                                    "--min-delta", "--model", "--provider", "--url", "--replay",
                                                    "--permission"});
        });
        bool valued = false;
        for (const std::string_view known : VALUED)
            valued = valued || word.name == known;
        // Checked before value() is called, so the message names the unknown option itself and not
        // a missing value.
        if (!valued)
            return rsi_usage_error(err, state::translate_filled("unknown flag '{}' for rsi run", {word.name}));
        const std::optional<std::string> given = value();
        if (!given)
            return rsi_usage_error(err, state::translate_filled("{} requires a value", {word.name}));
        const std::string& v = *given;
        if (name == "--metric")
            spec.metric_cmd = v;
        else if (name == "--guard")
            spec.guard_cmd = v;
        else if (name == "--freeze")
            spec.frozen.push_back(v);
        else if (name == "--limit") {
            // The parser gets the whole `spec`, as a limit can be a number of iterations, a
            // duration or an amount in dollars. The option may be repeated, each one being applied
            // to the same `spec`.
            if (Result<void> parsed = agent::rsi_limit_arg_parse(v, spec); !parsed)
                return rsi_usage_error(err, parsed.error().message());
        } else if (name == "--plateau" || name == "--runs") {
            const std::optional<uint64_t> n = unsigned_read(v);
            // Read as 64 bits and checked before it is narrowed to 32: 4294967296 would otherwise
            // turn into 0 and slip past the "at least 1" rule.
            if (!n || *n > std::numeric_limits<uint32_t>::max())
                return rsi_usage_error(err, state::translate_filled("{} '{}': expected positive integer", {name, v}));
            // Zero is a well-formed number, so it gets a message of its own.
            if (*n == 0)
                return rsi_usage_error(err, state::translate_filled("{} must be at least 1", {name}));
            (name == "--plateau" ? spec.plateau : spec.runs) = uint32_t(*n);
        } else if (name == "--min-delta") {
            // from_chars takes no leading white space, hence the trim. It takes no plus sign
            // either, so `+0.5` is refused here.
            const std::string_view t = text::trim_unicode_white_space(v);
            double d = 0;
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
            if (t.empty() || ec != std::errc() || end != t.data() + t.size())
                return rsi_usage_error(err, state::translate_filled("{} '{}': expected non-negative number", {name, v}));
            // from_chars accepts "inf" and "nan", which are no usable threshold. The finite test
            // is needed for nan in particular, as `nan < 0` is false.
            if (!std::isfinite(d) || d < 0)
                return rsi_usage_error(err,
                                       state::translate_filled("{} '{}': expected finite non-negative number", {name, v}));
            spec.min_delta = d;
        } else if (name == "--model")
            request.model = v;
        else if (name == "--provider")
            request.provider = v;
        else if (name == "--url")
            request.url = v;
        else if (name == "--replay")
            request.replay = v;
        else {
            // Only `--permission` is left at this point; an unknown mode is a usage error and does
            // not fall back to a default.
            const std::optional<state::PermissionMode> mode = state::permit_mode_parse(v);
            if (!mode)
                return rsi_usage_error(err, state::translate_filled("--permission '{}': expected ask, auto or yolo", {v}));
            request.permission = *mode;
        }
    }
    // A metric of white space alone counts as missing. The trimmed form serves the test only; the
    // command is kept as it was typed.
    if (text::trim_unicode_white_space(spec.metric_cmd).empty())
        return rsi_usage_error(err, state::translate_ui_text("--metric CMD is required for rsi run"));
    if (text::trim_unicode_white_space(task).empty())
        return rsi_usage_error(err, state::translate_ui_text("<TASK> is required for rsi run"));
    spec.task = std::move(task);
    // A failed run gives 1. A run that returns true gives 130, which is the shells' convention for
    // a program ended by an interrupt (128 + signal 2).
    const Result<bool> ran = session::rsi_run_session(request, state::ProcessEnv(), out);
    if (!ran)
        return fail(err, ran.error().message());
    return *ran ? 130 : 0;
}

// Shows one run of the current directory: the one named by `--run`, else the latest. When `--run`
// is repeated the last one counts.
uint8_t rsi_log_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    bool json = false;
    std::optional<std::string> id;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (is_help(arg))
            return help(out);
        const OptionWord word = option_split(arg);
        // Compares the whole argument, so `--json=1` does not match and is reported as unexpected.
        if (arg == "--json") {
            json = true;
        } else if (word.name == "--run") {
            std::optional<std::string> v;
            if (word.inline_value)
                v = std::string(*word.inline_value);
            else if (i + 1 < args.size())
                v = args[++i];
            if (!v)
                return rsi_usage_error(err, state::translate_filled("{} requires a value", {"--run"}));
            // A copy, because the trimmed view would point into `v`, which ends with this block.
            const std::string trimmed(text::trim_unicode_white_space(*v));
            // An empty id is refused here, so `--run=` cannot pass for "the latest run".
            if (trimmed.empty())
                return rsi_usage_error(err, state::translate_ui_text("--run cannot be empty"));
            id = trimmed;
        } else {
            return rsi_usage_error(err, state::translate_filled("unexpected argument '{}' for rsi log", {arg}));
        }
    }
    const std::optional<fs::path> data = data_dir();
    if (!data)
        return fail(err, data_dir_missing());
    const fs::path project = session::current_dir_or_dot();
    std::optional<agent::RsiRun> run;
    // A named run that fails to load reports the loader's own reason, while the search for the
    // latest gives no reason and needs a text from here. Both end with 1.
    if (id) {
        Result<agent::RsiRun> loaded = agent::rsi_run_load(*data, project, *id);
        if (!loaded)
            return fail(err, loaded.error().message());
        run = std::move(*loaded);
    } else {
        run = agent::rsi_latest_run_load(*data, project);
        if (!run)
            return fail(err, state::translate_ui_text("no RSI run found for this directory"));
    }
    // JSON goes out as it is for a program to read; only the text form is made safe for a
    // terminal.
    return print_or_fail(out, err, json ? agent::rsi_run_to_json(*run) + "\n" : terminal_lines(agent::rsi_status_text(*run)));
}

// Checks the arguments, makes sure that no other session is driving the run, notes how many steps
// it has kept, then lets rsi_undo do the work and reports the result.
uint8_t rsi_undo_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    bool json = false;
    bool all = false;
    std::optional<uint64_t> count;
    bool target_seen = false;
    for (const std::string& arg : args) {
        if (is_help(arg))
            return help(out);
        if (arg == "--json") {
            json = true;
            continue;
        }
        // `-1` is refused here as a flag, while a lone `-` goes on and fails below as a target.
        if (arg.starts_with('-') && arg.size() > 1 && !unsigned_read(arg))
            return rsi_usage_error(err, state::translate_filled("unknown flag '{}' for rsi undo", {arg}));
        // One target at most: `undo 2 all` is an error and not a choice between the two.
        if (target_seen)
            return rsi_usage_error(err, state::translate_filled("unexpected argument '{}' for rsi undo", {arg}));
        target_seen = true;
        const std::string_view t = text::trim_unicode_white_space(arg);
        std::string lower(t);
        // The cast is needed because std::tolower is undefined for a negative char, which a UTF-8
        // byte can be. With the trim above, " All " means the same as "all".
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "all") {
            all = true;
            continue;
        }
        count = unsigned_read(t);
        if (!count)
            return rsi_usage_error(
                err, state::translate_filled("undo target '{}': expected positive integer or 'all'", {arg}));
        if (*count == 0)
            return rsi_usage_error(err, state::translate_ui_text("undo steps must be at least 1"));
    }
    const std::optional<fs::path> data = data_dir();
    if (!data)
        return fail(err, data_dir_missing());
    const fs::path project = session::current_dir_or_dot();
    // Loaded before rsi_undo runs, because the lock check and the number of kept steps both need
    // the state from before the undo.
    const std::optional<agent::RsiRun> before = agent::rsi_latest_run_load(*data, project);
    // The driver keeps its own best in memory: it would put its best back at its next revert and
    // record steps on top of an undo the tree no longer shows.
    if (before && (before->state == agent::RsiRunState::Running || before->state == agent::RsiRunState::Paused)) {
        // Three results are possible, and only a successful call that yields no lock means another
        // driver. An error while trying does not stop the undo.
        const Result<std::optional<state::FileLock>> free = agent::rsi_driver_lock_try(*data, project, before->id);
        if (free && !*free)
            return fail(err, state::translate_filled("RSI run {} is driven by another session: stop it there first",
                                                     {before->id}));
    }
    // Taken now so that the report below can be capped by what there was to undo; no run counts as
    // 0.
    const uint64_t kept = before ? before->bests.size() : 0;
    // Without a target one step is undone. With `all` this is 1 too, but rsi_undo is told about
    // `all` separately.
    const uint64_t asked = count.value_or(1);
    const Result<agent::RsiUndoResult> undone = agent::rsi_undo(project, *data, all, asked);
    if (!undone)
        return fail(err, undone.error().message());
    // Reports no more steps than there were: with 3 kept, asking for 5 or for `all` gives 3 and
    // asking for 2 gives 2.
    const uint64_t reverted = all ? kept : std::min(asked, kept);
    if (json) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "run_id");
        json::jsonw_string(w, undone->run_id);
        json::jsonw_key(w, "restored_snapshot");
        json::jsonw_string(w, undone->snapshot);
        json::jsonw_key(w, "restored_metric");
        // Written as a JSON number, while the text form below goes through format_metric_value for
        // the reader.
        json::jsonw_f64(w, undone->metric);
        json::jsonw_key(w, "reverted_steps");
        json::jsonw_u64(w, reverted);
        json::jsonw_key(w, "label");
        json::jsonw_string(w, undone->label);
        json::jsonw_end_object(w);
        const std::string line = w.buffer + "\n";
        return print_or_fail(out, err, line);
    }
    return print_or_fail(out, err,
                         state::translate_filled("Restored run {} to {} (metric {}, reverted {} step(s))\n",
                                                 {undone->run_id, undone->label,
                                                  agent::format_metric_value(undone->metric), std::to_string(reverted)}));
}

// Prints a one-line summary of the latest run in the current directory.
uint8_t rsi_status_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    // The body returns on its first pass, so the verb takes no argument but help: whatever else
    // comes first is a usage error.
    for (const std::string& arg : args) {
        if (is_help(arg))
            return help(out);
        return rsi_usage_error(err, state::translate_filled("unexpected argument '{}' for rsi status", {arg}));
    }
    const std::optional<fs::path> data = data_dir();
    if (!data)
        return fail(err, data_dir_missing());
    const std::optional<agent::RsiRun> run = agent::rsi_latest_run_load(*data, session::current_dir_or_dot());
    if (!run)
        return fail(err, state::translate_ui_text("no RSI run found for this directory"));
    return print_or_fail(out, err, terminal_lines(agent::rsi_run_summary_line(*run) + "\n"));
}

} // namespace quarnel::cli
