// screen/commands_picker.h: the list of ten prompt modes that rises above the prompt area while
// the "[ commands ▴ ]" button is open: its rows, painted over the frame's last lines, added below
// them, or left for the screen writer to draw above the frame. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_state.h"
#include "render/frame_lines.h"
#include "screen/prompt_area.h"
#include "app/commands_picker_state.h"
#include "text/packed_rows.h"

namespace quarnel::screen {

inline constexpr uint8_t COMMANDS_PICKER_CLOSED = 10;

struct CommandsPickerEntry {
    std::string_view command;
    std::string_view english;
    std::string_view russian;
};

// The ten entries, in the order the picker lists them.
inline constexpr auto each_commands_picker_entries_text = [](auto& row, auto&& text) {
    text(row.command);
    text(row.english);
    text(row.russian);
};
inline constexpr auto COMMANDS_PICKER_ENTRIES_PACKED = text::pack_rows(
    [] {
        return std::array<CommandsPickerEntry, 10>{{
            {"/goal", "a condition worked toward", "условие, к которому идти"},
            {"/interview", "questions until all is settled", "вопросы, пока всё не решено"},
            {"/enhance", "an interview: what to improve", "интервью: что улучшить"},
            {"/boost", "a brief first, then passes", "сначала бриф, затем проходы"},
            {"/council", "the council models' answer", "ответ совета моделей"},
            {"/deep", "deep research, solution model", "глубокий ресерч и модель"},
            {"/design", "a design written and settled", "проект: записан и согласован"},
            {"/pov", "how the prompt was understood", "как понят запрос"},
            {"/ask", "a question to the advisor", "вопрос советнику"},
            {"/btw", "a side question, apart", "вопрос в сторону, отдельно"},
        }};
    },
    each_commands_picker_entries_text);
inline constexpr text::RowsView<
    text::packed_rows<COMMANDS_PICKER_ENTRIES_PACKED, decltype(each_commands_picker_entries_text)>>
    COMMANDS_PICKER_ENTRIES{};

// The picker's width and left column for a frame `frame_width` cells wide: descriptions shown
// when the widest fits beside the commands, else the commands alone in 13 cells.
struct CommandsPickerGeometry {
    uint64_t width = 13;
    uint64_t left = 0;
    bool wide = false;
    bool operator==(const CommandsPickerGeometry&) const = default;
};
CommandsPickerGeometry commands_picker_geometry(uint64_t frame_width, bool russian);

// Called by prompt_area_draw right after the line above the input, before the rule. While the
// picker is open (state.prompt_area.picker_selection 0-9) it builds the ten rows into
// state.commands_picker->rows, places them and records the geometry; returns whether it drew.
// Closed, it only clears the drawn flag.
bool commands_picker_draw(app::AppState& state, const PromptRoles& roles, uint16_t frame_width,
                          render::FrameLines& lines);

} // namespace quarnel::screen
