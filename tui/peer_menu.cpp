// tui/peer_menu.cpp: the `/send` candidates from the session's peer list.
#include "tui/peer_menu.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>

#include "keys/command_menu.h"
#include "keys/menu_filters.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "state/peers/peer_display.h"
#include "state/peers/peer_hub.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"
#include "tui/peer_beat.h"
#include "tui/terminal_detect.h"
#include "app/command_menu_state.h"

namespace quarnel::tui {

namespace {

constexpr uint64_t PEER_MENU_REFRESH_MS = 1000;

void dot_part(std::string& out, std::string_view part)
{
    if (part.empty())
        return;
    if (!out.empty())
        out += " \xC2\xB7 ";
    out += part;
}

std::string safe(std::string_view text)
{
    return std::string(text::display_safe_text(text).view());
}

// Compared as paths: "/src/shop/" and "/src/shop" are one place.
bool same_path(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
        return false;
    const auto normal = [](std::string_view text) {
        std::filesystem::path path = std::filesystem::path(text).lexically_normal();
        return path.has_filename() || path == path.root_path() ? path : path.parent_path();
    };
    return normal(a) == normal(b);
}

bool pick_before(const PeerPickRow& a, const PeerPickRow& b)
{
    if ((a.count != 0) != (b.count != 0))
        return a.count != 0;
    if (a.count != b.count)
        return a.count > b.count;
    if (a.kind != b.kind)
        return a.kind < b.kind;
    return a.key < b.key;
}

// A state word of the picker in the UI's language. A blocked peer waits for a decision here,
// where the side panel says it waits for its person: the Russian word is chosen directly.
std::string pick_state_word(std::string_view word)
{
    if (word == "blocked" && state::lang_translates_now())
        return "\xD0\xB6\xD0\xB4\xD1\x91\xD1\x82 \xD1\x80\xD0\xB5\xD1\x88\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F"; // "ждёт решения"
    return std::string(state::translate_ui_text(word));
}

// A relay row's state: its presence's, else its status text with the three known words in the
// UI's language (another text as it is).
std::string relay_state_word(const state::RemotePeerRow& row)
{
    if (row.presence)
        return pick_state_word(state::peer_status_word(row.presence->state));
    if (row.state == "idle" || row.state == "busy" || row.state == "blocked")
        return pick_state_word(row.state);
    return safe(row.state);
}

// `/send`, a blank and at most a partial name, on one line.
bool input_picks_peer(const app::AppState& state)
{
    const std::string& text = state.input.text;
    if (text.find('\n') != std::string::npos || !text.starts_with("/send") || text.size() < 6)
        return false;
    return text::is_unicode_white_space(static_cast<unsigned char>(text[5]));
}

} // namespace

std::vector<PeerPickRow> peer_pick_rows(const PeerMenuInput& input)
{
    std::vector<PeerPickRow> rows;
    if (!input.on)
        return rows;
    bool same_repo = false;
    for (const state::PeerPresence& presence : input.presences) {
        const size_t namesakes = size_t(std::count_if(input.presences.begin(), input.presences.end(),
                                                      [&](const state::PeerPresence& p) { return p.name == presence.name; }));
        PeerPickRow row;
        if (namesakes > 1 && !presence.sid.empty()) {
            const size_t dash = presence.sid.find('-');
            row.label = "#" + safe(dash == std::string::npos ? std::string_view(presence.sid)
                                                             : std::string_view(presence.sid).substr(dash + 1));
        } else {
            row.label = safe(presence.name);
        }
        const bool here = same_path(presence.root, input.own_root);
        same_repo = same_repo || here;
        row.detail = pick_state_word(state::peer_status_word(presence.state));
        if (here)
            row.detail += state::translate_ui_text(" \xC2\xB7 same repo");
        else if (!presence.host.empty())
            dot_part(row.detail, safe(presence.host));
        else if (!presence.branch.empty())
            dot_part(row.detail, safe(presence.branch));
        dot_part(row.detail, safe(presence.role));
        dot_part(row.detail, safe(presence.doing));
        row.key = text::unicode_lowercase(row.label);
        row.count = peer_contact_letters(input.contacts, presence.sid, presence.name);
        row.kind = here ? 0 : 2;
        rows.push_back(std::move(row));
    }
    std::vector<std::string> offered;
    for (const PeerPickRow& row : rows)
        offered.push_back(row.label);
    if (same_repo)
        rows.push_back({"*", std::string(state::translate_ui_text("all peers in this repo")), "*", 0, 1});
    if (input.relay) {
        const state::RemotePeerTable& table = *input.relay;
        for (const state::RemotePeerRow& entry : table.rows) {
            const std::optional<state::PeerPresence>& presence = entry.presence;
            // A session present here, or this session seen through the relay, is listed once.
            if (presence && std::any_of(input.presences.begin(), input.presences.end(),
                                        [&](const state::PeerPresence& p) { return p.sid == presence->sid; }))
                continue;
            if (entry.host == "local" && presence && presence->name == input.own_name)
                continue;
            PeerPickRow row;
            row.label = safe(state::peer_send_address(table, entry));
            if (row.label.empty() || std::find(offered.begin(), offered.end(), row.label) != offered.end())
                continue;
            offered.push_back(row.label);
            row.detail = relay_state_word(entry);
            dot_part(row.detail, safe(state::peer_machine_label(table, entry)));
            const std::string_view note = entry.title;
            if (!presence) {
                dot_part(row.detail, safe(entry.doing.empty() ? note : std::string_view(entry.doing)));
            } else {
                // A role names a duty on this machine's deck only.
                if (!entry.host.starts_with("remote:"))
                    dot_part(row.detail, safe(presence->role));
                dot_part(row.detail, safe(presence->doing.empty() ? note : std::string_view(presence->doing)));
            }
            row.key = text::unicode_lowercase(row.label);
            row.count = presence ? peer_contact_letters(input.contacts, presence->sid, presence->name) : 0;
            if (row.count == 0)
                row.count = peer_contact_letters(input.contacts, entry.address, row.label);
            row.kind = 3;
            rows.push_back(std::move(row));
        }
    }
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pick_before(rows[a], rows[b]); });
    std::vector<PeerPickRow> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order)
        sorted.push_back(std::move(rows[i]));
    return sorted;
}

