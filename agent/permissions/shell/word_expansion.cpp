/*
 * Works out the words a shell word can turn into, using the directories the command may run in.
 * expand_word flattens the lexer's pieces into bytes marked plain, quoted or wild, expands braces,
 * then handles the tilde and globs for each resulting word, in that order. The marks carry through
 * the steps: only plain bytes act as syntax, and a wild byte stands for text that is not known.
 * Whatever cannot be settled, or grows past EXPANSION_WORDS_MAX, comes back from wild_word with a
 * reason instead of a guess. word_link_target and place_paths apply the same directories to
 * finished words.
 */
#include "agent/permissions/shell/word_expansion.h"

#include "text/glob.h"

#include <algorithm>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// One byte of a word with how the shell treats it.
enum class ByteKind : uint8_t { Plain, Quoted, Wild };
// `c` is the literal byte for a plain or quoted entry; for a wild one it is a placeholder for any
// number of unknown bytes.
struct MarkedByte {
    char c;
    ByteKind kind;
};
using MarkedWord = std::vector<MarkedByte>;

// A variable whose value is known is replaced by it, and other unknown pieces become one wild
// byte: `$X/a` turns into a wild `*` followed by `/a`.
MarkedWord marked_of(const LexWord& word, const ExpansionPlace& place)
{
    MarkedWord out;
    for (const WordPiece& piece : word.pieces) {
        if (piece.kind == PieceKind::Unknown && piece.text == "HOME" && place.home && !place.home_assigned) {
            // The value goes in as quoted bytes, so a `{` or `*` in the directory's name does not
            // act as syntax later.
            for (char c : place.home->string())
                out.push_back({c, ByteKind::Quoted});
            continue;
        }
        // Only a single known directory gives PWD one value; with several it falls through to the
        // wild byte.
        if (piece.kind == PieceKind::Unknown && piece.text == "PWD" && !place.pwd_assigned && !place.dirs_unknown &&
            place.dirs.size() == 1) {
            for (char c : place.dirs.front().string())
                out.push_back({c, ByteKind::Quoted});
            continue;
        }
        // An arithmetic expansion gives a number: wild, but only digits and a sign.
        if (piece.kind == PieceKind::Unknown && piece.text == ARITHMETIC_PIECE) {
            out.push_back({NUMBER_BYTE, ByteKind::Wild});
            continue;
        }
        if (piece.kind == PieceKind::Unknown) {
            out.push_back({'*', ByteKind::Wild});
            continue;
        }
        for (char c : piece.text)
            out.push_back({c, piece.kind == PieceKind::Plain ? ByteKind::Plain : ByteKind::Quoted});
    }
    return out;
}

// False past the end of the word, so callers may ask about an index without checking the length
// first.
bool plain_at(const MarkedWord& w, size_t i, char c) { return i < w.size() && w[i].kind == ByteKind::Plain && w[i].c == c; }

std::string bytes_text(const MarkedWord& w, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += w[i].c;
    return out;
}

