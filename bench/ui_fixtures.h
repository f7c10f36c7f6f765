// What the terminal UI's benchmarks draw: a state at rest and a stream of answer deltas.
#pragma once

#include "app/app_state.h"
#include "app/frame_state.h"
#include "state/settings/permission_mode.h"
#include "app/models/models_state.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::bench {
// The state the status line is drawn from: a model on its account at high effort, full screen at
// 160 columns, asking for permissions.
inline std::unique_ptr<app::AppState> status_line_state()
{
    auto state = std::make_unique<app::AppState>();
    state->current_model = "gpt-5@openai";
    state->current_account = "openai";
    state->effort_level = ai::EffortLevel::High;
    state->frame->fullscreen = true;
    state->term_cols = state->content_width = 160;
    state->models->permission_mode = std::make_shared<state::PermissionModeCell>(0);
    state->theme.styles[3] = "\x1b[38;5;39m";
    state->theme.styles[6] = "\x1b[2m";
    return state;
}

// The idle prompt with its tip and the rule above the input naming a directory and a branch.
inline std::unique_ptr<app::AppState> resting_state(uint16_t cols, uint16_t rows)
{
    auto state = std::make_unique<app::AppState>();
    state->term_cols = cols;
    state->term_rows = rows;
    // The side panel's columns are left to it; the frame is drawn beside them.
    state->content_width = cols >= 120 ? uint16_t(cols - 34) : cols;
    state->frame->fullscreen = true;
    state->frame->now = std::chrono::steady_clock::now();
    state->frame->working_dir_text = "~/src/quarnel";
    state->frame->git = {true, "main", "0123456789abcdef0123456789abcdef01234567"};
    state->theme.styles[3] = "\x1b[38;5;39m";
    state->theme.styles[6] = "\x1b[2m";
    state->theme.styles[12] = "\x1b[38;5;244m";
    return state;
}

// 64 text deltas of 12 to 40 bytes, every fourth ending a line, as a model streams them.
inline std::vector<std::string> answer_deltas()
{
    std::vector<std::string> out;
    const std::string words = "the quick brown fox jumps over the lazy dog and then some more words follow ";
    for (size_t i = 0; i < 64; ++i) {
        std::string piece = words.substr(i % 20, 12 + i % 29);
        if (i % 4 == 3)
            piece.back() = '\n';
        out.push_back(std::move(piece));
    }
    return out;
}
} // namespace quarnel::bench
