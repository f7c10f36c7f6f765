// tui/follow_ups_posts.h: the follow-up requests of the app state handed to the session worker:
// the automatic one under an answer and /follow-ups (queued by the app), and more prompts for
// the card (the refresh key's effect). UI thread only.
#pragma once

#include "app/app_effect.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// The position of the refresh key's effect: numbers[0] the more-prompts token, texts the
// prompts shown.
inline constexpr uint8_t EFFECT_REFRESH_FOLLOW_UPS = 44;

// Posts the queued requests; one the worker cannot take ends its wait at once.
void tui_follow_ups_due(UiContext& ui);
// The refresh key's effect: the job for more prompts; false for any other effect.
bool tui_follow_ups_effect(UiContext& ui, const app::AppEffect& effect);

} // namespace quarnel::tui