void peer_menu_rows_set(app::AppState& state, std::vector<PeerPickRow> rows)
{
    std::vector<app::PeerCandidate> candidates;
    std::vector<app::MenuRowText> texts;
    for (PeerPickRow& row : rows) {
        candidates.push_back({std::move(row.key)});
        texts.push_back({std::move(row.label), std::move(row.detail)});
    }
    keys::command_menu_set_peers(*state.command_menu, std::move(candidates), std::move(texts));
    if (input_picks_peer(state))
        keys::command_menu_update(state);
}

void peer_menu_follow_input(UiContext& ui)
{
    app::AppState& state = *ui.app.state;
    // The directory is read at most once a second while the person types the name.
    static uint64_t last_read = 0;
    if (!input_picks_peer(state))
        return;
    const uint64_t now = platform::unix_time_millis();
    if (last_read != 0 && now - last_read < PEER_MENU_REFRESH_MS)
        return;
    last_read = now;
    std::shared_ptr<state::PeerHub> hub;
    if (ui.peers) {
        const std::lock_guard lock(ui.peers->mutex);
        hub = ui.peers->hub;
    }
    PeerMenuInput input;
    input.on = hub != nullptr && state.settings.peers != state::SettingToggle::Off;
    if (hub) {
        {
            const std::lock_guard lock(hub->mutex);
            input.own_root = hub->own.root;
            input.own_name = hub->own.name;
        }
        input.presences = state::peer_list_refresh(*hub, now);
        input.relay = state.peer_table;
        const std::lock_guard lock(ui.peers->contacts->mutex);
        input.contacts = ui.peers->contacts->list;
    }
    peer_menu_rows_set(state, peer_pick_rows(input));
}

} // namespace quarnel::tui
