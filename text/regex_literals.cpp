/*
 * Reduces a regular expression to texts an index can look up: the pattern becomes a requirement
 * tree, and the tree a short list of texts or none. The parser is recursive descent: alternation()
 * calls branch() for each side of '|', branch() reads an atom and then its quantifier, and an
 * opening bracket of a group leads back to alternation(). They all advance one shared position.
 * Syntax whose text is not worked out becomes Unconstrained, which asks less of a match.
 */
#include "text/regex_literals.h"

#include "text/utf8.h"

#include <cstddef>

namespace quarnel::text {

namespace {

constexpr std::string_view METACHARACTERS = "\\.^$*+?()[]{}|";
constexpr size_t MAX_REQUIRED = 8;
// Counted in UTF-8 bytes, not characters: two Cyrillic letters take 4 bytes and pass, two ASCII
// letters do not.
constexpr size_t MIN_REQUIRED_BYTES = 3;

bool is_ascii_alphanumeric(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The reader over the pattern's characters.
class NeedParser {
public:
    // Decodes the whole pattern first, so a quantifier applies to a full character and not to its
    // last byte.
    explicit NeedParser(std::string_view pattern)
    {
        size_t pos = 0;
        while (pos < pattern.size()) {
            const Utf8Step step = utf8_decode_at(pattern, pos);
            m_chars.push_back(step.code_point);
            pos += step.length;
        }
    }

    bool at_end() const { return m_pos >= m_chars.size(); }

    // Stops at a ')' without consuming it: atom() takes it for a group, and at the top level
    // pattern_literal_need notices it.
    LiteralNeed alternation()
    {
        std::vector<LiteralNeed> branches;
        branches.push_back(branch());
        while (peek() == U'|') {
            ++m_pos;
            branches.push_back(branch());
        }
        if (branches.size() == 1)
            return std::move(branches.front());
        // A match may go through any branch, so one without a requirement voids the others: foo|.*
        // can match without foo.
        for (const LiteralNeed& b : branches)
            if (b.kind == LiteralNeed::Kind::Unconstrained)
                return LiteralNeed::unconstrained();
        return LiteralNeed::alternation(std::move(branches));
    }

private:
    enum class AtomKind { Literal, Group, Unconstrained };
    struct Atom {
        AtomKind kind;
        char32_t literal = 0;
        LiteralNeed group;
    };
    enum class Quantifier { None, Optional, Repeated };

    char32_t peek(size_t ahead = 0) const
    {
        return m_pos + ahead < m_chars.size() ? m_chars[m_pos + ahead] : char32_t(0);
    }
    bool has(size_t ahead) const { return m_pos + ahead < m_chars.size(); }

    void skip_past(char32_t stop)
    {
        while (!at_end() && m_chars[m_pos] != stop)
            ++m_pos;
        if (!at_end())
            ++m_pos;
    }

    // A ']' that comes first, or first after '^', is a member of the class and does not close it,
    // as in []a] and [^]a].
    void skip_class_start()
    {
        if (peek() == U'^' && has(0))
            ++m_pos;
        if (peek() == U']' && has(0))
            ++m_pos;
    }

    // Skips a character class whose '[' is at the current position.
    void skip_class()
    {
        ++m_pos;
        skip_class_start();
        // Nested brackets count: [a[b]c] goes 1, 2, 1, 0 and ends at the last ']'.
        size_t depth = 1;
        while (!at_end() && depth > 0) {
            const char32_t c = m_chars[m_pos];
            if (c == U'\\') {
                // Steps past the end when the backslash is the last character; at_end() tolerates
                // that and the final clamp brings m_pos back.
                m_pos += 2;
            } else if (c == U'[' && peek(1) == U':') {
                // The ']' that closes a named class such as [:alpha:] must not lower the depth.
                m_pos += 2;
                while (!at_end() && !(m_chars[m_pos] == U':' && peek(1) == U']'))
                    ++m_pos;
                m_pos = std::min(m_pos + 2, m_chars.size());
            } else if (c == U'[') {
                ++m_pos;
                ++depth;
                skip_class_start();
            } else {
                if (c == U']')
                    --depth;
                ++m_pos;
            }
        }
        m_pos = std::min(m_pos, m_chars.size());
    }

    // An escape whose '\' is at the current position.
    Atom escape()
    {
        ++m_pos;
        if (at_end())
            return {AtomKind::Unconstrained};
        const char32_t c = m_chars[m_pos++];
        // Outside ASCII, every escaped character counts as a letter: unconstrained is the safe side.
        if (c < 0x80 && !is_ascii_alphanumeric(c))
            return {AtomKind::Literal, c};
        // How many characters after the letter belong to the escape: for \x41bc two are skipped,
        // so the next run starts at bc, not at 41bc.
        size_t more = 0;
        bool braced = false;
        switch (c) {
        case U'0':
        case U'1':
        case U'2':
        case U'3':
        case U'4':
        case U'5':
        case U'6':
        case U'7':
            // An octal code: up to two more octal digits belong to it, not to the text after it.
            while (more < 2 && m_pos + more < m_chars.size() && m_chars[m_pos + more] >= U'0' &&
                   m_chars[m_pos + more] <= U'7')
                ++more;
            break;
        case U'x': more = 2; braced = true; break;
        case U'u': more = 4; braced = true; break;
        case U'U': more = 8; braced = true; break;
        case U'p':
        case U'P': more = 1; braced = true; break;
        default: break;
        }
        if (braced && peek() == U'{' && has(0))
            skip_past(U'}');
        else
            m_pos = std::min(m_pos + more, m_chars.size());
        return {AtomKind::Unconstrained};
    }

    Atom atom()
    {
        const char32_t c = m_chars[m_pos];
        switch (c) {
        case U'(': {
            ++m_pos;
            if (peek() == U'?' && peek(1) == U':' && has(1)) {
                m_pos += 2;
            } else if (peek() == U'?' && (peek(1) == U'<' || peek(1) == U'P') && has(1)) {
                skip_past(U'>');
            }
            Atom group{AtomKind::Group};
            group.group = alternation();
            if (peek() == U')' && has(0))
                ++m_pos;
            return group;
        }
        case U'[': skip_class(); return {AtomKind::Unconstrained};
        case U'.':
        case U'^':
        case U'$': ++m_pos; return {AtomKind::Unconstrained};
        case U'\\': return escape();
        default: ++m_pos; return {AtomKind::Literal, c};
        }
    }

    // The bounds in braces are not read: a{2} counts as Optional just like a{0,2}, which gives up
    // a usable text but demands nothing false.
    Quantifier quantifier()
    {
        if (at_end())
            return Quantifier::None;
        Quantifier q = Quantifier::None;
        switch (m_chars[m_pos]) {
        case U'*':
        case U'?': q = Quantifier::Optional; ++m_pos; break;
        case U'+': q = Quantifier::Repeated; ++m_pos; break;
        case U'{': q = Quantifier::Optional; skip_past(U'}'); break;
        default: return Quantifier::None;
        }
        if (peek() == U'?' && has(0))
            ++m_pos; // the lazy form
        return q;
    }

    // Gathers adjacent fixed characters in `run` and cuts it where adjacency ends. ab?c gives a
    // and c, since b may be missing; ab+c gives ab and c, since more b may stand between.
    LiteralNeed branch()
    {
        std::vector<LiteralNeed> pieces;
        std::string run;
        auto close_run = [&] {
            if (!run.empty())
                pieces.push_back(LiteralNeed::literal(std::move(run)));
            run.clear();
        };
        while (!at_end() && m_chars[m_pos] != U'|' && m_chars[m_pos] != U')') {
            Atom a = atom();
            const Quantifier q = quantifier();
            switch (a.kind) {
            case AtomKind::Literal:
                if (q == Quantifier::Optional) {
                    close_run();
                } else {
                    utf8_push(run, a.literal);
                    if (q == Quantifier::Repeated)
                        close_run(); // what follows a repetition is not adjacent to a fixed text
                }
                break;
            case AtomKind::Group:
                close_run();
                // A repeated group occurs at least once, so its need still holds; an optional one
                // may be absent.
                if (q != Quantifier::Optional)
                    pieces.push_back(std::move(a.group));
                break;
            case AtomKind::Unconstrained: close_run(); break;
            }
        }
        close_run();
        // Dropping these keeps the rule for Concat: two or more parts, none unconstrained. A lone
        // part is returned as itself.
        std::erase_if(pieces, [](const LiteralNeed& p) { return p.kind == LiteralNeed::Kind::Unconstrained; });
        if (pieces.empty())
            return LiteralNeed::unconstrained();
        if (pieces.size() == 1)
            return std::move(pieces.front());
        return LiteralNeed::concat(std::move(pieces));
    }

    std::vector<char32_t> m_chars;
    size_t m_pos = 0;
};

std::optional<std::vector<std::string>> one_text(const std::string& text)
{
    if (text.size() < MIN_REQUIRED_BYTES)
        return std::nullopt;
    return std::vector<std::string>{text};
}

} // namespace

bool pattern_is_plain_literal(std::string_view pattern)
{
    return pattern.find_first_of(METACHARACTERS) == std::string_view::npos;
}

LiteralNeed pattern_literal_need(std::string_view pattern)
{
    // Takes the empty pattern too, as an empty Literal that required_literals rejects for its
    // length.
    if (pattern_is_plain_literal(pattern))
        return LiteralNeed::literal(std::string(pattern));
    // Inline flags and look-around change what a literal means; only plain and named groups pass.
    for (size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 1)) {
        if (at + 2 >= pattern.size())
            return LiteralNeed::unconstrained();
        const char next = pattern[at + 2];
        if (next != ':' && next != '<' && next != 'P')
            return LiteralNeed::unconstrained();
    }
    NeedParser parser(pattern);
    LiteralNeed need = parser.alternation();
    // A ')' with no opening partner ends the parse early: for ab)cd the tree covers only ab, so it
    // is discarded.
    if (!parser.at_end())
        return LiteralNeed::unconstrained();
    return need;
}

std::optional<std::vector<std::string>> required_literals(const LiteralNeed& need)
{
    switch (need.kind) {
    case LiteralNeed::Kind::Unconstrained: return std::nullopt;
    case LiteralNeed::Kind::Literal: return one_text(need.text);
    case LiteralNeed::Kind::Concat: {
        const LiteralNeed* longest = nullptr;
        // Each part is required, so one text is enough; on equal length the later one wins. Only
        // direct Literal parts count: (foo|bar)x offers just x, which is too short, so the result
        // is none.
        for (const LiteralNeed& part : need.parts)
            if (part.kind == LiteralNeed::Kind::Literal && (!longest || part.text.size() >= longest->text.size()))
                longest = &part;
        if (!longest)
            return std::nullopt;
        return one_text(longest->text);
    }
    case LiteralNeed::Kind::Alternation: {
        std::vector<std::string> joined;
        for (const LiteralNeed& part : need.parts) {
            // Each branch must supply texts, or a match through the one left out would be missed.
            // Nested alternations flatten into the same list, duplicates included.
            std::optional<std::vector<std::string>> texts = required_literals(part);
            if (!texts)
                return std::nullopt;
            for (std::string& t : *texts)
                joined.push_back(std::move(t));
            // A ninth text gives up the whole list, because a shortened one would miss matches.
            if (joined.size() > MAX_REQUIRED)
                return std::nullopt;
        }
        return joined;
    }
    }
    return std::nullopt;
}

} // namespace quarnel::text
