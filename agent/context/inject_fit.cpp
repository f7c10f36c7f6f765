/*
 * Fits a project map, memory lines, commits, README lines and code signatures into one byte
 * budget. `inject_fit` passes everything on whole when it fits; otherwise it serves the map first,
 * then the commits whole or not at all, and divides the rest among the other three. The section
 * writers limit long entries with a shared cap from `waterfill_cap` and put a counting note in
 * place of entries that still don't fit. The size helpers must count the very bytes the writers
 * produce, separators included, or a section granted its own size would be cut. The `cut` flags
 * decide which names go to `left_out`.
 */
#include "agent/context/inject_fit.h"

#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr std::string_view MEMORY_HEADING = "## Project memory\n";
constexpr std::string_view README_HEADING = "## README.md\n";
constexpr std::string_view MODULE_DASH = " — ";

uint64_t saturating_sub(uint64_t a, uint64_t b)
{
    return a > b ? a - b : 0;
}

// The first `bytes` bytes moved back to a character start, trailing white space removed, "…" after.
std::string cut_with_ellipsis(std::string_view line, size_t bytes)
{
    size_t end = std::min(bytes, line.size());
    while (end > 0 && !text::utf8_is_char_boundary(line, end))
        --end;
    std::string cut(line.substr(0, end));
    while (!cut.empty() && text::is_ascii_white_space(cut.back()))
        cut.pop_back();
    cut += text::ELLIPSIS;
    return cut;
}

// The exact length `inject_fit_section` writes for a whole section: heading, each line with its
// break, and one more break for the blank line after it. Without lines the heading is left out
// too, hence 0.
uint64_t lines_size(std::span<const std::string> lines, uint64_t heading)
{
    if (lines.empty())
        return 0;
    uint64_t size = heading + 1;
    for (const std::string& line : lines)
        size += line.size() + 1;
    return size;
}

uint64_t signature_file_size(const SignatureFile& file)
{
    uint64_t size = file.path.size() + 1;
    for (const SignatureItem& item : file.items)
        size += item.text.size() + 1;
    return size;
}

void signature_file_write_whole(std::string& out, const SignatureFile& file)
{
    out.append(file.path).push_back('\n');
    for (const SignatureItem& item : file.items)
        out.append(item.text).push_back('\n');
}

// Skips two bytes and anything up to the first ": ", then counts blanks, a tab as one. For "  12:
// int x" that leaves "  int x", an indent of 2. The `min` is needed because `substr` throws when
// its start lies past the end.
size_t item_indent(const SignatureItem& item)
{
    std::string_view code = std::string_view(item.text).substr(std::min<size_t>(2, item.text.size()));
    if (const size_t colon = code.find(": "); colon != std::string_view::npos)
        code.remove_prefix(colon + 2);
    size_t n = 0;
    while (n < code.size() && (code[n] == ' ' || code[n] == '\t'))
        ++n;
    return n;
}

// A file over the cap: its most wanted items, each with the chain of items it sits inside.
void signature_file_write_capped(std::string& out, const SignatureFile& file, uint64_t budget, bool& cut)
{
    const size_t count = file.items.size();
    // Each item's parent is the nearest item before it indented less. The items that may still be
    // a parent are kept on a stack, indented more toward its top: once a later item is indented
    // as little or less, that one is nearer and no deeper, so the earlier one is no one's parent.
    std::vector<size_t> parent(count, SIZE_MAX);
    // Indents 0, 4, 4, 2 give the parents none, 0, 0, 0: item 2 removes item 1 from the stack, and
    // item 3 removes item 2.
    std::vector<std::pair<size_t, size_t>> open; // (item, indent)
    for (size_t i = 0; i < count; ++i) {
        const size_t indent = item_indent(file.items[i]);
        while (!open.empty() && open.back().second >= indent)
            open.pop_back();
        if (!open.empty())
            parent[i] = open.back().first;
        open.emplace_back(i, indent);
    }
    std::vector<bool> kept(count, false);
    // Rank 0 is served first; an item ranked above 2 can appear only as an ancestor of a chosen
    // one. An item that costs too much is passed over, and smaller ones after it may still fit.
    for (uint8_t rank = 0; rank <= 2; ++rank)
        for (size_t i = 0; i < count; ++i) {
            if (file.items[i].rank != rank || kept[i])
                continue;
            uint64_t cost = file.items[i].text.size() + 1;
            // The walk may stop at the first kept ancestor because a kept item has its whole chain
            // kept, a rule the marking loop below upholds. No ancestor is paid for twice.
            for (size_t p = parent[i]; p != SIZE_MAX && !kept[p]; p = parent[p])
                cost += file.items[p].text.size() + 1;
            if (cost > budget)
                continue;
            budget -= cost;
            kept[i] = true;
            for (size_t p = parent[i]; p != SIZE_MAX && !kept[p]; p = parent[p])
                kept[p] = true;
        }
    // The path and the closing count aren't charged to `budget`: the caller sets aside the path
    // plus 25 bytes, 1 for its line break, 12 for the note's words and 12 for its digits. Items
    // come out in file order, whatever their rank.
    out.append(file.path).push_back('\n');
    size_t left = 0;
    for (size_t i = 0; i < count; ++i) {
        if (kept[i])
            out.append(file.items[i].text).push_back('\n');
        else
            ++left;
    }
    if (left > 0) {
        out += "  … " + std::to_string(left) + " more\n";
        cut = true;
    }
}

