/*
 * Splits Lean source text into tokens that carry line, column and indentation, ending with one Eof
 * token. lean_tokenize runs a fresh Lexer over the text: run skips blanks and comments, and for
 * anything else calls begin_token, which stamps the position, then token, which picks the kind and
 * moves past the characters. Position, column and line-start flags are shared members, so code
 * that moves m_pos must keep them in step. Identifiers go through keyword_of, which narrows its
 * search by first letter. The first error ends the scan, and the tokens found so far are not
 * returned.
 */
#include "lean/syntax/token.h"

#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"

#include <array>

namespace quarnel::lean::syntax {

namespace {

// token_kind_name indexes this with the enum's number, so the order must be that of TokenKind, and
// a new kind needs the array size raised too.
constexpr auto TOKEN_KIND_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 45>{
        "Ident", "Nat", "LParen", "RParen", "LBrace", "RBrace", "LBracket", "RBracket", "LAngle", "RAngle",
        "Colon", "ColonEq", "Comma", "Semi", "Pipe", "Dot", "Bullet", "FatArrow", "Arrow", "LArrow", "Iff", "And", "Or",
        "BoolAnd", "BoolOr", "SeqAll", "Not", "Eq", "Ne", "Le", "Lt", "Ge", "Gt", "Plus", "Minus", "Star", "ColonColon",
        "PlusPlus", "Hash", "At", "Underscore", "ForallSym", "ExistsSym", "LambdaSym", "Eof",
    };
});

constexpr char32_t LAMBDA = 0x03BB;

// What an ASCII byte may be in an identifier, looked up once instead of compared in ranges.
enum : uint8_t { IDENT_START = 1, IDENT_REST = 2 };

// Digits and the apostrophe may continue a name but not begin one, so h1' is one identifier. The
// dot has no bit, since whether it joins depends on the character after it; identifier decides
// that.
constexpr std::array<uint8_t, 128> ASCII_CLASS = [] {
    std::array<uint8_t, 128> table{};
    for (int c = 'a'; c <= 'z'; ++c)
        table[size_t(c)] = IDENT_START | IDENT_REST;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[size_t(c)] = IDENT_START | IDENT_REST;
    for (int c = '0'; c <= '9'; ++c)
        table[size_t(c)] = IDENT_REST;
    table[size_t('_')] = IDENT_START | IDENT_REST;
    table[size_t('\'')] = IDENT_REST;
    return table;
}();

bool is_ident_start(char32_t c)
{
    if (c < 0x80)
        return ASCII_CLASS[c] & IDENT_START;
    if (c == LAMBDA)
        return false; // λ is always LambdaSym
    // The subscript digits U+2080 to U+2089 are refused here but not in is_ident_rest, so one can
    // never begin a name, though it may continue one if unicode_is_alphanumeric accepts it.
    return c >= 0xAA && text::unicode_is_alphanumeric(c) && !(c >= 0x2080 && c <= 0x2089);
}

bool is_ident_rest(char32_t c)
{
    if (c < 0x80)
        return ASCII_CLASS[c] & IDENT_REST;
    // λ is refused here too, so in aλ the identifier ends before it and LambdaSym follows.
    return c != LAMBDA && text::unicode_is_alphanumeric(c);
}

// The single-character tokens outside ASCII, by code point.
bool non_ascii_single(char32_t c, TokenKind& kind)
{
    switch (c) {
    case 0x27E8: kind = TokenKind::LAngle; return true;   // ⟨
    case 0x27E9: kind = TokenKind::RAngle; return true;   // ⟩
    case 0x00B7: kind = TokenKind::Bullet; return true;   // ·
    case 0x2192: kind = TokenKind::Arrow; return true;    // →
    case 0x2190: kind = TokenKind::LArrow; return true;   // ←
    case 0x2194: kind = TokenKind::Iff; return true;      // ↔
    case 0x2227: kind = TokenKind::And; return true;      // ∧
    case 0x2228: kind = TokenKind::Or; return true;       // ∨
    case 0x00AC: kind = TokenKind::Not; return true;      // ¬
    case 0x2260: kind = TokenKind::Ne; return true;       // ≠
    case 0x2264: kind = TokenKind::Le; return true;       // ≤
    case 0x2265: kind = TokenKind::Ge; return true;       // ≥
    case 0x2200: kind = TokenKind::ForallSym; return true; // ∀
    case 0x2203: kind = TokenKind::ExistsSym; return true; // ∃
    case LAMBDA: kind = TokenKind::LambdaSym; return true; // λ
    default: return false;
    }
}

