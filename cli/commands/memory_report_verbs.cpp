// The verbs of `quarnel memory` that look over many facts: the recall check and its
// explanation, the audit (with --prune) and stats, and the cold archive (archive, restore).
#include "cli/commands/memory_verbs.h"

#include "agent/memory/admission.h"
#include "agent/memory/anchors/source_refs.h"
#include "agent/memory/archive_read.h"
#include "agent/memory/archive_restore.h"
#include "agent/memory/audit.h"
#include "agent/memory/citations.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_upkeep.h"
#include "agent/memory/recall/fact_class.h"
#include "agent/memory/recall/fact_score.h"
#include "agent/memory/recall/recall_explain.h"
#include "agent/memory/records.h"
#include "agent/memory/write_error.h"
#include "json/writer.h"
#include "platform/console.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>

namespace quarnel::cli {

namespace {

using agent::MemoryFact;
using agent::MemoryScope;

// The bound itself counts: a fact at revision 8 is high churn, one at revision 7 is not.
constexpr uint64_t STATS_CHURN_REVISION = 8;
// Used by memory_verb_stats when the arguments carry no cold_days.
constexpr uint64_t STATS_COLD_DAYS = 30;
// Caps the text listing alone; the JSON form gives all the cold keys. With 15 cold facts the text
// lists 12 and ends with "… and 3 more".
constexpr size_t STATS_COLD_LISTED = 12;

// The separator depends on the position and not on what was joined so far, so an empty first word
// still gets one after it: {"", "a"} with ", " gives ", a". No words give an empty string.
std::string report_words_joined(std::span<const std::string> words, std::string_view between)
{
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i)
        joined += (i ? std::string(between) : std::string()) + words[i];
    return joined;
}

// Columns count characters, so that a Russian tag lines up as an English one does.
std::string padded_right(std::string text, size_t width)
{
    // A text already as wide as the column comes back whole, not cut. The comparison also keeps
    // the unsigned subtraction below it from wrapping round to a huge count.
    const size_t chars = text::utf8_char_count(text);
    if (chars < width)
        text.append(width - chars, ' ');
    return text;
}

// The counterpart of padded_right for right-aligned numbers: "87" at width 4 becomes two spaces
// and "87", while "12345" stays as it is and pushes the rest of its line to the right.
std::string padded_left(std::string text, size_t width)
{
    const size_t chars = text::utf8_char_count(text);
    if (chars < width)
        text.insert(0, width - chars, ' ');
    return text;
}

// Fits memory_print into a verb's outcome: its message becomes the error, and success becomes an
// outcome without a closing message, since the output has already been written.
MemoryVerbOutcome report_printed(std::FILE* out, std::string_view text)
{
    if (std::optional<std::string> failed = memory_print(out, text))
        return std::unexpected(std::move(*failed));
    return std::nullopt;
}

// Asks once on the terminal; the error when there is no terminal to ask on.
std::expected<bool, std::string> ask_yes_no(std::string_view question, std::FILE* err)
{
    // Tested before the question is written, so that a run with piped input ends in an error
    // instead of taking a line of that input for the answer.
    if (!platform::stdin_is_console())
        return std::unexpected(std::string(state::translate_ui_text("no terminal to ask on: --yes deletes without asking")));
    // The question goes to the error stream, which keeps the report on the output stream free of
    // it. The precision is needed because a string_view need not end in a zero byte.
    std::fprintf(err, "%.*s [y/N] ", int(question.size()), question.data());
    // The prompt ends without a newline, so a buffered stream could hold it back while the read
    // below already waits.
    std::fflush(err);
    // End of input instead of a line counts as a no, so nothing is deleted without an answer.
    const std::optional<std::string> line = platform::stdin_read_line();
    if (!line)
        return false;
    // Trimmed and lowercased, " Yes " is accepted as "yes". An empty line or another word means
    // no, as the [y/N] in the prompt says.
    const std::string answer = text::ascii_lower(text::trim_unicode_white_space(*line));
    return answer == "y" || answer == "yes";
}

// Indexed by the number of a row's verdict, so the order must follow the values of
// agent::RecallVerdict. A new verdict needs an entry both here and in OUTCOME_TAGS, or the lookup
// reads past the end. These names go into the JSON untranslated.
constexpr auto OUTCOME_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 7>{"selected", "tier2",           "snapshot",   "budget",
                                           "limit",    "below-threshold", "source-gone"};
});
// The same order as OUTCOME_NAMES, but for people: each tag is passed through translate_ui_text,
// and the wording may differ, as "below-threshold" is shown as "[low-score]". The longest English
// tag has 13 characters and so fits the column of 16.
constexpr auto OUTCOME_TAGS = text::pack_texts([] {
    return std::array<std::string_view, 7>{"[selected]", "[tier2]",     "[snapshot]",   "[budget]",
                                           "[limit]",    "[low-score]", "[source-gone]"};
});

