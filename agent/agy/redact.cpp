// agent/agy/redact.cpp: one left-to-right scan with a fixed set of rules; it never fails and never
// copies a masked value into the output.
#include "agent/agy/redact.h"

#include <algorithm>
#include <array>

#include "text/char_class.h"
#include "text/utf8.h"

namespace quarnel::agent::agy {

namespace {

// Makes a step's text fit to show: terminal sequences are removed and white space folded, secrets
// are masked, and the rest is cut to a length. The masking scan offers each position to the rules
// in a fixed order; a rule either writes its replacement and answers the end it consumed, or
// writes nothing and answers 0, upon which one byte is copied. A match always ends past its start,
// so 0 cannot be mistaken for an end.
constexpr std::string_view REDACTED = "[REDACTED]";
constexpr std::string_view REDACTED_QUERY = "?[REDACTED]";
constexpr std::string_view PEM_OPEN = "-----BEGIN ";
constexpr std::string_view PRIVATE_KEY_CLOSE = "PRIVATE KEY-----";
constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

// Tried in this order; the prefixes are those the issuers publish.
constexpr std::array<std::string_view, 11> TOKEN_PREFIXES{
    "github_pat_", // GitHub fine-grained personal access tokens
    "sk-",         // OpenAI-style secret keys
    "AIza",        // Google API keys
    "ya29.",       // Google OAuth access tokens
    "ghp_",        // GitHub personal access tokens
    "gho_",        // GitHub OAuth tokens
    "ghu_",        // GitHub user-to-server tokens
    "ghs_",        // GitHub server-to-server tokens
    "xoxb-",       // Slack bot tokens
    "xoxp-",       // Slack user tokens
    "AKIA",        // AWS access key ids
};
// Counts the characters after the prefix: "sk-abcde" stays, "sk-abcdef" is masked.
constexpr size_t TOKEN_MIN_CHARS = 6;

// Looked for anywhere inside the upper-cased name, so "my_token_2" counts as secret. New entries
// must be in upper case.
constexpr std::array<std::string_view, 11> SECRET_NAME_FRAGMENTS{
    "TOKEN", "SECRET", "PASSWORD", "PASSWD", "API_KEY", "APIKEY", "PRIVATE_KEY", "ACCESS_KEY", "AUTH", "COOKIE",
    "CREDENTIAL"};

constexpr std::array<std::string_view, 4> URL_SCHEMES{"https://", "http://", "ftp://", "ssh://"};

// Serves two ends: the characters of a name, and the test for whether a position starts a word.
// Changing it shifts both.
bool is_word_char(char c) { return text::is_ascii_alnum(c) || c == '-' || c == '_'; }
bool is_token_char(char c)
{
    return text::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' ||
           c == '_';
}
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The position must not lie beyond the end of the text, or the unsigned subtraction would wrap.
bool starts_ignoring_case(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (ascii_upper(text[at + i]) != ascii_upper(word[i]))
            return false;
    return true;
}

// The length of "Bearer " or "Basic " at `at`, or 0.
size_t auth_scheme_at(std::string_view text, size_t at)
{
    for (std::string_view scheme : {std::string_view("Bearer "), std::string_view("Basic ")})
        if (starts_ignoring_case(text, at, scheme))
            return scheme.size();
    return 0;
}

// Rule: a URL with user information or a query loses them. Answers the end consumed, or 0.
size_t url_rule(std::string_view text, size_t at, std::string& out)
{
    const std::string_view rest = text.substr(at);
    size_t scheme = 0;
    for (std::string_view s : URL_SCHEMES)
        if (rest.starts_with(s)) {
            scheme = s.size();
            break;
        }
    if (scheme == 0)
        return 0;
    const size_t end = secret_value_end(text, at);
    const std::string_view url = text.substr(at, end - at);
    const std::string_view after = url.substr(std::min(scheme, url.size()));
    // The authority is cut off first, so that an '@' in the path or query is not taken for user
    // information.
    const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    const bool query = after.find('?') != std::string_view::npos;
    // Behind the scheme, "u:p@host/a?x=1" becomes "host/a?[REDACTED]". A URL with neither part is
    // copied whole, fragment included.
    if (authority.find('@') != std::string_view::npos || query) {
        agy_url_strip(url, out);
        if (query)
            out += REDACTED_QUERY;
    } else {
        out += url;
    }
    return end;
}

// Keeps the scheme word as written and masks what follows: "bearer abc" becomes "bearer
// [REDACTED]".
size_t auth_rule(std::string_view text, size_t at, std::string& out)
{
    const size_t scheme = auth_scheme_at(text, at);
    if (scheme == 0)
        return 0;
    const size_t end = secret_value_end(text, at + scheme);
    // Without a value there is nothing to mask, and the position is left to the later rules.
    if (end == at + scheme)
        return 0;
    out += text.substr(at, scheme);
    out += REDACTED;
    return end;
}

// Masks the prefix along with the rest, so the output does not tell which kind of token stood
// there.
size_t token_rule(std::string_view text, size_t at, std::string& out)
{
    for (std::string_view prefix : TOKEN_PREFIXES) {
        if (!text.substr(at).starts_with(prefix))
            continue;
        size_t end = at + prefix.size();
        while (end < text.size() && is_token_char(text[end]))
            ++end;
        // No prefix in the list begins with another, so once one has matched there is no point in
        // trying the rest.
        if (end - at - prefix.size() < TOKEN_MIN_CHARS)
            return 0;
        out += REDACTED;
        return end;
    }
    return 0;
}

// Masks the value of a name that sounds secret, keeping name and separator: "API_KEY=abc, x"
// becomes "API_KEY=[REDACTED], x". The caller makes sure that the position starts a word.
size_t named_value_rule(std::string_view text, size_t at, std::string& out)
{
    if (!text::is_ascii_letter(text[at]))
        return 0;
    size_t name_end = at;
    while (name_end < text.size() && is_word_char(text[name_end]))
        ++name_end;
    if (name_end == text.size() || (text[name_end] != '=' && text[name_end] != ':'))
        return 0;
    std::string upper;
    for (char c : text.substr(at, name_end - at))
        upper.push_back(ascii_upper(c));
    bool secret = false;
    for (std::string_view fragment : SECRET_NAME_FRAGMENTS)
        secret = secret || upper.find(fragment) != std::string::npos;
    if (!secret)
        return 0;
    size_t value = name_end + 1;
    // Spaces are skipped only after a colon; after '=' a space means an empty value, and the rule
    // does not apply.
    if (text[name_end] == ':')
        while (value < text.size() && text[value] == ' ')
            ++value;
    // Steps over a scheme word, as in "Authorization: Bearer abc". Otherwise the value would end
    // at the space after "Bearer" and "abc" would be copied.
    value += auth_scheme_at(text, value);
    const size_t end = secret_value_end(text, value);
    if (end == value)
        return 0;
    out += text.substr(at, value - at);
    out += REDACTED;
    return end;
}

} // namespace

// White space is only noted and written as one space before the next visible character, which
// drops it at both ends: "  a \n b " becomes "a b".
void agy_text_sanitize(std::string_view text, std::string& out)
{
    bool started = false;
    bool blank = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ESC) {
            if (i + 1 == text.size())
                break;
            const char next = text[i + 1];
            // An operating system command runs up to BEL or ESC and a backslash; if neither comes,
            // the rest of the text is dropped.
            if (next == ']') {
                size_t end = i + 2;
                while (end < text.size() && text[end] != BEL && !(text[end] == ESC && end + 1 < text.size() && text[end + 1] == '\\'))
                    ++end;
                if (end == text.size())
                    break;
                i = end + (text[end] == BEL ? 1 : 2);
            } else if (next == '[') {
                size_t end = i + 2;
                // A control sequence ends at its first byte from 0x40 to 0x7e, such as the 'm' of
                // a colour change.
                while (end < text.size() && !(static_cast<unsigned char>(text[end]) >= 0x40 && static_cast<unsigned char>(text[end]) <= 0x7e))
                    ++end;
                i = end == text.size() ? end : end + 1;
            } else {
                i += 1 + text::utf8_decode_at(text, i + 1).length;
            }
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            blank = started;
            ++i;
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        i += step.length;
        const char32_t cp = step.valid ? step.code_point : text::REPLACEMENT_CHARACTER;
        // Dropped without touching blank, so a space waiting to be written survives a control
        // character.
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f))
            continue;
        if (blank)
            out.push_back(' ');
        blank = false;
        started = true;
        if (step.valid)
            out += text.substr(i - step.length, step.length);
        else
            text::utf8_push(out, cp);
    }
}

