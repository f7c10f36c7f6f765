// keys/inquiry_state.h: the openers of the question window, as the key handlers name them; they
// live beside the window's state so that a question from another thread opens it on arrival.
#pragma once

#include "app/inquiry_open.h"

namespace quarnel::keys {

using app::inquiry_install;
using app::inquiry_open_refusal;
using app::inquiry_state_new;
using app::inquiry_take;
using app::OCCUPANCY_REQUEST_ID;
using app::question_card_open;

} // namespace quarnel::keys
