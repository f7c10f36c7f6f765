// agent/run/opening_notes.cpp: the opening message of a request and its notes.
#include "agent/run/opening_notes.h"

#include "agent/agent_session.h"
#include "agent/attachment_rules.h"
#include "agent/context/fold_notes.h"
#include "agent/dialect_turn.h"
#include "agent/harness_notes.h"
#include "agent/instruction_files.h"
#include "agent/step_helpers.h"
#include "agent/todo_json.h"
#include "platform/error.h"
#include "ai/usage.h"
#include "state/lang/lang.h"
#include "text/markup_escape.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {

namespace {

// Counted in the person's turns: a fact shown at turn 3 is looked at again from turn 15 on.
constexpr uint64_t FACTS_SHOWN_AGE = 12;
// A recent recall is kept while the turn is at most this far past its own: one from turn 3 lasts
// through turn 8 and goes at turn 9.
constexpr uint64_t RECENT_RECALL_TURNS = 5;
constexpr size_t QUERY_SHORT_WORDS = 5;
// The three widening limits are in bytes. Goal and flagged texts are cut separately and joined by
// a newline, so the joined text holds at most 769 bytes; only its first 160 reach the query.
constexpr size_t WIDEN_GOAL_BYTES = 512;
constexpr size_t WIDEN_FLAGGED_BYTES = 256;
constexpr size_t WIDEN_QUERY_BYTES = 160;

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view cut_at_char(std::string_view text, size_t bytes)
{
    return text.substr(0, text::utf8_floor_boundary(text, bytes));
}

// Counts each change from white space to anything else, so runs of spaces add nothing and an empty
// text gives 0. Text written without spaces counts as one word, however long.
size_t unicode_word_count(std::string_view text)
{
    size_t words = 0;
    bool in_word = false;
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const bool space = text::is_unicode_white_space(step.code_point);
        if (!space && !in_word)
            ++words;
        in_word = !space;
        at += step.length;
    }
    return words;
}

// Length, opening and ending must all hold; a note that misses one is treated like the other
// queued notes and stays in the queue.
bool is_person_shell_note(std::string_view note)
{
    return note.size() >= PERSON_SHELL_NOTE_OPENING_BYTES && note.starts_with(harness_open::SHELL_COMMAND)
        && note.ends_with(harness_open::NOTE_CLOSE);
}

void append_text(std::vector<ai::ContentBlock>& blocks, std::string text)
{
    blocks.emplace_back(ai::TextBlock{std::move(text)});
}

// An unset source and a source with nothing to say give the same empty answer. The test is needed
// because calling an empty std::function throws.
std::optional<std::string> ask(const std::function<std::optional<std::string>()>& source)
{
    return source ? source() : std::nullopt;
}

// The instant is cleared before the sources are looked at, so it is used up even when nobody can
// answer, and a second call gives nothing until it is set again.
std::optional<std::string> job_check_take(AgentState& agent, const OpeningNoteSources* sources)
{
    OpeningState& opening = agent_turn_scratch(agent).run.opening;
    const std::optional<std::chrono::steady_clock::time_point> since = std::exchange(opening.job_check_since, {});
    if (!since || !sources || !sources->jobs_check)
        return std::nullopt;
    return sources->jobs_check(*since);
}

// A request without words: the person's shell-command notes, finished jobs and the job check go
// into the history; other queued notes wait for the person's next words.
void opening_without_words(AgentState& agent, const OpeningNoteSources* sources)
{
    if (sources && sources->per_turn_reset)
        sources->per_turn_reset(false);
    std::vector<std::string> kept;
    // The queue is emptied first and refilled with the kept notes in their old order, so a note is
    // either delivered now or still waiting, not both.
    for (std::string& note : std::exchange(agent.pending_inserts, {})) {
        if (is_person_shell_note(note))
            history_append_user_text(agent, note);
        else
            kept.push_back(std::move(note));
    }
    agent.pending_inserts = std::move(kept);
    if (sources)
        if (std::optional<std::string> results = ask(sources->background_results))
            history_append_user_text(agent, *results);
    if (std::optional<std::string> check = job_check_take(agent, sources))
        history_append_user_text(agent, *check);
}

