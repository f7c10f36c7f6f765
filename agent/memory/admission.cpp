/*
 * Decides whether a fact may be written, answering with a refusal text when it may not. The key is
 * normalized on its own; text and source are trimmed, measured in characters and then screened
 * together with the key for credentials. The screen joins three tests: known secret shapes, a
 * marker word followed by a real-looking value, and the secrets stored for accounts. The pin limit
 * is a separate question, counted over all stores at once, and it reads them without locking.
 */
#include "agent/memory/admission.h"

#include "accounts/credentials/auth_store.h"
#include "agent/memory/words.h"
#include "ai/secrets.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

constexpr std::string_view CREDENTIAL_REFUSAL = "not remembered: it contains what looks like a credential";

// Steps by decoded length, so a character of several bytes counts once: `é` is two bytes and one
// character.
size_t admission_char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); pos += text::utf8_decode_at(text, pos).length)
        ++count;
    return count;
}

bool admission_word_byte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the value after a marker is a credential rather than a placeholder, a path or a name.
bool admission_value_is_credential(std::string_view value)
{
    // Sentence and statement endings go first, so that they neither add to the length nor hide a
    // suffix: `settings.json;` is still seen as a file name.
    while (!value.empty() && (value.back() == ';' || value.back() == '.'))
        value.remove_suffix(1);
    // Short values, `<placeholder>` forms, `::` paths, `Option` types and names of common files
    // are ordinary text in notes about code.
    if (value.size() < 12 || value.find('<') != std::string_view::npos || value.find("::") != std::string_view::npos
        || value.starts_with("Option") || value.ends_with(".json") || value.ends_with(".toml") || value.ends_with(".rs"))
        return false;
    // From here on, 12 bytes or more without an underscore are enough to count as a credential.
    if (value.find('_') == std::string_view::npos)
        return true;
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return false; // an environment variable's name
    // What is left has an underscore and at least one byte that is not a capital or digit, so the
    // shape of the word decides.
    return !word_identifier_like(value);
}

// `password=...`, `token: ...`, `Bearer ...` with a value that looks real.
bool admission_marker_credential(std::string_view probe)
{
    static constexpr auto MARKERS = text::pack_texts([] {
        return std::array<std::string_view, 8>{"password", "passwd", "secret",  "token",
                                               "api_key",  "apikey", "api-key", "bearer"};
    });
    // ASCII lowering keeps every byte offset, which lets a position found in `lower` be used to
    // cut the value from `probe`.
    const std::string lower = text::ascii_lower(probe);
    const std::string_view text = lower;
    const auto is_quote_or_space = [](char c) { return c == ' ' || c == '"' || c == '\''; };
    for (const std::string_view marker : MARKERS)
        for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
            // A marker has to begin a word: in `mytoken=` the byte before `token` is a letter, so
            // that match is passed over.
            if (at > 0 && admission_word_byte(text[at - 1]))
                continue;
            // Skips a closing quote as well as spaces, so the JSON form `"password": "..."`
            // reaches its colon.
            size_t pos = at + marker.size();
            while (pos < text.size() && is_quote_or_space(text[pos]))
                ++pos;
            size_t value = std::string_view::npos;
            // The other markers need `:` or `=`, while `bearer` may also be followed directly by a
            // space, as in an HTTP header.
            if (pos < text.size() && (text[pos] == ':' || text[pos] == '='))
                value = pos + 1;
            else if (marker == "bearer" && at + marker.size() < text.size() && text[at + marker.size()] == ' ')
                value = at + marker.size();
            if (value == std::string_view::npos)
                continue;
            while (value < text.size() && (is_quote_or_space(text[value]) || text[value] == '`'))
                ++value;
            if (value >= text.size())
                continue;
            // For `token: "abcd1234efgh",` the value starts after the opening quote and ends
            // before the closing one. That gives 12 bytes without an underscore, so it is judged a
            // credential.
            size_t end = value;
            while (end < text.size() && std::string_view("\t\n\f\r \"'),]`").find(text[end]) == std::string_view::npos)
                ++end;
            // The value is judged in its written case: an environment variable's name is capitals.
            if (admission_value_is_credential(probe.substr(value, end - value)))
                return true;
        }
    return false;
}

bool admission_stored_secret_in(std::string_view probe, const std::filesystem::path& config_dir)
{
    const Result<accounts::AuthStore> store = accounts::auth_load(config_dir.string());
    if (!store)
        return false;
    const auto held = [&](std::string_view secret) {
        // The minimum length also keeps an empty secret from matching, since an empty string is
        // found in any text.
        secret = text::trim_unicode_white_space(secret);
        return secret.size() >= 12 && probe.find(secret) != std::string_view::npos;
    };
    // Every secret an account keeps: the key, a sign-in's tokens, an access key's secret.
    for (const accounts::AuthEntry& entry : store->entries) {
        if (const accounts::ApiKeyCredential* key = entry.api_key(); key && held(key->key))
            return true;
        if (const accounts::OAuthCredential* oauth = entry.oauth(); oauth && (held(oauth->access) || held(oauth->refresh)))
            return true;
        if (entry.access_key && held(entry.access_key->secret))
            return true;
    }
    return false;
}

} // namespace

