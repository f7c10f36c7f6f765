/*
 * Carries out the verbs of `quarnel memory` that list, show, write and export facts, and chooses
 * the function for each verb. memory_command receives the parsed arguments with the session's
 * memory and streams, and hands the same run to one verb. Reading verbs print through memory_print
 * and return a message only when there is nothing to show, while writing verbs return their result
 * text and notify the store after a successful write. An error travels back as the unexpected
 * value, so no verb here exits or prints it. Verbs that take a key read words[0] unchecked and
 * rely on earlier argument checks.
 */
#include "cli/commands/memory_verbs.h"

#include "agent/memory/consolidation.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_upkeep.h"
#include "agent/memory/harvest_digest.h"
#include "agent/memory/recall/fact_class.h"
#include "agent/memory/recall/fact_score.h"
#include "agent/memory/records.h"
#include "agent/memory/write_error.h"
#include "json/writer.h"
#include "platform/console.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::cli {

namespace {

using agent::MemoryFact;
using agent::MemoryScope;

// A space is added once something has been joined, so empty words at the front leave no leading
// space: {"", "a"} gives "a".
std::string words_joined(std::span<const std::string> words)
{
    std::string joined;
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// "a" and "b" on two lines come out with four spaces before each. A text that ends in a newline is
// followed by an indent with nothing after it.
std::string indented(std::string_view text)
{
    std::string out = "    ";
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n')
            out += "    ";
    }
    return out;
}

uint8_t scope_or_either(const MemoryArgs& args) { return args.scope.value_or(agent::MEMORY_SCOPE_EITHER); }

// Writes members into an object the caller has opened and will close, which lets fact_json_line
// use it for the fact and again for each earlier revision.
void fact_json_fields(json::JsonWriter& w, const MemoryFact& fact)
{
    json::jsonw_key(w, "scope");
    json::jsonw_string(w, agent::memory_scope_word(fact.scope));
    json::jsonw_key(w, "key");
    json::jsonw_string(w, fact.key);
    json::jsonw_key(w, "rev");
    json::jsonw_u64(w, fact.revision);
    json::jsonw_key(w, "at");
    json::jsonw_u64(w, fact.at);
    json::jsonw_key(w, "source");
    json::jsonw_string(w, fact.source);
    json::jsonw_key(w, "text");
    json::jsonw_string(w, fact.text);
    // Written when true and left out otherwise, so a reader has to take a missing "pinned" as
    // false.
    if (fact.pinned) {
        json::jsonw_key(w, "pinned");
        json::jsonw_bool(w, true);
    }
}

// One compact object of the fact, with its earlier revisions when there are any.
std::string fact_json_line(const MemoryFact& fact, std::span<const MemoryFact> history)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    fact_json_fields(w, fact);
    // The key is missing, not an empty array, when there is no history; memory_verb_list passes
    // none and so gets the bare fact.
    if (!history.empty()) {
        json::jsonw_key(w, "history");
        json::jsonw_begin_array(w);
        for (const MemoryFact& earlier : history) {
            json::jsonw_begin_object(w);
            fact_json_fields(w, earlier);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
    return w.buffer + "\n";
}

// The common end of the edit, rm and promote verbs: an error is turned into its display text and
// the store is not notified; after a success the notice goes out before the result text is
// returned.
MemoryVerbOutcome write_result(const agent::MemoryWriteResult& result, agent::SessionMemory& memory)
{
    if (!result)
        return std::unexpected(agent::memory_write_error_display(result.error()));
    agent::memory_store_notify(memory);
    return result->text;
}

MemoryVerbOutcome printed(std::FILE* out, std::string_view text)
{
    if (std::optional<std::string> failed = memory_print(out, text))
        return std::unexpected(std::move(*failed));
    return std::nullopt;
}

} // namespace

std::optional<std::string> memory_print(std::FILE* out, std::string_view text)
{
    // Facts' texts and sources are often the model's own words (its memory_write calls): on a
    // terminal they are shown made visible, so none of them can steer it; a file or a pipe gets
    // them as they are.
    std::string shown;
    // Both conditions are needed: another stream is left alone even while standard output is a
    // terminal, and redirected standard output keeps its exact bytes.
    if (out == stdout && platform::stdout_is_console()) {
        text::push_sanitized_lines(text, shown);
        // The view now points into shown, which is declared outside this block so that it is still
        // alive for the write below.
        text = shown;
    }
    // The flush makes a failure such as a full disk appear in this call; a buffered write alone
    // could report success and lose the text later.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        return std::string("could not write to standard output");
    return std::nullopt;
}

// Builds a fact's heading and indented text. The anchors are checked against the files under root
// on each call, so "changed since" reflects the files at the time of listing.
std::string memory_fact_listing(const MemoryFact& fact, const std::filesystem::path& root, uint64_t now)
{
    agent::MemoryFileCache cache;
    const agent::MemorySourceState verdict = agent::memory_anchors_check(fact, root, cache);
    const agent::MemoryFactClass kind = agent::memory_fact_key_class(fact);
    const std::string_view pinned = fact.pinned ? state::translate_ui_text(" · pinned") : "";
    // Pitfalls and snapshots are marked; a fact of another class gets no mark.
    const std::string_view class_mark = kind == agent::MemoryFactClass::Pitfall    ? state::translate_ui_text(" · pitfall")
                                        : kind == agent::MemoryFactClass::Snapshot ? state::translate_ui_text(" · snapshot")
                                                                                   : "";
    const std::string_view changed =
        verdict == agent::MemorySourceState::Changed ? state::translate_ui_text(", changed since") : "";
    return state::translate_filled("{}  [{}{}{} · rev {} · {} · source {}{}]",
                                   {fact.key, agent::memory_scope_word(fact.scope), pinned, class_mark,
                                    std::to_string(fact.revision), agent::memory_age_text(now, fact.at), fact.source,
                                    changed})
        + "\n" + indented(fact.text) + "\n";
}

// Prints the facts that pass the scope and the word filters, one by one, so a failed write stops
// the listing after those already shown.
MemoryVerbOutcome memory_verb_list(const MemoryVerbRun& run)
{
    std::vector<std::string> filters;
    for (const std::string& word : run.args.words)
        filters.push_back(text::unicode_lowercase(word));
    std::vector<MemoryFact> facts = agent::memory_stores_refresh_both(run.memory.stores);
    const uint64_t now = agent::memory_now_seconds();
    std::string listing;
    size_t kept = 0;
    for (const MemoryFact& fact : facts) {
        if (run.args.scope && uint8_t(fact.scope) != *run.args.scope)
            continue;
        // Key, text and source are searched as one lowercased string, and all words must occur
        // somewhere in it: "build cmake" matches a fact with one word in its key and the other in
        // its source. Without words each fact matches.
        const std::string haystack = text::unicode_lowercase(fact.key + " " + fact.text + " " + fact.source);
        if (!std::all_of(filters.begin(), filters.end(),
                         [&](const std::string& word) { return haystack.find(word) != std::string::npos; }))
            continue;
        ++kept;
        const std::string entry = run.args.json ? fact_json_line(fact, {})
                                                : memory_fact_listing(fact, run.memory.project_root, now);
        if (std::optional<std::string> failed = memory_print(run.out, entry))
            return std::unexpected(std::move(*failed));
    }
    // With --json an empty result prints nothing, which keeps the output to one object per line.
    if (kept == 0 && !run.args.json)
        return std::string(filters.empty()
                               ? state::translate_ui_text("nothing remembered here yet: `quarnel memory add KEY TEXT`")
                               : state::translate_ui_text("no fact matches"));
    return std::nullopt;
}

MemoryVerbOutcome memory_verb_get(const MemoryVerbRun& run)
{
    const std::string& key = run.args.words[0];
    // The scope may be left open here, so the history below is asked for with the scope and key of
    // the fact that was found, not with what was typed.
    const std::optional<MemoryFact> fact = agent::memory_fact_find(run.memory, scope_or_either(run.args), key);
    if (!fact)
        return std::unexpected("no fact `" + key + "`");
    std::vector<MemoryFact> earlier;
    // Keeps the states before the current revision: for a fact at revision 4, states 1 to 3 stay
    // and a state numbered 4 is dropped, so the current text is not repeated as its own history.
    for (MemoryFact& state : agent::memory_fact_history(run.memory, fact->scope, fact->key))
        if (state.revision < fact->revision)
            earlier.push_back(std::move(state));
    if (run.args.json)
        return printed(run.out, fact_json_line(*fact, earlier));
    std::string text = memory_fact_listing(*fact, run.memory.project_root, agent::memory_now_seconds());
    text += state::translate_filled("written {}", {agent::utc_minute_stamp(fact->at)}) + "\n";
    if (!earlier.empty()) {
        text += std::string(state::translate_ui_text("earlier revisions the store still holds:")) + "\n";
        // Walked from the back, so the text shows these states in the reverse of the order that
        // the JSON history has.
        for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
            // A state with an empty text stands for a deletion in the history and would otherwise
            // show as a blank.
            const std::string said = it->text.empty() ? std::string(state::translate_ui_text("(deleted)")) : it->text;
            text += state::translate_filled("  rev {} · {} · {}",
                                            {std::to_string(it->revision), agent::utc_minute_stamp(it->at), said})
                + "\n";
        }
    }
    return printed(run.out, text);
}

