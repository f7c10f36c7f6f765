// keys/menu_filters.h: the completion menu's peer, role-preset and session lists, filtered by
// what is typed: peers after "$" or "/send", presets after "/role --preset", sessions after
// "/resume ". UI thread only, except the role-preset source, which any thread may install.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/command_menu_state.h"

namespace quarnel::keys {

// ---- peers ----

enum class PeerTokenKind : uint8_t { Mention = 0, SendTarget = 1 };
// What the text up to the cursor addresses: the typed query and the byte offset where it begins
// (a mention's offset is that of its "$").
struct PeerToken {
    PeerTokenKind kind = PeerTokenKind::Mention;
    std::string_view query;
    size_t offset = 0;
    bool operator==(const PeerToken&) const = default;
};
std::optional<PeerToken> peer_token_parse(std::string_view text, size_t cursor);

// How well a lower-case key matches a lower-case query: 0 empty or equal, 1 prefix, 2 word
// starts, 3 contained, 4 characters in order; none when it does not match.
std::optional<uint8_t> peer_match_tier(std::string_view key, std::string_view query);

// The update's peer step: true when a mention or send target is typed and peers are known.
bool peer_filter_update(app::CommandMenu& menu, std::string_view text, size_t cursor);

// ---- role presets ----

// The text after "/role --preset" up to the cursor, with its offset.
struct RolePresetToken {
    std::string_view slug;
    size_t offset = 0;
    bool operator==(const RolePresetToken&) const = default;
};
std::optional<RolePresetToken> role_preset_token_parse(std::string_view text, size_t cursor);

// A built-in role preset as its service gives it.
struct BuiltinRolePreset {
    std::string slug;
    std::string description_english;
    std::string description_russian;
};
using RolePresetSource = std::function<Result<std::vector<BuiltinRolePreset>>()>;
// The built-in presets' service installs its loader here; until then loading answers "role
// presets are not available yet" and the menu offers only the personal presets.
void role_presets_source_install(RolePresetSource source);
Result<std::vector<BuiltinRolePreset>> role_presets_load();

// Rebuilds the role lists from the built-in presets and the personal ones.
void role_menu_entries_fill(app::CommandMenu& menu);

// The update's role-preset step.
bool role_preset_filter_update(app::CommandMenu& menu, std::string_view text, size_t cursor);

// ---- sessions ----

// The update's session step: the /resume list filtered by every word after "/resume ".
bool session_filter_update(app::CommandMenu& menu, std::string_view text);

} // namespace quarnel::keys

namespace quarnel::keys {

// The lists handed in by the peer list and the session picker; each replaces its pair of lists.
// A replaced list that the menu shows empties its rows and resets the selection; the caller runs
// command_menu_update afterwards.
void command_menu_set_peers(app::CommandMenu& menu, std::vector<app::PeerCandidate> candidates,
                            std::vector<app::MenuRowText> rows);

} // namespace quarnel::keys
