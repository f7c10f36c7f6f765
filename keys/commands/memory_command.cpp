// keys/commands/memory_command.cpp: `/memory` and the memory window's keys.
#include "keys/commands/memory_command.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "agent/memory/admission.h"
#include "agent/memory/audit.h"
#include "agent/memory/dream_files.h"
#include "agent/memory/dream_notices.h"
#include "agent/memory/dream_state.h"
#include "agent/memory/dream_undo.h"
#include "agent/memory/consolidation.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_upkeep.h"
#include "agent/memory/harvest_digest.h"
#include "agent/memory/stores.h"
#include "agent/memory/write_error.h"
#include "app/goal_results.h"
#include "app/notices.h"
#include "keys/memory_window_keys.h"
#include "keys/slash_dispatch.h"
#include "session/current_dir.h"
#include "session/run/setup/session_services.h"
#include "state/fs/dirs.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/white_space.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/todo_window_state.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// A pass's report is a short text; a larger file is not shown whole.
constexpr size_t REPORT_MAX_BYTES = 256 * 1024;

// The slots take the key in lower case and then the byte limit as text; memory_add fills them in
// that order.
constexpr std::string_view MEMORY_KEY_RULE =
    "key `{}`: area.topic \xE2\x80\x94 ASCII letters, digits and . - _ /, at most {} bytes, e.g. build.musl";

// Reads an optional `--global`, then one word as the key and all that follows as the fact:
// `--global build.musl link statically` saves "link statically" under build.musl in the global
// memory. The flag counts only in front of the key; after it, it is part of the fact.
KeyOutcome memory_add(app::AppState& state, std::string_view rest)
{
    rest = text::trim_unicode_white_space(rest);
    agent::MemoryScope scope = agent::MemoryScope::Project;
    if (rest.starts_with("--global")) {
        // 8 is the length of `--global`.
        rest = text::trim_unicode_white_space(rest.substr(8));
        scope = agent::MemoryScope::Global;
    }
    const text::FirstWord split = text::split_first_unicode_word(rest);
    const std::string_view fact = text::trim_unicode_white_space(split.rest);
    // A key without a fact is refused as well, so `add` cannot store an empty text.
    if (split.word.empty() || fact.empty())
        return slash_reply(state, MEMORY_USAGE);
    // A key the store refuses is told in the UI's language (the store's own text is the model's).
    if (!agent::memory_key_normalize(split.word))
        return slash_reply(state, state::translate_filled(MEMORY_KEY_RULE,
                                                          {text::ascii_lower(text::trim_unicode_white_space(split.word)),
                                                           std::to_string(agent::MEMORY_KEY_MAX_BYTES)}));
    // The key and the fact are copied into the request because the job works off this thread and
    // `rest` is only a view of the typed line.
    agent::MemorySaveRequest request;
    request.key = std::string(split.word);
    request.text = std::string(fact);
    request.target = scope;
    // The fact files are written off the UI thread (another session's lock may hold them a
    // while); the change notice shows the answer.
    (void)memory_job_start(state, agent::MemorySaveJob{std::move(request)});
    return outcome(OUTCOME_REDRAW);
}

// The one key of `rm` and `promote`: none when it is empty or more than one word.
std::optional<std::string_view> single_key(std::string_view rest)
{
    // One word is told by length: if the first word is as long as the whole trimmed text, nothing
    // follows it. `build.musl x` has a first word of 10 bytes in a text of 12 and gives none. The
    // result is a view into `rest`, so callers copy it before they start a job.
    const std::string_view key = text::trim_unicode_white_space(rest);
    if (key.empty() || text::split_first_unicode_word(key).word.size() != key.size())
        return std::nullopt;
    return key;
}

// Only the key is given: no scope is set here and the job keeps its default. The line redraws
// without a reply, as the work is done by the job.
KeyOutcome memory_rm(app::AppState& state, std::string_view rest)
{
    const std::optional<std::string_view> single = single_key(rest);
    if (!single)
        return slash_reply(state, MEMORY_USAGE);
    agent::MemoryForgetJob job;
    job.key = std::string(*single);
    (void)memory_job_start(state, std::move(job));
    return outcome(OUTCOME_REDRAW);
}

// A project fact moves to the global memory, where every project's sessions recall it.
KeyOutcome memory_promote(app::AppState& state, std::string_view rest)
{
    const std::optional<std::string_view> key = single_key(rest);
    if (!key)
        return slash_reply(state, MEMORY_USAGE);
    (void)memory_job_start(state, agent::MemoryPromoteJob{std::string(*key)});
    return outcome(OUTCOME_REDRAW);
}

