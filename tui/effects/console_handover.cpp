// tui/effects/console_handover.cpp: the external editor's round trip.
#include "tui/effects/console_handover.h"

#include <system_error>

#include "app/input_box.h"
#include "app/notices.h"
#include "console/console_state.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tui/frame_step.h"

namespace quarnel::tui {

namespace {

// The editor's file is the person's own words: a few megabytes is plenty for one prompt.
constexpr size_t EDITOR_FILE_MAX_BYTES = 16u << 20;

std::vector<std::string> unicode_words(std::string_view text)
{
    std::vector<std::string> words;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            if (pos > start)
                words.emplace_back(text.substr(start, pos - start));
            start = pos + step.length;
        }
        pos += step.length;
    }
    if (start < text.size())
        words.emplace_back(text.substr(start));
    return words;
}

Result<void> file_write_new(const std::filesystem::path& path, std::string_view text)
{
    (void)platform::remove_file(path);
    platform::Fd file = QUARNEL_TRY(platform::create_new_file(path, 0600));
    return platform::write_all(file.get(), text);
}

std::string exit_words(const platform::ChildExit& exit)
{
    if (exit.signal)
        return "signal: " + std::to_string(*exit.signal);
    return "exit code: " + std::to_string(exit.code.value_or(-1));
}

// The console back from the outside program: raw mode, the bytes that turn the terminal's
// reports on again (and the alternate screen for the full-screen view), the reader going on.
Result<void> console_take_back(UiContext& ui, console::ReaderControl& reader, int output_fd)
{
    Result<void> entered = console::console_enter_vt();
    if (entered) {
        std::string bytes(console::START_SEQUENCE);
        if (ui.screen->fullscreen())
            bytes += console::FULLSCREEN_ENTER;
        entered = platform::write_all(output_fd, bytes);
        if (entered && ui.screen->fullscreen())
            console::console_state().fullscreen_active.store(true);
    }
    console::console_reader_resume(reader);
    // The screen was given away: the next frame draws it whole.
    ui.dirty = true;
    return entered;
}

} // namespace

EditorCommand editor_command(const state::EnvSource& env, const std::filesystem::path& file)
{
    std::optional<std::string> value = env.var("VISUAL");
    if (!value)
        value = env.var("EDITOR");
    EditorCommand command;
    std::vector<std::string> words = unicode_words(value.value_or(""));
    if (words.empty()) {
        command.program = "notepad";
    } else {
        command.program = std::move(words.front());
        command.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    }
    command.args.push_back(file.string());
    return command;
}

std::filesystem::path editor_file_path(const state::EnvSource& env, uint32_t pid)
{
    const std::string name = "quarnel-" + std::to_string(pid) + "-input.md";
    std::error_code error;
    if (const std::optional<std::string> runtime = env.var("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && std::filesystem::is_directory(*runtime, error))
        return std::filesystem::path(*runtime) / name;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    return temp / name;
}

std::string editor_text_taken(std::string text)
{
    if (text.ends_with('\n'))
        text.pop_back();
    if (text.ends_with('\r'))
        text.pop_back();
    return text;
}

Result<void> editor_round_trip(UiContext& ui, console::ReaderControl& reader, int output_fd, std::string_view text)
{
    app::AppState& state = *ui.app.state;
    const state::ProcessEnv env;
    const std::filesystem::path file = editor_file_path(env, platform::process_id());
    if (Result<void> written = file_write_new(file, text); !written) {
        app::app_push_error_notice(state, app::notice_text("the editor: no file for the input: {}",
                                                           {written.error().message()}));
        return {};
    }
    console::console_reader_pause(reader);
    if (Result<void> flushed = tui_final_flush(ui, output_fd, false); !flushed) {
        (void)platform::remove_file(file);
        QUARNEL_TRY(console_take_back(ui, reader, output_fd));
        return flushed;
    }
    console::console_leave_vt(platform::PendingInput::Keep);

    const EditorCommand command = editor_command(env, file);
    std::optional<std::string> failure;
    const Result<platform::ChildExit> exit =
        platform::run_child_inheriting_streams(command.program, command.args, platform::process_environment());
    if (!exit)
        failure = "`" + command.program + "` did not start: " + exit.error().message();
    else if (exit->signal || exit->code != 0)
        failure = "`" + command.program + "` ended with " + exit_words(*exit);

    QUARNEL_TRY(console_take_back(ui, reader, output_fd));

    Result<std::string> edited = state::read_text_file(file.string(), EDITOR_FILE_MAX_BYTES);
    (void)platform::remove_file(file);
    if (failure) {
        app::app_push_error_notice(state, app::notice_text("the editor: {}; the input is as it was", {*failure}));
        return {};
    }
    if (!edited) {
        app::app_push_error_notice(state, app::notice_text("the editor's file: {}", {edited.error().message()}));
        return {};
    }
    app::input_replace_text(state, editor_text_taken(std::move(*edited)), false);
    return {};
}

} // namespace quarnel::tui
