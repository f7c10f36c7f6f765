// session/worker/advice_notes.cpp: the advice note and the request mark.
#include "session/worker/advice_notes.h"

#include "text/white_space.h"

namespace quarnel::session {

void advice_request_seen(AdviceBook& book, uint32_t request)
{
    if (request > book.latest_request)
        book.latest_request = request;
}

void advice_new_conversation(AdviceBook& book)
{
    book.mark = book.latest_request;
}

std::string advice_note_text(std::string_view label, std::string_view question, std::string_view answer)
{
    std::string note = "[Advice from model ";
    note += label;
    note += " on the question \"";
    note += text::trim_unicode_white_space(question);
    note += "\"]\n";
    note += text::trim_unicode_white_space(answer);
    note += "\n[This is another model's opinion, not a verified fact: check it against the code.]";
    return note;
}

std::optional<std::string> advice_to_model(AdviceBook& book, agent::AgentState& agent, uint32_t request,
                                           std::string_view label, std::string_view question,
                                           std::string_view answer)
{
    if (request <= book.mark)
        return "advice for the previous conversation: not passed to the model";
    agent.pending_inserts.push_back(advice_note_text(label, question, answer));
    return std::nullopt;
}

} // namespace quarnel::session
