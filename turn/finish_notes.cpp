#include "turn/finish_notes.h"

#include "agent/agent_session.h"
#include "agent/answer_tail.h"
#include "agent/harness_notes.h"
#include "agent/stall_effort.h"
#include "agent/run/harness_reads.h"
#include "agent/tool_call_args.h"
#include "agent/tool_call_summary.h"
#include "json/tool_args.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/packed_texts.h"
#include "text/white_space.h"
#include "turn/batch_checks.h"
#include "turn/call_inspection.h"
#include "turn/call_signature.h"
#include "turn/impact_note.h"
#include "turn/read_ledger.h"

#include <algorithm>
#include <array>

namespace quarnel::turn {

namespace {

constexpr auto SLICE_NOTE_EXTENSIONS = text::pack_texts([] {
    return std::array<std::string_view, 39>{
        "rs", "ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs", "py",  "pyi", "go", "kt",   "kts",
        "scala", "swift", "php", "lua", "ex", "exs", "zig", "c", "h", "cc", "cpp", "cxx", "hpp", "hh",
        "hxx", "m", "mm", "java", "cs", "dart", "rb", "rake", "sh", "bash", "zsh"};
});


void append_note(std::string& text, std::string_view note) { text += note; }

std::optional<json::ToolArgs> args_of(std::string_view arguments)
{
    auto args = json::tool_args_parse_text(arguments);
    if (!args)
        return std::nullopt;
    return std::move(*args);
}


// Whether the first ToolUse of the last message is this call and no other follows it.
bool is_solo_call(const std::vector<ai::ChatMessage>& history, std::string_view id)
{
    if (history.empty())
        return false;
    size_t uses = 0;
    bool first_is_this = false;
    for (const ai::ContentBlock& block : history.back().blocks)
        if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
            if (uses == 0)
                first_is_this = use->id == id;
            ++uses;
        }
    return uses == 1 && first_is_this;
}

// Source edits since the last verification, while the stall state keeps its list of them.
size_t unverified_edits(const StallState& stall)
{
    return stall.outcome.kind == StallOutcome::Kind::Unverified ? stall.edited_sources.size() : 0;
}

// How many tool results follow the result of call `id` in the history; none when it is not there.
std::optional<size_t> results_after(const std::vector<ai::ChatMessage>& history, std::string_view id)
{
    std::optional<size_t> after;
    for (const ai::ChatMessage& message : history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
                if (after)
                    ++*after;
                else if (result->tool_use_id == id)
                    after = 0;
            }
    return after;
}

} // namespace

bool earlier_reads_all_gone(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                            const std::filesystem::path& file, bool provider_clears_old_results)
{
    bool read = false;
    for (const ReadLedgerEntry& entry : ledger) {
        if (!same_path_components(path_normalize_lexically("/", entry.record.path), file))
            continue;
        read = true;
        if (!result_in_view_turn(history, entry.id))
            continue;
        // The provider clears old results itself: three newer ones push a read out of view.
        if (provider_clears_old_results && results_after(history, entry.id).value_or(0) >= 3)
            continue;
        return false;
    }
    return read;
}

std::optional<std::string> focus_goal(std::string_view message)
{
    auto trimmed = [](std::string_view t) { return quarnel::text::trim_unicode_white_space(t); };
    std::optional<std::string_view> source;
    for (std::string_view line : text::split_lines(message)) {
        const std::string_view t = trimmed(line);
        if (t.starts_with("Goal:") && !trimmed(t.substr(5)).empty()) {
            source = trimmed(t.substr(5));
            break;
        }
    }
    if (!source)
        if (const size_t at = message.find("\nGoal:\n"); at != std::string_view::npos && !trimmed(message.substr(at + 7)).empty())
            source = trimmed(message.substr(at + 7));
    if (!source)
        if (const size_t at = message.find("</ultra>"); at != std::string_view::npos && !trimmed(message.substr(at + 8)).empty())
            source = trimmed(message.substr(at + 8));
    if (!source)
        for (std::string_view line : text::split_lines(message)) {
            const std::string_view t = trimmed(line);
            if (t.empty() || t.starts_with("[quarnel ") || t.starts_with("[The harness wrote ")
                || t.starts_with("The person's message below is a goal:") || t.starts_with("<ultra ")
                || t.starts_with("<memory ") || t == "<todo>")
                continue;
            source = t;
            break;
        }
    if (!source)
        return std::nullopt;
    std::string goal = agent::first_nonblank_line_cut(*source, 160);
    if (goal.empty())
        return std::nullopt;
    return goal;
}