FittedSection signatures_fit(std::string_view heading, std::span<const SignatureFile> files, uint64_t room)
{
    FittedSection section;
    if (files.empty())
        return section;
    std::vector<uint64_t> sizes;
    uint64_t total = heading.size();
    for (const SignatureFile& file : files) {
        sizes.push_back(signature_file_size(file));
        total += sizes.back();
    }
    // Strictly less, because the closing line break isn't in `total`.
    if (total < room) {
        section.text = heading;
        for (const SignatureFile& file : files)
            signature_file_write_whole(section.text, file);
        section.text.push_back('\n');
        return section;
    }
    // 241 is the 160-byte floor of the cap plus 81 bytes held back for the closing break and the
    // note on omitted files. With less room not even the heading is written.
    if (room < heading.size() + 241) {
        section.cut = true;
        return section;
    }
    std::optional<uint64_t> cap = waterfill_cap(sizes, room - heading.size() - 81);
    if (cap)
        cap = std::max<uint64_t>(*cap, 160);
    section.text = heading;
    for (size_t f = 0; f < files.size(); ++f) {
        const size_t before = section.text.size();
        if (!cap || *cap >= sizes[f])
            signature_file_write_whole(section.text, files[f]);
        else
            signature_file_write_capped(section.text, files[f], saturating_sub(*cap, files[f].path.size() + 25),
                                        section.cut);
        // Raising the cap to 160 can push the files past the room together, so each is measured
        // once written and taken back when fewer than 81 bytes remain. It then counts among the
        // files in the note.
        if (section.text.size() + 81 > room) {
            section.text.resize(before);
            section.text += "… " + std::to_string(files.size() - f) + " more files: outline a subdirectory or a file\n";
            section.cut = true;
            break;
        }
    }
    section.text.push_back('\n');
    return section;
}

FittedSection map_fit(std::string_view map, uint64_t budget)
{
    std::vector<std::string_view> lines = text::split_lines(map);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::vector<std::string_view> heads;
    std::vector<uint64_t> tails;
    uint64_t heads_size = 0;
    // The head runs through the first backtick followed by the dash: "- `src` — parses" splits
    // into "- `src`" and " — parses". A line without that pair is all head.
    for (std::string_view line : lines) {
        size_t head_end = line.size();
        for (size_t at = line.find('`'); at != std::string_view::npos; at = line.find('`', at + 1))
            if (line.substr(at + 1).starts_with(MODULE_DASH)) {
                head_end = at + 1;
                break;
            }
        heads.push_back(line.substr(0, head_end));
        tails.push_back(line.size() - head_end);
        heads_size += head_end + 1;
    }
    // All heads are paid for first and the descriptions share what remains, so a tight budget
    // costs descriptions before entries.
    const std::optional<uint64_t> cap = waterfill_cap(tails, saturating_sub(budget, heads_size + 81));
    FittedSection fitted;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line(lines[i]);
        // Below 10 bytes a shortened tail would be the 5-byte dash, the 3-byte ellipsis and at
        // most one byte of text, so every tail goes, even one that would fit.
        if (cap && *cap < 10) {
            line = heads[i];
        } else if (cap && line.size() > heads[i].size() + *cap) {
            line = cut_with_ellipsis(lines[i], saturating_sub(heads[i].size() + *cap, 3));
        }
        if (budget < fitted.text.size() + line.size() + 82) {
            fitted.text +=
                "… " + std::to_string(lines.size() - i) + " more lines of the map: `find` lists the files\n";
            fitted.cut = true;
            break;
        }
        fitted.text.append(line).push_back('\n');
        fitted.cut = fitted.cut || line != lines[i];
    }
    fitted.text.push_back('\n');
    return fitted;
}

} // namespace

