// The keys of peer sessions and the relay, git and GitHub, the code index, Linear, the
// claude program and self-update.
#include "ai/relay/relay_url.h"
#include "state/peers/relay_config.h"
#include "state/settings/check/chars.h"
#include "state/settings/key_apply.h"
#include "state/settings/value_readers.h"
#include "text/utf8.h"

namespace quarnel::state {

namespace {

// Below 32, or 127 to 159.
bool has_relay_control_char(std::string_view text)
{
    // Tests decoded code points, not bytes, because UTF-8 continuation bytes fall in the refused
    // range: "À" is C3 80, and its second byte is 128, yet its code point 192 passes.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // 32 (blank) and 160 pass, while a line feed (10), DEL (127) and 159 are refused.
        if (step.code_point < 32 || (step.code_point >= 127 && step.code_point <= 159))
            return true;
        // Moves on by the whole sequence, so the next decode starts at a lead byte; the loop needs
        // a length of at least 1 to end.
        pos += step.length;
    }
    return false;
}

// The relay keys keep their previous value when the new one is not taken.
SettingsSection keep_unless(std::optional<std::string>& field, std::string_view value, bool taken)
{
    // A refused value leaves the field untouched, so if a key is written twice, first well and
    // then badly, the first value stays. The section returned is the same either way, so a refusal
    // does not show to the caller.
    if (taken)
        field = std::string(value);
    return SETTINGS_TOP;
}

// The writer writes these keys as strings ('...' for a path with backslashes, "..." with
// escapes when it also holds an apostrophe), so they are read as strings to come back the same.
std::string relay_text(std::string_view raw)
{
    // Text that cannot be read as a string becomes empty. The callers refuse an empty value, so
    // both cases end in keeping the previous one.
    return settings_read_string_value(raw).value_or(std::string());
}

} // namespace

SettingsSection settings_apply_peers(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.peers, raw);
}