// Takes the first word as the key and the remaining words, joined by spaces, as the text, so `add
// build use ninja` saves "use ninja" under "build". No prior identity is set, which marks the
// request as a new fact.
MemoryVerbOutcome memory_verb_add(const MemoryVerbRun& run)
{
    agent::MemorySaveRequest request;
    request.key = run.args.words[0];
    request.text = words_joined(std::span(run.args.words).subspan(1));
    request.source = run.args.source.value_or("");
    // An absent scope compares unequal to global, so a new fact goes to the project unless global
    // was asked for.
    request.target = run.args.scope == uint8_t(MemoryScope::Global) ? MemoryScope::Global : MemoryScope::Project;
    // The request takes 1 for pinned and 2 for no wish about the pin; memory_verb_edit also uses 0
    // to unpin.
    request.pin = run.args.pin ? 1 : 2;
    request.kind = run.args.kind.value_or(agent::FACT_KIND_NONE);
    const agent::MemoryWriteResult result = agent::memory_fact_save(run.memory, request);
    if (!result) {
        const std::string text = agent::memory_write_error_display(result.error());
        const auto* conflict = std::get_if<agent::MemoryWriteConflict>(&result.error().what);
        // The hint to use edit fits just the conflict met while creating, so other errors are
        // returned without it.
        if (conflict && conflict->on_create)
            return std::unexpected(text + " — `quarnel memory edit " + request.key + "` changes it");
        return std::unexpected(text);
    }
    agent::memory_store_notify(run.memory);
    return result->text;
}

