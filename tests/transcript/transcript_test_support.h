// tests/transcript/transcript_test_support.h: an app state whose styles read as "<N>" and "</>".
#pragma once

#include <string>

#include "app/app_state.h"

namespace quarnel::transcript {

inline app::AppState marked_app(uint16_t width, bool colours = true)
{
    app::AppState state;
    state.content_width = width;
    for (size_t i = 0; i < state.theme.styles.size(); ++i)
        state.theme.styles[i] = colours ? "<" + std::to_string(i) + ">" : "";
    state.theme.reset = colours ? "</>" : "";
    return state;
}

} // namespace quarnel::transcript
