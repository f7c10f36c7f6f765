// state/peers/delivery_summary.h: the person's version of a broadcast's delivery summary (the
// English report the model reads of one letter sent to several peers): unchanged in English,
// rendered line by line in Russian. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// Nothing when the text is no broadcast summary; else the text as it is (English) or its Russian
// rendering.
std::optional<std::string> peer_broadcast_summary(bool russian, std::string_view text);
// The refusal of the peer where the broadcast stopped, in Russian, or the line unchanged.
std::string peer_refusal_line(std::string_view stopped_at, std::string_view line);
// The refusal of a letter to a name no session answers to, in Russian; nothing when the line is
// no such refusal.
std::optional<std::string> peer_not_found_line(std::string_view line);
// One delivery line (with its optional pane signal part) in Russian; nothing when it is no
// delivery line.
std::optional<std::string> peer_delivery_line(std::string_view line);

} // namespace quarnel::state
