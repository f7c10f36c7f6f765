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
#include "state/lang/lang.h"
#include "state/peers/peer_hub.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"
#include "tui/peer_beat.h"
#include "tui/terminal_detect.h"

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
        row.detail = state::translate_ui_text(state::peer_status_word(presence.state));
        if (here)
            row.detail += state::translate_ui_text(" \xC2\xB7 same repo");
        else if (!presence.host.empty())
            dot_part(row.detail, safe(presence.host));
        else if (!presence.branch.empty())
            dot_part(row.detail, safe(presence.branch));
        dot_part(row.detail, safe(presence.role));
        dot_part(row.detail, safe(presence.doing));
        row.key = text::unicode_lowercase(row.label);
        row.kind = here ? 0 : 2;
        rows.push_back(std::move(row));
    }
    if (same_repo)
        rows.push_back({"*", std::string(state::translate_ui_text("all peers in this repo")), "*", 0, 1});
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
    keys::command_menu_set_peers(state.command_menu, std::move(candidates), std::move(texts));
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
        }
        input.presences = state::peer_list_refresh(*hub, now);
    }
    peer_menu_rows_set(state, peer_pick_rows(input));
}

} // namespace quarnel::tui