// True means that the text holds a private key block and must be replaced as a whole; nothing has
// been written to out in that case.
bool redact_secrets_in_text(std::string_view text, std::string& out)
{
    if (text.find(PEM_OPEN) != std::string_view::npos && text.find(PRIVATE_KEY_CLOSE) != std::string_view::npos)
        return true;
    size_t i = 0;
    while (i < text.size()) {
        // URLs are tried at each position, even inside a word. The other rules need a word start,
        // which keeps the "sk-" in "task-abcdef" from being read as a token.
        size_t end = url_rule(text, i, out);
        if (end == 0 && (i == 0 || !is_word_char(text[i - 1]))) {
            end = auth_rule(text, i, out);
            if (end == 0)
                end = token_rule(text, i, out);
            if (end == 0)
                end = named_value_rule(text, i, out);
        }
        if (end == 0) {
            out.push_back(text[i]);
            ++i;
        } else {
            i = end;
        }
    }
    return false;
}

// Drops user information, query and fragment. Text without "://" loses only the query and
// fragment.
void agy_url_strip(std::string_view url, std::string& out)
{
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) {
        out += url.substr(0, url.find_first_of("?#"));
        return;
    }
    out += url.substr(0, sep + 3);
    const std::string_view rest = url.substr(sep + 3);
    const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    // The last '@' counts, as a password may contain one itself: "a:b@c@host" leaves "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    out += authority;
    const std::string_view path = rest.substr(authority_end);
    out += path.substr(0, path.find_first_of("?#"));
}