// One pass over the bytes. ASCII, nearly all of a source text, is classed by table and moved over
// a byte at a time; only a byte at or above 0x80 is decoded, and a character of several bytes
// counts one column. No ASCII byte is ever part of a longer character, so scanning for ASCII
// spellings byte by byte finds exactly what a character-by-character scan finds.
class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text), m_size(text.size()) {}

    // Even an empty text yields an Eof token. The token list is moved out at the end, so a Lexer
    // serves one call.
    ParseResult<std::vector<Token>> run()
    {
        // Source text averages a token every three to four bytes, and a regrowth copies the
        // whole list: room for one every three bytes is reserved up front. The pages of a large
        // reservation that are never written are never touched, so the spare costs little.
        m_tokens.reserve(m_size / 3 + 16);
        for (;;) {
            if (m_pos >= m_size) {
                begin_token();
                m_token.kind = TokenKind::Eof;
                // begin_token copied the last line's indentation; Eof carries 0 instead.
                m_token.indent = 0;
                m_tokens.push_back(m_token);
                return std::move(m_tokens);
            }
            const unsigned char ch = byte(m_pos);
            switch (ch) {
            case '\n': line_feed(); continue;
            // A carriage return takes a column but starts no line; in a CR LF pair the line feed
            // does that.
            case '\r': ++m_pos; ++m_col; continue;
            // Before the first token of a line a tab adds 2 to the indentation but only 1 to the
            // column: two tabs and then x give indent 4 and column 3.
            case ' ':
            case '\t':
                if (m_at_line_start)
                    m_indent += ch == '\t' ? 2 : 1;
                ++m_pos;
                ++m_col;
                continue;
            case '-':
                // Comments are tested before operators, so --> opens a line comment rather than
                // giving Minus and Arrow.
                if (next_is(m_pos, '-')) {
                    line_comment();
                    continue;
                }
                break;
            case '/':
                if (next_is(m_pos, '-')) {
                    if (auto ok = block_comment(); !ok)
                        return std::unexpected(std::move(ok.error()));
                    continue;
                }
                break;
            default: break;
            }
            begin_token();
            if (auto ok = token(ch); !ok)
                return std::unexpected(std::move(ok.error()));
            m_tokens.push_back(m_token);
        }
    }

