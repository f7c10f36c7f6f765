/*
 * Ranks files for a query of words with a BM25 style score and shows the best lines of the top
 * ones. Index files are scored by walking one posting list per term, changed and added files from
 * their overlay records with the same formula, and both go into one candidate list. The leading
 * part of that list is picked out, test paths in it are marked down, and it is sorted. The files
 * to be shown are then read from disk and their lines scored by the terms they hold. The small
 * helpers for line text and test paths also serve the symbol lookup.
 */
#include "tools/index/rank.h"

#include "text/packed_texts.h"
#include "tools/index/build.h"
#include "tools/index/lookup.h"
#include "tools/index/overlay.h"
#include "tools/index/query_words.h"
#include "tools/index/symbols.h"
#include "tools/index/words.h"
#include "text/code_language.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

// BM25's k1 is 1.2, so this is k1 + 1; the same 1.2 scales the length norm in ranked_word_search,
// and the two have to change together.
constexpr float RANK_K1_PLUS_1 = 2.2f;
// The term frequency that a stored weight class counts as: class 0 counts as 1, class 3 as 4.5.
constexpr std::array<float, 8> RANK_TF = {1.0f, 2.0f, 3.0f, 4.5f, 7.0f, 10.5f, 16.5f, 26.0f};
// Even a small limit gets a pool of this many candidates, so that marking down test paths has
// others to move up.
constexpr uint64_t RANK_CANDIDATES_MIN = 16;
constexpr size_t RANK_LINE_MAX = 400;
constexpr size_t RANK_LINES_PER_FILE = 2;
// In bytes, before the ellipsis is added.
constexpr size_t RANK_TEXT_MAX = 200;

constexpr auto TEST_DIRS = text::pack_texts([] {
    return std::array<std::string_view, 15>{"test",     "spec",     "tests",     "specs",       "mocks",
                                            "bench",    "vendor",   "example",   "benches",     "testdata",
                                            "fixtures", "examples", "__tests__", "third_party", "node_modules"};
});

struct RankedCandidate {
    bool added = false;
    uint64_t id_or_k = 0; // the indexed file's number, or the position among the added paths
    float score = 0;
    uint32_t place = 0;
};

bool candidate_before(const RankedCandidate& a, const RankedCandidate& b)
{
    // A total order on the scores: NaN never arises from these sums, so plain compares suffice.
    if (a.score != b.score)
        return a.score > b.score;
    if (a.place != b.place)
        return a.place < b.place;
    // With equal score and place, an added file comes before an indexed one.
    return a.added && !b.added;
}

struct TermList {
    float idf = 0;
    std::string postings; // none when the term is absent
};

// The dictionary entry of one term and its posting list.
Result<TermList> term_list_read(const OpenedCodeIndex& index, uint32_t key, uint32_t documents)
{
    TermList list;
    const std::vector<uint32_t>& fences = index.term_fence;
    // The number of fences not above the key, a fence being the first key of its block. With
    // fences 10, 50 and 90, key 60 gives d = 2 and so the second block; d = 0 means that the key
    // lies before the first term and is absent.
    const size_t d = size_t(std::upper_bound(fences.begin(), fences.end(), key) - fences.begin());
    uint32_t df = 0;
    if (d > 0) {
        const uint64_t entries = index.sections[SECTION_TERMS].length / TERM_ENTRY_SIZE;
        const uint64_t first = uint64_t(d - 1) * TERM_FENCE_EVERY;
        // Reads one entry beyond the block, where there is one, because a posting list ends where
        // the next entry's list starts.
        const uint64_t end = std::min<uint64_t>(entries, uint64_t(d) * TERM_FENCE_EVERY + 1);
        if (first >= end)
            return std::unexpected(code_index_error("the term fence points past the terms"));
        std::string block;
        QUARNEL_TRY(index.read_section(SECTION_TERMS, first * TERM_ENTRY_SIZE, (end - first) * TERM_ENTRY_SIZE, block));
        const size_t read = size_t(end - first);
        // The search leaves out the extra entry, which belongs to the next block.
        if (const std::optional<size_t> i = entry_search_u32(block, std::min<size_t>(read, TERM_FENCE_EVERY), key)) {
            df = le32(block.data() + *i * TERM_ENTRY_SIZE + 4);
            const uint64_t start = le32(block.data() + *i * TERM_ENTRY_SIZE + 8);
            const uint64_t section_end = index.sections[SECTION_TERM_POSTINGS].length;
            const uint64_t stop = *i + 1 < read ? le32(block.data() + (*i + 1) * TERM_ENTRY_SIZE + 8) : section_end;
            // Checked before the read, so that stop - start cannot wrap around.
            if (stop > section_end || stop < start)
                return std::unexpected(code_index_error("a posting list runs past its section"));
            QUARNEL_TRY(index.read_section(SECTION_TERM_POSTINGS, start, stop - start, list.postings));
        }
    }
    const float n = float(documents);
    // Equals ln((n + 1) / (df + 0.5)). For 100 documents, a term in 10 of them gets about 2.26 and
    // an absent one about 5.31, so rare words weigh more. An absent term needs its value too,
    // since an overlay record may hold it. A df above the document count would turn the result
    // negative, which becomes 0 below.
    const float idf = std::log(1.0f + (n - float(df) + 0.5f) / (float(df) + 0.5f));
    list.idf = idf > 0 ? idf : 0;
    return list;
}

