#include "ai/secrets.h"

#include "ai/amounts.h"
#include "platform/child_process.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <array>
#include <vector>

namespace quarnel::ai {

namespace {

struct TokenForm {
    std::string_view prefix;
    size_t min_chars; // token characters that must follow the prefix
};

// Tried in this order: the longer prefixes of a family come before its generic one. The prefixes
// are those the issuers publish; "qrnl_" starts the program's own secrets.
constexpr auto each_token_form_text = [](TokenForm& row, auto&& text) { text(row.prefix); };
constexpr auto TOKEN_FORMS_PACKED = text::pack_rows([] { return std::array<TokenForm, 13>{{
    {"sk-ant-", 16},     // Anthropic API keys
    {"sk-proj-", 16},    // OpenAI project keys
    {"sk-orca-", 16},    // OrcaRouter keys
    {"sk-", 32},         // OpenAI-style secret keys
    {"qrnl_", 32},       // the program's own secrets
    {"ghp_", 30},        // GitHub personal access tokens
    {"gho_", 30},        // GitHub OAuth tokens
    {"ghs_", 30},        // GitHub server tokens
    {"github_pat_", 30}, // GitHub fine-grained personal access tokens
    {"xoxb-", 10},       // Slack bot tokens
    {"xoxp-", 10},       // Slack user tokens
    {"AKIA", 16},        // AWS access key ids
    {"lin_api_", 32},    // Linear personal API keys
}}; }, each_token_form_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<TOKEN_FORMS_PACKED, decltype(each_token_form_text)>> TOKEN_FORMS{};

// Base64url of `{"`: every encoded JSON object begins so, the header of a JSON Web Token too.
constexpr std::string_view JWT_SEGMENT_START = "eyJ";

constexpr std::string_view PRIVATE_KEY_LINE_END = "PRIVATE KEY-----";
constexpr std::string_view PEM_BEGIN = "-----BEGIN ";
constexpr std::string_view PEM_END = "-----END ";
constexpr std::string_view REDACTED = "[redacted]";

constexpr auto SECRET_NAME_ENDINGS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"_KEY", "_TOKEN", "_SECRET", "_PASSWORD"};
});

// Environment values this short are too likely to occur by chance.
constexpr size_t MIN_SECRET_VALUE_BYTES = 12;

bool is_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when some form's prefix or the JSON Web Token start begins with this byte: only there can
// a token start.
bool starts_some_form(char c)
{
    if (c == JWT_SEGMENT_START.front())
        return true;
    for (const TokenForm& form : TOKEN_FORMS)
        if (form.prefix.front() == c)
            return true;
    return false;
}

size_t token_run(std::string_view text, size_t from)
{
    size_t end = from;
    while (end < text.size() && is_token_char(text[end]))
        ++end;
    return end - from;
}

bool is_json_web_token(std::string_view rest)
{
    const size_t first = token_run(rest, 0);
    if (first < 10 || !rest.starts_with(JWT_SEGMENT_START) || first >= rest.size() || rest[first] != '.')
        return false;
    const std::string_view second_on = rest.substr(first + 1);
    const size_t second = token_run(second_on, 0);
    if (second < 3 || !second_on.starts_with(JWT_SEGMENT_START) || second >= second_on.size() || second_on[second] != '.')
        return false;
    return token_run(second_on, second + 1) >= 10;
}

bool is_token_at(std::string_view rest)
{
    for (const TokenForm& form : TOKEN_FORMS)
        if (rest.starts_with(form.prefix) && token_run(rest, form.prefix.size()) >= form.min_chars)
            return true;
    return is_json_web_token(rest);
}

bool is_secret_name(std::string_view name)
{
    for (const std::string_view ending : SECRET_NAME_ENDINGS)
        if (name.ends_with(ending))
            return true;
    return false;
}

// A line of a PEM body: base64 characters only (RFC 7468), never empty.
bool is_pem_body_line(std::string_view line)
{
    if (line.empty())
        return false;
    for (const char c : line)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    return true;
}

} // namespace

bool secret_prefix_scan_text(std::string_view text, bool inside_words)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (!inside_words && i > 0 && is_token_char(text[i - 1]))
            continue;
        const std::string_view rest = text.substr(i);
        for (const TokenForm& form : TOKEN_FORMS) {
            if (!text::ascii_starts_with_nocase(rest, form.prefix))
                continue;
            // A family's generic prefix ("sk-") also begins ordinary words: it counts only with
            // its full token behind it.
            bool generic = false;
            for (const TokenForm& other : TOKEN_FORMS)
                generic = generic || (other.prefix.size() > form.prefix.size() && other.prefix.starts_with(form.prefix));
            if (!generic || token_run(rest, form.prefix.size()) >= form.min_chars)
                return true;
        }
    }
    return false;
}

bool secret_scan_text(std::string_view text)
{
    // Token starts are ASCII letters, so a byte walk finds the same starts as a character walk:
    // a byte of a multi-byte character is never a token character.
    for (size_t i = 0; i < text.size(); ++i) {
        if (!starts_some_form(text[i]) || (i > 0 && is_token_char(text[i - 1])))
            continue;
        if (is_token_at(text.substr(i)))
            return true;
    }
    return false;
}

static bool text_has_secret_token(std::string_view text)
{
    return text.find(PRIVATE_KEY_LINE_END) != std::string_view::npos || secret_scan_text(text);
}

static bool text_has_environment_secret(std::string_view text, std::span<const std::string> environment)
{
    for (const std::string& entry : environment) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || !is_secret_name(std::string_view(entry).substr(0, eq)))
            continue;
        // Judged after trimming: blanks around a short value must not make it match everywhere.
        const std::string_view value = text::trim_unicode_white_space(std::string_view(entry).substr(eq + 1));
        if (value.size() >= MIN_SECRET_VALUE_BYTES && text.find(value) != std::string_view::npos)
            return true;
    }
    return false;
}

bool text_has_secret_material(std::string_view text, std::span<const std::string> environment)
{
    return text_has_secret_token(text) || text_has_environment_secret(text, environment);
}

std::string text_redact_secret_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    bool in_key = false;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const size_t label = line.find(PRIVATE_KEY_LINE_END);
        const bool begins = label != std::string_view::npos && line.find(PEM_BEGIN) != std::string_view::npos;
        const bool ends = label != std::string_view::npos && line.find(PEM_END) != std::string_view::npos;
        if (in_key) {
            in_key = !ends;
        } else if (label != std::string_view::npos) {
            if (ends && !begins)
                while (!lines.empty() && lines.back() != REDACTED && is_pem_body_line(lines.back()))
                    lines.pop_back();
            lines.push_back(REDACTED);
            // A one-line key (BEGIN and END on the same line) closes itself.
            in_key = begins && !(ends && line.rfind(PEM_END) > line.find(PEM_BEGIN));
        } else {
            lines.push_back(secret_scan_text(line) ? REDACTED : line);
        }
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

bool text_has_secret_material(std::string_view text)
{
    // The environment is copied only when the text tests found nothing.
    return text_has_secret_token(text) || text_has_environment_secret(text, platform::process_environment());
}

} // namespace quarnel::ai