// `/memory harvest` and a bare `/memory dream`: a turn of their own whose message is the pass's
// prompt, built from both scopes as the files hold them now.
KeyOutcome memory_pass(app::AppState& state, agent::SessionMemory& memory, std::string_view name)
{
    // The pass is a turn of its own, so it cannot start while another runs. The check stands
    // before the reload, and a refusal touches nothing.
    if (state.turn_running != 0)
        return slash_reply(state, state::translate_filled("`/memory {}` waits for the turn to finish", {name}));
    // The stores must be read again before the prompt is built from them, or the pass would work
    // on facts that the files no longer hold.
    agent::memory_stores_reload_notify(memory);
    // Any name other than "harvest" gets the consolidation prompt; slash_memory passes only
    // "harvest" and "dream".
    std::string prompt = name == "harvest" ? agent::harvest_prompt(memory) : agent::memory_consolidation_request(memory);
    memory_window_reload(state);
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = std::move(prompt);
    // The echo carries the short command while the message carries the whole prompt, so the two
    // texts differ on purpose.
    job.echo = "\xE2\x80\xBA /memory " + std::string(name);
    out.job = std::move(job);
    return out;
}

// `/memory dream stop`, `undo [N]` and `log [N]`: N counts back from the newest pass, 1 to 14.
// `stop` sets the running idle pass's cancel flag (its end is told when it reports back); a
// pass number the dream folder does not hold is told by its number. The undo is local file work under the memory lock
// and runs here, its result told in the transcript.
KeyOutcome memory_dream(app::AppState& state, agent::SessionMemory& memory, std::string_view rest)
{
    const text::FirstWord verb = text::split_first_unicode_word(text::trim_unicode_white_space(rest));
    const text::FirstWord count = text::split_first_unicode_word(text::trim_unicode_white_space(verb.rest));
    // At most a verb and one number: a third word is refused before anything is stopped, undone or
    // read.
    if (!text::trim_unicode_white_space(count.rest).empty())
        return slash_reply(state, MEMORY_USAGE);
    if (verb.word == "stop") {
        if (!count.word.empty())
            return slash_reply(state, MEMORY_USAGE);
        const std::function<bool()>& stop = state.memory_window->dream_stop;
        // The order matters: an empty std::function throws when called, so it is tested first. The
        // call itself makes the request, and a false answer ends in the same reply as no pass at
        // all.
        if (state.dream_running && stop && stop())
            return slash_reply(state, state::translate_ui_text("auto-dream: the pass is stopping"));
        return slash_reply(state, state::translate_ui_text("no auto-dream pass is running"));
    }
    if (verb.word != "undo" && verb.word != "log")
        return slash_reply(state, MEMORY_USAGE);
    // Without a number the newest pass is meant.
    uint64_t pass = 1;
    if (!count.word.empty()) {
        const std::optional<uint64_t> given = text::parse_u64(count.word, text::LeadingPlus::allowed);
        // This range is what the slot arithmetic and the narrowing to uint8_t below rely on. `+2`
        // is read as 2; 0 and numbers beyond DREAM_SLOTS get the usage line.
        if (!given || *given < 1 || *given > agent::DREAM_SLOTS)
            return slash_reply(state, MEMORY_USAGE);
        pass = *given;
    }
    const std::optional<std::filesystem::path> dir = agent::dream_dir(memory);
    if (!dir)
        return slash_reply(state, state::translate_ui_text("auto-dream: the project's memory is off"));
    if (verb.word == "undo") {
        const std::expected<agent::DreamUndoCounts, std::string> undone = agent::dream_pass_undo(memory, *dir, pass);
        // Runs before the result is looked at, so the window is rebuilt after a failed undo too.
        memory_window_reload(state);
        if (!undone)
            return slash_reply(state, undone.error());
        return slash_reply(state, app::dream_undone_line(undone->slot, undone->restored, undone->skipped));
    }
    const agent::DreamState dream = agent::dream_state_read(*dir);
    // 0 means that no pass has been recorded, and a number beyond the last slot cannot name one;
    // both end here, before the number is used to work out a slot.
    if (dream.last == 0 || dream.last > agent::DREAM_SLOTS)
        return slash_reply(state, agent::auto_dream_no_pass_notice(uint8_t(pass)));
    // The slots are numbered from 1 and used in a ring. With 14 slots and the last pass in slot 3,
    // pass 1 gives (3 + 14 - 1) % 14 + 1 = 3, pass 3 gives slot 1 and pass 4 wraps round to slot
    // 14. Adding DREAM_SLOTS before subtracting keeps the unsigned value from dropping below zero.
    const uint8_t slot = uint8_t((dream.last + agent::DREAM_SLOTS - pass) % agent::DREAM_SLOTS + 1);
    const std::filesystem::path report = agent::dream_pass_files(*dir, slot).second;
    Result<std::string> text = state::read_text_file(report.string(), REPORT_MAX_BYTES);
    if (!text)
        return slash_reply(state, agent::dream_report_missing_text(report, text.error()));
    return slash_reply(state, *text);
}

