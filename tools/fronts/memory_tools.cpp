/*
 * Answers memory searches and writes for the model by reading arguments, calling a `MemoryService`
 * and wording what comes back. The service's methods are virtual: the bodies here are the fallback
 * of a store that overrides nothing, and give errors, empty lists or plain text. A search looks at
 * the facts inside the `with_facts` callback, trying a key, then a dotted query, then scored
 * words, and turns to the archive after the callback has ended. A write checks mode, scope and
 * key, compares the new text with the stored facts, and then hands the request to the store.
 */
#include "tools/fronts/memory_tools.h"

#include "state/lang/ui_text.h"
#include "tools/files/output_caps.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace quarnel::tools {

namespace {

// Changes the letters A to Z alone, whatever the locale, so the bytes of non-ASCII characters pass
// through intact: `Build.Flags` becomes `build.flags`.
std::string mem_ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Keeps a missing argument apart from an empty one: `memory_similar_facts` skips a request without
// text, while an empty string counts as text given.
std::optional<std::string> mem_optional_text(const json::ToolArgs& args, std::string_view key)
{
    if (std::optional<std::string_view> value = json::tool_arg_string(args, key))
        return std::string(*value);
    return std::nullopt;
}

} // namespace

Result<MemoryWriteAnswer> MemoryService::write(const MemoryWriteRequest&)
{
    return std::unexpected(Error::not_available("memory_write"));
}

Result<MemoryRecallSettings> MemoryService::recall_settings()
{
    return std::unexpected(Error::not_available("memory recall"));
}

// Returns the error without calling the callback, so a search reports it and a write goes on with
// no similar facts.
Result<bool> MemoryService::with_facts(const std::function<void(std::span<const MemoryFact>)>&)
{
    return std::unexpected(Error::not_available("memory recall"));
}

void MemoryService::notify() {}
void MemoryService::change_callback_set(std::function<void()>) {}

std::string MemoryService::prompt_strip_wrappers(std::string_view text) { return std::string(text); }

std::vector<std::string> MemoryService::recall_tokenize(std::string_view) { return {}; }

// One zero per word, keeping the counts in step with `words`, since the search pairs them by
// index.
std::vector<uint64_t> MemoryService::recall_term_fact_counts(std::span<const std::string> words)
{
    return std::vector<uint64_t>(words.size(), 0);
}

std::array<uint32_t, 3> MemoryService::recall_fact_score(const MemoryFact&, std::span<const std::string>,
                                                         std::span<const uint32_t>, uint64_t)
{
    return {0, 0, 0};
}

// A mark covers its own revision and earlier ones: a mark at revision 3 hides the fact at 3 but
// not at 4. `notes` is left untouched.
bool MemoryService::fact_already_shown(const MemoryFact& fact, std::span<const FactMark> marks, std::vector<FactMark>&)
{
    for (const FactMark& mark : marks)
        if (mark.key == fact.key && mark.scope == fact.scope && mark.revision >= fact.revision)
            return true;
    return false;
}

uint8_t MemoryService::anchors_state(const MemoryFact&, const std::filesystem::path&) { return 0; }

std::string MemoryService::fact_render_line(const MemoryFact& fact, bool, int64_t)
{
    return "- " + fact.key + ": " + fact.text + "\n";
}

// With no words, `memory_similar_facts` stops at its five-word minimum and names no twins.
std::vector<std::string> MemoryService::word_set(std::string_view) { return {}; }