bool only_zero_tests_ran(std::string_view text)
{
    bool zero = false;
    for (std::string_view raw : text::split_lines(text)) {
        const std::string_view line = quarnel::text::trim_unicode_white_space(raw);
        if (!line.starts_with("running "))
            continue;
        std::string_view rest = line.substr(8);
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0)
            continue;
        const std::string_view word = rest.substr(digits);
        if (word != " test" && word != " tests")
            continue;
        if (rest.substr(0, digits) != "0")
            return false;
        zero = true;
    }
    return zero;
}

std::optional<std::filesystem::path> FinishNotes::argument_path() const
{
    const auto args = args_of(m_call.arguments);
    if (!args)
        return std::nullopt;
    const auto path = json::tool_arg_string(*args, "path");
    if (!path || path->empty())
        return std::nullopt;
    return path_normalize_lexically(m_env.tools->working_dir, std::string(path_strip_line_suffix(*path)));
}

void lookup_log_record(BatchCounters& counters, const std::filesystem::path& working_dir, std::string_view name,
                       std::string_view arguments)
{
    static constexpr auto KEEPS_LOG = text::pack_texts([] {
        return std::array<std::string_view, 12>{"todo",         "inject",       "question",      "web_fetch",
                                                "cron_list",    "job_output",   "web_search",    "list_agents",
                                                "send_message", "memory_write", "memory_search", "session_search"};
    });
    std::vector<BatchCounters::LookupEntry>& log = counters.lookup_log;
    if (!agent::tool_call_is_lookup(working_dir, name, arguments)) {
        if (std::find(KEEPS_LOG.begin(), KEEPS_LOG.end(), name) == KEEPS_LOG.end())
            log.clear();
        return;
    }
    const uint64_t signature = call_signature(name, arguments, std::nullopt);
    auto hit = std::find_if(log.begin(), log.end(), [&](const auto& e) { return e.signature == signature; });
    if (hit != log.end()) {
        saturating_increment(hit->count);
        return;
    }
    if (log.size() >= 256)
        log.erase(std::min_element(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.count < b.count; }));
    std::string summary = std::string(name) + " ";
    (void)agent::tool_call_summary_line(name, arguments, summary);
    if (summary.size() > 120) {
        size_t cut = 120;
        while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80)
            --cut;
        summary.resize(cut);
    }
    log.push_back({signature, 1, std::move(summary)});
}

std::string checkpoint_repeat_line(BatchCounters& counters)
{
    std::vector<BatchCounters::LookupEntry> log = std::exchange(counters.lookup_log, {});
    const BatchCounters::LookupEntry* best = nullptr;
    for (const auto& entry : log)
        if (!best || entry.count >= best->count)
            best = &entry;
    if (!best || best->count < 3)
        return {};
    return " Since the last checkpoint the lookup `" + best->summary + "` was made " + std::to_string(best->count)
        + " times with the same arguments and no edit in between: unless something else wrote what it reads, its "
          "result is above, or was cleared as old — put what you need from it into the recap instead of making it "
          "again.";
}

void FinishNotes::before_event(const std::string& text)
{
    BatchCounters& c = m_env.counters;
    lookup_log_record(c, m_env.tools->working_dir, m_call.name, m_call.arguments);
    // The same call with the same result, every third time.
    const uint64_t repeat = call_signature(m_call.name, m_call.arguments, text);
    auto hit = std::find_if(c.call_repeats.begin(), c.call_repeats.end(), [&](const auto& e) { return e.first == repeat; });
    if (hit != c.call_repeats.end()) {
        saturating_increment(hit->second);
        m_repeat = hit->second % 3 == 0;
    } else {
        if (c.call_repeats.size() >= 32)
            c.call_repeats.erase(c.call_repeats.begin());
        c.call_repeats.emplace_back(repeat, 1);
    }
    // The same failure, whatever the arguments.
    if (m_is_error && c.failure_signatures) {
        const uint64_t failure = call_signature(m_call.name, std::nullopt, text);
        auto& list = *c.failure_signatures;
        auto seen = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == failure; });
        if (seen != list.end()) {
            saturating_increment(seen->second);
            if (seen->second >= 3) {
                c.failure_signatures.reset();
                m_same_failure_third = true;
            }
        } else if (list.size() < 32) {
            list.emplace_back(failure, 1);
        }
    }
}

