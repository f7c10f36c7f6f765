// keys/commands/note_command.cpp: `/note`.
#include "keys/commands/note_command.h"

#include "app/notes_digest.h"
#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "render/notecard.h"
#include "render/notecard_digest.h"
#include "render/squash_whitespace.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// Answers the note command in steps: no words show the state, one of three exact mode words
// changes the session's mode, and anything else must pass the full-screen check before it becomes
// a card. A save request builds its card from the session's digest, while other text is cleaned
// and made into a card here. Typed cards go straight into the app's outbox; a saved one may first
// go through a distilling job. Both kinds stamp the time of the last card.
std::string_view mode_word(state::NotesMode mode)
{
    switch (mode) {
    case state::NotesMode::Auto: return "auto";
    case state::NotesMode::Off: return "off";
    case state::NotesMode::Milestones:
    // An unset mode reads as milestones, so the state line names a mode even before the person
    // picks one.
    case state::NotesMode::Unset: break;
    }
    return "milestones";
}

// The typed text as a card: its first line a callout "> **Note:** …" unless the text opens with a
// heading, a quote or a picture. None when nothing is left to send.
std::optional<app::NoteCard> typed_note_card(std::string_view typed)
{
    const std::string cleaned = render::notecard_clean_markdown(typed);
    if (text::trim_unicode_white_space(cleaned).empty())
        return std::nullopt;
    app::NoteCard card;
    // The title is picked first because the brief is picked with the title at hand; both are
    // squashed to their own length limits.
    card.title = render::squash_whitespace(render::notecard_pick_title(cleaned, std::nullopt), render::NOTECARD_TITLE_CHARS);
    card.brief = render::squash_whitespace(render::notecard_pick_brief(cleaned, card.title), render::NOTECARD_BRIEF_CHARS);
    const bool russian = state::lang_translates_now() || render::digest_reads_russian(cleaned) || render::digest_reads_russian(card.title);
    const std::string_view label = russian ? "\u0417\u0430\u043c\u0435\u0442\u043a\u0430" : "Note";
    std::string body = cleaned;
    // "Ship it\nTests pass" becomes "> **Note:** Ship it", a blank line, then "Tests pass".
    if (!render::markdown_opens_with_block(cleaned)) {
        std::string_view rest = text::trim_unicode_white_space_start(cleaned);
        const size_t end = rest.find('\n');
        const std::string_view first = text::trim_unicode_white_space(rest.substr(0, end));
        // Without a line break there is no second part. The check is needed because npos + 1 wraps
        // to 0, and the whole text would then be repeated below the callout.
        const std::string_view after =
            end == std::string_view::npos ? std::string_view() : text::trim_unicode_white_space(rest.substr(end + 1));
        if (!first.empty()) {
            body = "> **" + std::string(label) + ":** " + std::string(first);
            // The blank line ends the quote; with a single line break Markdown would draw the
            // following text into the callout.
            if (!after.empty())
                body += "\n\n" + std::string(after);
        }
    }
    card.text = render::notecard_clean_markdown(body);
    if (text::trim_unicode_white_space(card.text).empty())
        return std::nullopt;
    return card;
}

// "save" in any case, or "save"/"SAVE"/"Save" and white space before a focus; none for a note text.
std::optional<std::string_view> save_request(std::string_view args)
{
    // An empty view means save without a focus, which differs from none, the answer for a note
    // text.
    if (text::ascii_equal_nocase(args, "save"))
        return std::string_view();
    // Each spelling is four bytes long, which the size check and the cut below rely on.
    for (const std::string_view word : {"save", "SAVE", "Save"})
        if (args.starts_with(word) && args.size() > 4) {
            const std::string_view rest = args.substr(4);
            // White space must follow the word: "saved the day" leaves "d the day", trimming takes
            // nothing off its start, and the text stays a note.
            if (text::trim_unicode_white_space_start(rest).size() != rest.size())
                return text::trim_unicode_white_space(rest);
        }
    return std::nullopt;
}

KeyOutcome note_save(app::AppState& state, std::string_view focus)
{
    render::DigestInput input = app::digest_input_gather(state);
    // Without a typed focus, whatever the gathering put there stays.
    if (!focus.empty())
        input.focus = std::string(focus);
    input.milestone = true;
    const std::optional<render::DigestCard> digest = render::note_digest_build(input);
    if (!digest)
        return slash_reply(state, "note save: nothing to save yet \xE2\x80\x94 pass `/note save FOCUS` or finish a turn first");
    const std::string brief = render::note_card_brief(input);
    const app::NoteCard card = app::digest_note_card(*digest);
    state.notes_last_card_at = std::chrono::steady_clock::now();
    // The card is already complete here, so when no distilling job starts it is queued as it
    // stands.
    if (app::note_distill_start(state, brief, card, true, render::card_svg_render(input)))
        return slash_reply(state, "distilling note card for drovik...");
    app::note_card_queue(state, card);
    return slash_reply(state, state::translate_filled("saved note card to drovik: {}", {card.title}));
}

} // namespace

KeyOutcome slash_note(app::AppState& state, std::string_view words)
{
    const std::string_view args = text::trim_unicode_white_space(words);
    // The terminal has answered as drovik in full screen and takes note cards.
    const bool in_drovik = state.drovik_fullscreen;
    if (args.empty())
        return slash_reply(
            state, state::translate_filled(
                       "drovik notes: mode={}, bridge={} \xC2\xB7 use `/note <text>`, `/note save [focus]`, or "
                       "`/note milestones|auto|off`",
                       {mode_word(state.settings.notes),
                        state::translate_ui_text(in_drovik ? "active" : "inactive (not fullscreen in drovik)")}));
    // The match is exact and in lower case, so "Auto" goes on as note text. This comes before the
    // full-screen check, so the mode can be changed from any terminal.
    if (args == "off" || args == "auto" || args == "milestones") {
        // The session's live settings only: the file keeps its own value.
        state.settings.notes = args == "off"    ? state::NotesMode::Off
                               : args == "auto" ? state::NotesMode::Auto
                                                : state::NotesMode::Milestones;
        state.slash->command_echo.reset();
        app::app_push_notice_plain(state, state::translate_filled("drovik notes mode set to `{}`", {args}));
        return outcome(OUTCOME_REDRAW);
    }
    if (!in_drovik)
        return slash_reply(state, NOTE_NOT_IN_DROVIK);
    if (const std::optional<std::string_view> focus = save_request(args))
        return note_save(state, *focus);
    std::optional<app::NoteCard> card = typed_note_card(args);
    if (!card)
        return slash_reply(state, "note: nothing to send");
    // Copied now, because the card is moved into the outbox before the reply names it.
    const std::string title = card->title;
    // Two entries go in, in this order: one with its flag set and an empty card, then the typed
    // card with the flag clear.
    state.notes_outbox.push_back(app::NotesOutboxItem{true, {}});
    state.notes_outbox.push_back(app::NotesOutboxItem{false, std::move(*card)});
    state.notes_last_card_at = std::chrono::steady_clock::now();
    return slash_reply(state, state::translate_filled("queued note for drovik: {}", {title}));
}

} // namespace quarnel::keys
