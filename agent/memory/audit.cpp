/*
 * Collects findings about facts and warnings about stores in one pass over a snapshot. The live
 * facts are copied under the stores' mutex and sorted, and the checks then run on the copy, so
 * source files are read without holding the mutex. Checks on single facts come first, then
 * comparisons between facts, then store sizes, and last the search for facts that the journals do
 * not cite. The pair checks refer to facts by their index in the snapshot, so its order must not
 * change once it is sorted.
 */
#include "agent/memory/audit.h"

#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/anchors/source_refs.h"
#include "agent/memory/citations.h"
#include "agent/memory/harvest_digest.h"
#include "agent/memory/records.h"
#include "agent/memory/recall/fact_class.h"
#include "agent/memory/words.h"
#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

std::string audit_text(std::string_view english, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english, values);
}

// The line count of a text: its line feeds, plus one for an unterminated last line.
uint64_t audit_line_count(std::string_view text)
{
    // `a\nb` has one feed and an open last line, which makes 2; `a\nb\n` also makes 2, and an
    // empty text 0.
    const uint64_t feeds = uint64_t(std::ranges::count(text, '\n'));
    return feeds + (!text.empty() && !text.ends_with('\n') ? 1 : 0);
}

// Walks two lists in step, moving on the side with the smaller word, so both must be sorted the
// same way. A repeated word counts as often as it can be paired.
size_t audit_shared_words(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    size_t shared = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            ++shared;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return shared;
}

// Tries the cheap tests first: the same key, then the same text apart from white space, then the
// overlap of words.
bool audit_shadows(const MemoryFact& project, const MemoryFact& global)
{
    if (project.key == global.key)
        return true;
    if (text_collapse_whitespace(project.text) == text_collapse_whitespace(global.text))
        return true;
    const std::vector<std::string> a = word_list_sorted(project.text);
    const std::vector<std::string> b = word_list_sorted(global.text);
    // With four words or fewer, a single word shifts the percentage too much to mean anything. The
    // check also keeps the divisor below above zero.
    if (a.size() <= 4 || b.size() <= 4)
        return false;
    const size_t m = audit_shared_words(a, b);
    // Shared words over distinct words in both: lists of 8 and 9 words sharing 7 give 700 / (8 + 9
    // - 7) = 70, which just counts as shadowing.
    return m * 100 / (a.size() + b.size() - m) >= 70;
}

// Reports at most one problem per source, the gravest first: gone, then an anchor past the end,
// then changed. The caller's `stale_source` is passed on as the flag of the last two, while a gone
// source always sets it.
void audit_source_findings(const MemoryFact& fact, const fs::path& root, MemoryFileCache& cache, bool stale_source,
                     std::vector<MemoryFinding>& findings)
{
    const MemorySourceState state = memory_anchors_check(fact, root, cache);
    if (state == MemorySourceState::Gone) {
        findings.push_back(memory_finding_make(fact, audit_text("its source `{}` is gone", {fact.source}), true));
        return;
    }
    for (const auto& [path, line] : memory_line_anchors(fact.source)) {
        // Going through the cache keeps facts that share a source from each loading it anew. A
        // file without text is passed over.
        const std::optional<std::string>& text = memory_file_text_cached(cache, root / path);
        if (!text)
            continue;
        const uint64_t lines = audit_line_count(*text);
        // In a file of 40 lines an anchor at 40 fits and one at 41 is past the end. An empty file
        // has no last line to name and is left out.
        if (lines >= 1 && lines < line) {
            findings.push_back(memory_finding_make(
                fact, audit_text("its source `{}` is past line {}", {fact.source, std::to_string(lines)}), stale_source));
            return;
        }
    }
    if (state == MemorySourceState::Changed)
        findings.push_back(
            memory_finding_make(fact, audit_text("its source `{}` changed since", {fact.source}), stale_source));
}

} // namespace