// Adds one term's postings to the per-file scores and counts.
void postings_walk(std::string_view bytes, float idf, const std::vector<float>& norms, std::vector<float>& scores,
                   std::vector<uint8_t>& counts)
{
    // idf is fixed for the whole list, so the upper part of the fraction is worked out once per
    // class.
    std::array<float, 8> numerators{};
    for (size_t c = 0; c < 8; ++c)
        numerators[c] = idf * RANK_TF[c] * RANK_K1_PLUS_1;
    uint64_t document = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        uint64_t value = 0;
        unsigned shift = 0;
        bool complete = false;
        while (at < bytes.size()) {
            const uint8_t byte = uint8_t(bytes[at++]);
            // Seven bits per byte, lowest first. The shift stops at 63 because shifting a 64-bit
            // value by 64 or more is undefined, however long the bytes run on.
            value |= uint64_t(byte & 0x7f) << std::min(shift, 63u);
            shift = std::min(shift + 7, 63u);
            if (!(byte & 0x80)) {
                complete = true;
                break;
            }
        }
        // The bytes ended inside a number: the walk stops, and what was added before it stays.
        if (!complete)
            return;
        // The low three bits are the weight class, the rest the distance from the previous
        // document. The byte 43 means gap 5 and class 3. Documents count from 1, so as the first
        // posting it belongs to file 4.
        const uint64_t gap = value >> 3;
        // Stops at the maximum instead of wrapping to a small number, which would credit the wrong
        // file; the test below then ends the walk.
        document = document > std::numeric_limits<uint64_t>::max() - gap ? std::numeric_limits<uint64_t>::max() : document + gap;
        if (document == 0 || document - 1 > std::numeric_limits<uint32_t>::max())
            return;
        const uint64_t file = document - 1;
        if (file >= scores.size())
            continue;
        const size_t code = size_t(value & 7);
        // The class's frequency stands on both sides of the fraction, so repeats add less and
        // less; a larger norm, that of a longer file, lowers the score.
        scores[file] += numerators[code] / (RANK_TF[code] + norms[file]);
        // Stops at 255, since wrapping to 0 would make the file look unmatched.
        if (counts[file] < 255)
            ++counts[file];
    }
}

} // namespace

std::string hit_line_text(std::string_view line)
{
    // The carriage return is among them, so a line ending in CR LF shows no trace of it.
    constexpr std::string_view BLANKS = " \t\n\f\r";
    const size_t first = line.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    line = line.substr(first, line.find_last_not_of(BLANKS) - first + 1);
    std::string shown = text::utf8_lossy(line);
    shown_text_cut(shown);
    return shown;
}

void shown_text_cut(std::string& shown)
{
    if (shown.size() > RANK_TEXT_MAX) {
        // Cuts at the start of a character so that none is split. The ellipsis comes on top, so
        // the result can be a few bytes longer than RANK_TEXT_MAX.
        shown.resize(text::utf8_floor_boundary(shown, RANK_TEXT_MAX));
        shown += "…";
    }
}