private:
    std::string_view m_text;
    size_t m_size;
    size_t m_pos = 0;
    uint64_t m_line = 1;
    uint64_t m_col = 1;
    uint64_t m_indent = 0;
    // True until the first token of the line begins; blanks count as indentation only while it
    // holds.
    bool m_at_line_start = true;
    // Tells the next token that a line feed came before it. It starts false, so a token on the
    // first line has line_start false.
    bool m_newline_seen = false;
    Token m_token;
    std::vector<Token> m_tokens;

    unsigned char byte(size_t pos) const { return static_cast<unsigned char>(m_text[pos]); }
    bool next_is(size_t pos, char c) const { return pos + 1 < m_size && m_text[pos + 1] == c; }

    void line_feed()
    {
        ++m_pos;
        ++m_line;
        m_col = 1;
        m_indent = 0;
        m_at_line_start = true;
        m_newline_seen = true;
    }

    // Moves over one character that is not a line feed.
    void step_char()
    {
        m_pos += byte(m_pos) < 0x80 ? 1 : text::utf8_decode_at(m_text, m_pos).length;
        ++m_col;
    }

    void line_comment()
    {
        const size_t nl = m_text.find('\n', m_pos);
        if (nl != std::string_view::npos) {
            // The columns skipped by this jump need no count, as line_feed sets m_col back to 1.
            m_pos = nl;
            line_feed();
            return;
        }
        while (m_pos < m_size)
            step_char(); // the columns of the Eof token after it
    }

    // Must run before any character of the token is consumed, as it records where the token
    // starts. m_indent is kept, so in a line of two blanks, a and b, both tokens carry indent 2,
    // while only a can have line_start set.
    void begin_token()
    {
        m_token = Token{};
        m_token.line = m_line;
        m_token.col = m_col;
        m_token.indent = m_indent;
        m_token.line_start = m_newline_seen;
        m_at_line_start = false;
        m_newline_seen = false;
    }

    // Comments nest: in /- a /- b -/ c -/ the depth goes 1, 2, 1, 0 and the scan ends at the
    // second closer. Characters inside add nothing to m_indent, but a line feed inside goes
    // through line_feed, so the next token counts as starting a line.
    ParseResult<void> block_comment()
    {
        // Kept for the error, which points at the outermost opener rather than at the end of the
        // text.
        const uint64_t line = m_line, col = m_col;
        // Both characters are passed at once, so in /-/ the dash is not also taken for the start
        // of a closer.
        m_pos += 2;
        m_col += 2;
        int depth = 1;
        while (depth > 0) {
            if (m_pos >= m_size)
                return std::unexpected(ParseError{"unterminated block comment `/- ... -/`", line, col});
            const unsigned char ch = byte(m_pos);
            if (ch == '/' && next_is(m_pos, '-')) {
                m_pos += 2;
                m_col += 2;
                ++depth;
            } else if (ch == '-' && next_is(m_pos, '/')) {
                m_pos += 2;
                m_col += 2;
                --depth;
            } else if (ch == '\n') {
                line_feed();
            } else {
                step_char();
            }
        }
        return {};
    }

    // A token of `n` ASCII characters.
    ParseResult<void> plain(TokenKind kind, size_t n)
    {
        m_token.kind = kind;
        m_pos += n;
        m_col += n;
        return {};
    }

    // The rest of the text begins with the two ASCII characters a b.
    bool at2(char a, char b) const { return m_text[m_pos] == a && next_is(m_pos, b); }

    // A branch that succeeds sets the kind and moves past at least one byte, which lets the loop
    // in run finish. Digits are taken before letters, so 2x is Nat 2 followed by Ident x.
    ParseResult<void> token(unsigned char ch)
    {
        if (ch >= '0' && ch <= '9')
            return numeral();
        if (ch >= 0x80)
            return non_ascii_token();
        if (ASCII_CLASS[ch] & IDENT_START) {
            identifier(1);
            return {};
        }
        // The two- and three-character operators come before the single characters they begin
        // with, "<->" and "<;>" before "<-".
        switch (ch) {
        case '<':
            // The size test keeps both reads inside the text; a text that ends in <- falls through
            // to LArrow.
            if (m_pos + 2 < m_size && m_text[m_pos + 1] == '-' && m_text[m_pos + 2] == '>')
                return plain(TokenKind::Iff, 3);
            if (m_pos + 2 < m_size && m_text[m_pos + 1] == ';' && m_text[m_pos + 2] == '>')
                return plain(TokenKind::SeqAll, 3);
            if (at2('<', '-'))
                return plain(TokenKind::LArrow, 2);
            if (at2('<', '='))
                return plain(TokenKind::Le, 2);
            return plain(TokenKind::Lt, 1);
        case '&':
            if (at2('&', '&'))
                return plain(TokenKind::BoolAnd, 2);
            // A lone & is no token and reaches unexpected; so do a lone / and a lone backslash.
            break;
        case '|': return at2('|', '|') ? plain(TokenKind::BoolOr, 2) : plain(TokenKind::Pipe, 1);
        case ':':
            if (at2(':', '='))
                return plain(TokenKind::ColonEq, 2);
            if (at2(':', ':'))
                return plain(TokenKind::ColonColon, 2);
            return plain(TokenKind::Colon, 1);
        case '+': return at2('+', '+') ? plain(TokenKind::PlusPlus, 2) : plain(TokenKind::Plus, 1);
        case '=': return at2('=', '>') ? plain(TokenKind::FatArrow, 2) : plain(TokenKind::Eq, 1);
        case '-': return at2('-', '>') ? plain(TokenKind::Arrow, 2) : plain(TokenKind::Minus, 1);
        case '/':
            if (at2('/', '\\'))
                return plain(TokenKind::And, 2);
            break;
        case '\\':
            if (at2('\\', '/'))
                return plain(TokenKind::Or, 2);
            break;
        case '>': return at2('>', '=') ? plain(TokenKind::Ge, 2) : plain(TokenKind::Gt, 1);
        case '!': return at2('!', '=') ? plain(TokenKind::Ne, 2) : plain(TokenKind::Not, 1);
        case '(': return plain(TokenKind::LParen, 1);
        case ')': return plain(TokenKind::RParen, 1);
        case '{': return plain(TokenKind::LBrace, 1);
        case '}': return plain(TokenKind::RBrace, 1);
        case '[': return plain(TokenKind::LBracket, 1);
        case ']': return plain(TokenKind::RBracket, 1);
        case ',': return plain(TokenKind::Comma, 1);
        case ';': return plain(TokenKind::Semi, 1);
        case '.': return plain(TokenKind::Dot, 1);
        case '*': return plain(TokenKind::Star, 1);
        case '#': return plain(TokenKind::Hash, 1);
        case '@': return plain(TokenKind::At, 1);
        default: break;
        }
        return unexpected(ch);
    }

    ParseResult<void> non_ascii_token()
    {
        const text::Utf8Step step = text::utf8_decode_at(m_text, m_pos);
        // Letters are tried before symbols. λ is refused by is_ident_start, so it reaches
        // non_ascii_single and becomes LambdaSym.
        if (is_ident_start(step.code_point)) {
            identifier(step.length);
            return {};
        }
        TokenKind kind;
        if (non_ascii_single(step.code_point, kind)) {
            m_token.kind = kind;
            m_pos += step.length;
            ++m_col;
            return {};
        }
        return unexpected(step.code_point);
    }

    // The position comes from m_token, which still holds the start set by begin_token; c is
    // encoded back to UTF-8 for the message.
    ParseResult<void> unexpected(char32_t c) const
    {
        std::string shown;
        text::utf8_push(shown, c);
        return std::unexpected(ParseError{"unexpected character `" + shown + "`", m_token.line, m_token.col});
    }

    ParseResult<void> numeral()
    {
        const size_t start = m_pos;
        uint64_t value = 0;
        bool overflow = false;
        while (m_pos < m_size && byte(m_pos) >= '0' && byte(m_pos) <= '9') {
            // 18446744073709551615 still fits. For 18446744073709551616 the value before the last
            // digit is 1844674407370955161, and times 10 plus 6 passes 64 bits and sets overflow.
            // Once it is set, the || skips the arithmetic, but the digits are still consumed so
            // that the message quotes the whole literal.
            overflow = overflow || __builtin_mul_overflow(value, uint64_t(10), &value) ||
                       __builtin_add_overflow(value, uint64_t(byte(m_pos) - '0'), &value);
            ++m_pos;
        }
        m_col += m_pos - start;
        if (overflow)
            return std::unexpected(ParseError{"integer literal out of range: `" +
                                                  std::string(m_text.substr(start, m_pos - start)) + "`",
                                              m_token.line, m_token.col});
        m_token.kind = TokenKind::Nat;
        m_token.value = value;
        return {};
    }

    // Whether the character at `pos` (below the size) may begin an identifier.
    bool ident_start_at(size_t pos) const
    {
        const unsigned char b = byte(pos);
        return b < 0x80 ? (ASCII_CLASS[b] & IDENT_START) != 0
                        : is_ident_start(text::utf8_decode_at(m_text, pos).code_point);
    }

    // The identifier whose first character, `first_length` bytes, is at the current position.
    void identifier(size_t first_length)
    {
        const size_t start = m_pos;
        m_pos += first_length;
        ++m_col;
        while (m_pos < m_size) {
            const unsigned char b = byte(m_pos);
            if (b < 0x80) {
                if (ASCII_CLASS[b] & IDENT_REST) {
                    ++m_pos;
                    ++m_col;
                    continue;
                }
                // A dot joins the next name only when an identifier can begin right after it.
                if (b == '.' && m_pos + 1 < m_size && ident_start_at(m_pos + 1)) {
                    // Nat.succ becomes one Ident, while a.1 ends at the dot and gives Ident a,
                    // Dot, Nat 1. step_char takes the character that was just tested.
                    ++m_pos;
                    ++m_col;
                    step_char();
                    continue;
                }
                break;
            }
            const text::Utf8Step step = text::utf8_decode_at(m_text, m_pos);
            if (!is_ident_rest(step.code_point))
                break;
            m_pos += step.length;
            ++m_col;
        }
        const std::string_view text = m_text.substr(start, m_pos - start);
        // Only the bare underscore becomes Underscore; _x stays an Ident.
        if (text == "_") {
            m_token.kind = TokenKind::Underscore;
            return;
        }
        m_token.kind = TokenKind::Ident;
        m_token.text = text;
        // A keyword is still an Ident token, told apart by this field, which is None for ordinary
        // names.
        m_token.keyword = keyword_of(text);
    }
};

