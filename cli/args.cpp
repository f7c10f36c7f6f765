/*
 * Turns the whole command line into one Invocation. The first argument decides the route: a
 * subcommand takes the rest as plain words, an account verb hands the rest to its own parser, and
 * anything else goes through the main loop, which fills the record from flags and gathers
 * positional words. The closing checks then settle the kind of run, join the words into the prompt
 * and refuse flags that do not fit together. They must come last and in their order, because they
 * read the final kind and prompt.
 */
#include "cli/args.h"

#include "cli/account_args.h"
#include "app/command_suggest.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::cli {

namespace {

// One row of the subcommand table, read both to recognise a first word and to suggest a correction
// for a mistyped one.
struct SubcommandWord {
    std::string_view word;
    session::InvocationKind kind;
};

constexpr auto each_subcommands_text = [](auto& row, auto&& text) { text(row.word); };
// Each kind listed here must have a word list behind Invocation::subcommand_args, because
// cli_parse_args dereferences its result unchecked. Row order decides which suggestion wins when a
// typo is near two words.
constexpr auto SUBCOMMANDS_PACKED = text::pack_rows(
    [] {
        return std::to_array<SubcommandWord>({
            {"plugin", session::InvocationKind::Plugin},
            {"memory", session::InvocationKind::Memory},
            {"doctor", session::InvocationKind::Doctor},
            {"tokens", session::InvocationKind::Tokens},
            {"self-install", session::InvocationKind::SelfInstall},
            {"cleanup", session::InvocationKind::Cleanup},
            {"linear", session::InvocationKind::Linear},
            {"composites", session::InvocationKind::Composites},
            {"rsi", session::InvocationKind::Rsi},
            {"peers", session::InvocationKind::Peers},
            {"lean", session::InvocationKind::Lean},
            {"image", session::InvocationKind::Image},
            {"update", session::InvocationKind::Update},
            {"usage", session::InvocationKind::Usage},
        });
    },
    each_subcommands_text);
constexpr text::RowsView<text::packed_rows<SUBCOMMANDS_PACKED, decltype(each_subcommands_text)>> SUBCOMMANDS{};

bool is_blank(std::string_view text)
{
    // An empty text counts as blank too.
    return text::trim_unicode_white_space(text).empty();
}

// One flag argument split at its first "=".
struct FlagArg {
    // Both members view the argument that was split, so a FlagArg must not outlive it.
    std::string_view name;
    // None when there was no "=", and an empty view for `--name=`.
    std::optional<std::string_view> inline_value;
};

FlagArg split_flag(std::string_view arg)
{
    // Only the first "=" splits: `--goal=a=b` gives `--goal` and `a=b`.
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos)
        return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// The two-byte flags; false for an unknown one.
bool short_flag(session::Invocation& record, std::string_view name)
{
    // Flags that set the kind overwrite each other, so the last one given wins: `-p -h` ends as
    // Help. `-a` is not here because it needs a value, which this function has no access to.
    if (name == "-V")
        record.kind = session::InvocationKind::Version;
    else if (name == "-h")
        record.kind = session::InvocationKind::Help;
    else if (name == "-p")
        record.kind = session::InvocationKind::Print;
    else if (name == "-c")
        record.continue_last = true;
    else if (name == "-v")
        record.verbose = true;
    else
        return false;
    return true;
}

bool is_goal_option(std::string_view name)
{
    // Keep this list equal to the names cli_goal_option handles: a name only here would have its
    // value read and dropped, and one only there would be an unknown flag.
    return name == "--goal" || name == "--check" || name == "--final-check" || name == "--goal-turns"
        || name == "--goal-minutes";
}

// The long options that take a value, and --audit. Gives false for an unknown name.
Result<bool> valued_option(session::Invocation& record, const FlagArg& flag, ArgSeq& args)
{
    const std::string_view name = flag.name;
    // These are lambdas so that a value is fetched only once the name has matched; fetching
    // earlier would let an unknown flag take the argument after it.
    const auto required = [&]() { return cli_required_value(name, flag.inline_value, args); };
    const auto required_os = [&]() { return cli_required_os_value(name, flag.inline_value, args); };

    // cli_global_flag sees only names; here the inline value is at hand, so `--audit=x` can be
    // refused.
    if (name == "--audit") {
        if (flag.inline_value)
            return std::unexpected(cli_error("--audit takes no value"));
        record.goal_audit = true;
    } else if (name == "--model") {
        std::string value = QUARNEL_TRY(required());
        // Checked before the move, so a refused name never reaches the record.
        QUARNEL_TRY(cli_check_model_option(value));
        record.model = std::move(value);
    } else if (name == "--provider") {
        std::string value = QUARNEL_TRY(required());
        QUARNEL_TRY(cli_check_provider_option(value));
        record.provider = std::move(value);
    } else if (name == "--url") {
        record.url = QUARNEL_TRY(required());
    } else if (name == "--permission") {
        const std::string value = QUARNEL_TRY(required());
        const std::optional<state::PermissionMode> mode = state::permit_mode_parse(value);
        if (!mode)
            return std::unexpected(cli_permission_error(value));
        record.permission = *mode;
    } else if (name == "--effort") {
        // The inner try fetches the text and the outer one parses it; a failure of either returns
        // from here.
        record.effort = QUARNEL_TRY(cli_parse_effort(QUARNEL_TRY(required())));
    } else if (name == "--max-steps") {
        record.max_steps = QUARNEL_TRY(cli_parse_max_steps(QUARNEL_TRY(required())));
    } else if (name == "--agent") {
        record.agent = QUARNEL_TRY(required());
    } else if (name == "--replay") {
        record.replay = QUARNEL_TRY(required_os());
    } else if (name == "--attach") {
        // Repeats add up, in order, while most other options keep their last value.
        record.attachments.push_back(QUARNEL_TRY(required_os()));
    } else if (is_goal_option(name)) {
        QUARNEL_TRY(cli_goal_option(record, name, QUARNEL_TRY(required())));
    } else if (name == "--dream-journal") {
        record.dream_journal = QUARNEL_TRY(required_os());
    } else if (name == "--swarm-journal") {
        record.swarm_journal = QUARNEL_TRY(required_os());
    } else if (name == "--task-outline") {
        // Children of older parents still receive it; the value means nothing now.
        QUARNEL_TRY(required());
    } else if (name == "--resume") {
        // A bare `--resume` is stored as an empty name, distinct from no `--resume` at all.
        // end_checks accepts the empty name only in an interactive session.
        record.resume = cli_optional_value(flag.inline_value, args).value_or(std::string());
    } else if (name == "--export") {
        record.kind = session::InvocationKind::Export;
        record.export_ = cli_optional_value(flag.inline_value, args);
    } else {
        // Nothing has been fetched or stored at this point, so the caller can report the flag as
        // unknown.
        return false;
    }
    return true;
}

// Every argument after the first word of a non-subcommand command line.
Result<void> parse_main_loop(session::Invocation& record, ArgSeq& args, std::vector<std::string>& positional, bool& saw_dashdash)
{
    while (std::optional<session::OsText> arg = args.next()) {
        // After "--" everything is positional, even `--model`. Before it, so are an empty argument
        // and a lone "-", which end_checks may read as "take the prompt from stdin".
        if (saw_dashdash || arg->empty() || !arg->starts_with('-') || *arg == "-") {
            positional.push_back(os_text_lossy(*arg));
            continue;
        }
        const FlagArg flag = split_flag(*arg);
        // The length is that of the name without its value, so `-a=file` still comes here. Short
        // flags cannot be bundled: `-pv` has three bytes, goes to the long names and ends as an
        // unknown flag.
        if (flag.name.size() == 2) {
            if (flag.name == "--") {
                saw_dashdash = true;
                continue;
            }
            // The short form of `--attach`, adding to the same list.
            if (flag.name == "-a") {
                record.attachments.push_back(QUARNEL_TRY(cli_required_os_value(flag.name, flag.inline_value, args)));
                continue;
            }
            if (short_flag(record, flag.name))
                continue;
        } else if (cli_global_flag(record, flag.name) || QUARNEL_TRY(valued_option(record, flag, args))) {
            continue;
        }
        // Also reached by a two-byte flag that short_flag did not know.
        return std::unexpected(cli_error("unknown flag `{}`; see --help", {os_text_lossy(flag.name)}));
    }
    return {};
}

Result<void> end_checks(session::Invocation& record, std::vector<std::string>& positional, bool saw_dashdash)
{
    // Only a lone "-" stands for stdin; beside other words it stays part of the prompt. Clearing
    // the list leaves the prompt empty, and Print makes it a one-shot request.
    if (positional.size() == 1 && positional.front() == "-") {
        positional.clear();
        record.kind = session::InvocationKind::Print;
    }
    // The emptiness test is needed because all_of is true for an empty list, which would refuse a
    // plain `quarnel`. With it, `quarnel ""` is an error and not an interactive start.
    if (!positional.empty() && std::ranges::all_of(positional, is_blank))
        return std::unexpected(cli_error(
            "empty prompt: give the request as an argument, or `-p -` (or `-p` alone) to read it from stdin"));
    // Must run before the words are joined, since it may take "setup" out of them. After "--" the
    // word is ordinary prompt text.
    if (!saw_dashdash)
        QUARNEL_TRY(cli_take_setup_word(record, positional));
    if (!positional.empty()) {
        // `quarnel fix the bug` and `quarnel "fix the bug"` give the same prompt, with one space
        // between arguments.
        for (size_t i = 0; i < positional.size(); ++i) {
            if (i > 0)
                record.prompt.push_back(' ');
            record.prompt.append(positional[i]);
        }
        // A prompt turns only an interactive start into a one-shot request; Rpc, Export, Help and
        // the others keep their kind.
        if (record.kind == session::InvocationKind::Interactive)
            record.kind = session::InvocationKind::Print;
    }
    // From here on the checks rely on the prompt and kind being final; moved up, this one would
    // take `-a file "question"` for an interactive session and refuse it.
    QUARNEL_TRY(cli_check_attachments(record));
    if (record.questions && record.kind != session::InvocationKind::Rpc)
        return std::unexpected(cli_error("--questions is a flag of `quarnel --rpc`: the client says it shows the "
                                         "model's questions to a person; an interactive session asks them anyway"));
    if (record.resume && record.resume->empty() && record.kind != session::InvocationKind::Interactive)
        return std::unexpected(cli_error(
            "`--resume` needs a session name here; bare, it opens the picker only in an interactive session"));
    // This also refuses the flag when no `--agent` was given.
    if (record.dream_journal && record.agent != "dream")
        return std::unexpected(
            cli_error("--dream-journal is the auto-dream's own flag: only with `--agent dream`"));
    return cli_check_swarm_journal(record);
}

// A lone word one edit from a subcommand is far likelier a typo than a prompt: sending it
// would spend a paid request on `doctr`. `-p WORD` still asks the model.
Result<void> refuse_mistyped_subcommand(std::string_view word)
{
    constexpr std::string_view ACCOUNT_WORDS[] = {"login", "logout", "auth"};
    std::optional<std::string_view> near;
    auto consider = [&](std::string_view candidate) {
        // The first candidate at distance one is kept. Distance zero cannot occur, as
        // cli_parse_args has already handled exact matches. Real words are caught too: "lead" is
        // one letter from "lean", so it is refused with the hint to use `-p`.
        if (!near && app::osa_distance(word, candidate) == 1)
            near = candidate;
    };
    for (const SubcommandWord& entry : SUBCOMMANDS)
        consider(entry.word);
    for (std::string_view candidate : ACCOUNT_WORDS)
        consider(candidate);
    if (!near)
        return {};
    return std::unexpected(cli_error("`{}` is not a command: did you mean `{}`? To ask the model, `quarnel -p {}`",
                                     {word, *near, word}));
}

} // namespace

