// agent/permissions/decision.h: the records of permission decisions, of the question put to the
// person and of the answer that comes back, and what a session remembers of them; plain values,
// any thread.
#pragma once

#include "agent/permissions/checker_domain.h"
#include "text/packed_texts.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// Who made a decision. The numbers are fixed: events and the journal carry them.
enum class DecisionSource : uint8_t {
    Builtin = 0, // needs no permission
    Hard = 1,    // a check of the core
    Rule = 2,    // a rule of permissions.toml
    Cache = 3,   // an earlier decision about the same call
    Judge = 4,   // the checker model
    Human = 5,   // the person, or a kind the person allowed for the session
    Mode = 6,    // the permission mode itself (yolo)
    Nobody = 7,  // no one could decide
};

// The label the executor writes into its events and the journal, by source number.
inline constexpr auto DECISION_SOURCE_LABELS = text::pack_texts([] {
    return std::array<std::string_view, 8>{"builtin", "hard", "rule", "cache", "judge", "human", "mode", "nobody"};
});

inline std::string_view decision_source_label(DecisionSource source)
{
    return DECISION_SOURCE_LABELS[size_t(source)];
}

// The final decision about one call.
struct CallDecision {
    std::string display;                // one line for the person, the transcript and the journal
    std::string model_text;             // read by the model in place of the result; empty when allowed
    std::optional<std::string> checker; // the checking model's name when the checker decided
    bool allowed = false;
    DecisionSource source = DecisionSource::Nobody;
    bool operator==(const CallDecision&) const = default;
};

// What a front end shows when the person is asked about a call.
struct PermissionQuestion {
    std::string id;        // the call's id
    std::string name;      // the tool name
    std::string summary;   // one line: what the call does
    std::string arguments; // the call's arguments text
    std::string rule;      // what "allow and remember" would write; empty when nothing
    std::string why;       // why the person is asked
    std::string note;      // an explanation for the person; usually empty
    // Set when a checker refusal's reason is exactly a domain word.
    std::optional<CheckerDomain> domain;
    bool offer_auto = false; // allow and switch the session to auto
    bool offer_yolo = false; // allow all and switch to yolo
    bool once = false;       // lifting a refusal once: only allow and keep-refused make sense
};

// The person's answer. A Deny carries the person's words, possibly none; an asker with nobody
// behind it answers Deny with an empty text.
struct PermissionAnswer {
    enum class Kind : uint8_t { Allow, AllowAlways, AllowAuto, AllowYolo, Deny };
    Kind kind = Kind::Deny;
    std::string text; // Deny only

    static PermissionAnswer deny(std::string text = {}) { return {Kind::Deny, std::move(text)}; }
    bool operator==(const PermissionAnswer&) const = default;
};

// A call the person kept refused, so that the same call is not asked about again.
struct DeclinedCall {
    std::string tool_name;
    std::string arguments;
    std::string model_text;                        // the refusal the model was given
    std::optional<std::string> bash_kind_pattern;  // the kind of command it stands for
    bool operator==(const DeclinedCall&) const = default;
};

// A decision of the checker or the person, reused for a later identical call.
struct RememberedDecision {
    std::string tool_name;
    std::string arguments;
    std::optional<std::filesystem::path> location; // the call's resolved location, when it has one
    CallDecision decision;
    bool operator==(const RememberedDecision&) const = default;
};

// The session remembers this many decisions; the oldest leaves first.
inline constexpr size_t REMEMBERED_DECISIONS_MAX = 256;

} // namespace quarnel::agent