std::vector<std::pair<std::string, uint32_t>> memory_similar_facts(MemoryService& service,
                                                                   std::span<const MemoryFact> facts,
                                                                   const MemoryWriteRequest& request,
                                                                   std::string_view key)
{
    std::vector<std::pair<std::string, uint32_t>> similar;
    // A deletion, a verification or a write without text brings no new wording to compare.
    if (request.deleted || request.verify || !request.text)
        return similar;
    // A key already live in this scope means an update, not a new fact. A deleted fact under that
    // key, or one in the other scope, does not stop the comparison.
    if (std::any_of(facts.begin(), facts.end(),
                    [&](const MemoryFact& f) { return !f.deleted && f.scope == request.scope && f.key == key; }))
        return similar;
    const std::vector<std::string> words = service.word_set(*request.text);
    // Small sets reach the threshold by chance: two sets of three words sharing two already give 2
    // of 4, or 50 percent.
    if (words.size() < 5)
        return similar;
    for (const MemoryFact& fact : facts) {
        if (fact.deleted || fact.key == key)
            continue;
        const std::vector<std::string> theirs = service.word_set(fact.text);
        if (theirs.size() < 5)
            continue;
        std::vector<std::string> common;
        // `set_intersection` needs both ranges sorted, so an override of `word_set` must keep its
        // sorted order.
        std::set_intersection(words.begin(), words.end(), theirs.begin(), theirs.end(), std::back_inserter(common));
        // The size of the union, at least 5 here, so the division below is never by zero. Sets of
        // 8 and 7 words sharing 5 have a union of 10 and score 50. The division drops fractions: 5
        // of 11 gives 45 and passes, 4 of 9 gives 44 and does not.
        const size_t either = words.size() + theirs.size() - common.size();
        const uint32_t percent = uint32_t(common.size() * 100 / either);
        if (percent >= 45)
            similar.emplace_back(fact.key, percent);
    }
    std::sort(similar.begin(), similar.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    if (similar.size() > 2)
        similar.resize(2);
    return similar;
}

// `memory_search_tool` recognises an empty listing by the opening words of this text, so an
// override has to keep them exactly.
std::string MemoryService::list_prefix(std::span<const MemoryFact> facts, std::string_view prefix)
{
    const size_t live = size_t(std::count_if(facts.begin(), facts.end(), [](const MemoryFact& f) { return !f.deleted; }));
    return "no fact matches prefix `" + std::string(prefix) + "`; the memory holds " + std::to_string(live);
}

std::vector<std::pair<uint32_t, size_t>> MemoryService::recall_scored_facts(std::span<const std::string>,
                                                                            std::span<const uint32_t>, uint64_t,
                                                                            std::span<const MemoryFact>)
{
    return {};
}

Result<std::optional<std::string>> MemoryService::archive_search(std::string_view, std::optional<std::string_view>, bool)
{
    return std::unexpected(Error::not_available("memory archive"));
}

std::optional<std::string> MemoryService::recall_for_message(std::string_view, const agent::RecallLists&, uint64_t)
{
    return std::nullopt;
}

// Both `fact` pointers must be set. Facts equal in score, scope and time come out as equivalent,
// which leaves their order to the caller's stable sort.
bool batch_fact_order(const RankedFact& a, const RankedFact& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.fact->scope != b.fact->scope)
        return a.fact->scope == MemoryScope::Project;
    return a.fact->at > b.fact->at;
}

uint32_t recall_word_weight(uint64_t live, uint64_t count) { return agent::recall_word_weight(live, count); }

uint64_t memory_fact_length(const MemoryFact& fact) { return agent::memory_fact_length(fact); }

// Deleted facts count in neither the sum nor the divisor. Lengths 20 and 31 give 25; lengths 10
// and 13 give 11, raised to 15.
uint64_t recall_average_length(std::span<const MemoryFact> facts)
{
    uint64_t live = 0, sum = 0;
    for (const MemoryFact& fact : facts)
        if (!fact.deleted) {
            ++live;
            sum += agent::memory_fact_length(fact);
        }
    return live == 0 ? 30 : std::max<uint64_t>(sum / live, 15);
}

