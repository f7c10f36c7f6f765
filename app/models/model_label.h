// app/models/model_label.h: the model label the status line begins with: the model and the
// account it runs on ("gpt-5@openai"), or "no model — /accounts"; rebuilt whenever the model
// or the account changes. UI thread only.
#pragma once

#include "app/fwd.h"

namespace quarnel::app {

// Rebuilds state.status.model_label and its display width.
void app_model_label(AppState& state);

} // namespace quarnel::app