// The standing goal the person's messages carry.
void goal_step(AgentState& agent, std::string_view prompt, const OpeningNoteSources* sources)
{
    OpeningState& opening = agent_turn_scratch(agent).run.opening;
    // Both ends must match. Such a turn leaves the goal text, the active flag and the widening
    // text as they were.
    if (!agent.goal_text.empty() && prompt.size() >= harness_open::GOAL.size() && prompt.starts_with(harness_open::GOAL)
        && prompt.ends_with(harness_wrap::GOAL))
        return; // a goal turn the harness wrote
    if (std::optional<std::string> goal = message_goal_text(prompt)) {
        // Only a different goal forgets the last widening, so the next short prompt can carry the
        // new goal into its query. Repeating the same goal keeps it and just sets the flag again.
        if (*goal != agent.goal_text) {
            agent.goal_text = std::move(*goal);
            opening.memory_context.clear();
        }
        opening.goal_active = true;
        return;
    }
    // A prompt that holds the goal opening somewhere but yielded no goal text does not end the
    // goal.
    if (!opening.goal_active || prompt.find(harness_open::GOAL) != std::string_view::npos)
        return;
    // Wrapped harness text is taken out first, so a prompt made only of it counts as blank and
    // keeps the goal.
    const std::string stripped = sources && sources->memory_strip_wrappers ? sources->memory_strip_wrappers(prompt)
                                                                          : std::string(prompt);
    if (text::trim_unicode_white_space(stripped).empty())
        return;
    // The person wrote something of their own: the goal is no longer what they ask for.
    agent.goal_text.clear();
    opening.goal_active = false;
    opening.goal_companion = false;
    opening.memory_context.clear();
}

// Rechecks old entries of the shown list against the history: those still there start a new
// period, the rest are forgotten. Without a history source nothing counts as present, so every
// aged fact is dropped.
void facts_shown_age(AgentState& agent, uint64_t turn, const OpeningNoteSources& sources)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    OpeningState& opening = run.opening;
    // Looks for an aged fact first, so the history is not searched for memory facts on turns when
    // none is due.
    const bool aged = std::ranges::any_of(opening.facts_shown, [&](const MemoryFactShown& fact) {
        return fact.hold != 1 && !fact.stale && turn >= fact.turn + FACTS_SHOWN_AGE;
    });
    if (!aged)
        return;
    const std::vector<std::pair<uint8_t, std::string>> present =
        sources.history_memory_facts ? sources.history_memory_facts(agent.history)
                                     : std::vector<std::pair<uint8_t, std::string>>{};
    std::vector<MemoryFactShown> kept;
    for (MemoryFactShown& fact : opening.facts_shown) {
        // The same test as above, reversed: facts with hold 1, stale facts and young facts pass
        // through untouched.
        if (fact.hold == 1 || fact.stale || turn < fact.turn + FACTS_SHOWN_AGE) {
            kept.push_back(std::move(fact));
            continue;
        }
        if (std::ranges::find(present, std::pair{fact.scope, fact.text}) != present.end()) {
            // Restarts the clock: a fact shown at turn 3 and found at turn 15 is next checked at
            // turn 27.
            fact.turn = turn;
            fact.stale = false;
            kept.push_back(std::move(fact));
            continue;
        }
        // The forgotten fact also leaves the run's recalled list, matched by scope and text, so
        // the two lists do not disagree about it.
        std::erase_if(run.recalled, [&](const RecalledItem& item) { return item.kind == fact.scope && item.text == fact.text; });
    }
    opening.facts_shown = std::move(kept);
}