// Finds the fact, fills in whatever was not typed from its present state, and then takes one of
// three ways: a restamp, a change of class alone, or a full save. The first two are tried when
// key, text, source, scope and pin would stay the same.
MemoryVerbOutcome memory_verb_edit(const MemoryVerbRun& run)
{
    const MemoryArgs& args = run.args;
    const std::string& typed = args.words[0];
    const std::optional<MemoryFact> fact = agent::memory_fact_find(run.memory, scope_or_either(args), typed);
    if (!fact)
        return std::unexpected("no fact `" + typed + "`: `quarnel memory add` writes a new one");
    // With the key alone the old text is kept, so `edit KEY --rename NEW` changes the name without
    // having to repeat the text.
    const std::string text = args.words.size() > 1 ? words_joined(std::span(args.words).subspan(1)) : fact->text;
    const std::string key = args.rename.value_or(fact->key);
    const std::string source = args.source.value_or(fact->source);
    const MemoryScope scope = args.to ? MemoryScope(*args.to) : fact->scope;
    // --pin wins if both flags are given; with neither, 2 leaves the pin as it is.
    const uint8_t pin = args.pin ? 1 : args.unpin ? 0 : 2;
    // The typed values are trimmed and the key is compared without regard to ASCII case, so "Build
    // " for "build" is no change. Asking for a pin on a fact already pinned is no change either.
    const bool unchanged = scope == fact->scope &&
                           text::ascii_lower(text::trim_unicode_white_space(key)) == text::ascii_lower(fact->key) &&
                           text::trim_unicode_white_space(text) == fact->text &&
                           text::trim_unicode_white_space(source) == fact->source &&
                           (pin == 2 || (pin == 1) == fact->pinned);
    // A class that differs from the stored one does not fit a restamp; such a request goes on to
    // the full save, which carries the kind.
    if (unchanged && args.refresh && (!args.kind || *args.kind == fact->kind))
        return write_result(agent::memory_fact_restamp(run.memory, fact->scope, fact->key, fact->revision), run.memory);
    // --refresh or a pin flag rules this way out even if the pin would not change, because this
    // call passes the class and nothing else.
    if (unchanged && args.kind && !args.refresh && !args.pin && !args.unpin)
        return write_result(agent::memory_fact_set_class(run.memory, uint8_t(fact->scope), fact->key, *args.kind),
                            run.memory);
    agent::MemorySaveRequest request;
    request.key = key;
    request.text = text;
    request.source = source;
    // The identity as it was found goes along with the new key and scope, so the save can tell
    // which fact and revision is being renamed, moved or rewritten.
    request.prior = agent::MemoryPriorIdentity{fact->key, fact->scope, fact->revision};
    request.target = scope;
    request.pin = pin;
    request.kind = args.kind.value_or(agent::FACT_KIND_NONE);
    return write_result(agent::memory_fact_save(run.memory, request), run.memory);
}

