// tui/effects/console_handover.h: the console lent to an outside program and taken back: the
// input text edited in the person's editor (VISUAL, else EDITOR) through a file made for it, the
// reader paused and the view left meanwhile. UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/input_reader.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// The program and its first arguments: VISUAL when it is set (even empty), else EDITOR, split at
// white space; `notepad` when no word is left. The file path goes last.
struct EditorCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const EditorCommand&) const = default;
};
EditorCommand editor_command(const state::EnvSource& env, const std::filesystem::path& file);

// "quarnel-PID-input.md" in XDG_RUNTIME_DIR when that names a directory, else in the system's
// temporary directory.
std::filesystem::path editor_file_path(const state::EnvSource& env, uint32_t pid);

// The edited text as the input takes it: one trailing line feed, then one trailing carriage
// return, removed.
std::string editor_text_taken(std::string text);

// The round trip with `text` as the file's content: the input line takes the edited text, or a
// notice says why it stays as it was. An error only when the console could not be written or
// taken back: the main loop then ends with it.
Result<void> editor_round_trip(UiContext& ui, console::ReaderControl& reader, int output_fd, std::string_view text);

} // namespace quarnel::tui
