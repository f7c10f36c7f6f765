// tests/transcript/stream_test_support.h: an app state with readable style markers ("<N>" opens
// style N, "</>" resets) and helpers to feed stream events and read the transcript.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "session/app_event.h"

namespace quarnel::transcript {

// Width goes into both content_width and term_cols, so code that wraps by either one sees the same
// number. With colours off, the styles and the reset are all empty and a test can compare plain
// text.
inline app::AppState marked_stream_state(uint16_t width = 80, bool colours = true)
{
    app::AppState state;
    state.content_width = width;
    state.term_cols = width;
    // The index becomes the marker, so style 6 opens as "<6>" and an expected string pins the
    // exact style used.
    for (size_t i = 0; i < state.theme.styles.size(); ++i)
        state.theme.styles[i] = colours ? "<" + std::to_string(i) + ">" : "";
    state.theme.reset = colours ? "</>" : "";
    return state;
}

inline session::TurnStreamUpdate stream_text(uint8_t kind, std::string text)
{
    session::TurnStreamUpdate update;
    update.kind = kind;
    update.text = std::move(text);
    return update;
}

// Token counts go in usage and no text is set; a stop of 0 is the default.
inline session::TurnStreamUpdate stream_step_end(uint64_t input, uint64_t output, uint8_t stop = 0)
{
    session::TurnStreamUpdate update;
    update.kind = session::TURN_STREAM_STEP_END;
    update.usage.input = input;
    update.usage.output = output;
    update.stop = stop;
    return update;
}

// The arguments travel in text as raw JSON, still unparsed.
inline session::TurnStreamUpdate stream_tool_start(std::string id, std::string name, std::string args)
{
    session::TurnStreamUpdate update;
    update.kind = session::TURN_STREAM_TOOL_START;
    update.id = std::move(id);
    update.name = std::move(name);
    update.text = std::move(args);
    return update;
}

inline session::TurnStreamUpdate stream_tool_done(std::string id, std::string name, std::string output,
                                                  bool is_error = false, std::string reason = {})
{
    session::TurnStreamUpdate update;
    update.kind = session::TURN_STREAM_TOOL_DONE;
    update.id = std::move(id);
    update.name = std::move(name);
    // The output is copied into detail before it is moved into text; swapping the two lines would
    // leave detail with a moved-from string.
    update.detail = output;
    update.text = std::move(output);
    update.is_error = is_error;
    update.reason = std::move(reason);
    return update;
}

// The transcript's lines from `from` on, joined by line feeds.
inline std::string lines_from(const app::AppState& state, size_t from = 0)
{
    std::string out;
    // A line feed follows each line, the last included, so expected strings end in one. A from at
    // or past the end gives an empty string.
    for (size_t i = from; i < state.transcript.size(); ++i) {
        out += state.transcript[i];
        out += '\n';
    }
    return out;
}

} // namespace quarnel::transcript