// Deletes without asking, and passes false and 0 because no revision was read beforehand, unlike
// the pruning in memory_verb_audit.
MemoryVerbOutcome memory_verb_rm(const MemoryVerbRun& run)
{
    return write_result(agent::memory_fact_forget(run.memory, scope_or_either(run.args), run.args.words[0], false, 0),
                        run.memory);
}

MemoryVerbOutcome memory_verb_promote(const MemoryVerbRun& run)
{
    return write_result(agent::memory_fact_promote(run.memory, run.args.words[0]), run.memory);
}

MemoryVerbOutcome memory_verb_export(const MemoryVerbRun& run)
{
    const MemoryScope scope = run.args.scope == uint8_t(MemoryScope::Global) ? MemoryScope::Global : MemoryScope::Project;
    // A scope without a store path has nothing to export; an error tells this apart from a store
    // that is merely empty, which prints nothing.
    if (!agent::memory_store_path_locked(run.memory.stores, scope))
        return std::unexpected(std::string("the ") + agent::memory_scope_word(scope) + " memory is off");
    (void)agent::memory_stores_reload(run.memory.stores, MemoryScope::Project);
    (void)agent::memory_stores_reload(run.memory.stores, MemoryScope::Global);
    std::string lines;
    {
        // The lines are collected under the lock and printed after this block has released it, so
        // a slow pipe does not hold up others waiting for the stores.
        const std::lock_guard hold(run.memory.stores.mutex);
        // The store's own list can still hold deleted facts, so they have to be skipped here.
        for (const MemoryFact& fact : run.memory.stores.at(scope).facts)
            if (!fact.deleted)
                lines += agent::memory_line_write(agent::memory_line_from_fact(fact));
    }
    return printed(run.out, lines);
}

// Compares the verb with the known names and returns the chosen function's outcome unchanged. A
// new verb needs a branch here, or it ends in the message at the bottom.
MemoryVerbOutcome memory_command(const MemoryVerbRun& run)
{
    const std::string_view verb = run.args.verb;
    if (verb == "list")
        return memory_verb_list(run);
    if (verb == "get")
        return memory_verb_get(run);
    if (verb == "add")
        return memory_verb_add(run);
    if (verb == "edit")
        return memory_verb_edit(run);
    if (verb == "rm")
        return memory_verb_rm(run);
    if (verb == "promote")
        return memory_verb_promote(run);
    if (verb == "export")
        return memory_verb_export(run);
    if (verb == "recall")
        return memory_verb_recall(run);
    if (verb == "audit")
        return memory_verb_audit(run);
    if (verb == "stats")
        return memory_verb_stats(run);
    if (verb == "archive")
        return memory_verb_archive(run);
    if (verb == "restore")
        return memory_verb_restore(run);
    if (verb == "dream") {
        // The consolidation request compacts both stores before it counts anything.
        return printed(run.out, agent::memory_consolidation_request(run.memory));
    }
    // Like dream above, this prints a prompt text built from the memory and writes no fact in this
    // function.
    if (verb == "harvest")
        return printed(run.out, agent::harvest_prompt(run.memory));
    // Reached by a verb that matches no branch; it is an error value, so the command does not
    // count as done.
    return std::unexpected(state::fill_placeholders("`quarnel memory {}` is not available yet", {verb}));
}

} // namespace quarnel::cli