// All words are read before the audit starts, so a mistyped option gets the usage line and never
// leads to a deletion. The audit then either feeds `--prune` or is listed as text.
KeyOutcome memory_audit_run(app::AppState& state, agent::SessionMemory& memory, std::string_view rest)
{
    agent::MemoryAuditOptions options;
    std::optional<uint8_t> scope;
    bool prune = false;
    std::string_view words = text::trim_unicode_white_space(rest);
    while (!words.empty()) {
        const text::FirstWord split = text::split_first_unicode_word(words);
        words = text::trim_unicode_white_space(split.rest);
        const std::string_view word = split.word;
        std::optional<std::string_view> days;
        if (word == "--prune") {
            prune = true;
        } else if (word == "--stale-source") {
            options.stale_source = true;
        } else if (word == "--global" || word == "--project") {
            // Project is 0 and global is 1. Repeating the same scope is accepted, while naming
            // both is refused; 2 goes into the options when neither was given.
            const uint8_t wanted = word == "--global" ? 1 : 0;
            if (scope && *scope != wanted)
                return slash_reply(state, MEMORY_AUDIT_USAGE);
            scope = wanted;
        } else if (word == "--older-than") {
            // The separate form takes the next word as its value, so `words` moves on twice in
            // this round. With nothing after the option the value is empty and memory_days_parse
            // decides on it below.
            const text::FirstWord count = text::split_first_unicode_word(words);
            words = text::trim_unicode_white_space(count.rest);
            days = count.word;
        } else if (word.starts_with("--older-than=")) {
            // 13 is the length of `--older-than=`, so `--older-than=30d` leaves `30d`.
            days = word.substr(13);
        } else {
            return slash_reply(state, MEMORY_AUDIT_USAGE);
        }
        if (days) {
            const std::optional<uint64_t> parsed = memory_days_parse(*days);
            if (!parsed)
                return slash_reply(state, MEMORY_AUDIT_USAGE);
            // Given more than once, the last number of days holds.
            options.older_than = parsed;
        }
    }
    options.scope = scope.value_or(2);
    const agent::MemoryAuditReport report = agent::memory_audit(memory, options);
    if (prune) {
        // One fact can have several findings. Those already dealt with are kept here, so that each
        // is tried once and counted once, with the revision from its first finding.
        std::vector<std::pair<agent::MemoryScope, std::string>> named;
        size_t deleted = 0;
        for (const agent::MemoryFinding& finding : report.findings) {
            // A finding without a key and revision names no fact that could be deleted.
            if (!finding.key_revision)
                continue;
            // The scope is part of the comparison: the same key in the project and in the global
            // memory makes two facts.
            const std::pair<agent::MemoryScope, std::string> fact{finding.scope, finding.key_revision->first};
            if (std::find(named.begin(), named.end(), fact) != named.end())
                continue;
            named.push_back(fact);
            // The revision the audit found goes along with the key. Only a deletion that succeeds
            // is announced and counted; one that fails is not tried again, even if a later finding
            // names the same fact.
            if (agent::memory_fact_forget(memory, uint8_t(finding.scope), fact.second, true, finding.key_revision->second)) {
                agent::memory_store_notify(memory);
                ++deleted;
            }
        }
        memory_window_reload(state);
        return slash_reply(state, state::translate_filled("deleted {} from the memory", {std::to_string(deleted)}));
    }
    // The short answer needs both lists empty; warnings without findings are still listed below.
    if (report.findings.empty() && report.warnings.empty())
        return slash_reply(state, state::translate_filled("{} facts, nothing to look at", {std::to_string(report.live)}));
    std::string lines;
    for (const agent::MemoryFinding& finding : report.findings)
        lines += (lines.empty() ? "" : "\n") + finding.line;
    for (const std::string& warning : report.warnings)
        lines += (lines.empty() ? "" : "\n") + warning;
    return slash_reply(state, lines);
}

} // namespace

