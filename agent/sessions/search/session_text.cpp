/*
 * Decides which journal text session search may use: the person's own words are kept, harness text
 * is dropped, and text that holds a secret is flagged. episode_prompt_text ties the first part
 * together by trimming, stripping leading blocks, stepping over an inline harness remark, and then
 * refusing what still opens like harness text. session_text_has_secret stands apart and runs its
 * tests one after another, first on the text as written and then on a lower-case copy. Apart from
 * constant tables nothing is shared between calls.
 */
#include "agent/sessions/search/session_text.h"

#include "agent/harness_notes.h"
#include "ai/secrets.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::agent {

namespace {

// An opening without its '>' is a prefix, so "<note" also matches a tag that carries attributes.
// The block runs to the first occurrence of `close`.
struct StHarnessBlock {
    std::string_view open;
    std::string_view close;
};
constexpr auto each_st_harness_blocks_text = [](auto& row, auto&& text) {
    text(row.open);
    text(row.close);
};
constexpr auto ST_HARNESS_BLOCKS_PACKED = text::pack_rows(
    [] {
        return std::array<StHarnessBlock, 6>{{
            {"<ultra", "</ultra>"},
            {"<flow", "</flow>"},
            {"<memory", "</memory>"},
            {"<note", "</note>"},
            {"<btw from=\"quarnel\">", "</btw>"},
            {"<todo>", "</todo>"},
        }};
    },
    each_st_harness_blocks_text);
constexpr text::RowsView<text::packed_rows<ST_HARNESS_BLOCKS_PACKED, decltype(each_st_harness_blocks_text)>>
    ST_HARNESS_BLOCKS{};

// Compared as prefixes. The first six repeat the block openings on purpose of order:
// strip_harness_blocks leaves an unclosed block in place, and these entries let is_harness_text
// still recognise it.
constexpr auto ST_HARNESS_OPENINGS = text::pack_texts([] {
    return std::array<std::string_view, 16>{
        "<ultra",
        "<flow",
        "<memory",
        "<note",
        "<btw from=\"quarnel\">",
        "<todo>",
        "<system-reminder>",
        "[quarnel peer message",
        "[quarnel goal, turn",
        "[quarnel interview]",
        "[quarnel enhance]",
        "[quarnel deep]",
        "[quarnel design]",
        "[quarnel review]",
        "[Advice from model",
        "[The harness wrote this",
    };
});

// The remark it opens ends at the next ']', and episode_prompt_text takes what follows that
// bracket as the person's words.
constexpr std::string_view ST_INLINE_MARKER = "[The harness wrote this for the person's";

// Found anywhere in a line, so "password" also matches inside "db_password". Entries have to be
// lower-case because the lines they are compared with already are.
constexpr auto ST_SECRET_KEYS = text::pack_texts([] {
    return std::array<std::string_view, 7>{
        "api_key", "apikey", "secret_key", "client_secret", "access_token", "refresh_token", "password",
    };
});

// The label closing of a PEM private-key boundary line (RFC 7468).
constexpr std::string_view ST_PRIVATE_KEY_CLOSE = "PRIVATE KEY-----";

// Lower-case markers of credentials that are not tokens of a known form (those are the secret
// scanner's, by its prefixes), in the order they are tried.
constexpr auto ST_SECRET_MARKERS = text::pack_texts([] {
    return std::array<std::string_view, 4>{
        "-----begin ",            // any PEM begin boundary
        "private key-----",       // a private-key label, in any case
        "authorization: bearer ", // an HTTP bearer credential
        "x-api-key:",             // the header the Anthropic API takes its key under
    };
});

std::string_view st_trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// Expects one lower-case line. For `api_key = "abcd1234"` the rest after the key is `=
// "abcd1234"`; without the sign, the space and the quotes 8 bytes remain, which is just long
// enough to count.
bool st_key_value_is_secret(std::string_view line)
{
    for (const std::string_view key : ST_SECRET_KEYS) {
        const size_t at = line.find(key);
        if (at == std::string_view::npos)
            continue;
        std::string_view rest = text::trim_unicode_white_space_start(line.substr(at + key.size()));
        if (rest.empty() || (rest.front() != ':' && rest.front() != '='))
            continue;
        std::string_view value = st_trim(rest.substr(1));
        auto strip = [&](char quote) {
            while (!value.empty() && value.front() == quote)
                value.remove_prefix(1);
            while (!value.empty() && value.back() == quote)
                value.remove_suffix(1);
        };
        strip('"');
        strip('\'');
        // Trimmed again because white space inside the quotes only reaches the ends of the value
        // once the quotes are gone, and it would count towards the length.
        value = st_trim(value);
        // A value opening with '<' or '$', as in `password=$DB_PASS`, is taken for a placeholder
        // or a variable reference and not for the secret itself.
        if (value.size() >= 8 && value.front() != '<' && value.front() != '$')
            return true;
    }
    return false;
}

} // namespace

