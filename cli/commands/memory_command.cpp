/*
 * Runs `quarnel memory`: it turns the arguments into a MemoryArgs, opens the memory for the
 * current directory and hands the verb to memory_command. Parsing comes first and touches neither
 * settings nor store, so help and usage errors work without them. The parser splits flags from
 * words, looks the verb up in a table that bounds its word count, then checks which flags the verb
 * takes. Exit code 2 is a usage error, 1 a memory that cannot be opened or a verb that fails, and
 * 0 success.
 */
#include "cli/commands/memory_command.h"

#include "cli/commands/memory_verbs.h"
#include "session/current_dir.h"
#include "session/invocation.h"
#include "session/run/setup/session_services.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/load.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/white_space.h"
#include "tools/fronts/session_memory_service.h"
#include "text/terminal_safe.h"

#include <algorithm>
#include <limits>

namespace quarnel::cli {

namespace {

// One row per verb: its name and the words it takes after it.
struct MemoryVerbWords {
    std::string_view verb;
    // Both bounds are inclusive and count the words after the verb, flags left out: 1 and 1 for
    // `get` means exactly one KEY.
    size_t least;
    size_t most;
};
// The largest size_t stands for no upper limit, so the range test needs no special case.
constexpr size_t ANY_WORDS = std::numeric_limits<size_t>::max();
// Names the text field of a row, for the packer and for the view below alike. A second text field
// in MemoryVerbWords would have to be passed here too.
constexpr auto each_memory_verbs_text = [](auto& row, auto&& text) { text(row.verb); };
constexpr auto MEMORY_VERBS_PACKED = text::pack_rows(
    [] {
        // The parser refuses a verb that has no row here. The help text and the parser's error
        // message list the verbs by hand, so a new row has to be added there as well.
        return std::to_array<MemoryVerbWords>({
            {"list", 0, ANY_WORDS},
            {"get", 1, 1},
            {"add", 2, ANY_WORDS},
            {"edit", 1, ANY_WORDS},
            {"rm", 1, 1},
            {"archive", 0, ANY_WORDS},
            {"restore", 1, 1},
            {"export", 0, 0},
            {"audit", 0, 0},
            {"recall", 1, ANY_WORDS},
            {"stats", 0, 0},
            {"dream", 0, 0},
            {"harvest", 0, 0},
            {"promote", 1, 1},
            {"help", 0, ANY_WORDS},
        });
    },
    each_memory_verbs_text);
constexpr text::RowsView<text::packed_rows<MEMORY_VERBS_PACKED, decltype(each_memory_verbs_text)>> MEMORY_VERBS{};

constexpr std::string_view MEMORY_HELP =
    "quarnel memory — the facts remembered for this repository and all its worktrees, and for every project\n"
    "\n"
    "  quarnel memory [list] [WORDS]      the facts, this project's first; WORDS filter\n"
    "  quarnel memory get KEY             one fact whole, and its earlier revisions\n"
    "  quarnel memory add KEY TEXT        remember a fact (--source S, --pin; `person` default)\n"
    "  quarnel memory edit KEY [TEXT]     change its words, --source S, --rename NEW,\n"
    "                                     --to project|global, --pin|--unpin, or --refresh\n"
    "                                     (re-stamp source files without bumping rev)\n"
    "  quarnel memory rm KEY              delete it (preserved in cold archive)\n"
    "  quarnel memory archive [WORDS]     list or search deleted facts in cold archive\n"
    "  quarnel memory restore KEY         restore an archived fact back to live memory\n"
    "  quarnel memory export              the store's facts as JSON lines\n"
    "  quarnel memory audit               facts to look at: changed or gone source, duplicate\n"
    "                                     text, cold facts, a store near its limit (exit 1 if any)\n"
    "  quarnel memory audit --prune       lists what to delete, asks y/N once (--yes: no\n"
    "                                     question; without a terminal --yes is needed)\n"
    "  quarnel memory recall TEXT         the note a session would add by the words of TEXT\n"
    "                                     (--explain prints score breakdown and drop reasons)\n"
    "  quarnel memory stats [--cold Nd]   health summary: live counts, stale/gone, multi-file\n"
    "                                     sources, churn, dated snapshots, cold facts (default 30d)\n"
    "  quarnel memory dream               compact the stores and print a consolidation\n"
    "                                     prompt for the model\n"
    "  quarnel memory harvest             print a session-harvest prompt extracting missed\n"
    "                                     knowledge from recent project sessions\n"
    "  quarnel memory promote KEY         move a verified project fact to global memory\n"
    "\n"
    "  --older-than Nd      audit: facts written more than N days ago are findings too\n"
    "  --cold Nd            audit/stats: look back N days in project journals for cold facts\n"
    "  --explain            recall: print scoring details and picked/dropped reasons\n"
    "  --stale-source       audit --prune: also delete facts whose source changed\n"
    "  --refresh            edit: re-stamp verified source files without changing text or rev\n"
    "  --pin, --unpin       add/edit: pin (<=8, always recalled first) or unpin a fact\n"
    "  --class CLASS        add/edit: lifecycle class (rule, pitfall, or snapshot)\n"
    "  --global, --project  the store: add writes the project's by default; get,\n"
    "                       edit and rm find the key in the project's, then the global;\n"
    "                       audit looks at both unless one is named\n"
    "  --json               list, get, stats and recall --explain as JSON\n"
    "\n"
    "A key is area.topic (build.musl); a text is one assertion of 1024 characters at\n"
    "most; a fact that holds a credential is refused.";

bool one_of(std::string_view verb, std::initializer_list<std::string_view> verbs)
{
    return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

// The flag combinations the verb takes; the first rule broken is the message.
std::optional<std::string> memory_flags_check(const MemoryArgs& a)
{
    const std::string_view v = a.verb;
    // `recall` is the one verb whose --json hangs on another flag: `recall --json` is refused,
    // `recall --explain --json` passes.
    if (a.json && !(one_of(v, {"list", "get", "archive", "stats"}) || (v == "recall" && a.explain)))
        return "--json is for list, get, archive, stats and recall --explain";
    if ((a.prune || a.yes || a.stale_source || a.older_than_days) && v != "audit")
        return "--prune, --yes, --stale-source and --older-than are for audit";
    // The rule above has already refused these flags for other verbs, so the verb is audit here
    // and only --prune can be missing.
    if ((a.yes || a.stale_source) && !a.prune)
        return "--yes and --stale-source are for audit --prune";
    if (a.cold_days && !one_of(v, {"audit", "stats"}))
        return "--cold is for audit and stats";
    if (a.explain && v != "recall")
        return "--explain is for recall";
    // Tested before the verb rules for either flag, so the clash is what gets reported whatever
    // the verb.
    if (a.pin && a.unpin)
        return "--pin and --unpin cannot be used together";
    if (a.pin && !one_of(v, {"add", "edit"}))
        return "--pin is for add and edit";
    if (a.unpin && v != "edit")
        return "--unpin is for edit";
    if (a.kind && !one_of(v, {"add", "edit"}))
        return std::string(state::translate_ui_text("--class is for add and edit"));
    if ((a.rename || a.to || a.refresh) && v != "edit")
        return "--rename, --to and --refresh are for edit";
    // One word is enough for `edit` in the verb table, because a flag may carry the change. This
    // catches the case where neither a text nor a flag changes anything. --project and --global do
    // not count, as they only choose the store.
    if (v == "edit" && a.words.size() == 1 && !a.source && !a.rename && !a.to && !a.pin && !a.unpin && !a.kind &&
        !a.refresh)
        return "edit KEY: the new TEXT, --source, --rename, --to, --pin, --unpin, --class or --refresh";
    return std::nullopt;
}

} // namespace

std::string memory_help_text() { return std::string(state::translate_ui_text(MEMORY_HELP)); }

// Takes digits with an optional leading plus and one trailing d: 90, +90 and 90d all give 90.
// White space is not trimmed, and an empty number, as in a lone d, is refused. `error` is set only
// when nothing is returned.
std::optional<uint64_t> parse_day_count(std::string_view flag, std::string_view value, std::string& error)
{
    std::string_view digits = value;
    if (digits.ends_with('d'))
        digits.remove_suffix(1);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    uint64_t days = 0;
    bool ok = !digits.empty();
    for (const char c : digits) {
        // The limit is tested before multiplying, because unsigned overflow would wrap unnoticed.
        // After 1844674407370955161 a digit 5 still fits, giving the largest uint64_t, while a 6
        // is refused.
        if (c < '0' || c > '9' || days > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) {
            ok = false;
            break;
        }
        days = days * 10 + uint64_t(c - '0');
    }
    // Zero is refused along with bad digits, so callers never receive a count of 0 days.
    if (!ok || days == 0) {
        error = state::fill_placeholders("{} {}: a number of days, 90 or 90d", {flag, value});
        return std::nullopt;
    }
    return days;
}

// Flags may stand anywhere among the words, and the first word left over is the verb. A value flag
// given twice keeps its last value. Parsing stops at the first fault, with `error` set and nothing
// returned.
std::optional<MemoryArgs> memory_args_parse(const std::vector<std::string>& args, std::string& error)
{
    MemoryArgs parsed;
    std::vector<std::string> words;
    bool only_words = false;
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only two dashes and a name make a flag, so `-h` is a word here and turns into help
        // later, if it is the verb. The first bare `--` is dropped and makes words of all that
        // follows, which lets a fact's text begin with dashes; a second `--` is kept as a word.
        if (only_words || !arg.starts_with("--") || arg.size() <= 2) {
            if (arg == "--" && !only_words)
                only_words = true;
            else
                words.push_back(arg);
            continue;
        }
        // Only the first equals sign splits, so `--source=a=b` has the value a=b. Without one,
        // find gives npos and substr keeps the whole argument.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Reading a separate value moves the loop's own `i`, so this may be called only once per
        // flag. The next argument is taken whatever it looks like: `--source --pin` makes --pin
        // the source. `--source=` gives an empty value, not an error.
        const auto value = [&]() -> std::optional<std::string> {
            if (equals != std::string::npos)
                return arg.substr(equals + 1);
            if (i + 1 < args.size())
                return args[++i];
            error = state::fill_placeholders("{} needs a value", {name});
            return std::nullopt;
        };
        // A null pointer here means the name is not a plain switch and goes on to the branches
        // below.
        bool* flag = name == "--json"           ? &parsed.json
                     : name == "--prune"        ? &parsed.prune
                     : name == "--yes"          ? &parsed.yes
                     : name == "--stale-source" ? &parsed.stale_source
                     : name == "--explain"      ? &parsed.explain
                     : name == "--refresh"      ? &parsed.refresh
                     : name == "--pin"          ? &parsed.pin
                     : name == "--unpin"        ? &parsed.unpin
                                                : nullptr;
        if (flag) {
            *flag = true;
        } else if (name == "--help") {
            // Only noted here, so a faulty flag later in the line is still reported instead of the
            // help.
            help = true;
        } else if (name == "--project" || name == "--global") {
            // 0 is the project store and 1 the global one, for `to` as well. When both flags are
            // given, the last one wins.
            parsed.scope = name == "--project" ? 0 : 1;
        } else if (name == "--to") {
            const std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            // Trimmed only for the comparison; the error message shows the value as it was typed.
            const std::string_view trimmed = text::trim_unicode_white_space(*text);
            if (trimmed != "project" && trimmed != "global") {
                error = state::fill_placeholders("--to {}: project or global", {*text});
                return std::nullopt;
            }
            parsed.to = trimmed == "project" ? 0 : 1;
        } else if (name == "--class") {
            const std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            // Trimmed and lowered before the lookup, so `--class Rule` names the same class as
            // `--class rule`.
            const std::string lower = text::ascii_lower(text::trim_unicode_white_space(*text));
            const uint8_t kind = agent::parse_fact_kind(lower);
            if (kind == agent::FACT_KIND_NONE) {
                error = state::translate_filled("--class {}: rule, pitfall or snapshot", {*text});
                return std::nullopt;
            }
            parsed.kind = kind;
        } else if (name == "--source" || name == "--rename") {
            std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            (name == "--source" ? parsed.source : parsed.rename) = std::move(*text);
        } else if (name == "--cold" || name == "--older-than") {
            const std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            // The flag's name goes along for the error text. One parser serves both flags, so they
            // accept the same forms.
            const std::optional<uint64_t> days = parse_day_count(name, *text, error);
            if (!days)
                return std::nullopt;
            (name == "--cold" ? parsed.cold_days : parsed.older_than_days) = days;
        } else {
            error = state::fill_placeholders("{}: no such flag", {name});
            return std::nullopt;
        }
    }
    // --help becomes the verb, and the verb typed by the user becomes one of its words. That
    // passes the count test because `help` takes any number of words.
    if (help)
        words.insert(words.begin(), "help");
    // With no words at all the verb keeps the value MemoryArgs starts with, and the table is not
    // consulted.
    if (!words.empty()) {
        // Copied out before the erase, which would otherwise shift another word into its place.
        std::string verb = words.front();
        words.erase(words.begin());
        if (verb == "-h")
            verb = "help";
        const auto row = std::ranges::find(MEMORY_VERBS, verb, &MemoryVerbWords::verb);
        if (row == std::end(MEMORY_VERBS)) {
            error = state::fill_placeholders(
                "`{}`: list, get, add, edit, rm, archive, restore, export, audit, recall, stats, dream, harvest or promote",
                {verb});
            return std::nullopt;
        }
        // `add KEY` has one word where two are the least and is refused, while `add KEY two words`
        // has three and passes, as `add` has no upper limit.
        if (words.size() < row->least || words.size() > row->most) {
            error = state::fill_placeholders("`{}` takes other words", {verb});
            return std::nullopt;
        }
        parsed.verb = std::move(verb);
    }
    parsed.words = std::move(words);
    // Run last, because the rules need the final verb and the words without it.
    if (std::optional<std::string> refused = memory_flags_check(parsed)) {
        error = std::move(*refused);
        return std::nullopt;
    }
    return parsed;
}

// Help that was asked for goes to `out`, while a usage error puts its message and the help on
// `err`, so a program reading the output never gets help in place of facts.
uint8_t memory_subcommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    std::string error;
    const std::optional<MemoryArgs> parsed = memory_args_parse(args, error);
    if (!parsed) {
        // The message can quote the user's own argument, so it is made fit for the terminal before
        // printing. `shown` may own the text, so it has to outlive the view passed to fprintf.
        const text::MaybeOwnedText shown = text::display_safe_text(error);
        std::fprintf(err, "quarnel memory: %.*s\n\n%s\n", int(shown.view().size()), shown.view().data(),
                     memory_help_text().c_str());
        return 2;
    }
    if (parsed->verb == "help") {
        std::fprintf(out, "%s\n", memory_help_text().c_str());
        return 0;
    }
    // Prints the message and yields exit code 1, so that a caller can fail with a single return.
    const auto fail = [&](std::string_view message) {
        const text::MaybeOwnedText shown = text::display_safe_text(message);
        std::fprintf(err, "quarnel memory: %.*s\n", int(shown.view().size()), shown.view().data());
        return uint8_t(1);
    };
    const state::ProcessEnv env;
    const std::optional<std::filesystem::path> data_dir = state::data_dir_from_env(env);
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    const state::Settings settings = state::settings_load(config_dir);
    const std::filesystem::path cwd = session::current_dir_or_dot();
    const std::shared_ptr<session::MemoryState> state =
        session::memory_state_new(settings, config_dir, cwd, session::Invocation{});
    if (!state)
        return fail(state::translate_ui_text("the memory is off in settings.toml"));
    // One place is enough: without a data directory the command still runs if the state has a
    // global file.
    if (!data_dir && !state->global_file)
        return fail("nowhere to keep the memory: neither a data directory nor a configuration directory is known "
                    "(XDG_DATA_HOME, XDG_CONFIG_HOME, HOME)");
    // Held in a local until the end, since `memory` is reached through it while the verb runs.
    const std::shared_ptr<tools::MemoryService> service = session::memory_service_new(*state, data_dir);
    // An unchecked cast, which relies on memory_service_new returning a SessionMemoryService.
    agent::SessionMemory& memory = static_cast<tools::SessionMemoryService&>(*service).memory();
    const MemoryVerbOutcome outcome = memory_command(MemoryVerbRun{memory, *parsed, out, err});
    if (!outcome)
        return fail(outcome.error());
    // The outcome has two layers. An error was handled above; a success may still hold no text,
    // and then nothing is printed here, as the verb was given `out` and `err` to write to itself.
    if (*outcome)
        std::fprintf(out, "%s\n", (*outcome)->c_str());
    return 0;
}

} // namespace quarnel::cli