// `a..b` or `a..b..step` of numbers or single letters: the items, or none.
std::optional<std::vector<std::string>> brace_sequence(const MarkedWord& w, size_t from, size_t to)
{
    // A quoted or unknown byte rules out a sequence, so `{1..$n}` gives none.
    for (size_t i = from; i < to; ++i)
        if (w[i].kind != ByteKind::Plain)
            return std::nullopt;
    const std::string body = bytes_text(w, from, to);
    const size_t dots = body.find("..");
    if (dots == std::string::npos)
        return std::nullopt;
    std::string first = body.substr(0, dots), rest = body.substr(dots + 2);
    std::string step_text = "1";
    if (const size_t more = rest.find(".."); more != std::string::npos) {
        step_text = rest.substr(more + 2);
        rest = rest.substr(0, more);
    }
    const auto number = [](const std::string& t) -> std::optional<long> {
        // Nine characters at most, sign included, so std::stol cannot overflow even a 32-bit long.
        if (t.empty() || t.size() > 9)
            return std::nullopt;
        size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
        if (k == t.size())
            return std::nullopt;
        for (size_t j = k; j < t.size(); ++j)
            if (t[j] < '0' || t[j] > '9')
                return std::nullopt;
        return std::stol(t);
    };
    auto step = number(step_text);
    if (!step)
        return std::nullopt;
    // The direction comes from the two ends and the step's sign is dropped: `{5..1..2}` and
    // `{5..1..-2}` both give 5, 3, 1. A step of zero counts as one, or the loop would not end.
    long by = *step < 0 ? -*step : *step;
    if (by == 0)
        by = 1;
    std::vector<std::string> items;
    auto a = number(first), b = number(rest);
    if (a && b) {
        const long dir = *a <= *b ? 1 : -1;
        for (long v = *a; dir > 0 ? v <= *b : v >= *b; v += dir * by) {
            // Stops at one item over the cap, which is enough for expand_word to see that there
            // are too many.
            if (items.size() > EXPANSION_WORDS_MAX)
                break;
            items.push_back(std::to_string(v));
        }
        return items;
    }
    if (first.size() == 1 && rest.size() == 1) {
        const long from_c = first[0], to_c = rest[0];
        const long dir = from_c <= to_c ? 1 : -1;
        for (long v = from_c; dir > 0 ? v <= to_c : v >= to_c; v += dir * by)
            items.push_back(std::string(1, char(v)));
        return items;
    }
    return std::nullopt;
}

// Brace expansion as bash does it, before every other expansion; false past the cap.
bool brace_expand(const MarkedWord& w, std::vector<MarkedWord>& out, int depth = 0)
{
    // Each brace replaced adds one level, so a word with more than 32 expanding braces in a row is
    // given up.
    if (depth > 32 || out.size() > EXPANSION_WORDS_MAX)
        return false;
    // Looks for the first brace that expands, puts each item in its place and scans the new word
    // from its start. `{a,b}{c,d}` becomes `a{c,d}` and `b{c,d}`, then `ac`, `ad`, `bc`, `bd`. The
    // `{` of `${` is passed over.
    for (size_t open = 0; open < w.size(); ++open) {
        if (!plain_at(w, open, '{') || (open > 0 && plain_at(w, open - 1, '$')))
            continue;
        size_t level = 0, close = std::string::npos;
        std::vector<size_t> commas;
        for (size_t i = open; i < w.size(); ++i) {
            if (plain_at(w, i, '{'))
                ++level;
            else if (plain_at(w, i, '}') && --level == 0) {
                close = i;
                // Only commas at the outer level split: `{a,{b,c}}` has the items `a` and `{b,c}`,
                // and the inner brace is expanded by the recursion.
                break;
            } else if (level == 1 && plain_at(w, i, ','))
                commas.push_back(i);
        }
        if (close == std::string::npos)
            return out.push_back(w), true;
        std::vector<MarkedWord> items;
        if (!commas.empty()) {
            size_t from = open + 1;
            // The closing brace serves as a last comma, so the loop cuts the final item too. Items
            // may be empty: `a{,b}` gives `a` and `ab`.
            commas.push_back(close);
            for (size_t comma : commas) {
                items.emplace_back(w.begin() + long(from), w.begin() + long(comma));
                from = comma + 1;
            }
        } else if (auto seq = brace_sequence(w, open + 1, close)) {
            for (const std::string& item : *seq) {
                MarkedWord m;
                for (char c : item)
                    m.push_back({c, ByteKind::Quoted});
                items.push_back(std::move(m));
            }
        } else {
            continue; // `{x}`: not an expansion; a later brace may be
        }
        for (const MarkedWord& item : items) {
            MarkedWord next(w.begin(), w.begin() + long(open));
            next.insert(next.end(), item.begin(), item.end());
            next.insert(next.end(), w.begin() + long(close) + 1, w.end());
            if (!brace_expand(next, out, depth + 1))
                return false;
        }
        return true;
    }
    out.push_back(w);
    return true;
}

// Keeps `wild` parallel to `text`, one flag for each byte. Without a wild byte, as for a glob
// whose directory is unknown, the whole text is flagged, since none of it can be relied on.
ExpandedWord wild_word(const MarkedWord& w, std::string_view why)
{
    ExpandedWord out;
    for (const MarkedByte& b : w) {
        out.text += b.c;
        out.wild.push_back(b.kind == ByteKind::Wild);
    }
    if (std::none_of(out.wild.begin(), out.wild.end(), [](bool x) { return x; }))
        out.wild.assign(out.text.size(), true);
    out.why = std::string(why);
    return out;
}

