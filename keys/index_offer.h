// keys/index_offer.h: what the UI does with the code index's state changes: the build's progress
// and its "ready" moment, and the offer to exclude large directories a build would not index by
// itself. The offer is a multiple-choice card that never interrupts the person: it waits in its
// own slot until the input is free, and it is withdrawn when the service no longer holds it. UI
// thread only.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace quarnel::keys {

// Applied for the index's change event: the status stored, the ready moment of a build the person
// started flashed, and a new offer put in the waiting slot (shown at once when the UI is free).
// False when the session has no index service.
bool code_index_status_event(app::AppState& state);
// Opens the waiting offer when nothing holds the screen and the service still holds that very
// offer; true when it opened it now. An offer of a build that is running again is withdrawn.
bool deferred_card_show(app::AppState& state);
// Drops the waiting offer and the open offer's handle, closing the offer's card when it shows;
// true when it closed one.
bool index_offer_withdraw(app::AppState& state);
// The person's chosen rules of an open offer go back to its service, which appends them to the
// ignore file and rebuilds; or why not.
std::expected<void, std::string> index_exclusions_apply(const app::IndexExclusionOffer& offer,
                                                        std::vector<std::string> rules);

} // namespace quarnel::keys
