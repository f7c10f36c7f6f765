/*
 * Backs the tools' path and name handling with separate helpers that share no state beyond the
 * walk object. A find request is turned into a path below the index root, narrowed to a scope and
 * listed from the current index view, and any step that fails yields none. Near-miss search is a
 * two-step affair: opening a walk reads the whole listing, then repeated calls consume it one name
 * at a time until a close one turns up. The remaining helpers shape a message and read the start
 * of a file.
 */
#include "tools/fsutil/file_names.h"

#include "platform/file_read.h"
#include "state/sort.h"
#include "text/unicode_lower.h"
#include "text/unicode_upper.h"
#include "text/utf8.h"
#include "tools/index/lookup.h"
#include "tools/index/scope.h"
#include "tools/index/service.h"
#include "tools/search/search_walk.h"

#include <algorithm>
#include <mutex>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t NEAR_MISS_LISTING_MAX = 100'000;

// Decoding to characters first makes later distances count letters, not bytes: an accented letter
// stored in two bytes is one cell.
std::u32string code_points(std::string_view text)
{
    std::u32string points;
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        points.push_back(step.code_point);
        pos += step.length;
    }
    return points;
}

// Edit distance in characters: one row with a cell per character of `b`, plus one.
uint64_t levenshtein(const std::u32string& a, const std::u32string& b)
{
    std::vector<uint64_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the write to row[j - 1] has already
        // replaced. For "ab" against "ba" the row goes 0 1 2, then 1 1 1, then 2 1 2, so swapping
        // two letters costs 2.
        uint64_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const uint64_t above = row[j];
            const uint64_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Sorts code points through the program's in-place sequence sort.
class CodePointSeq final : public state::SortableSeq {
public:
    explicit CodePointSeq(std::u32string& points) : m_points(points) {}
    size_t len() const override { return m_points.size(); }
    bool less(size_t i, size_t j) const override { return m_points[i] < m_points[j]; }
    void swap(size_t i, size_t j) override { std::swap(m_points[i], m_points[j]); }

private:
    std::u32string& m_points;
};

std::u32string sorted_points(std::u32string points)
{
    // The sort swaps characters inside the by-value parameter, so the caller's string keeps its
    // order.
    CodePointSeq seq(points);
    state::sort_dyn_sequence(seq);
    return points;
}

std::string_view stem_of(std::string_view name)
{
    // Cuts at the first dot, so "a.tar.gz" gives "a" and ".bashrc" gives an empty stem. Without a
    // dot, find returns npos and the whole name is kept.
    return name.substr(0, name.find('.'));
}

} // namespace

std::optional<std::string> relative_dir_prefix(const fs::path& root, const fs::path& path)
{
    // Works on the text of the paths alone: the disk is not consulted and symbolic links are not
    // resolved.
    const fs::path relative = path.lexically_relative(root);
    if (relative.empty())
        return std::nullopt;
    std::string prefix;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (name == ".") {
            // A lone "." means the path is the root itself and leaves the prefix empty; a "."
            // inside a longer path is refused.
            if (relative == ".")
                continue;
            return std::nullopt;
        }
        // A ".." means the path climbs out of the root. Refusing it keeps the prefix a plain
        // downward path.
        if (name.empty() || name == ".." || part.has_root_name() || part.has_root_directory() ||
            !text::utf8_is_valid(name))
            return std::nullopt;
        prefix += name;
        prefix += '/';
    }
    return prefix;
}

std::optional<FindSearch> find_via_code_index(const std::shared_ptr<CodeIndexService>& index, const fs::path& dir,
                                              std::string_view pattern, uint64_t limit)
{
    const std::optional<std::string> prefix = relative_dir_prefix(index->project_root, dir);
    if (!prefix)
        return std::nullopt;
    // The view as it was last scanned would list files removed since and leave out those added.
    const std::shared_ptr<const CodeIndexView> view = code_index_service_request(index);
    if (!view || !view->index)
        return std::nullopt;
    // Stands in when the view carries no changes, and is static so the reference below stays
    // valid. A real overlay is kept alive by `view`, which must be held until the listing is done.
    static const IndexOverlay NO_CHANGES;
    const IndexOverlay& changes = view->changes ? *view->changes : NO_CHANGES;
    const std::optional<IndexScope> scope = index_scope_for_path(*view->index, changes, *prefix);
    if (!scope)
        return std::nullopt;
    return index_list_files(*view->index, changes, *scope, pattern, limit);
}

