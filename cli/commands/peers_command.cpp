// cli/commands/peers_command.cpp: the arguments, the local list, the relay's snapshot and the two
// outputs of `quarnel peers`.
#include "cli/commands/peers_command.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "ai/http/message.h"
#include "json/members.h"
#include "json/writer.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/peers/peer_display.h"
#include "state/peers/peer_list.h"
#include "state/peers/relay_snapshot.h"
#include "state/settings/load.h"
#include "state/settings/model_setting_ops.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

using state::PeerPresence;
using state::PeerSnapshot;

// Reads the language at each call, so the answer is right only once peers_command has called
// set_ui_language. That call comes before the help or an error text is chosen.
bool peers_russian() { return state::ui_language() == state::UiLanguage::Russian; }
const char* peers_say(const char* english, const char* russian_text) { return peers_russian() ? russian_text : english; }

// Ends with its own line feed, so `--help` writes it unchanged. A change here needs the same
// change in PEERS_HELP_RU, as peers_command shows just one of the two.
constexpr const char* PEERS_HELP_EN = "quarnel peers — list running peers on this machine and through the drovik relay\n"
                                "\n"
                                "Usage:\n"
                                "  quarnel peers [list] [--json]\n"
                                "  quarnel peers --help\n"
                                "\n"
                                "Options:\n"
                                "      --json     machine-readable JSON snapshot on stdout\n"
                                "  -h, --help     this help\n"
                                "\n"
                                "When QUARNEL_PEERS_RELAY is set (and peers_remote != \"off\"), queries the\n"
                                "relay's read-only `snapshot` without registering a session and merges any\n"
                                "local peer files not yet on the relay. Otherwise lists local peer files.\n";
constexpr const char* PEERS_HELP_RU = "quarnel peers — список запущенных сессий на этой машине и через реле drovik\n"
                                "\n"
                                "Использование:\n"
                                "  quarnel peers [list] [--json]\n"
                                "  quarnel peers --help\n"
                                "\n"
                                "Параметры:\n"
                                "      --json     машиночитаемый JSON-снимок в stdout\n"
                                "  -h, --help     эта справка\n"
                                "\n"
                                "Когда задана QUARNEL_PEERS_RELAY (и peers_remote != \"off\"), запрашивает у\n"
                                "реле `snapshot` только на чтение без регистрации сессии и дополняет его\n"
                                "локальными файлами пиров. Иначе показывает только локальные сессии.\n";

// Writes by size and not as a C string, so a view that has no terminating null still goes out
// whole.
void peers_write(std::FILE* to, std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), to); }

// The first variable of the list that is set and not empty, joined with the tail; else HOME
// joined with `home_tail`.
std::optional<std::filesystem::path> peers_env_dir(const state::EnvSource& env, std::initializer_list<const char*> names,
                                             const std::filesystem::path& home_tail)
{
    // The order of the names is their priority. An empty variable is passed over like an unset
    // one, so `XDG_CONFIG_HOME=` still lets APPDATA decide.
    for (const char* name : names)
        if (const std::optional<std::string> value = state::env_non_empty(env, name))
            return std::filesystem::path(*value) / "quarnel";
    // With HOME=/home/u and the tail `.config` this gives /home/u/.config/quarnel; the tail is
    // used for HOME alone, as the named variables already point at the base directory.
    if (const std::optional<std::string> home = state::env_non_empty(env, "HOME"))
        return std::filesystem::path(*home) / home_tail / "quarnel";
    // No directory is a normal result, not an error: without a data directory peers_local_list
    // returns an empty list.
    return std::nullopt;
}

// The words of the JSON output. They stay English in either language, unlike those of
// peers_text_output, so that a program can compare them.
std::string_view peers_state_word(state::PeerStatus status)
{
    // Without a default label a compiler can warn when a new status has no case; the return after
    // the switch covers a value outside the listed ones.
    switch (status) {
    case state::PeerStatus::Blocked: return "blocked";
    case state::PeerStatus::Busy: return "busy";
    case state::PeerStatus::Idle: return "idle";
    }
    return "idle";
}