std::vector<std::pair<std::string, uint64_t>> memory_line_anchors(std::string_view source)
{
    std::vector<std::pair<std::string, uint64_t>> anchors;
    size_t start = 0;
    // The bound includes the size, so an empty last piece is visited once; `start` then passes the
    // size and the loop ends.
    while (start <= source.size()) {
        const size_t end = std::min(source.find(';', start), source.size());
        const std::string_view piece = text::trim_unicode_white_space(source.substr(start, end - start));
        start = end + 1;
        const size_t token_end = std::min(piece.find_first_of(" #(,"), piece.size());
        const std::string_view token = piece.substr(0, token_end);
        // A URL has a colon too, and its scheme would otherwise be taken for a path.
        if (token.empty() || token.find("://") != std::string_view::npos)
            continue;
        const size_t colon = token.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::optional<std::string_view> path = memory_source_relative_path(token.substr(0, colon));
        if (!path)
            continue;
        std::string_view rest = token.substr(colon + 1);
        // Only the first number counts: `12-20` and `12:5` both become 12.
        rest = rest.substr(0, std::min(rest.find_first_of(":-"), rest.size()));
        if (rest.starts_with('+'))
            rest.remove_prefix(1);
        if (rest.empty() || !std::ranges::all_of(rest, text::is_ascii_digit))
            continue;
        uint64_t line = 0;
        bool overflow = false;
        for (const char c : rest) {
            // Tests before multiplying whether the next digit still fits. At 1844674407370955161 a
            // further 5 gives exactly the largest 64-bit value, while a 6 would wrap round to a
            // small line number.
            if (line > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) {
                overflow = true;
                break;
            }
            line = line * 10 + uint64_t(c - '0');
        }
        if (!overflow && line != 0)
            anchors.emplace_back(std::string(*path), line);
    }
    return anchors;
}

