// keys/undo_steps.h: the input line's undo steps as the key handlers name them; the record lives
// with the app state (app/undo_steps.h) so that the state can hold the line editor.
#pragma once

#include "app/undo_steps.h"

namespace quarnel::keys {

using app::editor_push_undo;
using app::UndoSteps;

} // namespace quarnel::keys