// Names, folders, branches and errors come from peer files, the relay or the command line, so the
// text output passes them through here before they reach the terminal. Text that already passes
// the check is copied unchanged.
std::string peers_safe(std::string_view text)
{
    if (text::text_is_terminal_safe(text))
        return std::string(text);
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// Made safe, controls to spaces, trimmed, at most 64 characters and "…".
std::string peers_doing_short(std::string_view doing)
{
    std::string safe = peers_safe(doing);
    std::string spaced;
    for (size_t at = 0; at < safe.size();) {
        // Steps by code point and not by byte, so a multi-byte character is never cut in two.
        const text::Utf8Step step = text::utf8_decode_at(safe, at);
        const char32_t c = step.code_point;
        // Codes below 32 and 127 to 159 become spaces, so that a line feed or a tab still in the
        // text cannot break the one-line entry of a session.
        text::utf8_push(spaced, c < 32 || (c >= 127 && c <= 159) ? U' ' : c);
        at += step.length;
    }
    // Trims after the replacement, so controls at either end vanish too and a text of controls
    // alone becomes empty. The result is a view into `spaced`, which has to live until the loop
    // below ends.
    const std::string_view trimmed = text::trim_unicode_white_space(spaced);
    std::string out;
    size_t count = 0;
    for (size_t at = 0; at < trimmed.size(); ++count) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, at);
        // Tested before the append, so the ellipsis appears only when a 65th code point exists: 64
        // are returned whole, 65 give the first 64 and "…". Code points are counted, so 64
        // Cyrillic letters pass although they take 128 bytes.
        if (count == 64)
            return out + "…";
        out.append(trimmed.substr(at, step.length));
        at += step.length;
    }
    return out;
}

// The live sessions of this machine, and (unless the bridge is off) the leased records that
// sessions of other hosts keep in the same directory.
std::vector<PeerPresence> peers_local_list(const state::Settings& settings, const std::optional<std::filesystem::path>& peers_dir,
                                     uint64_t now)
{
    if (!peers_dir)
        return {};
    std::vector<PeerPresence> list = state::peers_live_local(*peers_dir, now);
    // With the bridge off, the directory's records from other hosts are not even read.
    if (state::setting_parse_auto_bool(settings).mode != state::PeersBridgeMode::Off) {
        for (PeerPresence& record : state::presence_list_dir(*peers_dir)) {
            // Looks in the growing list, so a live local session wins over a record with the same
            // sid, and of two such records only the first is added.
            const bool held = std::any_of(list.begin(), list.end(), [&](const PeerPresence& p) { return p.sid == record.sid; });
            // The lease is compared with `now` in Unix milliseconds and must lie strictly after
            // it: at now = 1000 a lease of 1000 has run out and 1001 still counts.
            if (!held && record.lease != 0 && record.lease > now && !record.host.empty() && record.host != "windows")
                list.push_back(std::move(record));
        }
    }
    // Sorts after the merge, so records of other hosts take their place among the local ones and
    // do not trail at the end.
    state::peer_presences_sort(list);
    return list;
}

// Keeps three outcomes apart for peers_command: not queried (local list, no warning), failed
// (local list and the error text) and a received snapshot.
state::RelaySnapshotOutcome peers_relay_outcome(const state::Settings& settings, const state::RelayConfig& config,
                                          const state::EnvSource& env)
{
    // Either setting is enough to switch the relay off, and it does so before the environment is
    // looked at.
    if (settings.peers_relay_route == state::PeerRelayRoute::Off || settings.peers_remote == state::PeersRemoteMode::Off)
        return state::RelaySnapshotNotQueried{};
    // Result needs some value to start with; both branches below assign it or return before it is
    // read.
    Result<PeerSnapshot> snapshot = std::unexpected(Error::invalid(""));
    if (settings.peers_relay_route == state::PeerRelayRoute::Custom) {
        snapshot = state::custom_relay_snapshot(config, env);
    } else {
        const std::optional<std::string> value = state::env_non_empty(env, "QUARNEL_PEERS_RELAY");
        const std::optional<std::string> pipe = value ? state::relay_pane_pipe_from_env(*value) : std::nullopt;
        // A variable that is unset, empty or gives no pipe counts as "no relay set up" and not as
        // a failure, so the user sees no warning.
        if (!pipe)
            return state::RelaySnapshotNotQueried{};
        snapshot = state::pane_relay_snapshot(*pipe);
    }
    if (!snapshot)
        return state::RelaySnapshotFailed{snapshot.error().message()};
    return std::move(*snapshot);
}

