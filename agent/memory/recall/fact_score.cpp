/*
 * Scores facts against the words of a query and renders them as lines. Word facts are prepared
 * first, then a shared template scores one fact, finding matches either in the fact's own word
 * sets or in bits computed beforehand from an index. The recall score starts from that word score,
 * adds a bonus when the fact's source names a file in the conversation's context, and then lowers
 * the total if the source changed. Scores are integers that saturate rather than wrap. Prepared
 * word facts must come from the same word list, in the same order, as the one being scored.
 */
#include "agent/memory/recall/fact_score.h"

#include "agent/memory/anchors/source_refs.h"
#include "agent/memory/recall/memory_block.h"
#include "agent/memory/recall/recall_words.h"
#include "agent/memory/records.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace quarnel::agent {

namespace {

constexpr uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();
constexpr size_t PREFIX_LINES_MAX = 30;

// Adds in 64 bits and caps the result, so a huge score stays at the top instead of wrapping to a
// small one.
uint32_t sat_add(uint32_t a, uint64_t b)
{
    return uint32_t(std::min<uint64_t>(uint64_t(a) + b, U32_MAX));
}

// A path rebuilt from its components: repeated separators and "." go, ".." stays.
std::string path_components_normal(std::string_view path)
{
    std::string out;
    size_t pos = 0;
    // The loop runs until `pos` passes the size; a missing separator makes `end` the size, which
    // ends it after the last part. "/a//b/./c" becomes "a/b/c", so a leading separator is lost as
    // well.
    while (pos <= path.size()) {
        const size_t end = std::min(path.find_first_of("/\\", pos), path.size());
        const std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out.push_back('/');
            out += part;
        }
        pos = end + 1;
    }
    return out;
}

// A context path as a normal path relative to the project root; none outside it.
std::optional<std::string> context_relative(const std::filesystem::path& root, std::string_view path)
{
    // A relative path is taken to be relative to the root already. The work is on the path text
    // alone: no file is touched and no symbolic link is resolved.
    std::filesystem::path given(path);
    if (given.is_relative())
        return path_components_normal(path);
    const std::filesystem::path relative = given.lexically_normal().lexically_relative(root.lexically_normal());
    // lexically_relative gives an empty path when no relative form exists, for example between
    // different drives on Windows.
    if (relative.empty())
        return std::nullopt;
    const std::string text = relative.generic_string();
    // Testing for "../" with its slash keeps a root entry named "..cache" inside the project.
    if (text == ".." || text.starts_with("../"))
        return std::nullopt;
    return path_components_normal(text);
}

} // namespace

uint32_t FactScore::total() const { return sat_add(sat_add(key, source), text); }

uint64_t memory_fact_length(const MemoryFact& fact) { return fact.text_words.size(); }

bool recall_word_is_weak(std::string_view word)
{
    if (recall_is_weak_listed(word))
        return true;
    const std::vector<std::string_view> equivalents = ru_en_equivalents(word);
    // The emptiness test matters: all_of is true for an empty list, so every unlisted word without
    // equivalents would count as weak.
    return !equivalents.empty() && std::all_of(equivalents.begin(), equivalents.end(), recall_is_weak_listed);
}

RecallWordFacts recall_word_facts(std::span<const std::string> words)
{
    RecallWordFacts prepared;
    prepared.equivalents.reserve(words.size());
    prepared.weak.reserve(words.size());
    std::vector<std::string_view> texts; // by term id
    // Numbers terms by their text in order of first use. The linear search suits the short lists
    // of a query, and the views point into `words` and the equivalents, so they serve just during
    // this call.
    const auto id_of = [&](std::string_view term) {
        const auto at = std::find(texts.begin(), texts.end(), term);
        if (at != texts.end())
            return uint32_t(at - texts.begin());
        texts.push_back(term);
        return uint32_t(texts.size() - 1);
    };
    for (const std::string& word : words) {
        prepared.equivalents.push_back(ru_en_equivalents(word));
        prepared.weak.push_back(recall_word_is_weak(word) ? 1 : 0);
        // Taken before the word's terms are appended, so it marks the first of them. A word with
        // two equivalents followed by a word with none gives starts 0, 3 and, at the end, 4.
        prepared.term_start.push_back(uint32_t(prepared.term_id.size()));
        prepared.term_id.push_back(id_of(word));
        // The same length and underscore test is repeated in fact_score_terms; this flag lets that
        // loop be skipped, so the two tests must agree.
        prepared.identifiers = prepared.identifiers || (word.size() > 5 && word.find('_') != std::string::npos);
        for (const std::string_view equivalent : prepared.equivalents.back())
            prepared.term_id.push_back(id_of(equivalent));
    }
    // The closing entry lets the last word's term count be read as `term_start[i + 1] -
    // term_start[i]` like the others.
    prepared.term_start.push_back(uint32_t(prepared.term_id.size()));
    return prepared;
}