struct KeywordSpelling {
    std::string_view text;
    Keyword keyword;
};

// Visits one text per row, so refs[i] of the packed table belongs to row i; KEYWORDS_BY_FIRST
// relies on that.
constexpr auto each_keyword_text = [](KeywordSpelling& row, auto&& text) { text(row.text); };
constexpr auto KEYWORDS_PACKED = text::pack_rows(
    [] {
        return std::to_array<KeywordSpelling>({
            {"import", Keyword::Import},
            {"namespace", Keyword::Namespace},
            {"end", Keyword::End},
            {"open", Keyword::Open},
            {"axiom", Keyword::Axiom},
            {"def", Keyword::Def},
            {"abbrev", Keyword::Abbrev},
            {"theorem", Keyword::Theorem},
            {"lemma", Keyword::Lemma},
            {"example", Keyword::Example},
            {"inductive", Keyword::Inductive},
            {"structure", Keyword::Structure},
            {"then", Keyword::Then},
            {"else", Keyword::Else},
            {"with", Keyword::With},
            {"where", Keyword::Where},
            {"by", Keyword::By},
            {"in", Keyword::In},
            {"fun", Keyword::Fun},
            {"forall", Keyword::Forall},
            {"exists", Keyword::Exists},
            {"let", Keyword::Let},
            {"have", Keyword::Have},
            {"if", Keyword::If},
            {"match", Keyword::Match},
            {"calc", Keyword::Calc},
            {"Prop", Keyword::Prop},
            {"Type", Keyword::Type},
            {"Sort", Keyword::Sort},
            {"sorry", Keyword::Sorry},
            {"admit", Keyword::Admit},
        });
    },
    each_keyword_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<KEYWORDS_PACKED, decltype(each_keyword_text)>> KEYWORDS{};

// For each first letter, a bit per entry of KEYWORDS that begins with it: an identifier is
// compared only with the few keywords that share its first letter.
constexpr std::array<uint32_t, 128> KEYWORDS_BY_FIRST = [] {
    // Each row takes one bit of a uint32_t, so a 33rd keyword needs a wider mask here and in
    // keyword_of.
    static_assert(std::size(KEYWORDS) <= 32);
    std::array<uint32_t, 128> table{};
    // For the letter t, theorem is row 7 and then is row 12, so the mask is 0x1080.
    for (size_t i = 0; i < std::size(KEYWORDS); ++i)
        table[size_t(KEYWORDS_PACKED.block[KEYWORDS_PACKED.refs[i].offset])] |= uint32_t(1) << i;
    return table;
}();

} // namespace