// Writes the recall settings first and then a candidate object for each row, whatever its verdict,
// in the order the explanation holds them. The keys and outcome words do not change with the
// interface language.
std::string explanation_json(const agent::RecallExplanation& explained)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "query_words");
    json::jsonw_begin_array(w);
    for (const std::string& word : explained.words)
        json::jsonw_string(w, word);
    json::jsonw_end_array(w);
    json::jsonw_key(w, "min_score");
    json::jsonw_u64(w, explained.threshold);
    json::jsonw_key(w, "max_facts");
    json::jsonw_u64(w, explained.recall_count);
    json::jsonw_key(w, "budget_bytes");
    json::jsonw_u64(w, explained.byte_budget);
    json::jsonw_key(w, "candidates");
    json::jsonw_begin_array(w);
    for (const agent::RecallExplainRow& row : explained.rows) {
        json::jsonw_begin_object(w);
        // Key and value are written together by this helper and by flag below, so that no key is
        // left without its value in the open object.
        const auto number = [&](std::string_view key, uint64_t value) {
            json::jsonw_key(w, key);
            json::jsonw_u64(w, value);
        };
        const auto flag = [&](std::string_view key, bool value) {
            json::jsonw_key(w, key);
            json::jsonw_bool(w, value);
        };
        json::jsonw_key(w, "scope");
        json::jsonw_string(w, agent::memory_scope_word(row.scope));
        json::jsonw_key(w, "key");
        json::jsonw_string(w, row.key);
        number("rev", row.revision);
        number("score", row.total);
        number("key_score", row.key_part);
        number("source_score", row.source_part);
        number("text_score", row.text_part);
        number("touched_bonus", row.anchor_bonus);
        flag("stale", row.penalty);
        flag("source_gone", row.source_gone);
        flag("pinned", row.pinned);
        number("bytes", row.line_length);
        json::jsonw_key(w, "outcome");
        json::jsonw_string(w, OUTCOME_NAMES[size_t(row.verdict)]);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return w.buffer + "\n";
}

// Lays the explanation out as a heading with the settings and one line for each candidate, showing
// the same score parts as explanation_json.
std::string explanation_text(const agent::RecallExplanation& explained)
{
    // The heading sets the bytes in use against the budget, so the lines of recalled rows alone
    // are added up. Recalled rows of 120 and 80 bytes under a budget of 2000 read "budget 200/2000
    // B", whatever the size of the rows left out.
    uint64_t selected = 0;
    for (const agent::RecallExplainRow& row : explained.rows)
        if (row.verdict == agent::RecallVerdict::Recalled)
            selected += row.line_length;
    std::string out = state::translate_filled("recall explain · query [{}] · min_score {} · budget {}/{} B · limit {}",
                                              {report_words_joined(explained.words, ", "),
                                               std::to_string(explained.threshold), std::to_string(selected),
                                               std::to_string(explained.byte_budget),
                                               std::to_string(explained.recall_count)})
        + "\n";
    for (const agent::RecallExplainRow& row : explained.rows) {
        // The tag is translated before it is padded, so the column holds in another language too.
        // A key longer than 32 characters is not cut; it shifts the rest of its own line.
        out += "  " + padded_right(std::string(state::translate_ui_text(OUTCOME_TAGS[size_t(row.verdict)])), 16) + " "
            + padded_right(row.key, 32) + " score=" + padded_right(std::to_string(row.total), 4)
            + " (key=" + std::to_string(row.key_part) + " src=" + std::to_string(row.source_part)
            + " txt=" + std::to_string(row.text_part) + " touch=" + std::to_string(row.anchor_bonus)
            + std::string(row.pinned ? state::translate_ui_text(" pinned") : "")
            + std::string(row.penalty ? state::translate_ui_text(" stale") : "") + ") "
            + padded_left(std::to_string(row.line_length), 4) + "B  " + agent::memory_scope_word(row.scope) + "\n";
    }
    return out;
}

} // namespace