namespace {

// Indexed by the field number 0 key, 1 source, 2 text; the order must match the sets in
// memory_fact_score and the switch in fact_score_terms.
constexpr std::array<uint8_t, 3> SCORE_FIELD_BITS = {WORD_IN_KEY, WORD_IN_SOURCE, WORD_IN_TEXT};

// The score over the terms; `holds(i, j, field)` says whether word i's term j (0: the word, then
// its equivalents) matches the fact's word set of the field (0 key, 1 source, 2 text). Each term
// counts once per fact, the key before the source before the text.
// `present`, when given (at most 64 words), has a bit for each word that the fact may hold; the
// others are skipped.
template <class Holds>
FactScore fact_score_terms(const MemoryFact& fact, std::span<const std::string> words, std::span<const uint32_t> weights,
                           uint64_t average_length, const RecallWordFacts& prepared, Holds&& holds,
                           const uint64_t* present)
{
    // The floors on both lengths keep very short texts from swinging the factor and keep the
    // divisor above zero.
    const uint64_t a = std::max<uint64_t>(average_length, 25);
    const uint64_t l = std::max<uint64_t>(memory_fact_length(fact), 15);
    // The length factor for text matches: the longer the fact against the average, the smaller.
    // With an average of 30, a length of 30 gives 66000 / 6600 = 10, 15 gives 12, and 100 gives 5,
    // raised to 7.
    const uint64_t f = std::clamp<uint64_t>(2200 * a / (142 * a + 78 * l), 7, 12);
    // The factor for weak words, about three fifths of `f`: 10 gives 6.
    const uint64_t w = 15 * f / 25;
    FactScore score;
    // Holds the terms already used, so two query words that share an equivalent do not both score
    // from it.
    std::vector<uint32_t> counted; // term ids
    uint32_t matched = 0, strong_count = 0, key_hits = 0;
    const bool short_query = words.size() <= 2;
    for (size_t i = 0; i < words.size(); ++i) {
        if (present) {
            // The next word the fact holds, in word order.
            const uint64_t rest = i < 64 ? *present >> i : 0;
            if (rest == 0)
                break;
            // Jumps over words without a match: at i = 2 with bits 3 and 5 set, `rest` has its
            // lowest bit at 1 and i becomes 3.
            i += size_t(std::countr_zero(rest));
        }
        const uint64_t t = i < weights.size() ? weights[i] : 100;
        const bool weak = prepared.weak[i] != 0;
        // Weak words are marked down just when the query has three or more words; in a shorter one
        // there may be little else to go by.
        const bool strong = !(words.size() >= 3 && weak);
        const uint32_t first = prepared.term_start[i];
        const uint32_t terms = prepared.term_start[i + 1] - first;
        // Fields are the outer loop, so an equivalent found in the key beats the word itself found
        // in the text. A word takes one term at most, but may use another of its terms when the
        // first was counted earlier.
        std::optional<uint32_t> term;
        int where = 0;
        for (; where < 3 && !term; ++where)
            for (uint32_t j = 0; j < terms; ++j) {
                const uint32_t id = prepared.term_id[first + j];
                if (std::find(counted.begin(), counted.end(), id) == counted.end() && holds(i, j, where)) {
                    term = id;
                    break;
                }
            }
        if (!term)
            continue;
        // The loop advances `where` once more after a hit, before it sees that `term` is set; this
        // steps back to the field that matched.
        --where;
        counted.push_back(*term);
        ++matched;
        switch (where) {
        case 0:
            // A strong key match gives 40 at weight 100. In a query of one or two words a word
            // that is not weak gets at least 25, so weight 30 gives 25 instead of 12. A weak word
            // in a longer query gives 16 at weight 100, held within 6 to 20.
            if (strong && short_query && !weak)
                score.key = sat_add(score.key, std::max<uint64_t>(40 * t / 100, 25));
            else if (strong)
                score.key = sat_add(score.key, 40 * t / 100);
            else
                score.key = sat_add(score.key, std::clamp<uint64_t>(16 * t / 100, 6, 20));
            ++key_hits;
            break;
        case 1:
            score.source = sat_add(score.source, strong ? 20 * t / 100 : std::max<uint64_t>(10 * t / 100, 4));
            break;
        default:
            // At least 1, so that rounding cannot turn a match into nothing. With f = 10 and
            // weight 100 a strong word adds 10 and a weak one 6.
            score.text = sat_add(score.text, std::max<uint64_t>(strong ? t * f / 100 : t * w / 100, 1));
            break;
        }
        if (strong)
            ++strong_count;
    }
    // Matching several words together earns 6 for two and 12 for more, provided one is strong. It
    // goes to the text part whichever fields matched.
    if (matched >= 2 && strong_count >= 1)
        score.text = sat_add(score.text, matched == 2 ? 6 : 12);
    if (key_hits >= 2)
        score.key = sat_add(score.key, 14);
    uint32_t identifiers = 0;
    // Words that look like identifiers add 24 each, for two at most, on top of what their terms
    // scored. The search reads the fact's symbols, key and text directly, not its word sets.
    for (const std::string& word : prepared.identifiers ? words : std::span<const std::string>{}) {
        if (identifiers >= 2)
            break;
        if (word.size() > 5 && word.find('_') != std::string::npos && memory_fact_mentions_identifier(fact, word)) {
            score.text = sat_add(score.text, 24);
            ++identifiers;
        }
    }
    return score;
}

} // namespace