Result<NearMissWalk> NearMissWalk::open(const fs::path& dir, std::string_view wanted)
{
    NearMissWalk walk;
    walk.m_wanted = text::unicode_lowercase(wanted);
    const Result<void> listed = platform::list_directory(dir, NEAR_MISS_LISTING_MAX, [&](const platform::DirEntry& e) {
        // Names stay in the order the listing delivers them, which is also the order near misses
        // come out.
        walk.m_names.push_back(e.name);
        return true;
    });
    if (!listed)
        return std::unexpected(listed.error());
    return walk;
}

struct NearMissAccess {
    static std::optional<std::string> next_name(NearMissWalk& walk)
    {
        if (walk.m_next >= walk.m_names.size())
            return std::nullopt;
        // Advances the cursor with each name, so no entry is offered twice in one walk.
        return walk.m_names[walk.m_next++];
    }
};

std::optional<NearMiss> next_near_miss_name(NearMissWalk& walk)
{
    const std::string& wanted = walk.wanted();
    const std::u32string wanted_points = code_points(wanted);
    // One edit is allowed per three characters, and at least one: up to 5 characters allow 1, 6 to
    // 8 allow 2.
    const uint64_t allowed = std::max<uint64_t>(wanted_points.size(), 3) / 3;
    while (std::optional<std::string> name = NearMissAccess::next_name(walk)) {
        if (!text::utf8_is_valid(*name))
            continue;
        std::string candidate = text::unicode_lowercase(*name);
        const std::u32string candidate_points = code_points(candidate);
        const uint64_t distance = levenshtein(wanted_points, candidate_points);
        const std::string_view wanted_stem = stem_of(wanted);
        // Distance is tested first, which spares the two sorts for names already close. The other
        // tests admit what it misses: "no.c" for "on.c" is 2 edits with 1 allowed but has the same
        // letters, and "config.yaml" for "config.json" is 4 with 3 allowed but shares a stem. The
        // length floors, in bytes, keep very short names from matching nearly everything.
        const bool near = distance <= allowed || sorted_points(candidate_points) == sorted_points(wanted_points) ||
                          (wanted_stem.size() >= 3 && wanted_stem == stem_of(candidate)) ||
                          (wanted.size() >= 4 && candidate.size() >= 4 &&
                           (candidate.find(wanted) != std::string::npos || wanted.find(candidate) != std::string::npos));
        if (near)
            return NearMiss{distance, std::move(candidate)};
    }
    return std::nullopt;
}

std::string sentence_from_fragment(std::string_view fragment)
{
    if (fragment.empty())
        return {};
    // The upper-case form may take a different number of bytes, so the sentence is built anew.
    // Malformed leading bytes are copied as they are.
    const text::Utf8Step first = text::utf8_decode_at(fragment, 0);
    std::string sentence;
    if (first.valid)
        text::unicode_upper_append(sentence, first.code_point);
    else
        sentence += fragment.substr(0, first.length);
    sentence += fragment.substr(first.length);
    sentence += ".\n";
    return sentence;
}

Result<std::string> read_file_head(const fs::path& path, uint64_t size_hint)
{
    Result<platform::Fd> fd = platform::open_read_only(path);
    if (!fd)
        return std::unexpected(fd.error());
    std::string head;
    // The hint only reserves memory, capped at the limit; a wrong one does not change the result.
    head.reserve(size_t(std::min<uint64_t>(size_hint, FILE_HEAD_LIMIT)));
    char block[16384];
    // A read may return fewer bytes than asked, so reading goes on until the limit or a read of 0
    // bytes. An error discards what was gathered.
    while (head.size() < FILE_HEAD_LIMIT) {
        const size_t want = std::min(sizeof block, FILE_HEAD_LIMIT - head.size());
        const Result<size_t> got = platform::read_some(fd->get(), std::span<char>(block, want));
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        head.append(block, *got);
    }
    return head;
}

} // namespace quarnel::tools