// Previews what recall would give for the typed words. Without --explain it prints the note
// itself; with it, the scoring of the candidates, as text or JSON. Having no result is an ordinary
// message here, not an error.
MemoryVerbOutcome memory_verb_recall(const MemoryVerbRun& run)
{
    const uint64_t now = agent::memory_now_seconds();
    // Either limit at zero switches recall off, so this is settled before any lookup. The plain
    // message is returned for --explain and --json as well.
    if (run.memory.recall_count == 0 || run.memory.byte_budget == 0)
        return std::string(state::translate_ui_text("memory recall is off (memory_recall/memory_bytes = 0)"));
    const std::string query = report_words_joined(run.args.words, " ");
    const std::string none(state::translate_ui_text("no fact would be recalled for these words"));
    if (!run.args.explain) {
        std::vector<agent::ShownFact> told;
        const std::optional<std::string> note = agent::memory_recall_preview(run.memory, query, told, now);
        if (!note)
            return none;
        // The output is made to end in a newline without doubling one that the note already has.
        return report_printed(run.out, note->ends_with('\n') ? *note : *note + "\n");
    }
    const agent::RecallExplanation explained = agent::memory_recall_explain(run.memory, query, now);
    // Returned before the test for empty rows: JSON output stays a complete object with an empty
    // candidates array, and no message in words is added.
    if (run.args.json)
        return report_printed(run.out, explanation_json(explained));
    const std::string text = explanation_text(explained);
    // The heading is still printed, as it shows which query words and limits led to the empty
    // result; the message then follows as the outcome.
    if (explained.rows.empty()) {
        if (std::optional<std::string> failed = memory_print(run.out, text))
            return std::unexpected(std::move(*failed));
        return none;
    }
    return report_printed(run.out, text);
}

// Prints the findings, then with --prune deletes the facts behind them after a question or --yes.
// Findings without --prune come back as an error value, in line with exit code 1 for audit
// findings; a complete prune or a declined one comes back as a normal message.
MemoryVerbOutcome memory_verb_audit(const MemoryVerbRun& run)
{
    std::vector<MemoryFact> facts = agent::memory_stores_refresh_both(run.memory.stores);
    // Needed for the "nothing to look at" message alone; the audit gets its scope through the
    // options. Without a chosen scope the facts of both are counted.
    const size_t chosen = size_t(std::count_if(facts.begin(), facts.end(), [&](const MemoryFact& fact) {
        return !run.args.scope || uint8_t(fact.scope) == *run.args.scope;
    }));
    agent::MemoryAuditOptions options;
    options.older_than = run.args.older_than_days;
    options.cold = run.args.cold_days;
    options.stale_source = run.args.stale_source;
    // The argument holds 0 or 1, so 2 is free to say that no single scope was chosen.
    options.scope = run.args.scope.value_or(2);
    const agent::MemoryAuditReport report = agent::memory_audit(run.memory, options);
    if (report.findings.empty())
        return state::translate_filled("{} facts, nothing to look at", {std::to_string(chosen)});
    std::string lines;
    for (const agent::MemoryFinding& finding : report.findings)
        lines += finding.line + "\n";
    // Printed ahead of the question below, so that the person has seen the list before agreeing to
    // delete from it.
    if (std::optional<std::string> failed = memory_print(run.out, lines))
        return std::unexpected(std::move(*failed));
    const std::string count = std::to_string(report.findings.size());
    if (!run.args.prune)
        return std::unexpected(state::translate_filled("{} to look at", {count}));
    // These point into report.findings, so the report has to stay alive and unchanged until the
    // deletions are done.
    std::vector<const agent::MemoryFinding*> picked;
    // One fact can have several findings. Keeping the first for each scope and key makes the
    // question count facts, and each is deleted once: "build" found twice in the project and once
    // in the global scope gives two picks.
    std::set<std::pair<uint8_t, std::string>> seen;
    // A finding that names no key and revision cannot be pruned. That test comes first because the
    // insert reads the value it guards.
    for (const agent::MemoryFinding& finding : report.findings)
        if (finding.key_revision && seen.insert({uint8_t(finding.scope), finding.key_revision->first}).second)
            picked.push_back(&finding);
    // Still an error value, since the findings remain and --prune could do nothing about them.
    if (picked.empty())
        return std::unexpected(state::translate_filled("{} to look at, nothing for --prune to delete", {count}));
    if (!run.args.yes) {
        const std::expected<bool, std::string> yes =
            ask_yes_no(state::translate_filled("delete {} facts?", {std::to_string(picked.size())}), run.err);
        // Without a terminal and without --yes the run stops here, before any deletion.
        if (!yes)
            return std::unexpected(yes.error());
        if (!*yes)
            return std::string(state::translate_ui_text("nothing deleted"));
    }
    size_t deleted = 0;
    std::vector<std::string> failures;
    for (const agent::MemoryFinding* finding : picked) {
        // Each deletion carries the scope, key and revision the audit reported, where
        // memory_verb_rm passes false and 0. A failure is noted with its key and the loop goes on,
        // so one refused fact does not keep the others from being deleted.
        const agent::MemoryWriteResult result = agent::memory_fact_forget(
            run.memory, uint8_t(finding->scope), finding->key_revision->first, true, finding->key_revision->second);
        if (result) {
            ++deleted;
            // Called after each success and not once at the end, so a later failure leaves no
            // completed deletion without its notice.
            agent::memory_store_notify(run.memory);
        } else {
            failures.push_back(finding->key_revision->first + ": " + agent::memory_write_error_display(result.error()));
        }
    }
    if (failures.empty())
        return state::translate_filled("deleted {} facts", {std::to_string(deleted)});
    // A partial result is an error that still tells what was done: with three picked and one
    // refused it reads "deleted 2 of 3", followed by the key and its message.
    return std::unexpected(state::translate_filled(
        "deleted {} of {}; {}", {std::to_string(deleted), std::to_string(picked.size()), report_words_joined(failures, "; ")}));
}

