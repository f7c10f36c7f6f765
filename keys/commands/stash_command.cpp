// keys/commands/stash_command.cpp: `/stash` and the stash's one action.
#include "keys/commands/stash_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "app/input_box.h"
#include "app/notices.h"
#include "keys/app_helpers.h"
#include "keys/grey_tail.h"
#include "keys/slash_dispatch.h"
#include "session/oneshot/prompt/attach_files.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

// The attachments' kind in the stash's parts: the stash row draws their names.
constexpr uint8_t STASH_PART_ATTACHMENT = 0;

// Attachments without text count as a prompt too, so they can be put aside on their own.
bool input_in_use(const app::AppState& state) { return !state.input.text.empty() || !state.attachments.empty(); }

// The typed prompt as a stash entry; the input is left empty.
app::InputStash stash_take_input(app::AppState& state)
{
    app::InputStash taken;
    taken.text = state.input.text;
    taken.cursor = state.input.cursor;
    // The paths are moved out, which leaves unspecified strings behind; the list is cleared right
    // after for that reason.
    for (std::string& path : state.attachments)
        taken.extra_parts.emplace_back(std::move(path), STASH_PART_ATTACHMENT);
    state.attachments.clear();
    // The pastes' placeholders stay readable in the stash: their contents go with the text.
    for (const app::PastePair& paste : state.input.pastes)
        for (size_t at = taken.text.find(paste.placeholder); at != std::string::npos;
             at = taken.text.find(paste.placeholder, at + paste.content.size())) {
            // The search goes on behind the inserted content, so a paste that contains its own
            // placeholder does not loop forever. The cursor follows: with an 8-byte placeholder at
            // 10 and 50 bytes of content, a cursor at 20 moves to 62, one at 13 falls back to 10,
            // and one at 10 or before stays.
            taken.text.replace(at, paste.placeholder.size(), paste.content);
            if (taken.cursor > at)
                taken.cursor = taken.cursor >= at + paste.placeholder.size()
                                   ? taken.cursor - paste.placeholder.size() + paste.content.size()
                                   : at;
        }
    // Comes last, after the text, cursor and pastes have been read from the input.
    line_editor_set_text(state, "");
    return taken;
}

// Attachments are appended, not replaced, so the caller must have emptied the input's list first.
// The cursor is cut to the text's length.
void stash_into_input(app::AppState& state, app::InputStash stash)
{
    line_editor_set_text(state, stash.text);
    state.input.cursor = std::min(stash.cursor, state.input.text.size());
    for (auto& [part, kind] : stash.extra_parts)
        state.attachments.push_back(std::move(part));
}

} // namespace

void stash_resolve_pending_files(app::AppState& state)
{
    // The exchange clears the mark as it reads it, so later calls return here and a missing file
    // is reported once.
    if (!state.stash || !std::exchange(state.stash->files_unread, false))
        return;
    const std::filesystem::path cwd = cached_working_dir(state);
    std::erase_if(state.stash->extra_parts, [&](const std::pair<std::string, uint8_t>& part) {
        // Returning false keeps the part: one of another kind, or a file that could still be read.
        if (part.second != STASH_PART_ATTACHMENT || session::attachments_read_for_message(part.first, cwd))
            return false;
        app::app_push_notice_plain(state, app::notice_text("stash: {} is gone \u2014 the text is back without it",
                                                           {text::text_without_unsafe(part.first)}));
        return true;
    });
}

KeyOutcome stash_put_aside(app::AppState& state)
{
    stash_resolve_pending_files(state);
    const bool typed = input_in_use(state);
    if (!state.stash) {
        if (!typed) {
            app::flash_for(state, std::string(state::translate_ui_text("nothing to put aside")),
                           std::chrono::steady_clock::now());
            return outcome(OUTCOME_REDRAW);
        }
        state.stash = stash_take_input(state);
        return outcome(OUTCOME_REDRAW);
    }
    app::InputStash kept = std::move(*state.stash);
    // Moving from the optional's value leaves it engaged; without the reset an empty input would
    // leave a hollow stash behind.
    state.stash.reset();
    // For a swap the typed prompt is taken before the kept one is written, or it would be
    // overwritten.
    if (typed)
        state.stash = stash_take_input(state);
    stash_into_input(state, std::move(kept));
    if (!typed)
        app::flash_for(state, std::string(state::translate_ui_text("this session's stash is in the input")),
                       std::chrono::steady_clock::now());
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome slash_stash(app::AppState& state, std::string_view words)
{
    words = text::trim_unicode_white_space(words);
    // Tests the text alone, so the words join attachments already there. With a full stash,
    // `/stash fix it` swaps "fix it" with the kept prompt.
    if (!words.empty() && state.input.text.empty())
        // Setting the text records the empty line as the step before it.
        line_editor_set_text(state, words);
    return stash_put_aside(state);
}

} // namespace quarnel::keys