FactScore memory_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                            std::span<const uint32_t> weights, uint64_t average_length)
{
    // Prepares the words anew on each call; when scoring many facts, call recall_word_facts once
    // and pass the result.
    return memory_fact_score(fact, words, weights, average_length, recall_word_facts(words));
}

FactScore memory_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                            std::span<const uint32_t> weights, uint64_t average_length, const RecallWordFacts& prepared)
{
    const std::array<const WordSet*, 3> sets = {&fact.key_words, &fact.source_words, &fact.text_words};
    return fact_score_terms(fact, words, weights, average_length, prepared, [&](size_t i, uint32_t j, int field) {
        const std::string_view term = j == 0 ? std::string_view(words[i]) : prepared.equivalents[i][j - 1];
        return word_index_match(*sets[size_t(field)], term);
    }, nullptr);
}

FactScore memory_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                            std::span<const uint32_t> weights, uint64_t average_length, const RecallWordFacts& prepared,
                            const FactTermFields& term_fields)
{
    // The bit mask has room for 64 words, so a longer query ignores it and tries each word.
    const uint64_t* present = words.size() <= 64 && term_fields.present ? &*term_fields.present : nullptr;
    return fact_score_terms(fact, words, weights, average_length, prepared, [&](size_t i, uint32_t j, int field) {
        // One byte per term, laid out as in `term_id`; `fields` must therefore be at least as long
        // as that list.
        return (term_fields.fields[prepared.term_start[i] + j] & SCORE_FIELD_BITS[size_t(field)]) != 0;
    }, present);
}

bool memory_fact_mentions_identifier(const MemoryFact& fact, std::string_view token)
{
    token = text::trim_unicode_white_space(token);
    // Tokens under three bytes are refused, since the substring search below would find them
    // almost anywhere.
    if (token.size() < 3)
        return false;
    // An anchor's symbol must equal the whole token apart from ASCII case, while the key and text
    // need just contain it.
    for (const MemoryAnchor& anchor : fact.an)
        for (const std::string& symbol : anchor.symbols)
            if (text::ascii_equal_nocase(symbol, token))
                return true;
    const std::string lower = text::ascii_lower(token);
    return fact.key.find(lower) != std::string::npos || text::ascii_lower(fact.text).find(lower) != std::string::npos;
}

std::string age_short_text(uint64_t now, uint64_t then)
{
    // The subtraction is unsigned, so a time in the future must be caught first or it would wrap
    // to an enormous age.
    const uint64_t d = then > now ? 0 : now - then;
    if (d < 60)
        return std::to_string(d) + "s";
    if (d < 3600)
        return std::to_string(d / 60) + "m";
    // Days are tested before hours, which take what is left. Division rounds down: 7199 seconds
    // give "1h" and 86400 give "1d".
    if (d >= 86400)
        return std::to_string(d / 86400) + "d";
    return std::to_string(d / 3600) + "h";
}

