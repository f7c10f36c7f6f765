#include "cli/commands/tokens_command.h"

#include "agent/journal/record_reads.h"
#include "agent/journal/tree_index.h"
#include "agent/sessions/catalog.h"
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
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace quarnel::cli {

namespace fs = std::filesystem;

namespace {

std::optional<double> tokens_number(std::string_view text)
{
    double value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

uint8_t tokens_usage(std::FILE* err, std::string_view message)
{
    std::fprintf(err, "quarnel tokens: %.*s\n", int(message.size()), message.data());
    return 2;
}

} // namespace

uint8_t tokens_subcommand(const session::Invocation& invocation, std::FILE* out, std::FILE* err)
{
    uint64_t top = 15;
    bool steps = false;
    bool daily = false;
    bool all_projects = false;
    bool json = false;
    std::optional<uint32_t> days;
    std::optional<GivenPrice> price;
    const std::vector<std::string>& args = invocation.tokens_args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--steps") {
            steps = true;
        } else if (arg == "--top" || arg == "--price") {
            if (i + 1 >= args.size())
                return tokens_usage(err, state::fill_placeholders("{} needs a value", {arg}));
            const std::string& value = args[++i];
            if (arg == "--top") {
                const std::optional<double> n = tokens_number(value);
                if (!n || *n != double(uint64_t(*n)))
                    return tokens_usage(err, "--top: a whole number");
                top = uint64_t(*n);
            } else {
                const size_t slash = value.find('/');
                const std::optional<double> in =
                    tokens_number(text::trim_unicode_white_space(std::string_view(value).substr(0, slash)));
                const std::optional<double> o =
                    slash == std::string::npos
                        ? std::nullopt
                        : tokens_number(text::trim_unicode_white_space(std::string_view(value).substr(slash + 1)));
                if (!in || !o)
                    return tokens_usage(err, "--price IN/OUT: dollars a million input and output tokens");
                price = GivenPrice{*in, *o};
            }
        } else if (arg == "--today") {
            daily = true;
        } else if (arg == "--all-projects") {
            daily = true;
            all_projects = true;
        } else if (arg == "--json") {
            daily = true;
            json = true;
        } else if (arg == "--days") {
            if (i + 1 >= args.size())
                return tokens_usage(err, "--days needs a value");
            const std::optional<double> n = tokens_number(args[++i]);
            if (!n || *n != double(uint32_t(*n)))
                return tokens_usage(err, "--days: a whole number");
            days = uint32_t(*n);
            daily = true;
        } else {
            return tokens_usage(err, state::fill_placeholders("{}: no such option", {arg}));
        }
    }
    const std::optional<fs::path> data = state::data_dir_from_env(state::ProcessEnv());
    if (!data) {
        std::fprintf(err, "quarnel tokens: the session directory was not found: nowhere to look\n");
        return 1;
    }
    const fs::path session_dir = state::session_dir_for_project(*data, session::current_dir_or_dot());
    if (daily) {
        const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
        const uint64_t span = days ? uint64_t(*days) * 86'400'000 : 0;
        const uint64_t since = days ? (now > span ? now - span : 0) : now - now % 86'400'000;
        const agent::TokensReport report = agent::token_summary_build(
            all_projects ? *data / "sessions" : session_dir, {since, top, days.value_or(0), all_projects});
        const std::string text = json ? agent::tokens_report_write_json(report) + "\n" : agent::tokens_report_render_text(report);
        std::fwrite(text.data(), 1, text.size(), out);
        return 0;
    }
    std::optional<fs::path> journal;
    if (invocation.resume && !invocation.resume->empty())
        journal = agent::session_select_journal(session_dir, *invocation.resume);
    else
        journal = agent::session_catalog_latest(session_dir);
    if (!journal) {
        std::fprintf(err, "quarnel tokens: %s\n", std::string(state::translate_ui_text("there are no sessions in this directory yet")).c_str());
        return 1;
    }
    const Result<agent::TreeIndex> index = agent::session_tree_index_open(*journal);
    if (!index || index->entries.empty()) {
        std::fprintf(err, "quarnel tokens: %s: %s\n", journal->string().c_str(),
                     index ? "the session is empty" : index.error().message().c_str());
        return 1;
    }
    const uint32_t newest = std::ranges::max_element(index->entries, {}, &agent::TreeIndexEntry::id)->id;
    const Result<std::vector<agent::BranchUsageRow>> rows = agent::session_branch_usage_records(*index, newest);
    if (!rows) {
        std::fprintf(err, "quarnel tokens: %s: %s\n", journal->string().c_str(), rows.error().message().c_str());
        return 1;
    }
    agent::SessionSpend spend = agent::spend_replay_session(*rows, agent::SpendPricing{});
    // The given price, else each model's list price with its provider's cache weights.
    tokens_price_session(spend, accounts::models_catalog_read_or_empty(state::config_dir_from_env(state::ProcessEnv())),
                         price);
    const std::string report = agent::session_tokens_report(spend, top, steps);
    std::fprintf(out, "%s · %s", journal->stem().string().c_str(), report.c_str());
    return 0;
}

uint8_t rsi_subcommand(const session::Invocation& invocation, std::FILE* out, std::FILE* err)
{
    const std::vector<std::string>& args = invocation.rsi_args;
    bool all = false;
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        (void)std::fwrite(RSI_HELP_TEXT.data(), 1, RSI_HELP_TEXT.size(), out);
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "run")
        return rsi_run_verb(rest, out, err);
    if (args[0] == "log")
        return rsi_log_verb(rest, out, err);
    if (args[0] == "undo")
        return rsi_undo_verb(rest, out, err);
    if (args[0] == "status")
        return rsi_status_verb(rest, out, err);
    if (args[0] != "audit")
        return rsi_usage_error(err, state::fill_placeholders("unknown subcommand '{}' (expected audit, run, log, undo)",
                                                             {args[0]}));
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--all-projects")
            all = true;
        else {
            std::fprintf(err, "quarnel rsi: %s\n", state::fill_placeholders("{}: no such option", {args[i]}).c_str());
            return 2;
        }
    }
    const std::optional<fs::path> data = state::data_dir_from_env(state::ProcessEnv());
    if (!data) {
        std::fprintf(err, "quarnel rsi: the session directory was not found: nowhere to look\n");
        return 1;
    }
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    agent::AuditScanOptions options;
    options.all_projects = all;
    agent::AuditSummary summary;
    if (all) {
        summary = agent::audit_scan_all_projects(*data, now, options);
    } else {
        const fs::path session_dir = state::session_dir_for_project(*data, session::current_dir_or_dot());
        summary = agent::audit_scan_journals(session_dir, state::read_dir_sorted(session_dir), now, options);
    }
    const std::string report = agent::audit_report_render(summary);
    std::fwrite(report.data(), 1, report.size(), out);
    return 0;
}

} // namespace quarnel::cli