bool has_glob(const MarkedWord& w)
{
    return std::any_of(w.begin(), w.end(), [](const MarkedByte& b) {
        return b.kind == ByteKind::Plain && (b.c == '*' || b.c == '?' || b.c == '[');
    });
}

// The names of `dir` a glob segment matches; hidden names only for a segment that starts with '.'.
bool glob_segment(const fs::path& dir, const std::string& segment, bool dot_first, std::vector<std::string>& names)
{
    // A directory that cannot be opened matches nothing; that is not a failure, as false is kept
    // for the cap.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') && !dot_first)
            continue;
        if (text::glob_match(segment, name)) {
            names.push_back(name);
            if (names.size() > EXPANSION_WORDS_MAX)
                return false;
        }
    }
    return true;
}

// The paths a globbing word names under `base`, as the word writes them; false past the cap.
bool glob_in(const MarkedWord& w, const fs::path& base, std::vector<std::string>& found)
{
    // Segments at plain or quoted '/', each a glob_match pattern (quoted bytes escaped).
    struct Segment {
        std::string pattern, literal;
        bool globbing = false, dot_first = false;
    };
    std::vector<Segment> segments(1);
    for (const MarkedByte& b : w) {
        if (b.c == '/') {
            segments.emplace_back();
            continue;
        }
        Segment& s = segments.back();
        // The literal is empty only at a segment's first byte, so this notes whether that byte is
        // a dot, quoted or not.
        if (s.literal.empty())
            s.dot_first = b.c == '.';
        s.literal += b.c;
        if (b.kind == ByteKind::Plain && (b.c == '*' || b.c == '?' || b.c == '[')) {
            s.globbing = true;
            s.pattern += b.c;
        } else if (b.kind == ByteKind::Plain && b.c == ']') {
            s.pattern += b.c;
        } else if (b.kind == ByteKind::Plain && (b.c == '!' || b.c == '^' || b.c == '-')) {
            s.pattern += b.c;
        } else {
            // Escaped so that a quoted special matches itself: `"*"a?` finds names that begin with
            // a real `*`. The plain ones above stay bare because they form the pattern and its
            // bracket sets.
            if (b.c == '*' || b.c == '?' || b.c == '[' || b.c == ']' || b.c == '\\')
                s.pattern += '\\';
            s.pattern += b.c;
        }
    }
    const bool absolute = !w.empty() && w[0].c == '/';
    std::vector<std::pair<std::string, fs::path>> current{{absolute ? "/" : "", absolute ? fs::path("/") : base}};
    // An absolute word has an empty segment ahead of its first `/`; the starting entry already
    // stands for it.
    for (size_t k = absolute ? 1 : 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        const bool last = k + 1 == segments.size();
        std::vector<std::pair<std::string, fs::path>> next;
        for (const auto& [written, real] : current) {
            const std::string joint = written.empty() || written.ends_with('/') ? written : written + "/";
            if (!s.globbing) {
                // A literal segment is joined without a look at the disk; the existence check
                // after the loop drops paths that lead nowhere.
                next.emplace_back(joint + s.literal, s.literal.empty() ? real : real / s.literal);
                continue;
            }
            std::vector<std::string> names;
            if (!glob_segment(real, s.pattern, s.dot_first, names))
                return false;
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                next.emplace_back(joint + name, real / name);
        }
        if (next.size() > EXPANSION_WORDS_MAX)
            return false;
        current = std::move(next);
        (void)last;
    }
    for (const auto& [written, real] : current) {
        std::error_code ec;
        // Looks at the link itself, so a link with a missing target still counts as a name.
        if (fs::exists(fs::symlink_status(real, ec)))
            found.push_back(written);
    }
    return true;
}

} // namespace