bool is_test_path(std::string_view path)
{
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            break;
        // Directories are compared as whole names: "tests/a.cpp" is a test path, "latest/a.cpp" is
        // not. The last piece, having no slash after it, is judged by the file name rules below.
        const std::string_view dir = path.substr(start, slash - start);
        if (std::find(TEST_DIRS.begin(), TEST_DIRS.end(), dir) != TEST_DIRS.end())
            return true;
        start = slash + 1;
    }
    const std::string_view name = path.substr(start);
    return name.starts_with("test_") || name.find("_test.") != std::string_view::npos ||
           name.find(".test.") != std::string_view::npos || name.find(".spec.") != std::string_view::npos ||
           name.find("_spec.") != std::string_view::npos;
}

Result<CodeIndexAnswer> ranked_word_search(const CodeIndexView& view, const fs::path& root, std::string_view query,
                                           uint64_t limit)
{
    CodeIndexAnswer answer;
    const std::vector<uint32_t> terms = query_terms(query);
    if (limit == 0 || terms.empty() || !view.index)
        return answer;
    const OpenedCodeIndex& index = *view.index;
    static const IndexOverlay NO_CHANGES;
    const IndexOverlay& changes = view.changes ? *view.changes : NO_CHANGES;

    std::vector<float> idf;
    std::vector<float> scores(index.file_count(), 0.0f);
    std::vector<uint8_t> counts(index.file_count(), 0);
    const std::vector<float>& norms = index.length_norms();
    // idf is filled in the order of terms, so idf[t] belongs to terms[t]; the overlay scores and
    // the line scores rely on that.
    for (const uint32_t key : terms) {
        const TermList list = QUARNEL_TRY(term_list_read(index, key, index.indexed_files));
        idf.push_back(list.idf);
        postings_walk(list.postings, list.idf, norms, scores, counts);
    }
    // Together with the count this scales a score by the share of terms found: a file with 3 of 4
    // terms and a sum of 8 ends at 6.
    const float per_term = 1.0f / float(terms.size());
    auto listed = [](const std::vector<uint32_t>& ids, uint32_t id) { return std::binary_search(ids.begin(), ids.end(), id); };

    std::vector<RankedCandidate> candidates;
    // A count above zero means that at least one term was found. Changed and removed files were
    // scored from their old postings and are dropped here; the changed ones come back from their
    // records below.
    for (uint32_t file = 0; file < index.file_count(); ++file)
        if (counts[file] != 0 && !listed(changes.changed, file) && !listed(changes.removed, file))
            candidates.push_back({false, file, float(counts[file]) * scores[file] * per_term, file});

    // Files changed or added since the build, from their records.
    std::string buffer;
    if (const std::shared_ptr<const OverlayRecords> records = overlay_records(changes, index, root)) {
        const float average = index.average_indexed_length;
        for (size_t r = 0; r < records->records.size(); ++r) {
            const OverlayFileRecord& record = records->records[r];
            if (!record.read_as_text || record.terms.empty())
                continue;
            // The BM25 length norm: a file of average length gets 1.2, one twice as long 2.1. The
            // average and the idf values are the index's, so overlay files do not shift them.
            const float norm = (float(record.text_length) * 0.75f / average + 0.25f) * 1.2f;
            float sum = 0;
            size_t matched = 0;
            for (size_t t = 0; t < terms.size(); ++t) {
                const auto found = std::lower_bound(record.terms.begin(), record.terms.end(), terms[t],
                                                    [](const std::pair<uint32_t, uint8_t>& e, uint32_t key) { return e.first < key; });
                if (found == record.terms.end() || found->first != terms[t])
                    continue;
                const float tf = RANK_TF[found->second & 7];
                sum += idf[t] * tf * RANK_K1_PLUS_1 / (norm + tf);
                ++matched;
            }
            if (matched > 0)
                candidates.push_back({record.is_new, record.is_new ? record.new_index : record.id_or_position,
                                      sum * float(matched) * per_term, record.id_or_position});
        }
    }

    // Four times the limit but at least 16: a limit of 3 gives 16, a limit of 10 gives 40. The
    // test on the limit keeps the multiplication from overflowing.
    const uint64_t wanted = limit > std::numeric_limits<uint64_t>::max() / 4 ? std::numeric_limits<uint64_t>::max()
                                                                                : std::max(RANK_CANDIDATES_MIN, 4 * limit);
    const size_t r = size_t(std::min<uint64_t>(wanted, candidates.size()));
    // Moves the best r to the front in no particular order, which is cheaper than sorting the
    // whole list.
    if (candidates.size() > r)
        std::nth_element(candidates.begin(), candidates.begin() + long(r), candidates.end(), candidate_before);
    auto path_of = [&](const RankedCandidate& c) -> std::string_view {
        return c.added ? std::string_view(changes.added[size_t(c.id_or_k)]) : index.path_of(size_t(c.id_or_k));
    };
    // Works on the pool only, so a test file can sink within it but does not make room for a file
    // outside it. The sort must follow, as the halved scores break the order.
    for (size_t i = 0; i < r; ++i)
        if (is_test_path(path_of(candidates[i])))
            candidates[i].score *= 0.5f;
    std::sort(candidates.begin(), candidates.begin() + long(r), candidate_before);

    const size_t shown = size_t(std::min<uint64_t>(limit, r));
    // Counts files, including those that never entered the pool.
    answer.more = candidates.size() - shown;
    TermMatchMemo memo;
    struct LineCandidate {
        float score;
        uint32_t number;
        std::string_view bytes;
    };
    std::vector<LineCandidate> lines;
    for (size_t c = 0; c < shown; ++c) {
        // A file may give two lines, so the hits can run out before the files do. With limit 3 and
        // two matching lines in the first two files, they give 2 and 1 hits, and the third file is
        // counted as left out.
        if (answer.hits.size() >= limit) {
            ++answer.more;
            continue;
        }
        const std::string path(path_of(candidates[c]));
        if (!read_indexable_text(root / fs::path(path), buffer))
            buffer.clear();
        const size_t allowed = size_t(std::min<uint64_t>(RANK_LINES_PER_FILE, limit - answer.hits.size()));
        const text::CodeLanguage language = text::code_language_from_path(path);
        lines.clear();
        // The line candidates are views into buffer, so they must be turned into hits before the
        // next file is read into it.
        const std::string_view body = buffer;
        size_t start = 0;
        uint32_t number = 0;
        while (start <= body.size()) {
            size_t end = body.find('\n', start);
            const bool last = end == std::string_view::npos;
            if (last)
                end = body.size();
            if (last && start == end && number > 0)
                break; // no line after a final line feed
            ++number;
            const std::string_view line = body.substr(start, end - start);
            start = end + 1;
            // Longer lines are not scored but still counted, so the numbers of later lines stay
            // right.
            if (line.size() <= RANK_LINE_MAX) {
                if (const uint32_t mask = memo.line_term_mask(terms, line)) {
                    float score = 0;
                    for (size_t t = 0; t < terms.size(); ++t)
                        if (mask & (uint32_t(1) << t))
                            score += idf[t];
                    if (language != text::CodeLanguage::None)
                        if (const std::optional<FoundSymbol> found = symbol_of_line(language, line))
                            if (memo.line_term_mask(terms, found->name) != 0)
                                score *= 2;
                    lines.push_back({score, number, line});
                }
            }
            if (last)
                break;
        }
        // Stable, so among lines of equal score the earlier one is kept.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const LineCandidate& a, const LineCandidate& b) { return a.score > b.score; });
        if (lines.size() > allowed)
            lines.resize(allowed);
        // The lines were chosen by score; a pair is shown in file order.
        if (lines.size() == 2 && lines[1].number < lines[0].number)
            std::swap(lines[0], lines[1]);
        // A file can match without a matching line, for instance through a word of its path or in
        // an overlong line. Its first line is shown then, so the file still yields a hit.
        if (lines.empty())
            lines.push_back({0, 1, body.substr(0, std::min(body.find('\n'), body.size()))});
        for (const LineCandidate& line : lines)
            answer.hits.push_back({path, line.number, hit_line_text(line.bytes)});
    }
    return answer;
}

} // namespace quarnel::tools