// Returns the normalized key, which callers should use in place of their input: ` Build.Musl `
// comes back as `build.musl`.
std::expected<std::string, std::string> memory_key_normalize(std::string_view key)
{
    const std::string normal = text::ascii_lower(text::trim_unicode_white_space(key));
    const bool bytes_ok = std::all_of(normal.begin(), normal.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '/';
    });
    // An empty key passes the byte test, but the search for a dot fails before `front` and `back`
    // could be called on it.
    if (bytes_ok && normal.find('.') != std::string::npos && normal.front() != '.' && normal.back() != '.'
        && normal.size() >= 3 && normal.size() <= MEMORY_KEY_MAX_BYTES)
        return normal;
    return std::unexpected("key `" + normal + "`: area.topic — ASCII letters, digits and . - _ /, at most "
                           + std::to_string(MEMORY_KEY_MAX_BYTES) + " bytes, e.g. build.musl");
}

std::optional<std::string> memory_fact_admission_check(std::string_view key, std::string_view text,
                                                       std::string_view source,
                                                       const std::optional<std::filesystem::path>& config_dir)
{
    // Only these local views are trimmed. The caller gets a refusal or nothing, not the trimmed
    // text.
    text = text::trim_unicode_white_space(text);
    source = text::trim_unicode_white_space(source);
    if (text.empty())
        return "text: one assertion is needed";
    if (source.empty())
        return "source: name where it comes from — path:line, a commit, a doc";
    // With 1600 characters the refusal says 64 over the 1536 limit, so the writer knows how much
    // to cut.
    if (const size_t chars = admission_char_count(text); chars > MEMORY_TEXT_MAX_CHARS) {
        const std::string over = std::to_string(chars - MEMORY_TEXT_MAX_CHARS);
        return "text: " + std::to_string(chars) + " characters (" + over + " over the "
            + std::to_string(MEMORY_TEXT_MAX_CHARS) + "-char limit): shorten by at least " + over
            + " chars, or split distinct assertions into keys of their own";
    }
    if (const size_t chars = admission_char_count(source); chars > MEMORY_SOURCE_MAX_CHARS)
        return "source: " + std::to_string(chars) + " characters (" + std::to_string(chars - MEMORY_SOURCE_MAX_CHARS)
            + " over the " + std::to_string(MEMORY_SOURCE_MAX_CHARS) + "-char limit)";
    // Comes last because it is the costliest check: it scans all three strings and may load the
    // account store.
    if (memory_text_holds_credential(key, text, source, config_dir))
        return std::string(CREDENTIAL_REFUSAL);
    return std::nullopt;
}

bool memory_text_holds_credential(std::string_view key, std::string_view text, std::string_view source,
                                  const std::optional<std::filesystem::path>& config_dir)
{
    // The spaces keep the parts apart, so a marker that opens the text still begins a word after
    // the key.
    std::string probe;
    probe.append(key).append(" ").append(text).append(" ").append(source);
    // The tests run in this order and stop at the first hit; without a `config_dir` the account
    // store is not consulted.
    return ai::text_has_secret_material(probe) || admission_marker_credential(probe)
        || (config_dir && admission_stored_secret_in(probe, *config_dir));
}

std::optional<std::string> memory_pin_limit_check(MemoryStores& stores, MemoryScope scope, std::string_view key,
                                                  const std::optional<ReplacedFact>& replaced)
{
    // Deleted facts can still be found through the index, so being pinned is not enough: the fact
    // must also be live.
    const auto pinned_live = [&](MemoryScope in, std::string_view wanted) {
        const MemoryStore& store = stores.at(in);
        const auto found = store.key_index.find(std::string(wanted));
        return found != store.key_index.end() && store.facts[found->second].pinned
            && !store.facts[found->second].deleted;
    };
    // A key that is already pinned takes no new place, so updating it works even at the limit.
    if (pinned_live(scope, key))
        return std::nullopt;
    // A pinned fact that is being replaced hands its place to the new one, leaving the total
    // unchanged.
    if (replaced && pinned_live(replaced->scope, replaced->key))
        return std::nullopt;
    // The limit is shared by the scopes: five pinned in the project and three global ones fill all
    // eight places.
    std::vector<std::string> pinned;
    for (const MemoryStore& store : stores.stores)
        for (const MemoryFact& fact : store.facts)
            if (fact.pinned && !fact.deleted)
                pinned.push_back(fact.key);
    if (pinned.size() < MEMORY_PINNED_MAX)
        return std::nullopt;
    // Sorted so that the refusal lists the keys in the same order whichever store holds them.
    std::sort(pinned.begin(), pinned.end());
    std::string list;
    for (size_t i = 0; i < pinned.size(); ++i)
        list += (i ? ", " : "") + pinned[i];
    return "cannot pin `" + std::string(key) + "`: limit of " + std::to_string(MEMORY_PINNED_MAX)
        + " pinned facts reached (" + list + "); unpin one first";
}

} // namespace quarnel::agent
