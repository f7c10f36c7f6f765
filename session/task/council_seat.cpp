/*
 * Parses the person's words into leading model references and a question, then picks one source
 * list and reduces it to distinct seats. Text goes token by token through canonical_ref, whose
 * output serves both as the test for a seat and as the key for spotting duplicates. No state is
 * kept between calls, and a refusal comes back as the text to show. The question is checked before
 * the seats, so words lacking both report the missing question.
 */
#include "session/task/council_seat.h"

#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <optional>

namespace quarnel::session {

namespace {

// The canonical text of a model reference: the name, then "@" and the account.
std::optional<std::string> canonical_ref(std::string_view text)
{
    Result<state::ModelRef> parsed = state::model_ref_parse(text);
    if (!parsed)
        return std::nullopt;
    // A reference with an account but no model name still yields text starting with "@"; it is
    // refused here only when both parts leave nothing.
    std::string out = parsed->model.value_or("");
    if (parsed->account)
        out += "@" + state::account_address_text(*parsed->account);
    if (out.empty())
        return std::nullopt;
    return out;
}

// The next white-space-separated token of `rest`: its start and its end, by Unicode white space.
std::pair<size_t, size_t> next_token(std::string_view text, size_t from)
{
    size_t start = from;
    while (start < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, start);
        if (!text::is_unicode_white_space(step.code_point))
            break;
        // Advancing by at least one byte keeps the walk moving even if a decode step reports
        // length zero.
        start += std::max<size_t>(step.length, 1);
    }
    size_t end = start;
    while (end < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, end);
        if (text::is_unicode_white_space(step.code_point))
            break;
        end += std::max<size_t>(step.length, 1);
    }
    return {start, end};
}

} // namespace

std::expected<CouncilSeating, std::string> council_convene_seat(const std::vector<std::string>& members,
                                                                const std::vector<std::string>& fallback,
                                                                std::string_view words, bool named_seats)
{
    std::vector<std::string> named;
    std::string_view question = text::trim_unicode_white_space(words);
    if (named_seats) {
        size_t at = 0;
        bool ended = false;
        // Each pass takes one token, so the walk ends within the text's length.
        while (at < words.size()) {
            const auto [start, end] = next_token(words, at);
            if (start >= words.size())
                break;
            const std::string_view token = words.substr(start, end - start);
            std::optional<std::string> seat;
            if (token.find('@') != std::string_view::npos)
                seat = canonical_ref(token);
            // The first token without "@", or one that does not parse, starts the question, and
            // later "@" tokens stay inside it. If both references parse, "a@x b@y why c@z" names
            // two seats and asks "why c@z".
            if (!seat) {
                question = text::trim_unicode_white_space(words.substr(start));
                ended = true;
                break;
            }
            named.push_back(std::move(*seat));
            at = end;
        }
        if (!ended)
            question = {};
    }
    if (question.empty())
        return std::unexpected(std::string(state::translate_ui_text(TEXT_COUNCIL_QUESTION)));
    // One list is taken whole and never topped up from the next: naming a single model fails the
    // two-seat check below even when several members are configured.
    const std::vector<std::string>& candidates = !named.empty() ? named : !members.empty() ? members : fallback;
    CouncilSeating seating;
    for (const std::string& candidate : candidates) {
        std::optional<std::string> seat = canonical_ref(candidate);
        // Comparing canonical text makes two spellings of one reference a single seat; an entry
        // that does not parse is skipped without an error.
        if (!seat || std::find(seating.seats.begin(), seating.seats.end(), *seat) != seating.seats.end())
            continue;
        seating.seats.push_back(std::move(*seat));
    }
    if (seating.seats.size() < 2)
        return std::unexpected(std::string(state::translate_ui_text(TEXT_COUNCIL_TWO_MODELS)));
    // The cut comes after duplicates are gone, so seven entries with one repeated give six seats
    // and no truncated mark.
    if (seating.seats.size() > COUNCIL_SEATS_MAX) {
        seating.seats.resize(COUNCIL_SEATS_MAX);
        seating.truncated = true;
    }
    seating.question = std::string(question);
    return seating;
}

} // namespace quarnel::session