namespace {

constexpr size_t SEARCH_SHOWN = 10;
constexpr size_t OVERVIEW_AREAS = 24;

int64_t mem_unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Either nonzero anchor state, stale or gone, is passed on as a changed source.
std::string render_whole(MemoryService& service, const MemoryFact& fact)
{
    return service.fact_render_line(fact, service.anchors_state(fact, service.project_root) != 0, mem_unix_now());
}

const char* scope_word(MemoryScope scope) { return scope == MemoryScope::Global ? "global" : "project"; }

// `live` comes from the caller and is printed as given, while the pinned and area counts are taken
// here from the facts that are not deleted.
std::string overview(std::span<const MemoryFact> facts, uint64_t live)
{
    std::vector<std::string> pinned;
    std::map<std::string, uint64_t> areas;
    for (const MemoryFact& fact : facts) {
        if (fact.deleted)
            continue;
        if (fact.pinned)
            pinned.push_back(fact.key);
        ++areas[fact.key.substr(0, fact.key.find('.'))];
    }
    std::sort(pinned.begin(), pinned.end());
    std::vector<std::pair<std::string, uint64_t>> ordered(areas.begin(), areas.end());
    // The map yields the areas by name and the stable sort keeps that order among equal counts: a
    // 2, b 5, c 2 becomes b, a, c.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = "memory overview (" + std::to_string(live) + " live, " + std::to_string(pinned.size()) + " pinned)\n";
    if (!pinned.empty()) {
        text += "pinned: ";
        for (size_t i = 0; i < pinned.size(); ++i)
            text += (i ? ", " : "") + pinned[i];
        text += "\n";
    }
    text += "areas: ";
    for (size_t i = 0; i < ordered.size() && i < OVERVIEW_AREAS; ++i)
        text += (i ? ", " : "") + ordered[i].first + " (" + std::to_string(ordered[i].second) + ")";
    // With 30 areas, 24 are listed and the line ends in `, +6 more`.
    if (ordered.size() > OVERVIEW_AREAS)
        text += ", +" + std::to_string(ordered.size() - OVERVIEW_AREAS) + " more";
    text += "\npass query or key=\"area.\" to inspect\n";
    return text;
}

bool has_command_space(std::string_view text)
{
    return text.find_first_of(" \t\n\f\r") != std::string_view::npos;
}

} // namespace