MemoryAuditReport memory_audit(SessionMemory& memory, const MemoryAuditOptions& options)
{
    MemoryAuditReport report;
    // Only 0 and 1 narrow the audit to one scope; any other number selects both.
    const bool want_project = options.scope != 1;
    const bool want_global = options.scope != 0;
    std::vector<MemoryFact> facts;
    {
        // The block ends once the facts are copied, so the file reads further down do not hold up
        // other users of the stores.
        const std::lock_guard guard(memory.stores.mutex);
        memory_store_reload(memory.stores.at(MemoryScope::Project), MemoryScope::Project);
        memory_store_reload(memory.stores.at(MemoryScope::Global), MemoryScope::Global);
        for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global}) {
            if ((scope == MemoryScope::Project && !want_project) || (scope == MemoryScope::Global && !want_global))
                continue;
            const MemoryStore& store = memory.stores.at(scope);
            uint64_t live = 0;
            for (const MemoryFact& fact : store.facts)
                if (!fact.deleted) {
                    facts.push_back(fact);
                    ++live;
                }
            const std::string word = memory_scope_word(scope);
            if (store.bad_line_count > 0)
                report.warnings.push_back(audit_text("{} store: {} corrupted line(s) in JSONL (compact to clean)",
                                                       {word, std::to_string(store.bad_line_count)}));
            if (live >= MEMORY_STORE_WARN)
                report.warnings.push_back(audit_text(
                    "{} store: {} of {} facts ({}% full)",
                    {word, std::to_string(live), std::to_string(MEMORY_STORE_LIMIT),
                     std::to_string(live * 100 / MEMORY_STORE_LIMIT)}));
            report.corrupted += store.bad_line_count;
            // What is neither live nor corrupted is dead: 120 lines with 100 live and 2 corrupted
            // leave 18. The test keeps the unsigned subtraction from wrapping.
            if (store.line_count >= live + store.bad_line_count)
                report.dead += store.line_count - live - store.bad_line_count;
        }
    }
    // Sorted by scope and then newest first. The pair checks get the facts in this order, and the
    // shadow check meets newer global facts before older ones.
    std::ranges::stable_sort(facts, [](const MemoryFact& a, const MemoryFact& b) {
        if (a.scope != b.scope)
            return a.scope < b.scope;
        return a.at > b.at;
    });
    report.live = facts.size();

    const uint64_t now = memory_now_seconds();
    MemoryFileCache cache;
    for (const MemoryFact& fact : facts) {
        audit_source_findings(fact, memory.project_root, cache, options.stale_source, report.findings);
        if (options.older_than) {
            // A fact stamped in the future counts as age 0 instead of wrapping to a huge age.
            const uint64_t age = now > fact.at ? now - fact.at : 0;
            // Days become seconds, capped at the largest value when the product would overflow; no
            // age exceeds that cap. With 30 days the limit is 2592000 seconds, and a fact of
            // exactly that age is not reported.
            const uint64_t limit = *options.older_than > std::numeric_limits<uint64_t>::max() / 86400
                                       ? std::numeric_limits<uint64_t>::max()
                                       : *options.older_than * 86400;
            if (age > limit)
                report.findings.push_back(memory_finding_make(
                    fact,
                    audit_text("written {}, over {} days ago",
                                 {utc_minute_stamp(fact.at), std::to_string(*options.older_than)}),
                    true));
        }
        if (fact.revision > 7)
            report.findings.push_back(memory_finding_make(
                fact, audit_text("revised {} times — consider consolidating", {std::to_string(fact.revision)}),
                false));
        // Either sign is enough, and a fact that shows both still gets one finding.
        if (memory_key_is_dated(fact.key) || memory_fact_key_class(fact) == MemoryFactClass::Snapshot)
            report.findings.push_back(
                memory_finding_make(fact, audit_text("dated snapshot key — verify if still current", {}), false));
    }
    // The finding goes to the copy that can go and names the one that stays. For similar pairs
    // below, it goes to the older fact.
    for (const DuplicatePair& pair : fact_duplicates(facts))
        report.findings.push_back(memory_finding_make(
            facts[pair.duplicate], audit_text("same text as {}, which stays", {facts[pair.kept].key}), true));
    for (const SimilarPair& pair : fact_similar_pairs(facts))
        report.findings.push_back(memory_finding_make(
            facts[pair.older],
            audit_text("similar text to {} ({}% overlap)", {facts[pair.newer].key, std::to_string(pair.percent)}),
            false));
    // Shadowing needs facts of both scopes. Every project fact is compared with the global ones
    // until the first match, so it gets at most one such finding.
    if (want_project && want_global)
        for (const MemoryFact& project : facts) {
            if (project.scope != MemoryScope::Project)
                continue;
            for (const MemoryFact& global : facts)
                if (global.scope == MemoryScope::Global && audit_shadows(project, global)) {
                    report.findings.push_back(
                        memory_finding_make(project, audit_text("shadows global {}", {global.key}), false));
                    break;
                }
        }
    for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global}) {
        const uint64_t count = uint64_t(std::ranges::count_if(facts, [&](const MemoryFact& f) { return f.scope == scope; }));
        if (count >= MEMORY_STORE_WARN) {
            // This finding concerns a whole store, so it is filled in by hand with a line and a
            // scope and is tied to no fact.
            MemoryFinding full;
            full.line = audit_text("{} store: {} of {} facts",
                                     {memory_scope_word(scope), std::to_string(count), std::to_string(MEMORY_STORE_LIMIT)});
            full.scope = scope;
            report.findings.push_back(std::move(full));
        }
    }
    // Has to stay the last check, because its early returns give back the report as it stands and
    // would skip anything placed after it.
    if (options.cold) {
        const std::optional<fs::path> file = memory_store_path_locked(memory.stores, MemoryScope::Project);
        if (!file || !file->has_parent_path())
            return report;
        const uint64_t now_ms = uint64_t(std::max<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count(),
            0));
        const JournalCitations cited = memory_journal_citations(file->parent_path(), *options.cold, now_ms);
        // Without journals nothing shows what was recalled, and every fact older than the cutoff
        // would look cold.
        if (cited.journals == 0)
            return report;
        const uint64_t span = *options.cold > std::numeric_limits<uint64_t>::max() / 86400
                                  ? std::numeric_limits<uint64_t>::max()
                                  : *options.cold * 86400;
        // Back in seconds, to match the facts' times. A span longer than the clock's whole time
        // gives 0 instead of wrapping.
        const uint64_t cutoff = now_ms / 1000 > span ? now_ms / 1000 - span : 0;
        for (const MemoryFact& fact : facts)
            if (fact.at <= cutoff && !cited.counts.contains(fact.key))
                report.findings.push_back(memory_finding_make(
                    fact,
                    audit_text("not recalled in the last {}d ({} journal(s), written {})",
                                 {std::to_string(*options.cold), std::to_string(cited.journals),
                                  utc_minute_stamp(fact.at)}),
                    false));
    }
    return report;
}

} // namespace quarnel::agent