std::string memory_age_text(uint64_t now, uint64_t then) { return age_short_text(now, then) + " ago"; }

void memory_fact_render_line(const MemoryFact& fact, MemorySourceState verdict, uint64_t now, std::string& out)
{
    out += "- ";
    out += fact.key;
    out += " [";
    out += memory_scope_word(fact.scope);
    if (fact.pinned)
        out += " · pinned";
    out += " · rev ";
    out += std::to_string(fact.revision);
    out += " · ";
    out += memory_age_text(now, fact.at);
    out += " · source ";
    memory_text_defuse(fact.source, out);
    // A Gone verdict adds no note here; just Changed is shown.
    if (verdict == MemorySourceState::Changed)
        out += ", source changed — verify";
    out += "]: ";
    memory_text_defuse(fact.text, out);
    out += '\n';
}

void memory_fact_line_now(const MemoryFact& fact, const std::filesystem::path& root, std::string& out)
{
    // The cache lives for this one line, so each line gets a fresh check of its files.
    MemoryFileCache cache;
    memory_fact_render_line(fact, memory_anchors_check(fact, root, cache), memory_now_seconds(), out);
}

std::string memory_list_prefix(std::span<const MemoryFact> facts, std::string_view prefix,
                               const std::filesystem::path& root)
{
    std::vector<const MemoryFact*> found;
    size_t live = 0;
    for (const MemoryFact& fact : facts) {
        if (fact.deleted)
            continue;
        // Counts live facts whether or not they match, because the message for an empty result
        // reports the size of the whole memory.
        ++live;
        if (fact.key.starts_with(prefix))
            found.push_back(&fact);
    }
    if (found.empty())
        return "no fact matches prefix `" + std::string(prefix) + "`; the memory holds " + std::to_string(live);
    // Sorts pointers, not facts, so `facts` stays in stored order; entries equal in pin, scope and
    // key keep that order too.
    std::stable_sort(found.begin(), found.end(), [](const MemoryFact* a, const MemoryFact* b) {
        if (a->pinned != b->pinned)
            return a->pinned;
        if (a->scope != b->scope)
            return a->scope == MemoryScope::Project;
        return a->key < b->key;
    });
    std::string out;
    // Files are checked just for the lines shown. With 34 matches, 30 are rendered and the
    // remainder line says 4 more.
    for (size_t i = 0; i < found.size() && i < PREFIX_LINES_MAX; ++i)
        memory_fact_line_now(*found[i], root, out);
    if (found.size() > PREFIX_LINES_MAX)
        out += "… " + std::to_string(found.size() - PREFIX_LINES_MAX) + " more under `" + std::string(prefix)
            + "`: narrow with query\n";
    return out;
}

std::vector<std::pair<uint32_t, size_t>> memory_facts_scored(std::span<const MemoryFact> facts,
                                                             std::span<const std::string> words,
                                                             std::span<const uint32_t> weights,
                                                             uint64_t average_length)
{
    std::vector<std::pair<uint32_t, size_t>> scored;
    if (words.empty())
        return scored;
    // One pass per scope puts project facts first without a sort. The index in each pair refers to
    // `facts`, and the result is not ordered by score.
    for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global})
        for (size_t i = 0; i < facts.size(); ++i) {
            if (facts[i].deleted || facts[i].scope != scope)
                continue;
            const uint32_t total = memory_fact_score(facts[i], words, weights, average_length).total();
            if (total > 0)
                scored.emplace_back(total, i);
        }
    return scored;
}

uint32_t recall_word_weight(uint64_t live, uint64_t count)
{
    if (live < 8)
        return 100;
    // The count is capped at `live`, which keeps the logarithm's argument above 1 even if the
    // count is too high.
    const double d = double(std::min(count, live));
    const double raw = 52.0 * std::log(1.0 + (double(live) - d + 0.5) / (d + 0.5));
    // Among 100 live facts, a word held by 50 gives 52 * ln 2, about 36; one held by 10 gives
    // about 118; one held by a single fact gives about 219, cut to 145.
    return uint32_t(std::clamp<double>(std::round(raw), 30.0, 145.0));
}