// The arguments are tried in a fixed order: `archived` first, then a key that is not blank, then
// the query. A key given together with a query therefore decides the live lookup, and the query
// then matters just for the archive.
ToolOutcome memory_search_tool(MemoryService& service, const json::ToolArgs& args, uint64_t budget)
{
    const std::string_view query = json::tool_arg_string(args, "query").value_or("");
    const std::optional<std::string_view> key = json::tool_arg_string(args, "key");
    const auto capped = [&](std::string text) {
        return tool_text(tool_output_cap(text, budget, "narrow the query or pass a specific key"));
    };
    // Returns before `with_facts`, so an archive search neither loads the live facts nor calls
    // `notify`.
    if (json::tool_arg_bool(args, "archived").value_or(false)) {
        Result<std::optional<std::string>> archived = service.archive_search(query, key, false);
        if (!archived)
            return tool_error(archived.error().message());
        return capped(archived->value_or("no archived fact matches"));
    }

    // Both are set inside the callback, which returns nothing; a `return` in there ends the lookup
    // but not the tool call. `found` decides whether the archive is asked afterwards.
    std::string answer;
    bool found = false;
    // A missing key and a blank one both become empty here and leave the lookup to the query.
    const std::string_view trimmed_key = key ? text::trim_unicode_white_space(*key) : std::string_view{};
    const Result<bool> loaded = service.with_facts([&](std::span<const MemoryFact> facts) {
        const auto live_key = [&](std::string_view wanted) {
            return std::find_if(facts.begin(), facts.end(),
                                [&](const MemoryFact& f) { return !f.deleted && f.key == wanted; });
        };
        if (!trimmed_key.empty()) {
            const std::string lower = mem_ascii_lower(trimmed_key);
            if (lower.ends_with('*') || lower.ends_with('.')) {
                std::string_view prefix = lower;
                // Stars are dropped but a dot stays part of the prefix: `Build.*` asks for
                // `build.`, while `build*` asks for `build` without the dot.
                while (prefix.ends_with('*'))
                    prefix.remove_suffix(1);
                answer = service.list_prefix(facts, prefix);
                found = !answer.starts_with("no fact matches prefix `");
                return;
            }
            // Deleted facts are included, so that the answer can tell a deleted key, with its
            // scope and revision, from an unknown one.
            const auto fact = std::find_if(facts.begin(), facts.end(), [&](const MemoryFact& f) { return f.key == lower; });
            if (fact == facts.end())
                answer = "no fact `" + lower + "`";
            else if (fact->deleted)
                answer = "`" + lower + "` was deleted from the " + scope_word(fact->scope) + " memory (revision "
                    + std::to_string(fact->revision) + ")";
            else {
                answer = render_whole(service, *fact);
                found = true;
            }
            if (answer.starts_with("no fact `") || answer.find("was deleted from the ") != std::string::npos) {
                // Lets a bare area name work as a key: when `build` has no live fact but
                // `build.flags` does, the area is listed. The added dot keeps `builder.path` from
                // counting as a member.
                const std::string prefix = lower + ".";
                if (std::any_of(facts.begin(), facts.end(),
                                [&](const MemoryFact& f) { return !f.deleted && f.key.starts_with(prefix); })) {
                    answer = service.list_prefix(facts, prefix);
                    found = true;
                }
            }
            return;
        }
        // A query with a dot and no white space is first tried as an exact key. If no live fact
        // has it, the search goes on with its words.
        if (!has_command_space(query) && query.find('.') != std::string_view::npos)
            if (const auto fact = live_key(mem_ascii_lower(query)); fact != facts.end()) {
                answer = render_whole(service, *fact);
                found = true;
                return;
            }
        const std::vector<std::string> words = service.recall_tokenize(query);
        const uint64_t live =
            uint64_t(std::count_if(facts.begin(), facts.end(), [](const MemoryFact& f) { return !f.deleted; }));
        // A query without usable words gets the overview instead of a failure. With nothing live
        // `found` stays false, so a query that is not blank can still reach the archive.
        if (words.empty()) {
            if (live == 0) {
                answer = "no fact matches; the memory holds 0";
                return;
            }
            answer = overview(facts, live);
            found = true;
            return;
        }
        const std::vector<uint64_t> counts = service.recall_term_fact_counts(words);
        std::vector<uint32_t> weights;
        // `weights` must match `words` index by index; a word for which the store gave no count is
        // weighted as held by no fact.
        for (size_t i = 0; i < words.size(); ++i)
            weights.push_back(recall_word_weight(live, i < counts.size() ? counts[i] : 0));
        std::vector<RankedFact> ranked;
        // Indexes beyond the list are skipped. The stored pointers refer into `facts`, so `ranked`
        // has to be used up inside the callback.
        for (const auto& [score, index] : service.recall_scored_facts(words, weights, recall_average_length(facts), facts))
            if (index < facts.size())
                ranked.push_back({&facts[index], score, false});
        if (ranked.empty()) {
            answer = "no fact matches; the memory holds " + std::to_string(live);
            return;
        }
        // The store may return its matches in any order, so they have to be ranked before the list
        // is cut.
        std::stable_sort(ranked.begin(), ranked.end(), batch_fact_order);
        // Taken once, so that the lines of one answer are rendered against the same time.
        const int64_t now = mem_unix_now();
        for (size_t i = 0; i < ranked.size() && i < SEARCH_SHOWN; ++i)
            answer += service.fact_render_line(*ranked[i].fact,
                                               service.anchors_state(*ranked[i].fact, service.project_root) != 0, now);
        // With 14 matches, 10 are rendered and this line says 4 more match.
        if (ranked.size() > SEARCH_SHOWN)
            answer += "… " + std::to_string(ranked.size() - SEARCH_SHOWN) + " more match: narrow the query\n";
        found = true;
    });
    if (!loaded)
        return tool_error(loaded.error().message());
    // Runs after `with_facts` has returned, because `archive_search` is called without the store's
    // lock. An archive error or an empty result leaves the live answer as it is.
    if (!found && (!text::trim_unicode_white_space(query).empty() || !trimmed_key.empty()))
        if (Result<std::optional<std::string>> archived = service.archive_search(query, key, true); archived && *archived) {
            // The news of a deletion stays and the archived text follows it; a plain miss is
            // replaced by the archived text.
            if (answer.find("was deleted") != std::string::npos)
                answer += "\n" + **archived;
            else
                answer = std::move(**archived);
        }
    // True means that facts were loaded, which obliges the caller to notify, and that has to wait
    // until the callback is over.
    if (*loaded)
        service.notify();
    return capped(std::move(answer));
}

