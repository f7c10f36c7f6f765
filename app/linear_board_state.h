// app/linear_board_state.h: the Linear board's record: the view, the rows a list answer brought,
// the filter, the execution queue, a roadmap plan under review and the quick input. In memory
// only; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

enum class LinearBoardView : uint8_t { My = 0, Team = 1, Project = 2, Roadmap = 3 };
enum class LinearBoardInput : uint8_t { State = 0, Priority = 1, Comment = 2, NewIssue = 3, None = 4 };

struct LinearIssueRow {
    std::string identifier, state_name, title;
    std::optional<std::string> assignee, project, milestone, parent;
    std::string relations; // "→A,B ←C"
    int64_t priority = 0;  // 0 none, 1 urgent … 4 low
};

struct LinearBoard {
    bool open = false;
    bool detail = false; // left for an issue's details; their sheet's Esc comes back
    bool preview = false;
    bool filter_typing = false;
    LinearBoardView view = LinearBoardView::My;
    LinearBoardInput input = LinearBoardInput::None;
    std::string input_target, input_text;
    std::string title, status;
    std::vector<LinearIssueRow> rows;
    std::vector<size_t> filtered; // indices into rows
    std::string filter;
    std::vector<std::string> queue; // identifiers, in the order queued
    std::vector<std::string> preview_lines;
    std::string plan; // the roadmap plan a confirmation applies
    size_t selected = 0, scroll = 0, page = 1;
    uint64_t id_width = 0, state_width = 0;
};

} // namespace quarnel::app
