// app/permission_card.h: the card of a permission question as the UI shows it: title, checker
// line, detail, the command's or the diff's rows (folded to fit, with every row kept for Ctrl+O)
// and the answer buttons; and the answer each button sends. Built on the UI thread when the question
// becomes the shown one; pure functions otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/permissions/asker.h"
#include "agent/permissions/decision.h"
#include "render/theme/theme.h"

namespace quarnel::app {

// Button kinds, in the order they appear.
inline constexpr uint8_t PERMISSION_ONCE = 0;
inline constexpr uint8_t PERMISSION_ALWAYS = 1;
inline constexpr uint8_t PERMISSION_DENY = 2;
inline constexpr uint8_t PERMISSION_AUTO = 3;
inline constexpr uint8_t PERMISSION_YOLO = 4;

struct PermissionButton {
    uint8_t kind = PERMISSION_ONCE;
    std::string label;
};

struct PermissionCard {
    std::string title;        // tool, summary, " — ", why
    std::string checker_line; // domain word " — " its explanation; empty without a checker domain
    std::string detail;
    std::vector<std::string> rows;      // styled rows shown folded (possibly ending with a hint row)
    std::vector<std::string> full_rows; // every row, kept only when `rows` is folded
    std::vector<PermissionButton> buttons;
    uint64_t scroll = 0;   // first of `full_rows` shown while expanded
    uint64_t selected = 0; // the selected button
    bool expanded = false;
    bool once = false;
};

// The mode that was in force before the person switched to yolo, for switching back: mode 0-2,
// and its session mark (0 without, 1 with, 2 nothing saved).
struct SavedPermissionMode {
    uint8_t mode = 0;
    uint8_t mark = 2;
    bool operator==(const SavedPermissionMode&) const = default;
};

// The UI's share of the permission machinery: the slot its asker is installed in (the session
// reads questions through it) and the saved mode.
struct PermissionUiState {
    std::shared_ptr<agent::SharedAskerSlot> asker_slot = std::make_shared<agent::SharedAskerSlot>();
    SavedPermissionMode saved;
};

// Builds the card for a question, for a card `width` columns wide (the transcript width less the
// gutter) in a terminal `height` rows high: the command coloured, or the diff of a file change,
// in `theme`. The question's texts are made terminal-safe here.
PermissionCard permission_card_build(const agent::PermissionQuestion& question, uint64_t width, uint64_t height,
                                     const render::Theme& theme);

// The running tool's title for the turn progress row: the tool's name and as much of the call's
// summary as keeps it within 40 characters (a path's last part, a search before " in ").
std::string tool_activity_label(std::string_view name, std::string_view summary);

// The question's summary without the tool name it begins with, and the name the card shows for
// the tool ("pwsh" for commands when the shell is PowerShell).
std::string_view permission_summary_rest(const agent::PermissionQuestion& question);
std::string permission_tool_shown(std::string_view name);

// Screen rows of the card without its command rows, at a usable width and terminal height.
uint64_t permission_card_height(const PermissionCard& card, uint64_t width, uint64_t height);

// Appends the styled line cut into rows of at most `width` columns (at least 6); continuation
// rows start with "  ↪ " and the escapes in force.
void styled_line_hard_wrap(std::string_view line, uint64_t width, std::vector<std::string>& out);

// "a — b".
std::string text_join_dash(std::string_view first, std::string_view second);

// The answer a button of this kind sends; `reason` for a deny.
agent::PermissionAnswer permission_button_answer(uint8_t kind, std::string reason = {});

} // namespace quarnel::app
