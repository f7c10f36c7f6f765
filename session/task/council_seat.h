// session/task/council_seat.h: who sits on a council: the models named in front of the
// person's question, else the configured members, else the fallback list; pure, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

inline constexpr std::string_view TEXT_COUNCIL_TWO_MODELS = "the council needs two different models: F3 → Roles";
inline constexpr std::string_view TEXT_COUNCIL_QUESTION = "the council needs a question after the members";
inline constexpr std::string_view TEXT_COUNCIL_SIX = "the council seats six at most: the rest did not sit";
inline constexpr size_t COUNCIL_SEATS_MAX = 6;

struct CouncilSeating {
    std::vector<std::string> seats; // canonical model references, all different
    std::string question;
    bool truncated = false;
    bool operator==(const CouncilSeating&) const = default;
};

// Seats the council for the person's words. With `named_seats` false (a council the model
// convenes) the words are the question as they stand: only the configured lists sit.
std::expected<CouncilSeating, std::string> council_convene_seat(const std::vector<std::string>& members,
                                                                const std::vector<std::string>& fallback,
                                                                std::string_view words, bool named_seats);

} // namespace quarnel::session