// Whether a relay row is not one of the local sessions again.
bool peer_row_kept(const std::vector<PeerPresence>& local, const state::RemotePeerRow& row)
{
    // The tests go from exact to loose: the sid of the row's presence, then its native id, then
    // the folder. One match is enough to drop the row.
    auto has = [&](std::string_view sid) {
        return std::any_of(local.begin(), local.end(), [&](const PeerPresence& p) { return p.sid == sid; });
    };
    if (row.presence && has(row.presence->sid))
        return false;
    // An empty native id is skipped, since it would otherwise match a local session whose sid is
    // empty.
    if (!row.native.empty() && has(row.native))
        return false;
    // Such a row carries no presence to compare, so the folder stands in for the sid: a bare
    // `quarnel` row on host "local" goes when a listed session has the same folder.
    if (row.host == "local" && !row.presence && row.agent == "quarnel"
        && std::any_of(local.begin(), local.end(), [&](const PeerPresence& p) { return state::same_folder(p.cwd, row.cwd); }))
        return false;
    return true;
}

// Puts the sessions of this machine first and the relay's table after them. Either part may be
// absent, and the joins below keep the line feeds right in each case.
std::string peers_text_output(const PeerSnapshot& snapshot)
{
    std::string out;
    if (!snapshot.local.empty()) {
        if (snapshot.machine.empty())
            out += peers_say("on this machine:", "на этой машине:");
        else
            out += std::string(peers_say("on this machine (", "на этой машине (")) + peers_safe(snapshot.machine) + "):";
        // Each entry starts with its line feed instead of ending with one, so the heading needs
        // none and the section ends without one.
        for (const PeerPresence& p : snapshot.local) {
            out += "\n  " + peers_safe(p.name) + "  ";
            out += p.state == state::PeerStatus::Blocked ? peers_say("blocked", "ждёт человека")
                 : p.state == state::PeerStatus::Busy    ? peers_say("busy", "занята")
                                                         : peers_say("idle", "свободна");
            if (!p.cwd.empty())
                out += "  " + peers_safe(p.cwd);
            if (!p.branch.empty())
                out += " · " + peers_safe(p.branch);
            if (!p.model.empty())
                out += " · " + peers_safe(p.model);
            // The host is shown only when it tells something: an empty one and "local" are left
            // out.
            if (!p.host.empty() && p.host != "local")
                out += std::string(" · ") + peers_say("on", "на") + " " + peers_safe(p.host);
            if (!p.sid.empty())
                out += " · #" + peers_safe(p.sid);
            // Made safe before the empty test, so a role of which nothing remains leaves no bare
            // label behind. The same holds for `doing` below.
            if (const std::string role = peers_safe(p.role); !role.empty())
                out += std::string(" · ") + peers_say("role", "роль") + ": " + role;
            if (const std::string doing = peers_doing_short(p.doing); !doing.empty())
                out += std::string(" · ") + peers_say("doing", "занята") + ": " + doing;
        }
    }
    const std::string remote = state::peer_list_text(snapshot.table, platform::unix_time_millis(), peers_russian(),
                                                     ai::http::program_version_text());
    // Leading line feeds are cut and exactly one is put between the two parts. A remote text that
    // is empty or holds only line feeds adds nothing, which lets the "No running peers" line
    // appear.
    if (const size_t start = remote.find_first_not_of('\n'); start != std::string::npos) {
        if (!out.empty())
            out += '\n';
        out += remote.substr(start);
    }
    if (out.empty())
        out = peers_say("No running peers.", "Запущенных сессий нет.");
    // The local part ends without a line feed and the remote text may bring its own, so one is
    // added only where it is missing.
    if (!out.ends_with('\n'))
        out += '\n';
    return out;
}

