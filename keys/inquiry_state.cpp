// keys/inquiry_state.cpp: building the question window's state.

#include "keys/inquiry_state.h"

#include <string>

#include "state/lang/lang.h"

namespace quarnel::keys {

namespace {

// Turns a request carrying the model's questions into the state of the question window.
// inquiry_state_new takes the reply and the id out of the request, then has question_card_open
// make a card for each question in order. The cards own cleaned copies of the words, so they do
// not lean on the request afterwards. The free row's words are picked by language when the card is
// made, and a request with the occupancy id gets its own pair.
constexpr size_t INQUIRY_ANSWERS_ROOM = 16;
constexpr size_t INQUIRY_TYPED_ROOM = 256;

// Drops each pair of asterisks, scanning from the left, and keeps a lone one: "**a** * b" gives "a
// * b", and "***" gives "*". At the last character compare sees a single byte, which cannot match,
// so the end needs no test of its own.
std::string inquiry_without_emphasis(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "**") == 0) {
            at += 2;
            continue;
        }
        out += text[at++];
    }
    return out;
}

bool inquiry_russian_now()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

} // namespace

app::QuestionCard question_card_open(std::string_view header, std::string_view text,
                                     const std::vector<agent::QuestionOption>& options, bool multi_select)
{
    app::QuestionCard card;
    card.header = inquiry_without_emphasis(header);
    card.text = inquiry_without_emphasis(text);
    card.options.reserve(options.size());
    for (const agent::QuestionOption& option : options)
        card.options.push_back({inquiry_without_emphasis(option.label), inquiry_without_emphasis(option.description)});
    card.multi_select = multi_select;
    const bool russian = inquiry_russian_now();
    card.free_label = russian ? "\u041D\u0430\u043F\u0438\u0441\u0430\u0442\u044C \u0441\u0432\u043E\u0439 "
                                "\u0432\u0430\u0440\u0438\u0430\u043D\u0442"
                              : "Type something else";
    card.free_hint = russian ? "\u0432\u0432\u0435\u0434\u0438\u0442\u0435 \u0441\u0432\u043E\u0439 \u043E\u0442\u0432\u0435\u0442"
                             : "type your own answer";
    card.typed.reserve(INQUIRY_TYPED_ROOM);
    return card;
}

app::InquiryState inquiry_state_new(app::InquiryRequest&& request)
{
    app::InquiryState inquiry;
    inquiry.kind = app::INQUIRY_MODEL_QUESTION;
    inquiry.reply = std::move(request.reply);
    inquiry.id = std::move(request.id);
    // Compared through inquiry.id, since request.id has been moved from by now.
    const bool occupancy = inquiry.id == OCCUPANCY_REQUEST_ID;
    const bool russian = inquiry_russian_now();
    inquiry.cards.reserve(request.questions.size());
    for (const agent::QuestionSpec& question : request.questions) {
        app::QuestionCard card = question_card_open(question.header, question.question, question.options,
                                                    question.multi_select);
        card.extra_flag = question.other;
        // Has to follow question_card_open, which has just set the general words that these
        // replace.
        if (occupancy) {
            card.free_label = russian ? "\u041D\u0430\u0437\u0432\u0430\u0442\u044C worktree" : "Name the worktree";
            card.free_hint = russian ? "\u0432\u0432\u0435\u0434\u0438\u0442\u0435 \u0438\u043C\u044F worktree"
                                     : "type a worktree name";
        }
        inquiry.cards.push_back(std::move(card));
    }
    request.questions.clear();
    inquiry.answers.reserve(INQUIRY_ANSWERS_ROOM);
    return inquiry;
}

} // namespace quarnel::keys