// Walks the live facts of both scopes once, filling one set of counts per scope and a list of cold
// facts, and applies --scope afterwards. That order lets the report give the live totals of both
// scopes even when one was chosen.
MemoryVerbOutcome memory_verb_stats(const MemoryVerbRun& run)
{
    const uint64_t days = run.args.cold_days.value_or(STATS_COLD_DAYS);
    const uint64_t now = agent::memory_now_seconds();
    // Days become seconds: 30 days are 2592000. A day count whose product would not fit in 64 bits
    // gives 0 instead of a wrapped, much shorter span.
    const uint64_t span = days > std::numeric_limits<uint64_t>::max() / 86400 ? 0 : days * 86400;
    // A span of 0 or one reaching back beyond time zero puts the start at 0, which avoids an
    // unsigned subtraction below zero. No fact with a later time than 0 is then cold.
    const uint64_t window_start = span == 0 || span > now ? 0 : now - span;
    const std::vector<MemoryFact> facts = agent::memory_stores_refresh_both(run.memory.stores);
    agent::JournalCitations cited;
    // The journals are looked for beside the project's store file, also when --scope asks for
    // global facts. Without such a path the citations keep their initial state. The time is passed
    // in milliseconds, while facts carry seconds.
    if (const std::optional<std::filesystem::path> file =
            agent::memory_store_path_locked(run.memory.stores, MemoryScope::Project);
        file && file->has_parent_path())
        cited = agent::memory_journal_citations(file->parent_path(), days, now * 1000);
    struct Counts {
        uint64_t live = 0, pinned = 0, stale = 0, gone = 0, multi = 0, churn = 0, dated = 0, archived = 0;
    };
    // Indexed by the number of the scope, 0 for project and 1 for global, the same numbers that
    // run.args.scope holds.
    std::array<Counts, 2> per;
    struct Cold {
        std::string key;
        MemoryScope scope;
        uint64_t at;
    };
    std::vector<Cold> cold;
    // One cache serves the whole walk instead of a new one for each fact, as memory_fact_listing
    // has it.
    agent::MemoryFileCache cache;
    for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global})
        for (const MemoryFact& fact : facts) {
            if (fact.scope != scope)
                continue;
            Counts& c = per[size_t(scope)];
            ++c.live;
            c.pinned += fact.pinned;
            const agent::MemorySourceState verdict = agent::memory_anchors_check(fact, run.memory.project_root, cache);
            // The check gives a single state, so a fact adds to stale or to gone but not to both.
            c.stale += verdict == agent::MemorySourceState::Changed;
            c.gone += verdict == agent::MemorySourceState::Gone;
            c.multi += agent::memory_source_paths(fact.source).size() >= 2;
            c.churn += fact.revision >= STATS_CHURN_REVISION;
            // A fact that is a snapshot by class and also has a dated key counts once.
            c.dated += agent::memory_fact_key_class(fact) == agent::MemoryFactClass::Snapshot ||
                       agent::memory_key_is_dated(fact.key);
            // At least one journal must have been read; otherwise each old enough fact would look
            // unused for lack of evidence. With a window of 30 days on day 100, facts written up
            // to day 70 qualify. Citations are matched by key alone, so a cited key spares its
            // namesake in the other scope too.
            if (cited.journals > 0 && fact.at <= window_start && !cited.counts.contains(fact.key))
                cold.push_back({fact.key, scope, fact.at});
        }
    // Archived rows are not among the live facts walked above, so they are counted from the
    // archive, scope by scope.
    for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global})
        per[size_t(scope)].archived =
            agent::memory_archive_rows(run.memory.stores, agent::ArchiveScopes(uint8_t(scope))).size();
    // Oldest first, so the shortened text listing shows the facts that have lain longest. The key
    // settles equal times, and for equal keys the stable sort keeps the project's entry first.
    std::stable_sort(cold.begin(), cold.end(), [](const Cold& a, const Cold& b) {
        return a.at != b.at ? a.at < b.at : a.key < b.key;
    });
    Counts shown;
    if (run.args.scope) {
        shown = per[*run.args.scope];
        // The cold list is narrowed together with the counts, so that its length agrees with the
        // chosen scope.
        std::erase_if(cold, [&](const Cold& entry) { return uint8_t(entry.scope) != *run.args.scope; });
    } else {
        const Counts& p = per[0];
        const Counts& g = per[1];
        // Filled by position: the sums must stand in the order in which Counts declares its
        // members, and a member added there needs its sum here.
        shown = {p.live + g.live,   p.pinned + g.pinned, p.stale + g.stale, p.gone + g.gone,
                 p.multi + g.multi, p.churn + g.churn,   p.dated + g.dated, p.archived + g.archived};
    }
    std::string out;
    if (run.args.json) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        const auto number = [&](std::string_view key, uint64_t value) {
            json::jsonw_key(w, key);
            json::jsonw_u64(w, value);
        };
        number("total", shown.live);
        number("pinned", shown.pinned);
        number("archived", shown.archived);
        // This and the global count come from the per-scope figures, so --scope global changes
        // total but neither of these two.
        number("project", per[0].live);
        number("global", per[1].live);
        number("max_facts", agent::MEMORY_LIVE_FACTS_MAX);
        number("stale", shown.stale);
        number("gone", shown.gone);
        number("multi_file_sources", shown.multi);
        number("high_churn", shown.churn);
        number("dated_snapshots", shown.dated);
        number("cold_window_days", days);
        number("journals_scanned", cited.journals);
        json::jsonw_key(w, "cold_keys");
        json::jsonw_begin_array(w);
        // Keys are written without their scope, so one that is cold in both scopes appears twice.
        for (const Cold& entry : cold)
            json::jsonw_string(w, entry.key);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
        out = w.buffer + "\n";
    } else {
        const auto n = [](uint64_t value) { return std::to_string(value); };
        out = state::translate_filled("memory stats · {} live ({} project / {} max, {} global, {} pinned / {}, {} archived)\n"
                                      "  stale source: {} · gone source: {} · multi-file sources: {}\n"
                                      "  high churn (rev >= {}): {} · dated snapshots: {}",
                                      {n(shown.live), n(per[0].live), n(agent::MEMORY_LIVE_FACTS_MAX), n(per[1].live),
                                       n(shown.pinned), n(agent::MEMORY_PINNED_MAX), n(shown.archived), n(shown.stale),
                                       n(shown.gone), n(shown.multi), n(STATS_CHURN_REVISION), n(shown.churn),
                                       n(shown.dated)})
            + "\n";
        out += state::translate_filled("  cold ({}d, {} journals scanned): {} never recalled",
                                       {n(days), n(cited.journals), n(cold.size())})
            + "\n";
        for (size_t i = 0; i < cold.size() && i < STATS_COLD_LISTED; ++i)
            out += "    - " + cold[i].key + " (" + agent::memory_scope_word(cold[i].scope) + ")\n";
        if (cold.size() > STATS_COLD_LISTED)
            out += state::translate_filled("    … and {} more", {n(cold.size() - STATS_COLD_LISTED)}) + "\n";
    }
    return report_printed(run.out, out);
}