// Takes off blocks until the text opens with something else, so several in a row all go. The
// result views the caller's text, which has to outlive it.
std::string_view strip_harness_blocks(std::string_view text)
{
    for (;;) {
        text = text::trim_unicode_white_space_start(text);
        const StHarnessBlock* block = nullptr;
        for (const StHarnessBlock& b : ST_HARNESS_BLOCKS)
            if (text.starts_with(b.open)) {
                block = &b;
                break;
            }
        if (!block)
            return text;
        const size_t close = text.find(block->close);
        // Without a closing tag there is no telling where the block ends, so the text is returned
        // with its opening tag still on.
        if (close == std::string_view::npos)
            return text;
        text.remove_prefix(close + block->close.size());
    }
}

// The openings have to stand at the very first byte, as nothing is trimmed here;
// episode_prompt_text passes text that is trimmed already.
bool is_harness_text(std::string_view text)
{
    if (text.empty())
        return false;
    if (is_harness_input(text))
        return true;
    for (const std::string_view opening : ST_HARNESS_OPENINGS)
        if (text.starts_with(opening))
            return true;
    return false;
}

std::string episode_prompt_text(std::string_view text)
{
    std::string_view words = st_trim(strip_harness_blocks(st_trim(text)));
    if (words.empty())
        return {};
    // "[quarnel review] ... [The harness wrote this for the person's request] fix it" becomes "fix
    // it". If the marker is absent the words stay as they are, and is_harness_text judges them
    // below.
    if (words.size() >= 9 && words.starts_with("[quarnel ")) {
        const size_t marker = words.find(ST_INLINE_MARKER);
        if (marker != std::string_view::npos) {
            const std::string_view after = words.substr(marker + ST_INLINE_MARKER.size());
            const size_t bracket = after.find(']');
            if (bracket == std::string_view::npos)
                return {};
            words = st_trim(after.substr(bracket + 1));
        }
    }
    // Stripped a second time because blocks may also stand right after the inline remark.
    words = st_trim(strip_harness_blocks(words));
    if (words.empty() || is_harness_text(words))
        return {};
    return std::string(words);
}

bool session_text_has_secret(const std::vector<std::string>& secrets, std::string_view text)
{
    if (text.empty())
        return false;
    // An empty string is found in every text, so an empty entry in the list would otherwise flag
    // everything.
    for (const std::string& secret : secrets)
        if (!secret.empty() && text.find(secret) != std::string_view::npos)
            return true;
    if (text.find(ST_PRIVATE_KEY_CLOSE) != std::string_view::npos)
        return true;
    if (ai::secret_scan_text(text) || ai::secret_prefix_scan_text(text, true))
        return true;
    // The exact tests above need the original letter case; the markers and key names below are
    // stored in lower case and need this copy.
    const std::string lower = text::ascii_lower(text);
    for (const std::string_view marker : ST_SECRET_MARKERS)
        if (lower.find(marker) != std::string::npos)
            return true;
    std::string_view rest = lower;
    // Goes line by line so that a key and its value must share a line; the trimming in
    // st_key_value_is_secret would otherwise step over a line break and take the next line for the
    // value.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (st_key_value_is_secret(line))
            return true;
        // npos + 1 wraps to 0, so without this break the last line would never be removed and the
        // loop would not end.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

} // namespace quarnel::agent