// A quoted value includes its closing quote, or runs to the end of the text if unclosed; a bare
// one stops before the first delimiter. An answer equal to start means that there is no value.
size_t secret_value_end(std::string_view text, size_t start)
{
    if (start >= text.size())
        return text.size();
    const char quote = text[start];
    if (quote == '"' || quote == '\'') {
        const size_t close = text.find(quote, start + 1);
        return close == std::string_view::npos ? text.size() : close + 1;
    }
    const size_t end = text.find_first_of(std::string_view("\t\n\f\r \"'),;]}"), start);
    return end == std::string_view::npos ? text.size() : end;
}

std::string agy_cut_chars(std::string_view text, size_t limit)
{
    size_t at = 0;
    for (size_t count = 0; at < text.size(); ++count) {
        // Tested before the next character is taken, so a text of exactly limit characters comes
        // back whole. The ellipsis is added on top: "abcd" with limit 3 gives three letters and
        // the ellipsis.
        if (count == limit)
            return std::string(text.substr(0, at)) + std::string(text::ELLIPSIS);
        at += text::utf8_decode_at(text, at).length;
    }
    return std::string(text);
}

// The order matters. Escape sequences go first, as one inside a token would split it and hide it
// from the rules; cutting comes last, as a shortened token could fall below the minimum length and
// stay readable.
std::string agy_step_text_clean(std::string_view text, size_t limit)
{
    std::string safe;
    agy_text_sanitize(text, safe);
    std::string masked;
    if (redact_secrets_in_text(safe, masked))
        return std::string(REDACTED_PEM);
    return agy_cut_chars(masked, limit);
}

} // namespace quarnel::agent::agy