// The memory recalled for this message; none without a memory store or when nothing comes back.
std::optional<std::string> memory_step(AgentState& agent, std::string_view prompt, const OpeningNoteSources& sources)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    OpeningState& opening = run.opening;
    // Counted before this message joins the history, so with an empty history the first message
    // has turn 0.
    const uint64_t turn = person_turn_count(agent.history, run.scans.person_turns);
    // Reset before anything can return early, so the totals of an earlier message do not linger
    // when this one recalls nothing.
    opening.memory_totals = {};
    facts_shown_age(agent, turn, sources);

    std::string query = sources.memory_strip_wrappers ? sources.memory_strip_wrappers(prompt) : std::string(prompt);
    // Words are counted after the wrappers are stripped, so harness text cannot make a short
    // prompt look long. "fix it" is widened; a prompt of six words is searched as it stands.
    if (unicode_word_count(query) <= QUERY_SHORT_WORDS) {
        std::string widening(cut_at_char(agent.goal_text, WIDEN_GOAL_BYTES));
        if (sources.memory_flagged_texts) {
            // Held in a named string because the cut part is only a view into it.
            const std::string flagged = sources.memory_flagged_texts();
            const std::string_view part = cut_at_char(flagged, WIDEN_FLAGGED_BYTES);
            if (!part.empty()) {
                if (!widening.empty())
                    widening += '\n';
                widening += part;
            }
        }
        // The whole joined text is compared, not just the 160 bytes used, and the same widening is
        // not added twice running. A second short prompt under an unchanged goal and unchanged
        // flagged texts therefore searches on its own words.
        if (!widening.empty() && widening != opening.memory_context) {
            query += '\n';
            query += cut_at_char(widening, WIDEN_QUERY_BYTES);
            opening.memory_context = std::move(widening);
        }
    }
    if (!sources.memory_recall)
        return std::nullopt;
    // Must come before the recall, which is handed this state and would otherwise see expired
    // entries.
    std::erase_if(opening.recently_recalled,
                  [&](const MemoryRecent& recent) { return turn > recent.turn + RECENT_RECALL_TURNS; });
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // A system clock set before the epoch gives a negative count, which is passed as 0 rather than
    // wrapping to a huge unsigned value.
    MemoryRecallAnswer answer = sources.memory_recall(query, opening, now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms));
    for (MemoryRecent& fact : answer.facts) {
        // Scope and text together identify a fact. One already listed takes the new value and turn
        // in place; a new one is stamped with the turn here, since the recall leaves it unset.
        auto same = std::ranges::find_if(opening.recently_recalled, [&](const MemoryRecent& recent) {
            return recent.scope == fact.scope && recent.text == fact.text;
        });
        if (same != opening.recently_recalled.end()) {
            same->value = fact.value;
            same->turn = turn;
        } else {
            fact.turn = turn;
            opening.recently_recalled.push_back(std::move(fact));
        }
    }
    // The chosen facts are already recorded by now, even when there is no block to show.
    if (!answer.block)
        return std::nullopt;
    const std::vector<std::pair<uint8_t, std::string>> entries =
        sources.memory_block_parse ? sources.memory_block_parse(*answer.block) : std::vector<std::pair<uint8_t, std::string>>{};
    // First the entries, then the bytes: a block of 420 bytes with 3 entries gives 3 and 420.
    // Without a parser the entries count as 0, but the bytes still count.
    opening.memory_totals[0] = ai::saturating_add(opening.memory_totals[0], entries.size());
    opening.memory_totals[1] = ai::saturating_add(opening.memory_totals[1], answer.block->size());
    for (const auto& [scope, text] : entries) {
        // Computed afresh at each showing and written over the earlier hold, so a fact no longer
        // flagged goes back to 0.
        const uint8_t hold = sources.memory_fact_flagged && sources.memory_fact_flagged(scope, text) ? 2 : 0;
        auto same = std::ranges::find_if(opening.facts_shown, [&](const MemoryFactShown& fact) {
            return fact.scope == scope && fact.text == text;
        });
        if (same != opening.facts_shown.end()) {
            same->turn = turn;
            same->hold = hold;
            same->stale = false;
        } else {
            opening.facts_shown.push_back({scope, text, turn, hold, false});
        }
    }
    // The block is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(answer.block);
}