std::vector<ExpandedWord> expand_word(const LexWord& word, const ExpansionPlace& place)
{
    const MarkedWord marked = marked_of(word, place);
    std::vector<MarkedWord> braced;
    // The second test is needed because brace_expand looks at the count before it adds a word, so
    // it can succeed with one too many.
    if (!brace_expand(marked, braced) || braced.size() > EXPANSION_WORDS_MAX)
        return {wild_word(marked, WHY_TOO_MANY)};
    std::vector<ExpandedWord> out;
    for (MarkedWord& w : braced) {
        // The tilde: `~` and `~/...` are the home directory; `~name` is not known here.
        if (plain_at(w, 0, '~')) {
            size_t end = 0;
            while (end < w.size() && w[end].c != '/')
                ++end;
            // `end` is the length of the part before the first `/`, so 1 means a bare `~`. With
            // another length or no known home, only that part becomes wild: `~bob/x` keeps its
            // `/x`.
            if (end == 1 && place.home && !place.home_assigned) {
                MarkedWord home;
                for (char c : place.home->string())
                    home.push_back({c, ByteKind::Quoted});
                home.insert(home.end(), w.begin() + 1, w.end());
                w = std::move(home);
            } else {
                MarkedWord unknown{{'*', ByteKind::Wild}};
                unknown.insert(unknown.end(), w.begin() + long(end), w.end());
                w = std::move(unknown);
            }
        }
        const bool wild = std::any_of(w.begin(), w.end(), [](const MarkedByte& b) { return b.kind == ByteKind::Wild; });
        // Comes before the glob step, because a pattern with unknown text in it cannot be matched
        // against a directory.
        if (wild) {
            out.push_back(wild_word(w, WHY_EXPANSION));
            continue;
        }
        if (!has_glob(w)) {
            out.push_back(ExpandedWord{bytes_text(w, 0, w.size()), {}, {}});
            continue;
        }
        // A glob byte was found above, so the word has a first byte.
        const bool absolute = w[0].c == '/';
        if (place.dirs_unknown && !absolute) {
            out.push_back(wild_word(w, WHY_GLOB_DIR));
            continue;
        }
        std::vector<std::string> found;
        bool literal = false, capped = false;
        const std::vector<fs::path> bases = absolute ? std::vector<fs::path>{"/"} : place.dirs;
        for (const fs::path& base : bases) {
            const size_t before = found.size();
            if (!glob_in(w, base, found)) {
                capped = true;
                break;
            }
            // The shell passes on a pattern that matches nothing as it stands. One directory
            // without a match is therefore enough to add the literal word beside the names found
            // in others.
            if (found.size() == before)
                literal = true;
        }
        if (capped || found.size() > EXPANSION_WORDS_MAX) {
            out.push_back(wild_word(w, WHY_TOO_MANY));
            continue;
        }
        if (literal || found.empty())
            found.push_back(bytes_text(w, 0, w.size()));
        // Sorted first because std::unique drops only neighbours; a name found in two directories
        // then appears once.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (std::string& name : found)
            out.push_back(ExpandedWord{std::move(name), {}, {}});
    }
    return out;
}

// Gives the resolved path of the first candidate that is itself a symbolic link and can be
// resolved, and none for an empty word or one over 4096 bytes.
std::optional<std::string> word_link_target(std::string_view word, const ExpansionPlace& place)
{
    if (word.empty() || word.size() > 4096)
        return std::nullopt;
    const fs::path named{std::string(word)};
    const std::vector<fs::path> candidates = place_paths(place, named);
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(candidate, ec)))
            continue;
        const fs::path resolved = fs::weakly_canonical(candidate, ec);
        if (!ec)
            return resolved.string();
    }
    return std::nullopt;
}

// An absolute path stands alone, while a relative one is joined to each directory of the place.
// With `dirs_all_known` set, a relative path gives nothing when the directories are not fully
// known, so the caller gets no partial list.
std::vector<fs::path> place_paths(const ExpansionPlace& place, const fs::path& named, bool dirs_all_known)
{
    std::vector<fs::path> out;
    if (named.is_absolute())
        out.push_back(named);
    else if (!dirs_all_known || !place.dirs_unknown)
        for (const fs::path& dir : place.dirs)
            out.push_back(dir / named);
    return out;
}

} // namespace quarnel::agent
