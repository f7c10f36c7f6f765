// app/questions.h: permission and model questions that other threads put to the person, as the
// UI thread shows, queues and answers them. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include "app/app_state.h"

namespace quarnel::app {

// Shows the question, or queues it behind the bottom view already open; `origin` 0 from an event.
void model_question_show(AppState& state, session::AppEventModelQuestion question, uint8_t origin);
// The markdown card of a question for the host terminal's notes; none when it says nothing.
std::optional<NoteCard> question_note_card(const turn::Question& question);
std::optional<NoteCard> question_note_card(const std::vector<agent::QuestionSpec>& questions);
// Shows the permission card, or queues the question behind the one waiting.
void permission_card_show(AppState& state, PendingPermission question);
// The person answered the waiting permission question; the next queued one is shown.
void permission_answer(AppState& state, agent::PermissionAnswer answer);
// The question that waits first opens once no window, card or view holds the place.
void model_questions_show_next(AppState& state);

} // namespace quarnel::app
