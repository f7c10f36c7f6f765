/*
 * Implements two reporting commands over stored session journals: one shows where input tokens
 * went, the other audits past sessions and hands its remaining verbs to their own functions. Both
 * read their flags before looking for the data directory, so a usage error returns 2 even where no
 * directory is found. The token command then takes one of two paths, a summary of many sessions
 * over a time window or the replay of one journal's newest branch, priced before it is rendered.
 * Failures to find or read data go to the error stream with code 1.
 */
#include "cli/commands/tokens_command.h"

#include "agent/journal/record_reads.h"
#include "agent/journal/tree_index.h"
#include "agent/ratchet/rsi_plan.h"
#include "agent/sessions/catalog.h"
#include "agent/sessions/resume_messages.h"
#include "agent/sessions/spend/audit_report.h"
#include "agent/sessions/spend/audit_scan.h"
#include "agent/sessions/spend/tokens_daily.h"
#include "agent/sessions/spend/tokens_report.h"
#include "cli/commands/rsi_verbs.h"
#include "cli/commands/tokens_pricing.h"
#include "session/current_dir.h"
#include "state/sort.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace quarnel::cli {

namespace fs = std::filesystem;

namespace {

// The 15 shown for --top repeats the starting value in tokens_subcommand, so the two have to
// change together, here and in the Russian text.
constexpr std::string_view TOKENS_HELP_TEXT =
    "quarnel tokens \u2014 where a session's input tokens went\n"
    "\n"
    "  quarnel tokens [ID|--last]   this directory's session: the last one by\n"
    "                               default, or the one named (as --resume takes it)\n"
    "  --steps                      a row for every request, not every turn\n"
    "  --top N                      how many of the heaviest blocks and files (15)\n"
    "  --price IN/OUT               dollars a million tokens in and out (otherwise\n"
    "                               the model catalog's list price)\n"
    "  --today                      aggregate today's sessions (UTC): uncached\n"
    "                               tokens, cache%, why breakdown, solo tools, wait\n"
    "  --days N                     aggregate the last N days of sessions (implies\n"
    "                               daily summary)\n"
    "  --all-projects               scan every project under the sessions directory\n"
    "                               (with --today or --days N; implies --today if\n"
    "                               neither is given)\n"
    "  --json                       emit the daily summary as JSON\n"
    "\n"
    "Every request of a turn sends the whole history again, so a block costs its\n"
    "size times the requests that carried it. The counts are the provider's where\n"
    "the journal keeps them (since 27.09), otherwise four bytes a token.\n";

constexpr std::string_view TOKENS_HELP_TEXT_RU =
    "quarnel tokens \u2014 куда ушли входные токены сессии\n"
    "\n"
    "  quarnel tokens [ID|--last]   сессия этого каталога: по умолчанию последняя,\n"
    "                               или названная (как её принимает --resume)\n"
    "  --steps                      строка на каждый запрос, а не на каждый ход\n"
    "  --top N                      сколько самых тяжёлых блоков и файлов (15)\n"
    "  --price IN/OUT               долларов за миллион токенов на вход и выход\n"
    "                               (иначе цена из каталога моделей)\n"
    "  --today                      сводка сегодняшних сессий (UTC): некэшированные\n"
    "                               токены, cache%, разбор причин, одиночные\n"
    "                               инструменты, ожидание\n"
    "  --days N                     сводка сессий за последние N дней (значит\n"
    "                               дневную сводку)\n"
    "  --all-projects               все проекты в каталоге сессий (с --today или\n"
    "                               --days N; без них значит --today)\n"
    "  --json                       дневная сводка в JSON\n"
    "\n"
    "Каждый запрос хода снова шлёт всю историю, так что блок стоит своего\n"
    "размера, умноженного на число запросов, которые его несли. Счёт берётся от\n"
    "провайдера, где журнал его хранит (с 27.09), иначе четыре байта на токен.\n";

// The language is asked on each call rather than cached; the returned view refers to a static
// literal and needs no owner.
std::string_view tokens_help_text()
{
    return state::lang_translates_now() ? TOKENS_HELP_TEXT_RU : TOKENS_HELP_TEXT;
}

// A decimal number of 0 or more; from_chars also reads "nan" and "inf", which price nothing.
std::optional<double> tokens_number(std::string_view text)
{
    // The end check makes the whole text count: "1.5" passes, while "1.5x" stops at the "x" and is
    // refused. Empty text and a value too large for a double come back as an error from
    // from_chars.
    double value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// An optional "+", then decimal digits that fit 64 bits; nothing else.
std::optional<uint64_t> tokens_count(std::string_view text)
{
    // from_chars takes no plus sign, so one is removed by hand: "+5" gives 5, "++5" still fails on
    // the second plus, and a lone "+" leaves empty text, which is refused. A minus is refused too,
    // because the target is unsigned.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failed != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A usage error: the message, a blank line and the help, on stderr; 2.
uint8_t tokens_usage(std::FILE* err, std::string_view message)
{
    // The message can quote a word from the command line, so it passes through display_safe_text
    // before it reaches the terminal.
    const std::string text =
        "quarnel tokens: " + std::string(text::display_safe_text(message)) + "\n\n" + std::string(tokens_help_text());
    (void)std::fwrite(text.data(), 1, text.size(), err);
    return 2;
}

} // namespace

// Flags are read from left to right and a repeated one overrides the earlier value. Returns 0 for
// a report or the help, 1 when no usable session data is found, and 2 for a usage error.
uint8_t tokens_subcommand(const session::Invocation& invocation, std::FILE* out, std::FILE* err)
{
    uint64_t top = 15;
    bool steps = false;
    bool daily = false;
    bool all_projects = false;
    bool json = false;
    bool help = false;
    // Unset means the summary covers the current UTC day; set means a rolling window. Since
    // --today only turns the summary on, "--days 3 --today" still covers three days.
    std::optional<uint32_t> days;
    std::optional<GivenPrice> price;
    std::optional<std::string> session_id;
    // The session given by the resume option is the starting choice; an ID or --last among the
    // arguments replaces it.
    if (invocation.resume && !invocation.resume->empty())
        session_id = *invocation.resume;
    const std::vector<std::string>& args = invocation.tokens_args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the presence of a next word is tested, not its form: "--top --steps" takes
        // "--steps" as the number and fails as a usage error.
        const bool has_value = i + 1 < args.size();
        if (arg == "-h" || arg == "help" || arg == "--help") {
            // Help is only noted here, so the remaining words are still checked: "--help --bogus"
            // ends in the usage error, not in the help.
            help = true;
        } else if (arg == "--steps") {
            steps = true;
        } else if (arg == "--last") {
            // Clearing the choice makes the lookup below fall back to the latest session. Order
            // matters: "abc --last" shows the latest, "--last abc" shows abc.
            session_id.reset();
        } else if (arg == "--top") {
            if (!has_value)
                return tokens_usage(err, state::translate_ui_text("--top wants a number"));
            const std::optional<uint64_t> n = tokens_count(args[++i]);
            if (!n)
                return tokens_usage(err, state::translate_filled("--top {}: not a number", {args[i]}));
            top = *n;
        } else if (arg == "--price") {
            if (!has_value)
                return tokens_usage(err, state::translate_ui_text("--price wants IN/OUT"));
            const std::string& value = args[++i];
            // "3/15" splits into 3 in and 15 out, and spaces around either half are trimmed.
            // Without a slash the second half stays empty and the value is refused; "3/15/2" is
            // refused as well, because "15/2" is not a number as a whole.
            const size_t slash = value.find('/');
            const std::optional<double> in =
                tokens_number(text::trim_unicode_white_space(std::string_view(value).substr(0, slash)));
            const std::optional<double> o =
                slash == std::string::npos
                    ? std::nullopt
                    : tokens_number(text::trim_unicode_white_space(std::string_view(value).substr(slash + 1)));
            if (!in || !o)
                return tokens_usage(err, state::translate_filled("--price {}: not IN/OUT", {value}));
            price = GivenPrice{*in, *o};
        } else if (arg == "--today") {
            daily = true;
        } else if (arg == "--all-projects") {
            // Scanning all projects exists only as a summary, so this flag selects that path by
            // itself, as --json does.
            daily = true;
            all_projects = true;
        } else if (arg == "--json") {
            daily = true;
            json = true;
        } else if (arg == "--days") {
            if (!has_value)
                return tokens_usage(err, state::translate_ui_text("--days wants a positive number"));
            const std::optional<uint64_t> n = tokens_count(args[++i]);
            // The upper bound makes the narrowing to 32 bits below lossless, and refusing 0 keeps
            // 0 free to mean "no day count" when the summary is built.
            if (!n || *n == 0 || *n > UINT32_MAX)
                return tokens_usage(err, state::translate_filled("--days {}: expected a positive integer", {args[i]}));
            days = uint32_t(*n);
            daily = true;
        } else if (arg.starts_with('-')) {
            // This test comes after the known flags and before the ID, so an unknown word with a
            // leading dash is never taken for a session.
            return tokens_usage(err, state::translate_filled("{}: not a flag of tokens", {arg}));
        } else {
            session_id = arg;
        }
    }
    // Answered before the data directory is looked up, so the help works where there are no
    // sessions.
    if (help) {
        (void)std::fwrite(tokens_help_text().data(), 1, tokens_help_text().size(), out);
        return 0;
    }
    const std::optional<fs::path> data = state::data_dir_from_env(state::ProcessEnv());
    if (!data) {
        const std::string_view nowhere = state::translate_ui_text("the session directory was not found: nowhere to look");
        // A string_view need not end in a null byte, so its length is passed along with the
        // pointer.
        std::fprintf(err, "quarnel tokens: %.*s\n", int(nowhere.size()), nowhere.data());
        return 1;
    }
    const fs::path session_dir = state::session_dir_for_project(*data, session::current_dir_or_dot());
    // This path returns on its own; the session ID, --steps and --price play no part in it.
    if (daily) {
        const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
        // Milliseconds in a day times the day count. The product is done in 64 bits, where even
        // the largest accepted count fits, at about 3.7e17.
        const uint64_t span = days ? uint64_t(*days) * 86'400'000 : 0;
        // With a day count the window reaches back whole 24-hour spans from this moment, and stops
        // at 0 when the span exceeds the time since the epoch, as 30000 days would. Without one it
        // starts at UTC midnight: a clock of 100,000,000 ms leaves a remainder of 13,600,000 and
        // gives 86,400,000.
        const uint64_t since = days ? (now > span ? now - span : 0) : now - now % 86'400'000;
        // The summary is asked for at least one item even after "--top 0"; the single-session
        // report below gets the 0 unchanged.
        const agent::TokensReport report = agent::token_summary_build(
            all_projects ? *data / "sessions" : session_dir, {since, top == 0 ? 1 : top, days.value_or(0), all_projects});
        // The JSON gets its closing newline here; the text form is written as rendered.
        const std::string text = json ? agent::tokens_report_write_json(report) + "\n" : agent::tokens_report_render_text(report);
        std::fwrite(text.data(), 1, text.size(), out);
        return 0;
    }
    std::optional<fs::path> journal;
    if (session_id)
        journal = agent::session_select_journal(session_dir, *session_id);
    else
        journal = agent::session_catalog_latest(session_dir);
    if (!journal) {
        // A named session that is not found is no sign that the directory has none.
        const std::string why = session_id ? agent::session_resume_error(state::lang_translates_now(), *session_id)
                                           : std::string(state::translate_ui_text("there are no sessions in this directory yet"));
        // The reason may repeat the ID typed by the user, so it is made displayable before
        // printing.
        std::fprintf(err, "quarnel tokens: %s\n", std::string(text::display_safe_text(why)).c_str());
        return 1;
    }
    const Result<agent::TreeIndex> index = agent::session_tree_index_open(*journal);
    // An index that opened but holds no entries must stop here, since the search for the newest
    // entry dereferences its result and needs at least one.
    if (!index || index->entries.empty()) {
        const std::string why =
            index ? std::string(state::translate_ui_text("the session is empty")) : index.error().message();
        std::fprintf(err, "quarnel tokens: %s: %s\n", journal->string().c_str(), why.c_str());
        return 1;
    }
    // The highest id selects the branch that is reported. The entries need not be in order for
    // this: ids 4, 9 and 7 give 9.
    const uint32_t newest = std::ranges::max_element(index->entries, {}, &agent::TreeIndexEntry::id)->id;
    const Result<std::vector<agent::BranchUsageRow>> rows = agent::session_branch_usage_records(*index, newest);
    if (!rows) {
        std::fprintf(err, "quarnel tokens: %s: %s\n", journal->string().c_str(), rows.error().message().c_str());
        return 1;
    }
    // The replay starts with default pricing; prices are filled into the same object next, and
    // that has to happen before the report is made from it.
    agent::SessionSpend spend = agent::spend_replay_session(*rows, agent::SpendPricing{});
    // The given price, else each model's list price with its provider's cache weights.
    tokens_price_session(spend, accounts::models_catalog_read_or_empty(state::config_dir_from_env(state::ProcessEnv())),
                         price);
    // The stem is the journal's file name without directory and last extension.
    std::string report = state::translate_filled("session {} · ", {journal->stem().string()});
    report += agent::session_tokens_report(spend, top, steps);
    // One known price is enough to leave the hint out, even if other models in the session have
    // none. An entry can be empty, so it is tested before its flag is read.
    const bool priced = spend.pricing.has_price || std::ranges::any_of(spend.model_prices, [](const auto& price) {
                            return price && price->has_price;
                        });
    if (!priced)
        report += state::translate_ui_text("\nno list price for the model: --price IN/OUT prices it\n");
    (void)std::fwrite(report.data(), 1, report.size(), out);
    return 0;
}

// Picks the verb from the first word and passes the rest on; only the audit is carried out here,
// and its exit code is 0 whatever the audit finds.
uint8_t rsi_subcommand(const session::Invocation& invocation, std::FILE* out, std::FILE* err)
{
    const std::vector<std::string>& args = invocation.rsi_args;
    bool all = false;
    // The empty check has to come first, because the tests after it read the first word.
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        (void)std::fwrite(rsi_help_text().data(), 1, rsi_help_text().size(), out);
        return 0;
    }
    // Safe to skip one element, as the list is known to hold at least the verb.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "run")
        return rsi_run_verb(rest, out, err);
    if (args[0] == "log")
        return rsi_log_verb(rest, out, err);
    if (args[0] == "undo")
        return rsi_undo_verb(rest, out, err);
    if (args[0] == "status")
        return rsi_status_verb(rest, out, err);
    // Past this point the verb is known to be audit, so the code below need not look at it again.
    if (args[0] != "audit")
        return rsi_usage_error(err, state::translate_filled("unknown subcommand '{}' (expected audit, run, log, undo)",
                                                             {args[0]}));
    agent::AuditScanOptions options;
    // The defaults go in before the flags are read, so that a given --since overrides them.
    agent::rsi_audit_defaults(options);
    bool json = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Unlike in the tokens command, help ends the parsing at once: "audit --help --bogus"
        // prints the help and returns 0, while "audit --bogus --help" is a usage error.
        if (arg == "-h" || arg == "--help") {
            (void)std::fwrite(rsi_help_text().data(), 1, rsi_help_text().size(), out);
            return 0;
        }
        if (arg == "--all-projects") {
            all = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--since") {
            if (i + 1 >= args.size())
                return rsi_usage_error(err, state::translate_filled("{} requires a value", {arg}));
            const std::optional<agent::RsiAuditWindow> window = agent::audit_parse_window(args[++i]);
            if (!window)
                return rsi_usage_error(
                    err, state::translate_filled("--since '{}': expected duration like 7d, 24h, 30m or all", {args[i]}));
            // Kind 0 stands for an unlimited window and 1 for a limited one. The seconds and the
            // label are copied in both cases.
            options.window_kind = window->all ? 0 : 1;
            options.window_secs = window->secs;
            options.window_label = window->text;
        } else {
            return rsi_usage_error(err, state::translate_filled("unexpected argument '{}' for rsi audit", {arg}));
        }
    }
    const std::optional<fs::path> data = state::data_dir_from_env(state::ProcessEnv());
    if (!data) {
        const std::string_view nowhere = state::translate_ui_text("the session directory was not found: nowhere to look");
        std::fprintf(err, "quarnel rsi: %.*s\n", int(nowhere.size()), nowhere.data());
        return 1;
    }
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    // The flag is stored in the options as well as choosing the scan below, so both have to agree.
    options.all_projects = all;
    const fs::path project_dir = session::current_dir_or_dot();
    agent::AuditSummary summary;
    if (all) {
        summary = agent::audit_scan_all_projects(*data, now, options);
    } else {
        // The single-project scan gets its list of directory entries from here, already sorted.
        const fs::path session_dir = state::session_dir_for_project(*data, project_dir);
        summary = agent::audit_scan_journals(session_dir, state::read_dir_sorted(session_dir), now, options);
    }
    std::string report;
    if (json) {
        // The current directory is handed to the JSON report even when all projects were scanned.
        report = agent::audit_report_json(summary, project_dir.string()) + "\n";
    } else {
        // The report quotes the journals (tool errors, paths, model names): shown, never obeyed.
        text::push_sanitized_lines(agent::audit_report_render(summary), report);
    }
    std::fwrite(report.data(), 1, report.size(), out);
    return 0;
}

} // namespace quarnel::cli