// Builds the memory service on first use and keeps it in the window's state, so later calls share
// it. When no memory state can be made the result is null and nothing is kept, so the next call
// tries again. Callers must test for null: slash_memory answers that the memory is off,
// memory_window_reload skips the stores.
agent::SessionMemory* memory_of(app::AppState& state)
{
    app::MemoryWindow& window = *state.memory_window;
    if (!window.service) {
        const state::ProcessEnv env;
        const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
        const std::shared_ptr<session::MemoryState> memory =
            session::memory_state_new(state.settings, config_dir, session::current_dir_or_dot(), session::Invocation{});
        if (!memory)
            return nullptr;
        window.service = session::memory_service_new(*memory, state::data_dir_from_env(env));
    }
    return app::session_memory(state);
}

// Called after a change made on this thread: the stores are read again first, then the rows are
// built from them. The rows are rebuilt even when there is no memory, and a notice from that step
// is flashed.
void memory_window_reload(app::AppState& state)
{
    agent::SessionMemory* memory = memory_of(state);
    // The write just made reached the stores; a file another process changed is read again too.
    if (memory) {
        (void)agent::memory_stores_reload(memory->stores, agent::MemoryScope::Project);
        (void)agent::memory_stores_reload(memory->stores, agent::MemoryScope::Global);
    }
    if (std::optional<std::string> notice = app::memory_window_rows(state))
        app::flash_for(state, std::move(*notice), std::chrono::steady_clock::now());
}

// `30`, `30d` and `+30` all give 30. A single trailing `d` is dropped, and 0 is refused like text
// that is no number, so a caller never gets an age of zero days.
std::optional<uint64_t> memory_days_parse(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.ends_with('d'))
        text.remove_suffix(1);
    const std::optional<uint64_t> days = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!days || *days == 0)
        return std::nullopt;
    return days;
}

void memory_window_open(app::AppState& state)
{
    // The windows drawn in its place give way.
    state.todo_window->open = false;
    state.jobs_window->open = false;
    state.books_window->open = false;
    state.schedule_window->open = false;
    app::MemoryWindow& window = *state.memory_window;
    // Each opening starts afresh: a half-filled form, a pending question, the filter and the
    // chosen view from last time are dropped before the rows are built.
    window.open = true;
    window.form.reset();
    window.question.reset();
    window.filter.clear();
    window.view = app::MemoryView::All;
    // Both scopes are read again off the UI thread; their notice rebuilds the rows.
    (void)memory_job_start(state, agent::MemoryReloadJob{});
    // The reload job has only been started, so these rows come from what the stores hold now and
    // the window does not open empty while it waits.
    if (std::optional<std::string> notice = app::memory_window_rows(state))
        app::flash_for(state, std::move(*notice), std::chrono::steady_clock::now());
    // Set last, so the flag is false on return whatever building the rows did with it.
    window.loaded = false;
}

KeyOutcome slash_memory(app::AppState& state, std::string_view words)
{
    // Asked before the words are read, so with the memory off every form of the command gets the
    // same answer, wrong ones included.
    agent::SessionMemory* memory = memory_of(state);
    if (!memory)
        return slash_reply(state, MEMORY_OFF);
    const text::FirstWord split = text::split_first_unicode_word(text::trim_unicode_white_space(words));
    const std::string_view word = split.word;
    if (word.empty()) {
        // The window answers by itself: no line in the transcript.
        state.slash->command_echo.reset();
        memory_window_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (word == "add")
        return memory_add(state, split.rest);
    if (word == "rm")
        return memory_rm(state, split.rest);
    if (word == "promote")
        return memory_promote(state, split.rest);
    if (word == "harvest")
        return text::trim_unicode_white_space(split.rest).empty() ? memory_pass(state, *memory, word)
                                                                  : slash_reply(state, MEMORY_USAGE);
    // `dream` is split by what follows: alone it starts a pass as a turn, with words it goes to
    // memory_dream further down. `harvest` takes no words at all.
    if (word == "dream" && text::trim_unicode_white_space(split.rest).empty())
        return memory_pass(state, *memory, word);
    if (word == "audit")
        return memory_audit_run(state, *memory, split.rest);
    if (word == "dream" && !text::trim_unicode_white_space(split.rest).empty())
        return memory_dream(state, *memory, split.rest);
    return slash_reply(state, MEMORY_USAGE);
}

} // namespace quarnel::keys