SettingsSection settings_apply_peer_turns(Settings& s, std::string_view raw)
{
    // Assigned without a test, so a later line with this key replaces the earlier result whatever
    // the parser makes of it.
    s.peer_turns = setting_parse_whole_or_off(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

// Does not judge the word. The text is interpreted later by setting_parse_auto_bool, which trims
// it, reads empty as On and hands back a word it does not know as Other.
SettingsSection settings_apply_peers_bridge(Settings& s, std::string_view raw)
{
    // Always stored, the empty text included.
    s.peers_bridge = std::string(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_peers_remote(Settings& s, std::string_view raw)
{
    // The cast goes by number, so the values peers_remote_parse gives and the enumerators of
    // PeersRemote must keep the same numbering.
    s.peers_remote = static_cast<PeersRemote>(peers_remote_parse(setting_value_normalize(raw)));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_peers_relay_route(Settings& s, std::string_view raw)
{
    static constexpr std::pair<std::string_view, RelayRoute> WORDS[] = {
        {"off", RelayRoute::Off}, {"drovik", RelayRoute::Drovik}, {"custom", RelayRoute::Custom}};
    // A word outside the table gives Unset and so drops an earlier choice, unlike the relay keys
    // below that go through keep_unless.
    s.peers_relay_route = settings_word(raw, WORDS, RelayRoute::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_peers_relay_url(Settings& s, std::string_view raw)
{
    const std::string value = relay_text(raw);
    // The parse only decides whether the value is taken; the field gets the text as written, not a
    // form rebuilt from the parsed URL. The empty test comes first, so the parser is not called on
    // empty text.
    return keep_unless(s.peers_relay_url, value, !value.empty() && ai::relay::relay_url_parse(value).has_value());
}

SettingsSection settings_apply_peers_relay_machine(Settings& s, std::string_view raw)
{
    const std::string value = relay_text(raw);
    // Any non-empty text without control characters is taken, letters outside ASCII included.
    return keep_unless(s.peers_relay_machine, value, !value.empty() && !has_relay_control_char(value));
}

SettingsSection settings_apply_peers_relay_pin(Settings& s, std::string_view raw)
{
    // Unlike its neighbours this key goes through setting_value_normalize, not the string reader.
    // The result is only a view, and keep_unless copies it into the field.
    const std::string_view value = setting_value_normalize(raw);
    return keep_unless(s.peers_relay_pin, value, !value.empty() && ai::relay::relay_pin_parse(value).has_value());
}

SettingsSection settings_apply_peers_relay_ca(Settings& s, std::string_view raw)
{
    const std::string value = relay_text(raw);
    // Only the form of the text is checked, by the same two conditions as for peers_relay_machine;
    // nothing is opened here.
    return keep_unless(s.peers_relay_ca, value, !value.empty() && !has_relay_control_char(value));
}

SettingsSection settings_apply_git(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.git, raw);
}

SettingsSection settings_apply_github(Settings& s, std::string_view raw)
{
    // The boolean spellings are synonyms of on and off; "manual" is a third state that has no
    // boolean spelling.
    static constexpr std::pair<std::string_view, GithubMode> WORDS[] = {{"on", GithubMode::On},
                                                                        {"true", GithubMode::On},
                                                                        {"off", GithubMode::Off},
                                                                        {"false", GithubMode::Off},
                                                                        {"manual", GithubMode::Manual}};
    s.github = settings_word(raw, WORDS, GithubMode::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_checks_poll(Settings& s, std::string_view raw)
{
    s.checks_poll = setting_parse_whole_or_off(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_commit_scope(Settings& s, std::string_view raw)
{
    // No boolean spellings here: "true" is not in the table and ends as Unset.
    static constexpr std::pair<std::string_view, CommitScope> WORDS[] = {
        {"session", CommitScope::Session}, {"all", CommitScope::All}, {"staged", CommitScope::Staged}};
    s.commit_scope = settings_word(raw, WORDS, CommitScope::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_index(Settings& s, std::string_view raw)
{
    // A written "auto" is stored as Auto, not as Unset, so the record still tells it from a
    // missing key.
    static constexpr std::pair<std::string_view, IndexMode> WORDS[] = {{"auto", IndexMode::Auto},
                                                                       {"on", IndexMode::On},
                                                                       {"true", IndexMode::On},
                                                                       {"off", IndexMode::Off},
                                                                       {"false", IndexMode::Off}};
    s.index = settings_word(raw, WORDS, IndexMode::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_index_files(Settings& s, std::string_view raw)
{
    s.index_files = setting_parse_count(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_index_max_mib(Settings& s, std::string_view raw)
{
    // The bounds make the narrowing to 32 bits lossless: 4294967295 is the largest value within
    // them, while 0 and 4294967296 both lie outside. index_files above has no such bounds.
    s.index_max_mib = settings_within<uint32_t>(setting_parse_count(setting_value_normalize(raw)), 1, UINT32_MAX);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_linear(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.linear, raw);
}

SettingsSection settings_apply_linear_team(Settings& s, std::string_view raw)
{
    s.linear_team = settings_normalized_text(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_claude_code_program(Settings& s, std::string_view raw)
{
    // An unreadable string gives none and clears an earlier value, where the relay keys would keep
    // it.
    s.claude_code_program = settings_read_string_value(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_claude_code_version_note(Settings& s, std::string_view raw)
{
    static constexpr std::pair<std::string_view, ClaudeVersionNote> WORDS[] = {
        {"failure", ClaudeVersionNote::Failure}, {"always", ClaudeVersionNote::Always}, {"off", ClaudeVersionNote::Off}};
    s.claude_code_version_note = settings_word(raw, WORDS, ClaudeVersionNote::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_claude_code_update(Settings& s, std::string_view raw)
{
    // Here "on" and "true" mean Auto, not a state of their own as in `index`, so five words lead
    // to two values.
    static constexpr std::pair<std::string_view, ClaudeUpdate> WORDS[] = {{"auto", ClaudeUpdate::Auto},
                                                                          {"on", ClaudeUpdate::Auto},
                                                                          {"true", ClaudeUpdate::Auto},
                                                                          {"off", ClaudeUpdate::Off},
                                                                          {"false", ClaudeUpdate::Off}};
    s.claude_code_update = settings_word(raw, WORDS, ClaudeUpdate::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_restart_on_update(Settings& s, std::string_view raw)
{
    // The restart and update words have their own parsers instead of a table here, so a new word
    // for either belongs in the parser.
    s.restart_on_update = setting_parse_restart_mode(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_updates(Settings& s, std::string_view raw)
{
    s.updates = setting_parse_update_source(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_antigravity_credits(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.antigravity_credits, raw);
}

} // namespace quarnel::state