// Matching is exact, case included: Type is a keyword, type is not. The size test comes first so
// that text[0] exists, and the 0x80 test keeps the index inside the 128 entries. A keyword longer
// than 9 letters would need the upper limit raised.
Keyword keyword_of(std::string_view text)
{
    // Every keyword is 2 to 9 ASCII letters; longer or dotted names are never one.
    if (text.size() < 2 || text.size() > 9 || static_cast<unsigned char>(text[0]) >= 0x80)
        return Keyword::None;
    // Each round takes the lowest set bit as a row number, and bits &= bits - 1 clears it. For the
    // text then, the mask 0x1080 tries row 7, theorem, and next row 12, which matches.
    for (uint32_t bits = KEYWORDS_BY_FIRST[size_t(text[0])]; bits != 0; bits &= bits - 1) {
        const KeywordSpelling& k = KEYWORDS[size_t(__builtin_ctz(bits))];
        if (k.text == text)
            return k.keyword;
    }
    return Keyword::None;
}

std::string_view token_kind_name(TokenKind kind) { return TOKEN_KIND_NAMES[size_t(kind)]; }

// Ident and Nat show their content, as in Ident("x") and Nat(5); other kinds give the name alone.
// Quotes and backslashes in an Ident get a backslash before them.
std::string token_kind_debug(const Token& token)
{
    std::string out(token_kind_name(token.kind));
    if (token.kind == TokenKind::Ident) {
        out += "(\"";
        for (char c : token.text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += "\")";
    } else if (token.kind == TokenKind::Nat) {
        out += '(';
        out += std::to_string(token.value);
        out += ')';
    }
    return out;
}

ParseResult<std::vector<Token>> lean_tokenize(std::string_view text) { return Lexer(text).run(); }

} // namespace quarnel::lean::syntax