std::vector<session::OsText> os_args_from_main(int argc, char** argv)
{
    std::vector<session::OsText> args;
    // Starts at 1 to leave out the program's own name; with no arguments the list is empty.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::optional<session::InvocationKind> subcommand_from_word(std::string_view word)
{
    // Exact, case-sensitive match; a near miss is left to refuse_mistyped_subcommand.
    for (const SubcommandWord& entry : SUBCOMMANDS)
        if (word == entry.word)
            return entry.kind;
    return std::nullopt;
}

bool cli_global_flag(session::Invocation& record, std::string_view name)
{
    // False leaves the record untouched, and the main loop then tries valued_option. The flags
    // that set the kind replace one another, so the last wins. `--yolo` and `--no-yolo` write the
    // same field as `--permission`, with the same result.
    if (name == "--version")
        record.kind = session::InvocationKind::Version;
    else if (name == "--help")
        record.kind = session::InvocationKind::Help;
    else if (name == "--print")
        record.kind = session::InvocationKind::Print;
    else if (name == "--json")
        record.json = true, record.kind = session::InvocationKind::Print;
    else if (name == "--rpc")
        record.kind = session::InvocationKind::Rpc;
    else if (name == "--continue")
        record.continue_last = true;
    else if (name == "--verbose")
        record.verbose = true;
    else if (name == "--md" || name == "--markdown")
        record.export_format = session::ExportFormat::Markdown;
    else if (name == "--html")
        record.export_format = session::ExportFormat::Html;
    else if (name == "--inline")
        record.inline_ = true;
    else if (name == "--fullscreen")
        record.inline_ = false;
    else if (name == "--yolo")
        record.permission = state::PermissionMode::Yolo;
    else if (name == "--no-yolo")
        record.permission = state::PermissionMode::Auto;
    else if (name == "--questions")
        record.questions = true;
    else if (name == "--no-session")
        record.no_session = true;
    else if (name == "--startup-trace")
        record.startup_trace = true;
    else
        return false;
    return true;
}

Result<void> cli_goal_option(session::Invocation& record, std::string_view name, std::string value)
{
    if (name == "--goal") {
        record.goal = std::move(value);
        // A goal serves as the request, so an interactive start becomes a one-shot run; a kind
        // chosen earlier, such as Rpc, stays.
        if (record.kind == session::InvocationKind::Interactive)
            record.kind = session::InvocationKind::Print;
    } else if (name == "--check") {
        record.goal_check = std::move(value);
    } else if (name == "--final-check") {
        record.goal_final_check = std::move(value);
    } else if (name == "--goal-turns") {
        record.goal_turns = QUARNEL_TRY(cli_parse_whole_number(name, value));
    } else if (name == "--goal-minutes") {
        record.goal_minutes = QUARNEL_TRY(cli_parse_whole_number(name, value));
    }
    // A name outside the five also ends here as success with nothing stored, so callers filter
    // with is_goal_option first.
    return {};
}

Result<void> cli_take_setup_word(session::Invocation& record, std::vector<std::string>& positional)
{
    // Only "setup" alone counts; `quarnel setup my project` is an ordinary prompt.
    if (positional.size() != 1 || positional.front() != "setup")
        return {};
    switch (record.kind) {
    case session::InvocationKind::Print:
    case session::InvocationKind::Rpc:
        return std::unexpected(cli_error("`quarnel setup` opens the setup guide in an interactive session: it does "
                                         "not go with -p, --json or --rpc; to send the word as a request write `-- setup`"));
    case session::InvocationKind::Interactive:
        // Clearing the list keeps end_checks from making "setup" the prompt and turning the
        // session into a one-shot request.
        positional.clear();
        record.setup = true;
        return {};
    default:
        // For other kinds, such as Help or Export, the word stays in the list and end_checks puts
        // it in the prompt.
        return {};
    }
}

Result<void> cli_check_attachments(const session::Invocation& record)
{
    if (record.attachments.empty())
        return {};
    // Judged on the final kind: `-a file` alone is still Interactive and refused, while `-a file
    // "question"` has become Print and passes.
    switch (record.kind) {
    case session::InvocationKind::Interactive:
    case session::InvocationKind::Export:
    case session::InvocationKind::Rpc:
        return std::unexpected(cli_error("-a/--attach is a flag of the one-shot request: `quarnel -p -a file "
                                         "\"question\"`; in a session attach the file with the @path token"));
    default:
        break;
    }
    const auto stdin_count = std::ranges::count(record.attachments, session::OsText("-"));
    if (stdin_count >= 2)
        return std::unexpected(cli_error("stdin is attached only once, but `-a -` was repeated"));
    // Stdin can be read for one thing only. With the attachment taking it, a blank prompt would
    // have nowhere to come from.
    if (stdin_count == 1 && is_blank(record.prompt))
        return std::unexpected(cli_error("`-a -` reads the attachment from stdin, so the request must come as an "
                                         "argument: `quarnel -p -a - \"what is in the picture?\"`"));
    return {};
}

Result<void> cli_check_swarm_journal(const session::Invocation& record)
{
    // Each of the four conditions alone is enough to refuse the flag; a run started with a prompt
    // counts as Print even without `-p`.
    if (record.swarm_journal
        && (record.resume || record.continue_last || record.kind != session::InvocationKind::Print || record.no_session))
        return std::unexpected(cli_error(
            "--swarm-journal is a swarm member's flag: only with -p, and without --resume, --continue or --no-session"));
    return {};
}

Result<session::Invocation> cli_parse_args(std::span<const session::OsText> list)
{
    session::Invocation record;
    ArgSeq args(list);
    if (const session::OsText* first = args.peek()) {
        // Only the first argument is looked up: in `--verbose doctor` the word is a prompt.
        if (const std::optional<session::InvocationKind> kind = subcommand_from_word(*first)) {
            args.next();
            record.kind = *kind;
            // The words are kept unparsed, flags included, so `doctor --help` stores "--help" in
            // the list and leaves the kind as Doctor.
            std::vector<std::string>& words = *record.subcommand_args(*kind);
            while (std::optional<session::OsText> arg = args.next())
                words.push_back(os_text_lossy(*arg));
            return record;
        }
        if (const std::optional<session::AccountVerb> verb = account_verb_from_word(*first)) {
            args.next();
            record.kind = session::InvocationKind::Account;
            // The account commands have their own flags and combination checks, so the main loop
            // and end_checks are not run for them.
            record.account = QUARNEL_TRY(cli_parse_account_args(*verb, args));
            return record;
        }
    }
    // Applies only when the word is the whole command line; `-p doctr` or a longer prompt is never
    // questioned.
    if (list.size() == 1)
        QUARNEL_TRY(refuse_mistyped_subcommand(os_text_lossy(list.front())));
    std::vector<std::string> positional;
    bool saw_dashdash = false;
    // Flags and words are all read before end_checks, which needs to know whether "--" was seen.
    QUARNEL_TRY(parse_main_loop(record, args, positional, saw_dashdash));
    QUARNEL_TRY(end_checks(record, positional, saw_dashdash));
    return record;
}

Result<session::Invocation> cli_parse_args_for_task(std::span<const std::string> args)
{
    // Passing the span on needs OsText to be std::string, since a span cannot convert its
    // elements.
    return cli_parse_args(args);
}

} // namespace quarnel::cli
