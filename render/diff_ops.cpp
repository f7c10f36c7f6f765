// render/diff_ops.cpp: the search keeps a copy of the frontier of every step so the path can
// be walked back; lines are compared by hash first, since a search may compare a line many times.

#include "render/diff_ops.h"

#include "text/lines.h"

#include <algorithm>
#include <functional>

namespace quarnel::render {

namespace {

// Turns two texts into a list of line operations. diff_split_lines cuts both texts into slices;
// diff_line_ops takes off the common first and last lines, hands what is left to myers_search and,
// when that is skipped or gives up, lists the middle as all removed, then all added. The search
// works with indexes relative to the middle, which are shifted back afterwards. The slices and the
// pointers in Middle borrow from the caller, so the texts and line vectors must outlive their use.
std::vector<std::string_view> split_without_terminators(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t end = feed;
        // The return is cut when a line feed follows it; one at the very end of the text stays.
        // end > start keeps an empty line from looking at the byte before it, which does not exist
        // at the start of the text.
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(start, end - start));
        start = feed + 1;
    }
    return lines;
}

// The middle of both sides, compared by hash and then by bytes.
struct Middle {
    const std::string_view* old_lines;
    const std::string_view* new_lines;
    std::vector<size_t> old_hashes;
    std::vector<size_t> new_hashes;
    int32_t n = 0;
    int32_t m = 0;

    bool equal(int32_t x, int32_t y) const
    {
        return old_hashes[static_cast<size_t>(x)] == new_hashes[static_cast<size_t>(y)]
               && old_lines[x] == new_lines[y];
    }
};

// The greedy forward search with at most `max_steps` steps; the ops of the middle in file order
// (indexes relative to the middle), or nothing when no path ends within the bound.
bool myers_search(const Middle& mid, int32_t max_steps, std::vector<DiffOp>& ops)
{
    const int32_t n = mid.n;
    const int32_t m = mid.m;
    // Diagonal k is x - y, and the furthest x on it is stored at offset + k. A spare slot at both
    // ends makes 2 * max_steps + 3; step 0 reads the one at k 1, whose zero starts the path at x
    // 0.
    const int32_t offset = max_steps + 1;
    std::vector<int32_t> frontier(static_cast<size_t>(2 * max_steps + 3), 0);
    // trace[d] holds the frontier of diagonals -d..d after step d.
    std::vector<std::vector<int32_t>> trace;
    trace.reserve(static_cast<size_t>(max_steps) + 1);
    int32_t found_step = -1;
    int32_t found_k = 0;
    for (int32_t d = 0; d <= max_steps && found_step < 0; ++d) {
        for (int32_t k = -d; k <= d; k += 2) {
            // Takes the neighbour that got further: from k + 1 by an insert, which keeps x, or
            // from k - 1 by a delete, which adds one. For old a, b and new b, c, step 1 deletes a
            // and slides along b to (2, 1); step 2 inserts c and ends at (2, 2).
            const bool down = k == -d || (k != d && frontier[offset + k - 1] < frontier[offset + k + 1]);
            int32_t x = down ? frontier[offset + k + 1] : frontier[offset + k - 1] + 1;
            int32_t y = x - k;
            while (x < n && y < m && mid.equal(x, y)) {
                ++x;
                ++y;
            }
            frontier[offset + k] = x;
            if (x >= n && y >= m) {
                found_step = d;
                found_k = k;
                break;
            }
        }
        // Runs for the last step too, as the way back starts from it. A step writes every second
        // diagonal; those between still hold the step before. At 256 steps the copies add up to
        // 257 * 257 = 66049 numbers.
        trace.emplace_back(frontier.begin() + offset - d, frontier.begin() + offset + d + 1);
    }
    if (found_step < 0)
        return false;

    std::vector<DiffOp> reversed;
    int32_t x = trace[static_cast<size_t>(found_step)][static_cast<size_t>(found_k + found_step)];
    int32_t y = x - found_k;
    auto emit_equals_down_to = [&](int32_t stop_x) {
        while (x > stop_x) {
            --x;
            --y;
            reversed.push_back({DiffOpKind::Equal, static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
        }
    };
    for (int32_t d = found_step; d > 0; --d) {
        const std::vector<int32_t>& prev = trace[static_cast<size_t>(d - 1)];
        auto prev_at = [&](int32_t k) { return prev[static_cast<size_t>(k + d - 1)]; };
        const int32_t k = x - y;
        // Must be the same choice as in the search, made on the frontier of step d - 1, or the way
        // back leaves the path found. The tests against -d and d also keep prev_at inside its 2 *
        // d - 1 entries.
        const bool down = k == -d || (k != d && prev_at(k - 1) < prev_at(k + 1));
        const int32_t prev_k = down ? k + 1 : k - 1;
        const int32_t prev_x = prev_at(prev_k);
        const int32_t prev_y = prev_x - prev_k;
        // The equal lines came after the step's change, so walking back they are emitted first,
        // down to where the change landed: prev_x after an insert, one more after a delete.
        emit_equals_down_to(down ? prev_x : prev_x + 1);
        if (down)
            reversed.push_back({DiffOpKind::Insert, 0, static_cast<uint32_t>(prev_y)});
        else
            reversed.push_back({DiffOpKind::Delete, static_cast<uint32_t>(prev_x), 0});
        x = prev_x;
        y = prev_y;
    }
    emit_equals_down_to(0);
    ops.assign(reversed.rbegin(), reversed.rend());
    return true;
}

// Within each run of changes, the removed lines first; the order inside each kind is kept.
void deletes_before_inserts(std::vector<DiffOp>& ops)
{
    size_t i = 0;
    while (i < ops.size()) {
        if (ops[i].kind == DiffOpKind::Equal) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < ops.size() && ops[end].kind != DiffOpKind::Equal)
            ++end;
        std::stable_partition(ops.begin() + static_cast<std::ptrdiff_t>(i), ops.begin() + static_cast<std::ptrdiff_t>(end),
                              [](const DiffOp& op) { return op.kind == DiffOpKind::Delete; });
        i = end;
    }
}

} // namespace

