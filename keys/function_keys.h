// keys/function_keys.h: the keys that work anywhere at the prompt: F1 to F7, the Ctrl and Alt
// letters that open windows or act on the session, the clipboard image, and the keys that walk
// the model rotation. What none of them takes reaches the line editor. UI thread only.
#pragma once

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// At most this many attachments go with one message.
inline constexpr size_t ATTACHMENTS_MOST = 20;

KeyOutcome prompt_function_keys(app::AppState& state, const console::KeyEvent& key);
// F2 and Shift+F2; Alt+Left/Right, and Ctrl+Left/Right on an empty input, while no menu list is
// open over the line.
KeyOutcome rotation_key(app::AppState& state, const console::KeyEvent& key);
// Alt+V or Ctrl+V: the clipboard's image, unless the message holds its 20 attachments already.
KeyOutcome attach_clipboard_key(app::AppState& state);

} // namespace quarnel::keys