// Finds one limit under which the lengths fit the budget together; none when they fit already.
// Take lengths 10, 50 and 100 with a budget of 100: 10 is within its share of 33, leaving 90 for
// two; 50 exceeds 45, so the limit is 45 rounded down to 44, and 10 + 44 + 44 = 98. Sorting lets
// short entries hand their unused share to longer ones.
std::optional<uint64_t> waterfill_cap(std::span<const uint64_t> lengths, uint64_t budget)
{
    uint64_t sum = 0;
    for (uint64_t length : lengths)
        sum += length;
    if (lengths.empty() || sum <= budget)
        return std::nullopt;
    std::vector<uint64_t> sorted(lengths.begin(), lengths.end());
    std::sort(sorted.begin(), sorted.end());
    uint64_t rem = budget;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const uint64_t share = rem / (sorted.size() - i);
        if (sorted[i] > share) {
            if (share == 0)
                return 0;
            // Clears all but the four leading bits, so 44 to 47 all give 44 and a small change in
            // the budget often leaves the cap as it was. Shares below 16 are unchanged.
            const int top = std::numeric_limits<uint64_t>::digits - 1 - std::countl_zero(share);
            const uint64_t keep = top >= 3 ? ~((uint64_t{1} << (top - 3)) - 1) : ~uint64_t{0};
            return share & keep;
        }
        rem -= sorted[i];
    }
    return std::nullopt;
}

FittedSection inject_fit_section(std::string_view heading, std::span<const std::string> lines, uint64_t budget,
                                 std::string_view what)
{
    FittedSection section;
    if (lines.empty())
        return section;
    std::vector<uint64_t> sizes;
    uint64_t total = heading.size();
    for (const std::string& line : lines) {
        sizes.push_back(line.size() + 1);
        total += line.size() + 1;
    }
    if (total < budget) {
        section.text = heading;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                section.text.push_back('\n');
            section.text += lines[i];
        }
        section.text += "\n\n";
        return section;
    }
    if (budget < heading.size() + 241) {
        section.cut = true;
        return section;
    }
    std::optional<uint64_t> cap = waterfill_cap(sizes, budget - heading.size() - 81);
    if (cap)
        cap = std::max<uint64_t>(*cap, 160);
    section.text = heading;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        bool line_cut = false;
        // `cap` includes the line break: at 160 a line may hold 159 bytes, and a longer one is cut
        // at 156 plus the 3-byte ellipsis.
        if (cap && line.size() > *cap - 1) {
            line = cut_with_ellipsis(lines[i], *cap - 4);
            line_cut = true;
        }
        if (budget < section.text.size() + line.size() + 82) {
            section.text += "… " + std::to_string(lines.size() - i) + " more " + std::string(what) + "\n";
            section.cut = true;
            break;
        }
        section.text.append(line).push_back('\n');
        section.cut = section.cut || line_cut;
    }
    section.text.push_back('\n');
    return section;
}