void FinishNotes::after_event(std::string& text)
{
    BatchCounters& c = m_env.counters;
    const std::filesystem::path& working_dir = m_env.tools->working_dir;
    const std::string_view name = m_call.name;

    // The stall detector, then at most one loop note.
    std::optional<std::string_view> hint;
    if (m_outcome.read_window)
        hint = m_outcome.read_window->path;
    else if (m_outcome.touched_file)
        hint = *m_outcome.touched_file;
    const StallAnswer stall = stall_observe_call(c.stall, working_dir, name, m_call.arguments, text, m_is_error, hint);
    if (stall != StallAnswer::None)
        if (const std::optional<std::string> raised = agent::stall_effort_raise(m_env.agent))
            m_env.emit({.kind = BatchEventKind::Notice, .body = *raised});
    if (m_same_failure_third)
        append_note(text, agent::stall_note::SAME_FAILURE_THIRD_TIME);
    else if (stall == StallAnswer::SameFailure)
        append_note(text, agent::stall_note::SAME_ERROR_THREE_TIMES);
    else if (stall == StallAnswer::Churn)
        append_note(text, agent::stall_note::FILE_EDITED_THREE_TIMES);
    else if (m_repeat)
        append_note(text, agent::stall_note::SAME_CALL_SAME_RESULT);
    else if (!c.stall.ultra_turn && c.stall.lookup_streak >= 14 && c.stall.lookup_streak % 14 == 0) {
        saturating_increment(c.stall.streak_notes);
        append_note(text, agent::stall_note::LONG_READ_ONLY_STREAK);
    }

    // The focus check: on request, and every 16th call.
    saturating_increment(c.calls_since_check);
    const bool requested = std::exchange(c.stall.check_requested, false);
    if (requested || (c.stall.calls != 0 && c.stall.calls % 16 == 0)) {
        std::optional<std::string> goal;
        const std::optional<size_t> index = agent::agent_turn_scratch(m_env.agent).person_message_index;
        if (index && *index < m_env.agent.history.size())
            for (const ai::ContentBlock& block : m_env.agent.history[*index].blocks)
                if (const auto* words = std::get_if<ai::TextBlock>(&block))
                    if ((goal = focus_goal(words->text)))
                        break;
        std::optional<std::string> step;
        if (const auto& todo = m_env.tools->todo) {
            std::lock_guard lock(todo->lock);
            for (const agent::TodoStep& s : todo->steps)
                if (s.state == agent::TodoState::Doing) {
                    step = agent::first_nonblank_line_cut(s.text, 120);
                    break;
                }
        }
        if (step && step->empty())
            step.reset();
        if (goal || step) {
            text += "\n\n<note from=\"quarnel\">focus check: ";
            if (goal)
                text += *goal;
            if (goal && step)
                text += " | ";
            if (step)
                text += "doing: " + *step;
            text += " (steps since check: " + std::to_string(c.calls_since_check);
            if (const size_t unverified = unverified_edits(c.stall); unverified > 0)
                text += ", unverified edits: " + std::to_string(unverified);
            text += "). Stay on the primary goal; note unrelated issues at the end instead of fixing them mid-task.</note>";
        }
        c.calls_since_check = 0;
    }

    // Edit misses.
    if (m_is_error && name == "edit" && text.find("was not found") != std::string::npos) {
        if (const std::optional<std::filesystem::path> path = argument_path()) {
            bool repeat = false;
            if (c.edit_miss && same_path_components(c.edit_miss->first, *path)) {
                repeat = c.edit_miss->second != 0;
                saturating_increment(c.edit_miss->second);
            } else {
                c.edit_miss = std::make_pair(*path, uint8_t(1));
            }
            if (earlier_reads_all_gone(c.read_ledger, m_env.agent.history, *path,
                                       m_env.agent.observations.switches.context_management_sent))
                append_note(text, agent::stall_note::EARLIER_READ_CLEARED);
            if (repeat)
                append_note(text, agent::stall_note::TWO_EDIT_MISSES);
        }
    } else if (!m_is_error && (name == "read" || name == "edit" || name == "write") && c.edit_miss) {
        // A read of the file is its newest read-log entry, whatever its path argument says.
        if (name == "read" && !c.read_ledger.empty()
            && same_path_components(path_normalize_lexically(working_dir, c.read_ledger.back().record.path),
                                    c.edit_miss->first))
            c.edit_miss.reset();
        else if (const auto args = args_of(m_call.arguments))
            if (const auto path = json::tool_arg_string(*args, "path"))
                for (std::string_view line : text::split_lines(*path)) {
                    const std::string_view trimmed = quarnel::text::trim_unicode_white_space(line);
                    if (!trimmed.empty()
                        && same_path_components(path_normalize_lexically(working_dir, std::string(path_strip_line_suffix(trimmed))),
                                     c.edit_miss->first)) {
                        c.edit_miss.reset();
                        break;
                    }
                }
    }

    // The callers and tests of a source file the call changed.
    if (!m_is_error && (name == "edit" || name == "write")) {
        const std::optional<std::filesystem::path> file = m_outcome.touched_file
            ? std::optional(path_normalize_lexically(working_dir, *m_outcome.touched_file))
            : argument_path();
        if (file)
            impact_note_add(c.stall, m_env.tools->code_index.get(), *file, text);
    }

    // Slices of one source file.
    if (!m_is_error && name == "read" && m_outcome.read_window && m_outcome.read_records.empty()) {
        const auto args = args_of(m_call.arguments);
        bool windowed = false;
        if (args) {
            const auto symbol = json::tool_arg_string(*args, "symbol");
            const bool no_symbol = !symbol || symbol->empty();
            auto positive = [&](std::string_view key) {
                if (auto n = json::tool_arg_number(*args, key))
                    return *n >= 1;
                if (auto s = json::tool_arg_string(*args, key))
                    if (auto n = json::tool_arg_decimal_text(*s))
                        return *n >= 1;
                return false;
            };
            bool path_window = false;
            if (const auto path = json::tool_arg_string(*args, "path")) {
                const std::string_view trimmed = quarnel::text::trim_unicode_white_space(*path);
                path_window = trimmed.find('\n') != std::string_view::npos || path_strip_line_suffix(trimmed) != trimmed;
            }
            windowed = no_symbol && (positive("offset") || positive("limit") || path_window);
        }
        if (windowed) {
            const tools::ReadRecord& record = *m_outcome.read_window;
            const size_t earlier = std::count_if(c.slice_log.begin(), c.slice_log.end(), [&](const auto& e) {
                return e.path == record.path && e.stamp == record.raw_hash;
            });
            if (c.slice_log.size() >= 128)
                c.slice_log.erase(c.slice_log.begin());
            c.slice_log.push_back({record.path, record.raw_hash});
            const std::string extension = quarnel::text::ascii_lower(std::filesystem::path(record.path).extension().string());
            const bool source = extension.size() > 1
                && std::find(SLICE_NOTE_EXTENSIONS.begin(), SLICE_NOTE_EXTENSIONS.end(),
                             std::string_view(extension).substr(1)) != SLICE_NOTE_EXTENSIONS.end();
            if (earlier >= 2 && source
                && std::find(c.slice_noted.begin(), c.slice_noted.end(), record.path) == c.slice_noted.end()) {
                if (c.slice_noted.size() >= 128)
                    c.slice_noted.erase(c.slice_noted.begin());
                c.slice_noted.push_back(record.path);
                append_note(text, agent::stall_note::MANY_SLICES);
            }
        }
    }

    // Tests that matched nothing.
    if ((name == "bash" || name == "job_output") && !c.zero_tests_noted && only_zero_tests_ran(text)) {
        c.zero_tests_noted = true;
        append_note(text, agent::stall_note::ZERO_TESTS_MATCHED);
    }

    // Shell commands that a tool does better.
    if (name == "bash") {
        std::optional<std::string> command;
        if (const auto args = args_of(m_call.arguments))
            if (const auto value = json::tool_arg_string(*args, "command"))
                command = std::string(quarnel::text::trim_unicode_white_space(*value));
        if (command && !command->empty() && command->find('\n') == std::string::npos) {
            const std::string_view cmd = *command;
            bool sleeping = false;
            if (cmd.find_first_of("'\"") == std::string_view::npos
                && (cmd.starts_with("sleep ") || cmd.find("; sleep ") != std::string_view::npos
                    || cmd.find("&& sleep ") != std::string_view::npos)) {
                sleeping = true;
                if (m_env.tools->jobs && !c.sleep_noted) {
                    c.sleep_noted = true;
                    append_note(text, agent::stall_note::SLEEP_POLLING);
                }
            }
            if (!sleeping && cmd.find_first_of("|><;`") == std::string_view::npos
                && cmd.find("&&") == std::string_view::npos && cmd.find("$(") == std::string_view::npos
                && !c.shell_out_noted) {
                // The program word after a leading `env` and NAME=value words.
                CommandWordCursor words(cmd);
                if (const std::optional<std::string_view> word = command_words_next(words)) {
                    const std::string_view program = *word;
                    const bool in_place = program == "sed" && command_has_in_place_flag(words);
                    if (program == "rg" || program == "head" || program == "tail" || program == "grep" || program == "find"
                        || program == "cat" || (program == "sed" && !in_place)) {
                        c.shell_out_noted = true;
                        append_note(text, agent::stall_note::SHELLING_OUT_TO_READ);
                    }
                }
            }
        }
    }

    if (m_is_error)
        return;

    // job_output waits that end with the job still running, and short polls.
    bool keeps_solo_reads = false;
    if (name == "job_output") {
        const auto args = args_of(m_call.arguments);
        const std::optional<std::string_view> until = args ? json::tool_arg_string(*args, "until") : std::nullopt;
        if (until == "end" && text.find("still running") != std::string::npos && text.find("end your turn") != std::string::npos) {
            const uint64_t id = uint64_t(std::max<int64_t>(0, json_arg_i64(m_call.arguments, "id").value_or(0)));
            if (c.job_wait && c.job_wait->id == id) {
                const uint8_t before = c.job_wait->count;
                saturating_increment(c.job_wait->count);
                if (before != 0)
                    append_note(text, agent::stall_note::JOB_TIMED_OUT_TWICE);
            } else {
                c.job_wait = BatchCounters::JobWait{id, 1};
            }
            keeps_solo_reads = true;
        } else {
            c.job_wait.reset();
            const std::optional<int64_t> wait = json_arg_i64(m_call.arguments, "wait_ms");
            const bool short_poll = !wait || *wait <= 1000;
            if (short_poll
                && (text.find("· running ·") != std::string::npos || text.find("still running") != std::string::npos)
                && text.find("(nothing new since the last read)") != std::string::npos && !c.short_poll_noted) {
                c.short_poll_noted = true;
                append_note(text, agent::stall_note::SHORT_JOB_POLLS);
                keeps_solo_reads = true;
            }
        }
    } else {
        c.job_wait.reset();
    }

    // Solo steps.
    const bool solo = is_solo_call(m_env.agent.history, m_call.id);
    if (name == "todo") {
        if (solo) {
            const uint8_t before = c.solo_todo_count;
            saturating_increment(c.solo_todo_count);
            if (before != 0 && !c.solo_todo_noted) {
                c.solo_todo_noted = true;
                append_note(text, agent::stall_note::SOLO_TODO_UPDATE);
            }
        }
    } else if (name == "read") {
        if (solo) {
            saturating_increment(c.solo_read_count);
            const bool streak_quiet = c.lookup_streak <= 1 || c.lookup_streak == 255 || c.lookup_note_given;
            if (c.solo_read_count >= 3 && !c.solo_read_noted && streak_quiet) {
                c.solo_read_noted = true;
                append_note(text, agent::stall_note::THREE_SOLO_READS);
            }
        } else {
            c.solo_read_count = 0;
        }
    } else if (!keeps_solo_reads) {
        c.solo_read_count = 0;
    }
}

void batch_counters_turn_reset(BatchCounters& counters)
{
    counters.call_repeats.clear();
    counters.lookup_log.clear();
    counters.failure_signatures = std::vector<std::pair<uint64_t, uint8_t>>{};
    counters.solo_todo_count = 0;
    counters.solo_read_count = 0;
    counters.solo_todo_noted = false;
    counters.solo_read_noted = false;
    counters.lookup_streak = 0;
    counters.lookup_note_given = false;
    counters.stall = StallState{};
    counters.calls_since_check = 0;
    counters.memory_hints.turn_facts = 0;
    counters.memory_hints.turn_bytes = 0;
    counters.partner_exchanges.clear();
}

void batch_counters_history_reset(BatchCounters& counters)
{
    batch_counters_turn_reset(counters);
    counters.read_ledger.clear();
    counters.slice_log.clear();
    counters.slice_noted.clear();
    counters.edit_miss.reset();
    counters.shown_instructions.clear();
    counters.warned_peers.clear();
    counters.shell_out_noted = false;
    counters.sleep_noted = false;
    counters.zero_tests_noted = false;
    counters.short_poll_noted = false;
    counters.job_wait.reset();
}

} // namespace quarnel::turn
