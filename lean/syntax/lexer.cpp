#include "lean/syntax/token.h"

#include "text/unicode_alnum.h"
#include "text/utf8.h"

#include <array>

namespace quarnel::lean::syntax {

namespace {

constexpr std::array<std::string_view, 45> TOKEN_KIND_NAMES = {
    "Ident", "Nat", "LParen", "RParen", "LBrace", "RBrace", "LBracket", "RBracket", "LAngle", "RAngle",
    "Colon", "ColonEq", "Comma", "Semi", "Pipe", "Dot", "Bullet", "FatArrow", "Arrow", "LArrow", "Iff", "And", "Or",
    "BoolAnd", "BoolOr", "SeqAll", "Not", "Eq", "Ne", "Le", "Lt", "Ge", "Gt", "Plus", "Minus", "Star", "ColonColon",
    "PlusPlus", "Hash", "At", "Underscore", "ForallSym", "ExistsSym", "LambdaSym", "Eof",
};

struct Spelling {
    std::string_view text;
    TokenKind kind;
};

// Tried in this order; the first whose spelling begins the rest of the text wins.
constexpr Spelling OPERATORS[] = {
    {"<->", TokenKind::Iff}, {"<;>", TokenKind::SeqAll}, {"&&", TokenKind::BoolAnd}, {"||", TokenKind::BoolOr},
    {":=", TokenKind::ColonEq}, {"::", TokenKind::ColonColon}, {"++", TokenKind::PlusPlus}, {"=>", TokenKind::FatArrow},
    {"->", TokenKind::Arrow}, {"<-", TokenKind::LArrow}, {"/\\", TokenKind::And}, {"\\/", TokenKind::Or},
    {"<=", TokenKind::Le}, {">=", TokenKind::Ge}, {"!=", TokenKind::Ne},
};

constexpr Spelling SINGLES[] = {
    {"(", TokenKind::LParen}, {")", TokenKind::RParen}, {"{", TokenKind::LBrace}, {"}", TokenKind::RBrace},
    {"[", TokenKind::LBracket}, {"]", TokenKind::RBracket}, {"\xE2\x9F\xA8", TokenKind::LAngle},
    {"\xE2\x9F\xA9", TokenKind::RAngle}, {":", TokenKind::Colon}, {",", TokenKind::Comma}, {";", TokenKind::Semi},
    {"|", TokenKind::Pipe}, {".", TokenKind::Dot}, {"\xC2\xB7", TokenKind::Bullet}, {"\xE2\x86\x92", TokenKind::Arrow},
    {"\xE2\x86\x90", TokenKind::LArrow}, {"\xE2\x86\x94", TokenKind::Iff}, {"\xE2\x88\xA7", TokenKind::And},
    {"\xE2\x88\xA8", TokenKind::Or}, {"\xC2\xAC", TokenKind::Not}, {"!", TokenKind::Not}, {"=", TokenKind::Eq},
    {"\xE2\x89\xA0", TokenKind::Ne}, {"\xE2\x89\xA4", TokenKind::Le}, {"<", TokenKind::Lt},
    {"\xE2\x89\xA5", TokenKind::Ge}, {">", TokenKind::Gt}, {"+", TokenKind::Plus}, {"-", TokenKind::Minus},
    {"*", TokenKind::Star}, {"#", TokenKind::Hash}, {"@", TokenKind::At}, {"\xE2\x88\x80", TokenKind::ForallSym},
    {"\xE2\x88\x83", TokenKind::ExistsSym}, {"\xCE\xBB", TokenKind::LambdaSym},
};

constexpr char32_t LAMBDA = 0x03BB;

bool is_ident_start(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        return true;
    if (c == LAMBDA)
        return false; // λ is always LambdaSym
    return c >= 0xAA && text::unicode_is_alphanumeric(c) && !(c >= 0x2080 && c <= 0x2089);
}

bool is_ident_rest(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '_';
    return c != LAMBDA && text::unicode_is_alphanumeric(c);
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    ParseResult<std::vector<Token>> run()
    {
        // Source text averages a token every few bytes; room for that up front saves the
        // vector's regrowth copies on large files.
        m_tokens.reserve(m_text.size() / 4 + 1);
        for (;;) {
            if (m_pos >= m_text.size()) {
                begin_token();
                m_token.kind = TokenKind::Eof;
                m_token.indent = 0;
                m_tokens.push_back(std::move(m_token));
                return std::move(m_tokens);
            }
            const char ch = m_text[m_pos];
            if (ch == '\n' || ch == '\r') {
                advance();
                continue;
            }
            if (ch == ' ' || ch == '\t') {
                if (m_at_line_start)
                    m_indent += ch == '\t' ? 2 : 1;
                advance();
                continue;
            }
            if (starts_with("--")) {
                while (m_pos < m_text.size()) {
                    bool newline = m_text[m_pos] == '\n';
                    advance();
                    if (newline)
                        break;
                }
                continue;
            }
            if (starts_with("/-")) {
                if (auto ok = block_comment(); !ok)
                    return std::unexpected(std::move(ok.error()));
                continue;
            }
            begin_token();
            if (auto ok = token(); !ok)
                return std::unexpected(std::move(ok.error()));
            m_tokens.push_back(std::move(m_token));
        }
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    uint64_t m_line = 1;
    uint64_t m_col = 1;
    uint64_t m_indent = 0;
    bool m_at_line_start = true;
    bool m_newline_seen = false;
    Token m_token;
    std::vector<Token> m_tokens;

    bool starts_with(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }

    char32_t peek_char(size_t pos) const { return text::utf8_decode_at(m_text, pos).code_point; }

    void advance()
    {
        if (m_pos >= m_text.size())
            return;
        auto step = text::utf8_decode_at(m_text, m_pos);
        m_pos += step.length;
        if (step.code_point == '\n') {
            ++m_line;
            m_col = 1;
            m_indent = 0;
            m_at_line_start = true;
            m_newline_seen = true;
        } else {
            ++m_col;
        }
    }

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

    ParseResult<void> block_comment()
    {
        const uint64_t line = m_line, col = m_col;
        advance();
        advance();
        int depth = 1;
        while (depth > 0) {
            if (starts_with("/-")) {
                advance();
                advance();
                ++depth;
            } else if (starts_with("-/")) {
                advance();
                advance();
                --depth;
            } else if (m_pos >= m_text.size()) {
                return std::unexpected(ParseError{"unterminated block comment `/- ... -/`", line, col});
            } else {
                advance();
            }
        }
        return {};
    }

    ParseResult<void> token()
    {
        const char32_t c = peek_char(m_pos);
        if (c >= '0' && c <= '9')
            return numeral();
        if (is_ident_start(c)) {
            identifier();
            return {};
        }
        for (const Spelling& s : OPERATORS) {
            if (starts_with(s.text)) {
                for (size_t i = 0; i < s.text.size(); ++i)
                    advance(); // ASCII only
                m_token.kind = s.kind;
                return {};
            }
        }
        for (const Spelling& s : SINGLES) {
            if (starts_with(s.text)) {
                advance();
                m_token.kind = s.kind;
                return {};
            }
        }
        std::string shown;
        text::utf8_push(shown, c);
        return std::unexpected(ParseError{"unexpected character `" + shown + "`", m_token.line, m_token.col});
    }

    ParseResult<void> numeral()
    {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
            advance();
        std::string_view digits = m_text.substr(start, m_pos - start);
        uint64_t value = 0;
        for (char d : digits) {
            if (__builtin_mul_overflow(value, uint64_t(10), &value) ||
                __builtin_add_overflow(value, uint64_t(d - '0'), &value))
                return std::unexpected(ParseError{"integer literal out of range: `" + std::string(digits) + "`",
                                                  m_token.line, m_token.col});
        }
        m_token.kind = TokenKind::Nat;
        m_token.value = value;
        return {};
    }

    void identifier()
    {
        const size_t start = m_pos;
        advance();
        for (;;) {
            if (m_pos >= m_text.size())
                break;
            const char32_t c = peek_char(m_pos);
            if (c == '.') {
                if (m_pos + 1 < m_text.size() && is_ident_start(peek_char(m_pos + 1))) {
                    advance();
                    advance();
                    continue;
                }
                break;
            }
            if (!is_ident_rest(c))
                break;
            advance();
        }
        std::string text(m_text.substr(start, m_pos - start));
        if (text == "_") {
            m_token.kind = TokenKind::Underscore;
            return;
        }
        m_token.kind = TokenKind::Ident;
        m_token.text = std::move(text);
    }
};

} // namespace

std::string_view token_kind_name(TokenKind kind) { return TOKEN_KIND_NAMES[size_t(kind)]; }

bool token_kind_eq(const Token& a, const Token& b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == TokenKind::Ident)
        return a.text == b.text;
    if (a.kind == TokenKind::Nat)
        return a.value == b.value;
    return true;
}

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
        out += "(" + std::to_string(token.value) + ")";
    }
    return out;
}

ParseResult<std::vector<Token>> lean_tokenize(std::string_view text) { return Lexer(text).run(); }

} // namespace quarnel::lean::syntax