// Strings go in as they are, without peers_safe, because a program reads them and not a terminal.
std::string peers_json_output(const PeerSnapshot& snapshot, bool from_relay, const std::optional<std::string>& relay_error)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    // Says "relay" only for a received snapshot; a failed query gives "local" together with
    // `relay_error`, so a reader can tell it from a relay that was not asked.
    json::jsonw_member_string(w, "source", from_relay ? "relay" : "local");
    json::jsonw_member_string(w, "deck", snapshot.deck);
    json::jsonw_member_string(w, "deck_name", snapshot.deck_name);
    json::jsonw_member_string(w, "machine", snapshot.machine);
    json::jsonw_key(w, "decks");
    json::jsonw_begin_object(w);
    for (const auto& [id, name] : snapshot.decks)
        json::jsonw_member_string(w, id, name);
    json::jsonw_end_object(w);
    if (relay_error)
        json::jsonw_member_string(w, "relay_error", *relay_error);
    json::jsonw_key(w, "local");
    json::jsonw_begin_array(w);
    for (const PeerPresence& p : snapshot.local) {
        json::jsonw_begin_object(w);
        json::jsonw_member_string(w, "sid", p.sid);
        json::jsonw_member_string(w, "name", p.name);
        json::jsonw_member_string(w, "state", peers_state_word(p.state));
        json::jsonw_member_string(w, "cwd", p.cwd);
        json::jsonw_member_string(w, "branch", p.branch);
        json::jsonw_member_string(w, "model", p.model);
        json::jsonw_member_string(w, "host", p.host);
        // `role` is left out when empty, while the other strings are written even then; a reader
        // must treat this key as optional.
        if (!p.role.empty())
            json::jsonw_member_string(w, "role", p.role);
        json::jsonw_member_string(w, "doing", p.doing);
        json::jsonw_member_string(w, "ver", p.ver);
        json::jsonw_member_u64(w, "since", p.since);
        json::jsonw_member_u64(w, "pid", p.pid);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_key(w, "remote");
    json::jsonw_begin_array(w);
    for (const state::RemotePeerRow& row : snapshot.table.rows) {
        const state::PeerHostParts parts = state::peer_host_parts(snapshot.table, row.host);
        const bool foreign = state::peer_is_other_deck(snapshot.table, row.host);
        const auto deck_name = snapshot.decks.find(parts.deck);
        const std::optional<PeerPresence>& p = row.presence;
        json::jsonw_begin_object(w);
        json::jsonw_member_string(w, "host", row.host);
        json::jsonw_member_string(w, "host_alias", row.host_alias);
        json::jsonw_member_string(w, "deck", parts.deck);
        // The snapshot's own table of decks goes first, then the name of the viewer's deck when
        // the row belongs to it, else an empty string.
        json::jsonw_member_string(w, "deck_name", deck_name != snapshot.decks.end() ? deck_name->second
                                   : parts.deck == snapshot.deck   ? snapshot.deck_name
                                                                   : std::string());
        json::jsonw_member_string(w, "machine", parts.machine);
        json::jsonw_key(w, "foreign_deck");
        json::jsonw_bool(w, foreign);
        json::jsonw_member_string(w, "address", row.address);
        json::jsonw_member_string(w, "to", state::peer_address_base(snapshot.table, row));
        json::jsonw_member_string(w, "pane", row.sid);
        // An empty agent on a row that has a presence is reported as "quarnel"; without a presence
        // it stays empty.
        json::jsonw_member_string(w, "agent", p && row.agent.empty() ? "quarnel" : row.agent);
        json::jsonw_member_string(w, "name", p ? p->name : row.name);
        // Both arms must be string views, hence the cast. A row without a presence passes on the
        // relay's own word, which need not be one of the three of peers_state_word.
        json::jsonw_member_string(w, "state", p ? peers_state_word(p->state) : std::string_view(row.state));
        json::jsonw_member_string(w, "cwd", p ? p->cwd : row.cwd);
        json::jsonw_member_string(w, "sid", p ? p->sid : "");
        // Without a presence the model and version are written empty and `since` as 0, so those
        // keys exist in both shapes; `title` appears in this one only.
        if (!p) {
            json::jsonw_member_string(w, "branch", row.branch);
            json::jsonw_member_string(w, "model", "");
            json::jsonw_member_string(w, "title", row.title);
            json::jsonw_member_string(w, "doing", row.doing);
            json::jsonw_member_string(w, "ver", "");
            json::jsonw_member_u64(w, "since", 0);
        } else {
            json::jsonw_member_string(w, "branch", p->branch);
            json::jsonw_member_string(w, "model", p->model);
            // The role of a session on another deck is withheld; the key is simply absent.
            if (!p->role.empty() && !foreign)
                json::jsonw_member_string(w, "role", p->role);
            json::jsonw_member_string(w, "doing", p->doing);
            json::jsonw_member_string(w, "ver", p->ver);
            json::jsonw_member_u64(w, "since", p->since);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return w.buffer + "\n";
}

} // namespace

uint8_t peers_command(const std::vector<std::string>& args, const state::EnvSource& env, std::FILE* out, std::FILE* err)
{
    const std::optional<std::filesystem::path> config_dir = peers_env_dir(env, {"XDG_CONFIG_HOME", "APPDATA"}, ".config");
    // Loaded before the arguments are read, because the language of the help and of an argument
    // error depends on it.
    const state::Settings settings = state::settings_load(config_dir);
    // The settings' language is the default; QUARNEL_LANG, when it names one, wins over it.
    state::set_ui_language(state::lang_resolve(settings.language.value_or(state::UiLanguage::English)));
    const char* help = peers_russian() ? PEERS_HELP_RU : PEERS_HELP_EN;

    bool json = false;
    bool listed = false;
    bool wants_help = false;
    for (const std::string& arg : args) {
        // `list` is accepted once: in `quarnel peers list list` the second one falls through to
        // the unknown argument and exit code 2.
        if (arg == "list" && !listed) {
            listed = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--help" || arg == "-h" || arg == "help") {
            // Only noted here, so the rest of the arguments is still checked: `--help --bad` ends
            // with the error and 2, not with the help and 0.
            wants_help = true;
        } else {
            const std::string message = std::string(peers_say("unknown argument `", "неизвестный аргумент `")) + arg + "`";
            peers_write(err, "quarnel peers: " + peers_safe(message) + "\n\n" + help + "\n");
            return 2;
        }
    }
    if (wants_help) {
        peers_write(out, help);
        return 0;
    }

    const std::optional<std::filesystem::path> data_dir = peers_env_dir(env, {"XDG_DATA_HOME", "LOCALAPPDATA"}, ".local/share");
    const std::optional<std::filesystem::path> peers_dir =
        data_dir ? std::optional<std::filesystem::path>(*data_dir / "peers") : std::nullopt;
    // One clock reading serves both the liveness check and the leases, so the two cannot disagree.
    const uint64_t now = platform::unix_time_millis();
    std::vector<PeerPresence> local = peers_local_list(settings, peers_dir, now);

    const state::RelayConfig config = state::relay_config_from_settings(settings, config_dir);
    state::RelaySnapshotOutcome outcome = peers_relay_outcome(settings, config, env);
    std::optional<std::string> relay_error;
    PeerSnapshot shown;
    bool from_relay = false;
    if (PeerSnapshot* received = std::get_if<PeerSnapshot>(&outcome)) {
        shown = std::move(*received);
        from_relay = true;
        bool added = false;
        // The relay's record wins for a sid it already has; a local one is added only when the
        // relay lacks it.
        for (PeerPresence& record : local) {
            const bool held = std::any_of(shown.local.begin(), shown.local.end(),
                                          [&](const PeerPresence& p) { return p.sid == record.sid; });
            if (!held) {
                shown.local.push_back(std::move(record));
                added = true;
            }
        }
        if (added)
            state::peer_presences_sort(shown.local);
        // Must follow the merge: rows are checked against the full local list, or a session just
        // added from its peer file could show up a second time as a relay row.
        if (!shown.local.empty())
            std::erase_if(shown.table.rows, [&](const state::RemotePeerRow& row) { return !peer_row_kept(shown.local, row); });
    } else {
        // Only a failed query sets the error; one that was not made leaves it empty and goes
        // unmentioned.
        if (const auto* failed = std::get_if<state::RelaySnapshotFailed>(&outcome))
            relay_error = failed->error;
        shown = state::peer_snapshot_from_local(std::move(local));
    }

    // Returns before the warning: in JSON mode the error travels inside the object and nothing is
    // written to `err`.
    if (json) {
        peers_write(out, peers_json_output(shown, from_relay, relay_error));
        return 0;
    }
    // Goes to `err` so that `out` holds the list alone. A relay that cannot be reached is no
    // failure of the command, which still returns 0.
    if (relay_error) {
        const std::string warning = peers_russian() ? "реле недоступно (" + *relay_error + "); показаны только локальные сессии"
                                              : "relay unreachable (" + *relay_error + "); showing local peers only";
        peers_write(err, "quarnel peers: " + peers_safe(warning) + "\n");
    }
    peers_write(out, peers_text_output(shown));
    return 0;
}

} // namespace quarnel::cli
