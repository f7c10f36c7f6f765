#include "cli/commands/memory_command.h"

#include "agent/memory/audit.h"
#include "agent/memory/compact.h"
#include "agent/memory/consolidation.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/harvest_digest.h"
#include "session/current_dir.h"
#include "session/invocation.h"
#include "session/run/setup/session_services.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/load.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "tools/fronts/session_memory_service.h"
#include "agent/memory/write_error.h"
#include "platform/console.h"

#include <iostream>
#include <set>

namespace quarnel::cli {

namespace {

constexpr const char* MEMORY_VERBS[] = {"list",    "get",   "add",    "edit",  "rm",    "archive", "restore", "export",
                                        "audit",   "recall", "stats", "dream", "harvest", "promote", "help"};

std::string memory_help_text()
{
    return std::string(state::translate_ui_text(
        "usage: quarnel memory VERB [flags]\n"
        "  audit [--project|--global] [--older-than Nd] [--cold Nd] [--prune [--yes] [--stale-source]]\n"
        "      list the facts worth a look; --prune deletes those that name a fact\n"
        "  dream    compact the stores and print a consolidation prompt\n"
        "  harvest  print a session-harvest prompt extracting missed\n"
        "           knowledge from recent project sessions"));
}

bool memory_words_fit(std::string_view verb, size_t n)
{
    if (verb == "get" || verb == "rm" || verb == "restore" || verb == "promote")
        return n == 1;
    if (verb == "add")
        return n >= 2;
    if (verb == "edit" || verb == "recall")
        return n >= 1;
    if (verb == "export" || verb == "audit" || verb == "stats" || verb == "dream" || verb == "harvest")
        return n == 0;
    return true;
}

// Asks once on the terminal; none when there is no terminal to ask on.
std::optional<bool> memory_ask_yes_no(std::string_view question, std::FILE* err, std::string& error)
{
    if (!platform::stdin_is_console()) {
        error = state::translate_ui_text("no terminal to ask on: --yes deletes without asking");
        return std::nullopt;
    }
    std::fprintf(err, "%.*s [y/N] ", int(question.size()), question.data());
    std::fflush(err);
    std::string line;
    if (!std::getline(std::cin, line))
        return false;
    const std::string answer = text::ascii_lower(text::trim_unicode_white_space(line));
    return answer == "y" || answer == "yes";
}

} // namespace

std::optional<uint64_t> parse_day_count(std::string_view flag, std::string_view value, std::string& error)
{
    std::string_view digits = text::trim_unicode_white_space(value);
    if (digits.ends_with('d'))
        digits.remove_suffix(1);
    uint64_t days = 0;
    bool ok = !digits.empty() && digits.size() <= 12;
    for (const char c : digits)
        if (c < '0' || c > '9')
            ok = false;
        else
            days = days * 10 + uint64_t(c - '0');
    if (!ok) {
        error = state::fill_placeholders("{}: a number of days like 30d", {flag});
        return std::nullopt;
    }
    return days;
}

std::optional<MemoryArgs> memory_args_parse(const std::vector<std::string>& args, std::string& error)
{
    MemoryArgs parsed;
    std::vector<std::string> words;
    bool only_words = false;
    bool help = false;
    bool cold_or_age = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_words || !arg.starts_with("--") || arg.size() <= 2) {
            if (arg == "--" && !only_words)
                only_words = true;
            else
                words.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto value = [&]() -> std::optional<std::string> {
            if (equals != std::string::npos)
                return arg.substr(equals + 1);
            if (i + 1 < args.size())
                return args[++i];
            error = state::fill_placeholders("{} needs a value", {name});
            return std::nullopt;
        };
        if (name == "--help")
            help = true;
        else if (name == "--prune")
            parsed.prune = true;
        else if (name == "--yes")
            parsed.yes = true;
        else if (name == "--stale-source")
            parsed.stale_source = true;
        else if (name == "--project")
            parsed.scope = 0;
        else if (name == "--global")
            parsed.scope = 1;
        else if (name == "--cold" || name == "--older-than") {
            const std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            const std::optional<uint64_t> days = parse_day_count(name, *text, error);
            if (!days)
                return std::nullopt;
            (name == "--cold" ? parsed.cold_days : parsed.older_than_days) = days;
            cold_or_age = cold_or_age || name == "--older-than";
        } else if (name == "--json" || name == "--explain" || name == "--refresh" || name == "--pin" ||
                   name == "--unpin" || name == "--to" || name == "--class" || name == "--source" ||
                   name == "--rename") {
            // The flags of the verbs that are not here yet.
            error = state::fill_placeholders("{}: not available yet", {name});
            return std::nullopt;
        } else {
            error = state::fill_placeholders("{}: no such flag", {name});
            return std::nullopt;
        }
    }
    if (help)
        words.insert(words.begin(), "help");
    if (!words.empty()) {
        std::string verb = words.front();
        words.erase(words.begin());
        if (verb == "-h")
            verb = "help";
        if (std::ranges::find(MEMORY_VERBS, verb) == std::end(MEMORY_VERBS)) {
            error = state::fill_placeholders(
                "`{}`: list, get, add, edit, rm, archive, restore, export, audit, recall, stats, dream, harvest or promote",
                {verb});
            return std::nullopt;
        }
        if (!memory_words_fit(verb, words.size())) {
            error = state::fill_placeholders("`{}` takes other words", {verb});
            return std::nullopt;
        }
        parsed.verb = std::move(verb);
    }
    parsed.words = std::move(words);
    const bool audit = parsed.verb == "audit";
    if ((parsed.prune || parsed.yes || parsed.stale_source || parsed.older_than_days) && !audit) {
        error = "--prune, --yes, --stale-source and --older-than are for audit";
        return std::nullopt;
    }
    if ((parsed.yes || parsed.stale_source) && !parsed.prune) {
        error = "--yes and --stale-source are for audit --prune";
        return std::nullopt;
    }
    if (parsed.cold_days && !audit && parsed.verb != "stats") {
        error = "--cold is for audit and stats";
        return std::nullopt;
    }
    return parsed;
}