InjectFitted inject_fit(const InjectParts& parts, uint64_t budget)
{
    constexpr std::string_view MEMORY_WHAT = "facts: `memory_search` finds them";
    constexpr std::string_view README_WHAT = "lines of the file";
    const uint64_t map_size = parts.map.size();
    const uint64_t memory_size = lines_size(parts.memory_lines, MEMORY_HEADING.size());
    const uint64_t readme_size = lines_size(parts.readme_lines, README_HEADING.size());
    uint64_t signatures_size = 0;
    if (!parts.signatures.empty()) {
        signatures_size = parts.signatures_heading.size() + 1;
        for (const SignatureFile& file : parts.signatures)
            signatures_size += signature_file_size(file);
    }
    const uint64_t commits_size = parts.commits.size();
    const uint64_t total = map_size + memory_size + readme_size + signatures_size + commits_size;
    constexpr uint64_t UNLIMITED = std::numeric_limits<uint64_t>::max();

    InjectFitted fitted;
    if (total <= budget) {
        fitted.map = parts.map;
        fitted.memory = inject_fit_section(MEMORY_HEADING, parts.memory_lines, UNLIMITED, MEMORY_WHAT).text;
        fitted.commits = parts.commits;
        fitted.readme = inject_fit_section(README_HEADING, parts.readme_lines, UNLIMITED, README_WHAT).text;
        fitted.signatures = signatures_fit(parts.signatures_heading, parts.signatures, UNLIMITED).text;
        return fitted;
    }

    // The map gets a third of the budget or, if more, what the other parts leave over: with a
    // budget of 9000 and 4000 needed by the others, 5000 instead of 3000.
    const uint64_t map_budget = std::max(budget / 3, saturating_sub(budget, total - map_size));
    bool map_cut = false;
    if (map_size > 0 && map_size - 1 >= map_budget) {
        FittedSection map = map_fit(parts.map, map_budget);
        fitted.map = std::move(map.text);
        map_cut = map.cut;
    } else {
        fitted.map = parts.map;
    }

    // Taken from what was written, not from the map's allowance, so its unused bytes pass on.
    uint64_t rest = saturating_sub(budget, fitted.map.size());
    bool history_dropped = false;
    if (commits_size > rest) {
        history_dropped = true;
    } else {
        fitted.commits = parts.commits;
        rest -= commits_size;
    }

    const uint64_t sizes[3] = {memory_size, readme_size, signatures_size};
    constexpr uint64_t WEIGHTS[3] = {2, 1, 13};
    uint64_t shares[3] = {0, 0, 0};
    bool active[3] = {true, true, true};
    uint64_t left = rest;
    // Sections whose need is within their weighted share get exactly that; the rest is divided
    // anew. With 1600 left and needs of 100, 500 and 5000, memory takes 100 of its 200, then 1500
    // splits 1 to 13 into 107 and 1392. `left` changes only after the inner loop, so the order
    // within a pass doesn't matter. Three passes suffice, as each one that goes on settles at
    // least one section.
    for (int pass = 0; pass < 3; ++pass) {
        uint64_t weight_sum = 0;
        for (int i = 0; i < 3; ++i)
            weight_sum += active[i] ? WEIGHTS[i] : 0;
        if (weight_sum == 0)
            break;
        uint64_t granted = 0;
        bool any = false;
        for (int i = 0; i < 3; ++i)
            if (active[i] && sizes[i] <= left * WEIGHTS[i] / weight_sum) {
                shares[i] = sizes[i];
                granted += sizes[i];
                active[i] = false;
                any = true;
            }
        if (!any) {
            for (int i = 0; i < 3; ++i)
                if (active[i])
                    shares[i] = left * WEIGHTS[i] / weight_sum;
            break;
        }
        left -= granted;
    }

    FittedSection memory = inject_fit_section(MEMORY_HEADING, parts.memory_lines, shares[0], MEMORY_WHAT);
    FittedSection readme = inject_fit_section(README_HEADING, parts.readme_lines, shares[1], README_WHAT);
    // Signatures get what memory and README really left. In the case above README's 107 bytes are
    // below its minimum of 13 + 241 = 254, so it stays empty and signatures have 1500.
    const uint64_t room = saturating_sub(rest, memory.text.size() + readme.text.size());
    FittedSection signatures = signatures_fit(parts.signatures_heading, parts.signatures, room);
    fitted.memory = std::move(memory.text);
    fitted.readme = std::move(readme.text);
    fitted.signatures = std::move(signatures.text);

    // The names come in a fixed order, and "history" stands for the commits. A section that was
    // empty from the start isn't named.
    if (map_cut)
        fitted.left_out.emplace_back("map");
    if (memory.cut)
        fitted.left_out.emplace_back("memory");
    if (history_dropped)
        fitted.left_out.emplace_back("history");
    if (readme.cut)
        fitted.left_out.emplace_back("README");
    if (signatures.cut)
        fitted.left_out.emplace_back("signatures");
    return fitted;
}

} // namespace quarnel::agent
