/*
 * Takes apart the loosely written source text of a fact, such as `src/a.cpp:10-20,35; src/b.h`.
 * The same string is read separately for paths, for line ranges and for symbols, and pieces that
 * fit no pattern are dropped without an error. Paths pass through memory_source_relative_path,
 * which keeps out absolute, upward and scratch locations, and symbols must satisfy
 * memory_identifier_like. Paths and ranges are returned as views into the source, so the caller's
 * string must outlive them; symbols are copies.
 */
#include "agent/memory/anchors/source_refs.h"

#include "agent/memory/project_identity.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// Returns at least one part: an empty text gives one empty part, and neighbouring separators give
// empty parts between them. Callers rely on this to count positions, as with the backtick spans.
std::vector<std::string_view> refs_split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (size_t pos = 0;;) {
        const size_t end = text.find(separator, pos);
        parts.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos)
            return parts;
        pos = end + 1;
    }
}

std::string_view refs_cut_at_any(std::string_view text, std::string_view stops)
{
    // When no stop character occurs, find_first_of gives npos and the whole text is kept.
    return text.substr(0, text.find_first_of(stops));
}

bool refs_is_drive_prefixed(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// The file name of a piece without `/`: a normal name with an extension of ASCII letters and
// digits after a dot that is not its first character.
bool refs_looks_like_file_name(std::string_view piece)
{
    // Here digits alone are enough for an extension, so `a.1` passes as well as `a.tar.gz`; `.env`
    // and `Makefile` do not.
    const size_t slash = piece.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? piece : piece.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return false;
    return std::all_of(name.begin() + long(dot) + 1, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Splits at white space and `(`, `)`, `,`, `;`.
std::vector<std::string_view> refs_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t start = 0;
    // The loop runs one step past the last byte so that the end acts as a separator and the final
    // token is stored. Bytes that are not valid UTF-8 never split and stay inside their token.
    for (size_t pos = 0; pos <= text.size();) {
        bool split = pos == text.size();
        size_t length = 1;
        if (!split) {
            const text::Utf8Step step = text::utf8_decode_at(text, pos);
            length = step.length;
            const char32_t cp = step.code_point;
            split = step.valid && (cp == '(' || cp == ')' || cp == ',' || cp == ';' || text::is_unicode_white_space(cp));
        }
        if (split) {
            if (pos > start)
                tokens.push_back(text.substr(start, pos - start));
            start = pos + length;
        }
        pos += length;
    }
    return tokens;
}

bool refs_is_ident_byte(char c)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reduces one candidate to a bare name and adds it if it looks like an identifier and is not yet
// listed. `pascal` decides whether a name such as `Cache`, which could be an ordinary capitalized
// word, is enough.
void refs_candidate_add(std::vector<std::string>& list, std::string_view candidate, bool pascal)
{
    candidate = text::trim_unicode_white_space(candidate);
    const auto strip = [](char c) { return std::string_view("(),.;[]").find(c) != std::string_view::npos; };
    while (!candidate.empty() && strip(candidate.front()))
        candidate.remove_prefix(1);
    while (!candidate.empty() && strip(candidate.back()))
        candidate.remove_suffix(1);
    if (candidate.empty() || candidate.find_first_of(" /") != std::string_view::npos
        || candidate.find("://") != std::string_view::npos)
        return;
    // Drops template arguments, assignments and calls, so `load_all(x` becomes `load_all`. A
    // qualified name is handled below instead.
    std::string_view name = refs_cut_at_any(candidate, "<=:(");
    if (const size_t colons = candidate.rfind("::"); colons != std::string_view::npos) {
        const std::string_view after = refs_cut_at_any(candidate.substr(colons + 2), "(<=");
        // The last part of a qualified name is preferred, and the part before it is the fallback.
        // `Store::load_all` gives `load_all`, but in `Store::load` the last part is too plain, so
        // `Store` is taken. The result must still pass the test below with the caller's `pascal`.
        if (memory_identifier_like(after, true)) {
            name = after;
        } else {
            const std::string_view before = candidate.substr(0, colons);
            const size_t previous = before.rfind("::");
            name = previous == std::string_view::npos ? before : before.substr(previous + 2);
        }
    }
    if (memory_identifier_like(name, pascal)
        && std::find(list.begin(), list.end(), name) == list.end())
        list.emplace_back(name);
}

} // namespace

// Walks the components while keeping the first and the previous one. `tmp` and `var/tmp` count
// only at the start of the path, so `src/tmp/x` is not scratch, while `target/scratch` counts at
// any depth.
bool path_is_scratch(std::string_view path)
{
    if (refs_is_drive_prefixed(path))
        path.remove_prefix(2);
    size_t index = 0;
    std::string_view first, previous;
    for (std::string_view part : refs_split(path, '/')) {
        if (part.empty())
            continue;
        // After a dot component the next name is treated as a first one again, so `../tmp/x` is
        // recognised as scratch.
        if (part == "." || part == "..") {
            index = 0;
            previous = {};
            continue;
        }
        if (index == 0 && text::ascii_equal_nocase(part, "tmp"))
            return true;
        if (index == 1 && text::ascii_equal_nocase(first, "var")
            && (text::ascii_equal_nocase(part, "folders") || text::ascii_equal_nocase(part, "tmp")))
            return true;
        if (text::ascii_equal_nocase(previous, "target")
            && (text::ascii_equal_nocase(part, "scratch") || text::ascii_starts_with_nocase(part, "wt-")))
            return true;
        if (index == 0)
            first = part;
        previous = part;
        ++index;
    }
    return false;
}

std::optional<std::string_view> memory_source_relative_path(std::string_view piece)
{
    piece = text::trim_unicode_white_space(piece);
    if (piece.empty() || piece.starts_with('~') || piece.find("://") != std::string_view::npos
        || path_is_scratch(piece) || piece.starts_with('/') || refs_is_drive_prefixed(piece))
        return std::nullopt;
    // Only a whole component of two dots is refused, since it could lead out of the project root;
    // a name like `a..b` passes.
    for (const std::string_view part : refs_split(piece, '/'))
        if (part == "..")
            return std::nullopt;
    return piece;
}

// Purely textual: the file system is not asked, so a link and its target count as different paths.
bool memory_paths_equal(std::string_view a, std::string_view b)
{
    return path_normalize_lexical(std::filesystem::path(a)) == path_normalize_lexical(std::filesystem::path(b));
}

// Splits into references at `;` and into pieces at `,`, then filters each piece. In
// `src/a.cpp:10-20,30` the first piece is cut to `src/a.cpp`, and `30` is dropped because it has
// neither a slash nor an extension.
std::vector<std::string_view> memory_source_paths(std::string_view source)
{
    std::vector<std::string_view> paths;
    const std::vector<std::string_view> references = refs_split(source, ';');
    for (size_t r = 0; r < references.size(); ++r) {
        int depth = 0;
        bool scratch_seen = false;
        const std::vector<std::string_view> pieces = refs_split(references[r], ',');
        for (size_t p = 0; p < pieces.size(); ++p) {
            // Tracks braces across the commas of one reference. `src/{a,b}.cpp` splits into
            // `src/{a` and `b}.cpp`; the first contains a brace and the second begins inside one,
            // so both are skipped. The depth is updated before any piece is skipped, and a stray
            // closing brace cannot push it below zero.
            const int depth_before = depth;
            depth += int(std::count(pieces[p].begin(), pieces[p].end(), '{'));
            depth -= int(std::count(pieces[p].begin(), pieces[p].end(), '}'));
            depth = std::max(depth, 0);
            std::string_view piece = text::trim_unicode_white_space(pieces[p]);
            if (piece.empty() || piece.find("://") != std::string_view::npos)
                continue;
            piece = refs_cut_at_any(piece, " #(:");
            if (path_is_scratch(piece)) {
                scratch_seen = true;
                continue;
            }
            if (depth_before > 0 || piece.find_first_of("{}") != std::string_view::npos)
                continue;
            const bool has_slash = piece.find('/') != std::string_view::npos;
            // After a scratch path, a bare file name in the same reference is taken to belong to
            // that place and not to the project.
            if (scratch_seen && !has_slash)
                continue;
            // Only the very first piece of the source may be a plain word such as `Makefile`;
            // later ones need a slash or an extension, as they may be line numbers or prose.
            if (!(r == 0 && p == 0) && !has_slash && !refs_looks_like_file_name(piece))
                continue;
            const std::optional<std::string_view> relative = memory_source_relative_path(piece);
            if (!relative)
                continue;
            if (std::none_of(paths.begin(), paths.end(),
                             [&](std::string_view have) { return memory_paths_equal(have, *relative); }))
                paths.push_back(*relative);
        }
    }
    return paths;
}

// Unlike memory_source_paths this keeps the commas of a reference together, because after the
// colon they separate ranges: `src/a.cpp:10-20,35` gives (10,20) and (35,35). Entries without
// ranges are kept with an empty list.
std::vector<SourceRangeRef> memory_source_ranges(std::string_view source)
{
    std::vector<SourceRangeRef> refs;
    for (std::string_view reference : refs_split(source, ';')) {
        reference = text::trim_unicode_white_space(reference);
        if (reference.empty() || reference.find("://") != std::string_view::npos)
            continue;
        reference = refs_cut_at_any(reference, "# (");
        SourceRangeRef ref;
        if (const size_t colon = reference.find(':'); colon != std::string_view::npos) {
            const std::optional<std::string_view> path = memory_source_relative_path(reference.substr(0, colon));
            if (!path)
                continue;
            ref.path = *path;
            for (std::string_view item : refs_split(reference.substr(colon + 1), ',')) {
                const auto number = [](std::string_view digits) -> std::optional<uint64_t> {
                    if (digits.starts_with('+'))
                        digits.remove_prefix(1);
                    if (digits.empty() || digits.size() > 20)
                        return std::nullopt;
                    uint64_t value = 0;
                    for (const char c : digits) {
                        if (c < '0' || c > '9')
                            return std::nullopt;
                        const uint64_t next = value * 10 + uint64_t(c - '0');
                        // The first test is a cheap filter, and the division then detects a wrap.
                        // 18446744073709551615 is accepted, while one more wraps to 0 and is
                        // refused.
                        if (value > (UINT64_MAX - 9) / 10 && next / 10 != value)
                            return std::nullopt;
                        value = next;
                    }
                    return value;
                };
                const size_t dash = item.find('-');
                const std::optional<uint64_t> first = number(item.substr(0, dash));
                if (!first || *first == 0)
                    continue;
                if (dash == std::string_view::npos) {
                    ref.ranges.emplace_back(*first, *first);
                    continue;
                }
                const std::optional<uint64_t> last = number(item.substr(dash + 1));
                // A reversed range shrinks to its first line, so `20-10` gives (20,20). One with
                // no readable end, such as `10-`, is dropped.
                if (last)
                    ref.ranges.emplace_back(*first, std::max(*first, *last));
            }
        } else {
            // The cut at a space leaves the comma of a list behind: `src/a.h, b.h` has become
            // `src/a.h,` here.
            while (reference.ends_with(','))
                reference.remove_suffix(1);
            const std::optional<std::string_view> path = memory_source_relative_path(reference);
            if (!path)
                continue;
            ref.path = *path;
        }
        // Ranges for a path already seen are appended to its entry, so `a.h:1-5; a.h:9` gives one
        // entry with two ranges. memory_anchors_build depends on there being one entry per path.
        const auto same = std::find_if(refs.begin(), refs.end(),
                                       [&](const SourceRangeRef& have) { return memory_paths_equal(have.path, ref.path); });
        if (same != refs.end())
            same->ranges.insert(same->ranges.end(), ref.ranges.begin(), ref.ranges.end());
        else
            refs.push_back(std::move(ref));
    }
    return refs;
}

bool memory_identifier_like(std::string_view text, bool pascal)
{
    if (text.size() < 4 || text.size() > 64)
        return false;
    const char first = text.front();
    if (!(first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return false;
    if (!std::all_of(text.begin(), text.end(), refs_is_ident_byte))
        return false;
    if (text.find('_') != std::string_view::npos)
        return true;
    // A lower-case letter directly followed by a capital, as in `fileStamp`. `Cache` has no such
    // hump and needs `pascal`.
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i - 1] >= 'a' && text[i - 1] <= 'z' && text[i] >= 'A' && text[i] <= 'Z')
            return true;
    const bool all_upper = std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
    if (text.size() > 4 && all_upper)
        return true;
    if (pascal && text.size() > 4 && first >= 'A' && first <= 'Z'
        && std::any_of(text.begin() + 1, text.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return true;
    return false;
}

std::vector<std::string> memory_source_symbols(std::string_view source, std::string_view text)
{
    std::vector<std::string> list;
    const std::vector<std::string_view> spans = refs_split(text, '`');
    // After splitting at backticks the odd positions are the quoted spans. Text after an unclosed
    // backtick counts as quoted too.
    for (size_t i = 1; i < spans.size(); i += 2)
        refs_candidate_add(list, spans[i], true);
    // The source is partly prose, so capitalized words are not accepted here. File names such as
    // `a_b.cpp` drop out as well, because a dot is not an identifier byte.
    for (const std::string_view token : refs_tokens(source))
        if (token.find_first_of("/\\") == std::string_view::npos && token.find("://") == std::string_view::npos)
            refs_candidate_add(list, token, false);
    return list;
}

} // namespace quarnel::agent
