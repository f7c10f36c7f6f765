// app/notes_digest.h: note cards made from the session's work for the drovik notes column: the
// digest of the latest work gathered from the state, the card queued for the bridge, its
// distillation by a model (the planning worker's note-card job) and the automatic card after a
// turn, as the `notes` setting says. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "render/notecard_digest.h"

namespace quarnel::app {

// The digest's input from the state: the latest answer, the latest turn's edited files with
// their lines and its checks, the todo progress, the standing goal, the theme; the caller sets
// the rest.
render::DigestInput digest_input_gather(AppState& state);
// The card of a digest, not routine unless the digest says so.
NoteCard digest_note_card(const render::DigestCard& digest);
// A Reset and the card while notes are available; else the card is dropped.
void note_card_queue(AppState& state, NoteCard card);
// Asks a model to rewrite the card from `brief`: the compactor when set, else the session's
// model; false (nothing asked) with a blank brief or no model.
bool note_distill_start(AppState& state, std::string_view brief, const NoteCard& card, bool fresh,
                        std::string charts);
// The model's card (title, brief, body), or none when it failed: the final card, or the one that
// stood in, is queued; a stale id is dropped.
void note_distill_arrived(AppState& state, uint64_t id, std::optional<render::DigestCard> answer);
// After every turn: a card of the work when the `notes` mode finds it worth one. `finished`: the
// turn closed a stretch of work (a goal, a pair), named by `note_text` when no goal stands; a
// completed pair's summary joins the answer.
void turn_note_digest(AppState& state, bool succeeded, const std::optional<std::string>& failure, Instant now,
                      bool finished, const std::optional<std::string>& note_text = std::nullopt);

// The end-of-run card of a swarm: its report and the latest answer under its task's first line,
// while notes are available and not switched off; announced in the transcript once queued.
void swarm_end_card(AppState& state, std::optional<std::string_view> title, std::optional<std::string_view> report);

} // namespace quarnel::app
