// app/fwd.h: forward declarations of the UI's effect and the models window's list, for headers
// that name them only by reference or in declarations: app/app_effect.h, which defines the effect,
// and app/models/model_lists.h cost each file that parses them a CPU-second or more.
#pragma once

namespace quarnel::app {

struct AppEffect;       // app/app_effect.h
struct ModelListResult; // app/models/model_lists.h

} // namespace quarnel::app
