// state/lang/ui_text.h: a shown text in the UI language, as an owned string for the places that
// keep or join it. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "state/lang/lang.h"

namespace quarnel::state {

inline std::string ui_text(std::string_view english) { return std::string(translate_ui_text(english)); }

} // namespace quarnel::state