std::pair<std::vector<std::string_view>, std::vector<std::string_view>> diff_split_lines(std::string_view old_text,
                                                                                          std::string_view new_text)
{
    // With one side empty, a text of one line and its line feed counts as one line, so a new file
    // does not show an empty added line at its end.
    if (!old_text.empty() && !new_text.empty())
        return {text::split_at(old_text, '\n'), text::split_at(new_text, '\n')};
    return {split_without_terminators(old_text), split_without_terminators(new_text)};
}

std::vector<DiffOp> diff_line_ops(const std::vector<std::string_view>& old_lines,
                                  const std::vector<std::string_view>& new_lines)
{
    std::vector<DiffOp> ops;
    ops.reserve(std::max(old_lines.size(), new_lines.size()) + 8);
    const size_t old_size = old_lines.size();
    const size_t new_size = new_lines.size();
    size_t prefix = 0;
    while (prefix < old_size && prefix < new_size && old_lines[prefix] == new_lines[prefix])
        ++prefix;
    size_t suffix = 0;
    // Bounded by what the prefix left, so no line is counted twice: from a to a, a the prefix
    // takes one, the suffix none, and one insert remains.
    while (suffix < old_size - prefix && suffix < new_size - prefix
           && old_lines[old_size - 1 - suffix] == new_lines[new_size - 1 - suffix])
        ++suffix;
    for (size_t i = 0; i < prefix; ++i)
        ops.push_back({DiffOpKind::Equal, static_cast<uint32_t>(i), static_cast<uint32_t>(i)});

    const size_t n = old_size - prefix - suffix;
    const size_t m = new_size - prefix - suffix;
    bool searched = false;
    if (n > 0 && m > 0 && n + m <= DIFF_SEARCH_MAX_LINES) {
        Middle mid{old_lines.data() + prefix, new_lines.data() + prefix, {}, {}, static_cast<int32_t>(n),
                   static_cast<int32_t>(m)};
        const std::hash<std::string_view> hash;
        mid.old_hashes.reserve(n);
        mid.new_hashes.reserve(m);
        for (size_t i = 0; i < n; ++i)
            mid.old_hashes.push_back(hash(mid.old_lines[i]));
        for (size_t i = 0; i < m; ++i)
            mid.new_hashes.push_back(hash(mid.new_lines[i]));
        std::vector<DiffOp> middle;
        // n + m steps are enough for a path between two sides, so a small middle is found for
        // certain. Two wholly different sides of 200 lines would need 400 steps, meet the limit of
        // 256 and take the fallback.
        const auto steps = static_cast<int32_t>(std::min(n + m, DIFF_SEARCH_MAX_STEPS));
        if (myers_search(mid, steps, middle)) {
            searched = true;
            const auto shift = static_cast<uint32_t>(prefix);
            for (DiffOp op : middle) {
                if (op.kind != DiffOpKind::Insert)
                    op.old_index += shift;
                if (op.kind != DiffOpKind::Delete)
                    op.new_index += shift;
                ops.push_back(op);
            }
        }
    }
    if (!searched) {
        for (size_t i = 0; i < n; ++i)
            ops.push_back({DiffOpKind::Delete, static_cast<uint32_t>(prefix + i), 0});
        for (size_t i = 0; i < m; ++i)
            ops.push_back({DiffOpKind::Insert, 0, static_cast<uint32_t>(prefix + i)});
    }
    for (size_t i = 0; i < suffix; ++i)
        ops.push_back({DiffOpKind::Equal, static_cast<uint32_t>(old_size - suffix + i),
                       static_cast<uint32_t>(new_size - suffix + i)});
    deletes_before_inserts(ops);
    return ops;
}

} // namespace quarnel::render