AnchorPathCounts memory_anchor_fact_counts(std::span<const MemoryFact> facts)
{
    AnchorPathCounts counts;
    for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global})
        for (const MemoryFact& fact : facts) {
            if (fact.deleted || fact.scope != scope)
                continue;
            for (const std::string_view anchor : memory_source_paths(fact.source)) {
                // Normalised by the same function as in memory_fact_recall_score_from, which looks
                // paths up here; changing one side alone would make the lookups miss.
                const std::string normal = path_components_normal(anchor);
                if (!normal.empty())
                    ++counts[normal];
            }
        }
    return counts;
}

FactScore memory_fact_recall_parts(const MemoryFact& fact, const RecallScoreInputs& inputs,
                                   std::optional<FactTermFields> term_fields)
{
    // Declared outside the branch because `weights` may view it until the scoring call returns.
    std::vector<uint32_t> own_weights;
    std::span<const uint32_t> weights = inputs.weights;
    // Given weights are used just when there is one per word; otherwise they are worked out here
    // from the counts. A missing count is taken as 0, the rarest case, which gives 145 once there
    // are 8 live facts.
    if (weights.size() != inputs.words.size()) {
        own_weights.reserve(inputs.words.size());
        for (size_t i = 0; i < inputs.words.size(); ++i)
            own_weights.push_back(recall_word_weight(inputs.live, i < inputs.counts.size() ? inputs.counts[i] : 0));
        weights = own_weights;
    }
    // Prepared facts of another length are ignored, and `term_fields` with them, since their rows
    // follow the prepared term order. The fact is then scored from its own word sets.
    const bool prepared = inputs.prepared && inputs.prepared->weak.size() == inputs.words.size();
    if (prepared && term_fields)
        return memory_fact_score(fact, inputs.words, weights, inputs.average_length, *inputs.prepared, *term_fields);
    if (prepared)
        return memory_fact_score(fact, inputs.words, weights, inputs.average_length, *inputs.prepared);
    return memory_fact_score(fact, inputs.words, weights, inputs.average_length);
}

RecallScore memory_fact_recall_score_from(const std::filesystem::path& root, const MemoryFact& fact,
                                          const RecallScoreInputs& inputs, MemorySourceState verdict, FactScore parts)
{
    RecallScore score;
    score.parts = parts;
    const uint32_t base = score.parts.total();
    // A fact whose source is gone keeps its parts for display but has a total of 0, with no bonus.
    if (verdict == MemorySourceState::Gone)
        return score;
    score.total = base;
    if (!inputs.context_paths.empty()) {
        std::vector<std::string> context;
        for (const std::string& path : inputs.context_paths)
            if (std::optional<std::string> relative = context_relative(root, path))
                context.push_back(std::move(*relative));
        // Of the fact's paths that are in the context, the one named by the fewest facts decides
        // the bonus, as it points to this fact most closely.
        std::optional<uint64_t> least;
        for (const std::string_view anchor : memory_source_paths(fact.source)) {
            const std::string normal = path_components_normal(anchor);
            if (normal.empty() || std::find(context.begin(), context.end(), normal) == context.end())
                continue;
            // A path without a recorded count is taken to be named once, which earns the largest
            // bonus.
            uint64_t count = 1;
            if (inputs.path_counts)
                if (const auto it = inputs.path_counts->find(normal); it != inputs.path_counts->end())
                    count = it->second;
            least = std::min(least.value_or(count), count);
        }
        // Below 3 mentions gives 80, 3 to 5 give 50, and 6 or more give 40 if the words alone
        // scored at least 20. The first two need no word match, so a fact can be recalled through
        // its file alone.
        if (least)
            score.anchor_bonus = *least < 3 ? 80 : *least < 6 ? 50 : base >= 20 ? 40 : 0;
        score.total = sat_add(base, score.anchor_bonus);
    }
    if (verdict == MemorySourceState::Changed) {
        const uint32_t reduced = uint32_t(uint64_t(score.total) * 85 / 100);
        // A changed source costs 15 percent but cannot by itself push a fact below the threshold.
        // With a threshold of 20, a total of 100 becomes 85, 22 would become 18 and is held at 20,
        // and 19 becomes 16.
        score.total = score.total >= inputs.threshold && reduced < inputs.threshold ? inputs.threshold : reduced;
        score.penalty = true;
    }
    return score;
}

} // namespace quarnel::agent