uint8_t memory_subcommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    std::string error;
    const std::optional<MemoryArgs> parsed = memory_args_parse(args, error);
    if (!parsed) {
        std::fprintf(err, "quarnel memory: %s\n\n%s\n", error.c_str(), memory_help_text().c_str());
        return 2;
    }
    if (parsed->verb == "help") {
        std::fprintf(out, "%s\n", memory_help_text().c_str());
        return 0;
    }
    const auto fail = [&](std::string_view message) {
        std::fprintf(err, "quarnel memory: %.*s\n", int(message.size()), message.data());
        return uint8_t(1);
    };
    if (parsed->verb != "audit" && parsed->verb != "dream" && parsed->verb != "harvest")
        return fail(state::fill_placeholders("`quarnel memory {}` is not available yet", {parsed->verb}));

    const state::ProcessEnv env;
    const std::optional<std::filesystem::path> data_dir = state::data_dir_from_env(env);
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    const state::Settings settings = state::settings_load(config_dir);
    const std::filesystem::path cwd = session::current_dir_or_dot();
    const std::shared_ptr<session::MemoryState> state =
        session::memory_state_new(settings, config_dir, cwd, session::Invocation{});
    if (!state)
        return fail(state::translate_ui_text("the memory is off in settings.toml"));
    if (!data_dir && !state->global_file)
        return fail("nowhere to keep the memory: neither a data directory nor a configuration directory is known "
                    "(XDG_DATA_HOME, XDG_CONFIG_HOME, HOME)");
    const std::shared_ptr<tools::MemoryService> service = session::memory_service_new(*state, data_dir);
    agent::SessionMemory& memory = static_cast<tools::SessionMemoryService&>(*service).memory();

    if (parsed->verb == "harvest") {
        const std::string prompt = agent::harvest_prompt(memory);
        std::fwrite(prompt.data(), 1, prompt.size(), out);
        return 0;
    }
    if (parsed->verb == "dream") {
        const std::string prompt = agent::memory_consolidation_request(memory);
        std::fwrite(prompt.data(), 1, prompt.size(), out);
        return 0;
    }

    agent::MemoryAuditOptions options;
    options.older_than = parsed->older_than_days;
    options.cold = parsed->cold_days;
    options.stale_source = parsed->stale_source;
    options.scope = parsed->scope.value_or(2);
    const agent::MemoryAuditReport report = agent::memory_audit(memory, options);
    if (report.findings.empty()) {
        std::fprintf(out, "%s\n",
                     state::translate_filled("{} facts, nothing to look at", {std::to_string(report.live)}).c_str());
        return 0;
    }
    for (const agent::MemoryFinding& finding : report.findings)
        std::fprintf(out, "%s\n", finding.line.c_str());
    const std::string count = std::to_string(report.findings.size());
    if (!parsed->prune)
        return fail(state::translate_filled("{} to look at", {count}));
    std::vector<const agent::MemoryFinding*> chosen;
    std::set<std::pair<uint8_t, std::string>> seen;
    for (const agent::MemoryFinding& finding : report.findings)
        if (finding.key_revision && seen.insert({uint8_t(finding.scope), finding.key_revision->first}).second)
            chosen.push_back(&finding);
    if (chosen.empty())
        return fail(state::translate_filled("{} to look at, nothing for --prune to delete", {count}));
    if (!parsed->yes) {
        std::string ask_error;
        const std::optional<bool> yes = memory_ask_yes_no(
            state::translate_filled("delete {} facts?", {std::to_string(chosen.size())}), err, ask_error);
        if (!yes)
            return fail(ask_error);
        if (!*yes) {
            std::fprintf(out, "%s\n", std::string(state::translate_ui_text("nothing deleted")).c_str());
            return 0;
        }
    }
    size_t deleted = 0;
    std::vector<std::string> failures;
    for (const agent::MemoryFinding* finding : chosen) {
        const agent::MemoryWriteResult result = agent::memory_fact_forget(
            memory, uint8_t(finding->scope), finding->key_revision->first, true, finding->key_revision->second);
        if (result) {
            ++deleted;
            agent::memory_store_notify(memory);
        } else {
            failures.push_back(finding->key_revision->first + ": " + agent::memory_write_error_display(result.error()));
        }
    }
    if (failures.empty()) {
        std::fprintf(out, "%s\n", state::translate_filled("deleted {} facts", {std::to_string(deleted)}).c_str());
        return 0;
    }
    std::string joined;
    for (const std::string& failure : failures)
        joined += (joined.empty() ? "" : "; ") + failure;
    return fail(state::translate_filled("deleted {} of {}; {}",
                                        {std::to_string(deleted), std::to_string(chosen.size()), joined}));
}

} // namespace quarnel::cli