// Into the history: onto the trailing user message when the last turn ended with a refusal, else
// a message of its own.
void opening_message_place(AgentState& agent, std::vector<ai::ContentBlock> blocks)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    // Taken whether or not the merge happens, so a refusal affects one opening at most.
    const std::optional<size_t> mark = std::exchange(run.refused_at, {});
    // The mark must equal the present history length: a mark of 7 merges with 7 messages, but not
    // once an eighth was added.
    const bool merge = mark && *mark == agent.history.size() && !agent.history.empty()
        && agent.history.back().role == ai::Role::User && account_provider(agent.account_text) != "agy-cli";
    if (merge) {
        std::vector<ai::ContentBlock>& last = agent.history.back().blocks;
        last.insert(last.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
        return;
    }
    agent.history.push_back({ai::Role::User, std::move(blocks)});
}

} // namespace

// Only sets the flag and never clears it; the next request with a prompt or blocks takes it in
// turn_opening_notes.
bool opening_cut_off_mark(AgentState& agent)
{
    if (agent.history.empty() || agent.history.back().role != ai::Role::User)
        return false;
    const std::vector<ai::ContentBlock>& blocks = agent.history.back().blocks;
    if (!std::ranges::any_of(blocks, [](const ai::ContentBlock& block) { return std::holds_alternative<ai::ToolResultBlock>(block); }))
        return false;
    agent_turn_scratch(agent).run.opening.cut_off = true;
    return true;
}

// One tool result anywhere rules the message out. A block that is not text counts as something
// other than a fold note, so a fold note beside an image is a person's turn, while fold notes
// alone are not.
bool person_turn_of(const ai::ChatMessage& message)
{
    if (message.role != ai::Role::User || message.blocks.empty())
        return false;
    bool result = false;
    bool other_than_fold = false;
    for (const ai::ContentBlock& block : message.blocks) {
        if (std::holds_alternative<ai::ToolResultBlock>(block))
            result = true;
        const auto* text = std::get_if<ai::TextBlock>(&block);
        if (!text || !fold_note_text(text->text))
            other_than_fold = true;
    }
    return !result && other_than_fold;
}

uint64_t person_turn_count(const std::vector<ai::ChatMessage>& history)
{
    return static_cast<uint64_t>(std::ranges::count_if(history, person_turn_of));
}

uint64_t person_turn_count(ConversationHistory& history, PersonWordsScan& scan)
{
    message_scan_refresh(history, scan, HistoryReader::PersonTurns, person_turn_of);
#ifdef QUARNEL_HISTORY_SCAN_CHECK
    // Every test run checks the kept count against a whole one.
    const ConversationHistory& read = history;
    if (scan.found() != person_turn_count(read.messages()))
        fatal("the kept count of the person's turns differs from a whole count of the history: a message changed "
              "without a record");
#endif
    return scan.found();
}

