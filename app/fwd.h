// app/fwd.h: forward declarations of the UI's state, effect and the models window's list, for
// headers that name them only by reference or in declarations: app/app_effect.h, which defines
// the effect, and app/models/model_lists.h cost each file that parses them a CPU-second or more;
// app/app_state.h over half a second, in the nearly three hundred files that reach it.
#pragma once

#include <chrono>

namespace quarnel::app {

struct AppState;        // app/app_state.h
struct AppEffect;       // app/app_effect.h
struct ModelListResult; // app/models/model_lists.h

// A monotonic instant of the UI thread.
using Instant = std::chrono::steady_clock::time_point;

} // namespace quarnel::app
