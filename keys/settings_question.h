// keys/settings_question.h: how a key answers the settings window's yes/no question (a composite's
// removal, an account's sign-out). UI thread only.
#pragma once

#include <cstdint>

#include "console/input_event.h"

namespace quarnel::keys {

enum class QuestionAnswer : uint8_t { Yes, No, Keep };

// The confirming key (Ctrl+X) or y/Y answers yes; Enter the highlighted answer; Tab, Left and
// Right flip the highlight and keep asking; any other key answers no.
QuestionAnswer settings_question_answer(bool& yes_highlighted, const console::KeyEvent& key);

} // namespace quarnel::keys
