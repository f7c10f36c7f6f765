// keys/commands/peers_command.h: `/peers` and `/send`: the words are read here; the view, the
// rename and the letter need the session's peer hub, which the terminal UI holds, so they go out
// as one effect it carries out. UI thread.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// texts[0]: what to do ("view", "name", "send"), then its words (the name; the peer and the text).
inline constexpr uint8_t OUTCOME_PEERS = 81;
// The effect's position is one no other effect holds: 57 is the account form's AccessKey pair.
inline constexpr uint8_t EFFECT_PEERS_ACTION = 67;
// `/peers on|off`: the settings writer's peers switch (numbers: the case, then 1 for on).
inline constexpr uint8_t OUTCOME_PEERS_SET = 82;
inline constexpr int64_t PEERS_SET_CASE = 4;

inline constexpr std::string_view PEERS_USAGE =
    "`/peers` \xC2\xB7 `/peers let|rm` \xC2\xB7 `/peers name NAME` \xC2\xB7 `/peers on|off`";
inline constexpr std::string_view PEERS_OFF_HERE =
    "peers are off in this session: `/peers on` writes the key, and the next session has them";
inline constexpr std::string_view SEND_USAGE = "`/send NAME TEXT` \xE2\x80\x94 `/peers` names who runs";

// The held letters join the end of those waiting for the next request; none stay held.
void peers_let_held_in(app::AppState& state);

KeyOutcome slash_peers(app::AppState& state, std::string_view words);
KeyOutcome slash_send(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