// The refusals come in order: mode, global scope in a project-only mode, missing key, unknown
// scope. None of them reaches the store.
ToolOutcome memory_write_tool(MemoryService& service, const json::ToolArgs& args)
{
    if (service.mode == MemoryWriteMode::Refused)
        return tool_error("a subagent does not write the memory: say the fact in your answer");
    const std::optional<std::string_view> scope_arg = json::tool_arg_string(args, "scope");
    const std::string_view scope = scope_arg ? text::trim_unicode_white_space(*scope_arg) : std::string_view{};
    // Both project-only modes are treated alike here; this function makes no difference for the
    // journalled one.
    const bool project_only =
        service.mode == MemoryWriteMode::ProjectOnly || service.mode == MemoryWriteMode::ProjectOnlyJournalled;
    if (project_only && scope == "global")
        // The one tool text that follows the person's language: a consolidation run reports it.
        return tool_error(state::ui_text(
            "auto-dream changes project memory only: leave global facts as they are and name them in your summary"));
    const std::optional<std::string_view> key = json::tool_arg_string(args, "key");
    // Checks presence alone: a blank key is passed on for the store to judge.
    if (!key)
        return tool_missing_argument("key");
    MemoryWriteRequest request;
    // A missing or blank scope means project. The comparison is case-sensitive, so `Global` is
    // refused as unknown.
    if (scope.empty() || scope == "project")
        request.scope = MemoryScope::Project;
    else if (scope == "global")
        request.scope = MemoryScope::Global;
    else
        return tool_error("scope `" + std::string(scope) + "`: project or global");
    request.key = std::string(*key);
    request.text = mem_optional_text(args, "text");
    request.source = mem_optional_text(args, "source");
    // Stays optional, so the store can tell an absent `pinned` from an explicit false.
    request.pinned = json::tool_arg_bool(args, "pinned");
    request.deleted = json::tool_arg_bool(args, "deleted").value_or(false);
    request.verify = json::tool_arg_bool(args, "verify").value_or(false);
    request.fact_kind = parse_fact_kind(json::tool_arg_string(args, "class"));
    // Near twins of a new fact, named after the write so that the model can merge them.
    std::vector<std::pair<std::string, uint32_t>> similar;
    (void)service.with_facts([&](std::span<const MemoryFact> facts) {
        // Has to run before the write: afterwards the new key would be live in its scope and the
        // comparison would return nothing. The key is trimmed and lower-cased for comparing, while
        // the request carries it as given. A failed load is ignored, as the twins are just a hint
        // and must not stop the write.
        similar = memory_similar_facts(service, facts, request, mem_ascii_lower(text::trim_unicode_white_space(*key)));
    });
    Result<MemoryWriteAnswer> written = service.write(request);
    if (!written)
        return tool_error(written.error().message());
    // Two twins read as: similar to existing `build.flags` (60%), `build.cache` (50%).
    if (!similar.empty()) {
        written->text += " · note: similar to existing ";
        for (size_t i = 0; i < similar.size(); ++i)
            written->text += (i ? ", `" : "`") + similar[i].first + "` (" + std::to_string(similar[i].second) + "%)";
        written->text += " — consider merging";
    }
    // An absent `pinned` does not equal true and adds nothing. The test depends on the store's
    // wording: an answer containing `already says` gets no pinned suffix.
    if (!request.deleted && !request.verify && request.pinned == true
        && written->text.find("already says") == std::string::npos)
        written->text += " · pinned";
    // The change travels beside the text in the outcome, and stays empty when the store reported
    // none.
    ToolOutcome outcome = tool_text(std::move(written->text));
    outcome.memory_change = std::move(written->change);
    return outcome;
}

} // namespace quarnel::tools