// Lists the archived facts that the search returns for the joined words, or for an empty query
// when no words were typed.
MemoryVerbOutcome memory_verb_archive(const MemoryVerbRun& run)
{
    const std::string query = report_words_joined(run.args.words, " ");
    const agent::ArchiveScopes scopes =
        run.args.scope ? agent::ArchiveScopes(*run.args.scope) : agent::ArchiveScopes::Both;
    std::vector<agent::MemoryArchiveRow> rows = agent::memory_archive_search(run.memory.stores, query, scopes);
    // Listed as the archive keeps them: the project's first, the most recently archived first.
    std::stable_sort(rows.begin(), rows.end(), [](const agent::MemoryArchiveRow& a, const agent::MemoryArchiveRow& b) {
        if (a.scope != b.scope)
            return a.scope == MemoryScope::Project;
        return a.archived_at > b.archived_at;
    });
    // JSON output is one object per line, so an empty result is no output at all; a message would
    // not parse as one of those lines.
    if (rows.empty()) {
        if (run.args.json)
            return std::nullopt;
        return std::string(query.empty() ? state::translate_ui_text("cold archive is empty")
                                         : state::translate_ui_text("no archived fact matches"));
    }
    const uint64_t now = agent::memory_now_seconds();
    for (const agent::MemoryArchiveRow& row : rows) {
        std::string entry;
        if (run.args.json) {
            json::JsonWriter w;
            json::jsonw_begin_object(w);
            json::jsonw_key(w, "scope");
            json::jsonw_string(w, agent::memory_scope_word(row.scope));
            json::jsonw_key(w, "key");
            json::jsonw_string(w, row.key);
            json::jsonw_key(w, "rev");
            json::jsonw_u64(w, row.revision);
            json::jsonw_key(w, "at");
            json::jsonw_u64(w, row.at);
            json::jsonw_key(w, "archived_at");
            json::jsonw_u64(w, row.archived_at);
            json::jsonw_key(w, "reason");
            json::jsonw_string(w, row.reason);
            json::jsonw_key(w, "source");
            json::jsonw_string(w, row.source);
            json::jsonw_key(w, "text");
            json::jsonw_string(w, row.text);
            json::jsonw_end_object(w);
            entry = w.buffer + "\n";
        } else {
            // The separator belongs to the reason, so an entry without one shows no stray dot.
            const std::string reason = row.reason.empty() ? "" : " · " + row.reason;
            // The age shown counts from the time of archiving, not from when the fact was written;
            // the JSON form gives both times.
            entry = state::translate_filled("{}  [{} · archived · rev {} · {}{} · source {}]",
                                            {row.key, agent::memory_scope_word(row.scope), std::to_string(row.revision),
                                             agent::memory_age_text(now, row.archived_at), reason, row.source})
                + "\n    ";
            // The indent is repeated after each newline, so a text of several lines stays under
            // its heading and cannot be taken for the next entry.
            for (const char c : row.text) {
                entry.push_back(c);
                if (c == '\n')
                    entry += "    ";
            }
            entry += "\n";
        }
        // Rows are written one at a time, so a failed write ends the listing with the earlier rows
        // already out.
        if (std::optional<std::string> failed = memory_print(run.out, entry))
            return std::unexpected(std::move(*failed));
    }
    return std::nullopt;
}

// Expects the key in words[0], so the arguments must have been checked for a word before this
// runs. Without --scope the lookup is left open to either scope, and the text that the restore
// returns becomes the closing message.
MemoryVerbOutcome memory_verb_restore(const MemoryVerbRun& run)
{
    std::expected<std::string, std::string> restored = agent::memory_fact_restore(
        run.memory, run.args.scope.value_or(agent::MEMORY_SCOPE_EITHER), run.args.words[0]);
    if (!restored)
        return std::unexpected(std::move(restored.error()));
    return std::move(*restored);
}

} // namespace quarnel::cli