// Compares a fresh scan with the stored snapshot and then replaces the snapshot. The caller must
// deliver the returned notes, because a second call with unchanged files gives none.
std::vector<std::string> instruction_file_notes(AgentState& agent)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    InstructionSources& sources = scratch.assembly.sources;
    // A provider prompt stands in for the instruction files; untracked files give no notes.
    if (sources.fingerprints_not_applicable || !sources.fingerprints)
        return {};
    std::vector<ScannedInstructionFile> scanned = instruction_file_prints(
        sources.fingerprints_config_dir, scratch.assembly.tools.working_dir, {}, &sources.fingerprint_cache);
    InstructionFingerprints& seen = *sources.fingerprints;
    // The usual request: every file as the model was shown it.
    if (instruction_file_prints_match(seen, scanned))
        return {};
    InstructionFingerprints current;
    for (ScannedInstructionFile& file : scanned)
        current.insert_or_assign(std::filesystem::path(std::move(file.path)), file.print);
    // Both maps are in path order (component by component), so one merge walk gives the notes in
    // that order. A file counts as changed only when its bytes did: touching it says nothing new.
    std::vector<std::string> notes;
    auto old_it = seen.begin();
    auto new_it = current.begin();
    const PathComponentsLess less;
    std::vector<std::filesystem::path> unreadable;
    while (old_it != seen.end() || new_it != current.end()) {
        // With a and c in the snapshot and b and c on disk, a is reported removed, b is added, and
        // c is compared by content.
        const bool removed = new_it == current.end() || (old_it != seen.end() && less(old_it->first, new_it->first));
        if (removed) {
            notes.push_back("<instructions path=\"" + text::markup_escaped(old_it->first.string())
                            + "\" updated removed>\n</instructions>");
            ++old_it;
            continue;
        }
        const bool added = old_it == seen.end() || less(new_it->first, old_it->first);
        const bool changed = !added && old_it->second.content_hash != new_it->second.content_hash;
        if (added || changed) {
            if (std::optional<std::string> shown = instruction_file_read_shown(new_it->first))
                notes.push_back("<instructions path=\"" + text::markup_escaped(new_it->first.string()) + "\" updated>\n"
                                + *shown + "\n</instructions>");
            else
                unreadable.push_back(new_it->first);
        }
        // Paths that are not added are equal on both sides here, so both iterators move; an added
        // file moves only the new one.
        if (!added)
            ++old_it;
        ++new_it;
    }
    // Leaving an unreadable file out of the snapshot makes it count as added at the next request,
    // so its reading is tried again. Erasing waits until the walk is over, as it would invalidate
    // the iterator standing on that entry.
    for (const std::filesystem::path& path : unreadable)
        current.erase(path);
    seen = std::move(current);
    return notes;
}

void turn_opening_notes(AgentState& agent, std::string_view prompt, std::vector<ai::ContentBlock> blocks)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    const OpeningNoteSources* sources = run.opening_sources.get();
    if (prompt.empty() && blocks.empty()) {
        opening_without_words(agent, sources);
        return;
    }
    OpeningState& opening = run.opening;
    if (sources && sources->per_turn_reset)
        sources->per_turn_reset(true);
    // File notes join the end of the queue, behind older notes, and are delivered with them below.
    for (std::string& note : instruction_file_notes(agent))
        agent.pending_inserts.push_back(std::move(note));

    if (std::exchange(opening.cut_off, false)) {
        const std::string_view note =
            state::lang_translates_now() ? harness_note::TURN_CUT_OFF_RU : harness_note::TURN_CUT_OFF_EN;
        // Put at the front, ahead of even the caller's blocks. The flag is cleared as it is read,
        // so the note appears once.
        blocks.insert(blocks.begin(), ai::TextBlock{std::string(note)});
    }
    for (std::string& note : std::exchange(agent.pending_inserts, {}))
        append_text(blocks, std::move(note));
    if (sources) {
        if (std::optional<std::string> changes = ask(sources->todo_person_changes))
            append_text(blocks, std::move(*changes));
        if (prompt == harness_note::ENTER_CARRIES_ON || is_continue_word(prompt))
            if (std::optional<std::string> open = ask(sources->todo_open_steps))
                append_text(blocks, std::move(*open));
        if (std::optional<std::string> results = ask(sources->background_results))
            append_text(blocks, std::move(*results));
    }
    if (std::optional<std::string> check = job_check_take(agent, sources))
        append_text(blocks, std::move(*check));
    if (sources)
        if (std::optional<std::string> note = ask(sources->extension_note))
            append_text(blocks, std::string(harness_open::NOTE) + *note + std::string(harness_open::NOTE_CLOSE));

    const bool words = !text::trim_unicode_white_space(prompt).empty();
    if (words) {
        // The goal is settled before memory is asked, because a short prompt's query is widened
        // with the goal text, which this prompt may just have set or ended.
        goal_step(agent, prompt, sources);
        opening.last_prompt = std::string(prompt);
        if (opening.memory_on && sources)
            if (std::optional<std::string> memory = memory_step(agent, prompt, *sources))
                append_text(blocks, std::move(*memory));
    }
    // A prompt of white space alone is the message only when nothing else is.
    if (!prompt.empty() && (blocks.empty() || words))
        append_text(blocks, std::string(prompt));
    opening_message_place(agent, std::move(blocks));
}

} // namespace quarnel::agent
