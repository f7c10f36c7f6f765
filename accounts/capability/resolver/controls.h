// accounts/capability/resolver/controls.h: the values a capability resolution takes and gives
// (wanted controls, context, effective controls, notes, provenance); plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/capability/lookup.h"
#include "ai/capability/record.h"

namespace quarnel::accounts {

using ai::capability::CapabilityRecord;
using ai::capability::CapabilityScope;
using ai::capability::ControlRange;
using ai::capability::ControlState;
using ai::capability::DeclarationSource;
using ai::capability::DefaultWord;
using ai::capability::EndpointDeclaration;
using ai::capability::NativeFacts;
using ai::capability::SharedCapabilityRecord;
using ai::capability::ThinkingMode;

// The fact numbers written into notes and provenance; Route appears in notes only.
enum class FactKind : uint8_t {
    InputLimit = 0,
    ContextWindow = 1,
    OutputLimit = 2,
    BudgetAccounting = 3,
    AnswerLimit = 4,
    Continuation = 5,
    OutputControl = 6,
    ThinkingModes = 7,
    Efforts = 8,
    BudgetControl = 9,
    OffValue = 10,
    Verbosity = 11,
    Route = 12,
};

// Diagnostics of one resolution, in the order they arose; values, not messages.
struct ResolutionNote {
    enum class Tag : uint8_t {
        LimitBelowObservedKept,    // declared, observed
        LimitBelowObservedDropped, // declared, observed
        DefaultFromConstraint,
        DefaultFromCatalog,
        DefaultFromEndpoint,
        CatalogEvidence,
        EndpointRoute,
        MoreEndpoints,
        DefaultNotDeclared,
        RefusedEffort,        // text: the name
        OutputCeilingApplied, // first: the ceiling
        ContextWindowHint,
        Narrowed,
        ControlUnknown,
        FixedControl,
        OutputCappedByContext, // first: the room left
        DefaultDropped,
        DefaultUsed,
        Clamped, // first: asked, second: sent
    };
    Tag tag = Tag::Narrowed;
    FactKind kind = FactKind::InputLimit;
    uint64_t first = 0;
    uint64_t second = 0;
    std::string text;

    bool operator==(const ResolutionNote&) const = default;
};
using ResolutionNotes = std::vector<ResolutionNote>;

// Which declaration a fact of the result came from.
struct FactProvenance {
    CapabilityScope scope;
    DeclarationSource source;
    uint64_t revision = 0;
    FactKind kind = FactKind::InputLimit;

    bool operator==(const FactProvenance&) const = default;
};

// One part of the long-decode controls.
struct ContinuationPart {
    enum class State : uint8_t { Unset, On, Explicit };
    State state = State::Unset;
    uint64_t value = 0; // Explicit only

    bool operator==(const ContinuationPart&) const = default;
};

struct ContinuationControls {
    ContinuationPart rounds;
    ContinuationPart tokens;

    bool operator==(const ContinuationControls&) const = default;
};

// Default, Off, or a thinking mode; the Disabled mode means Off.
struct ThinkingRequest {
    enum class Kind : uint8_t { Default, Off, Mode };
    Kind kind = Kind::Default;
    ThinkingMode mode; // Mode only

    bool is_off() const { return kind == Kind::Off || (kind == Kind::Mode && mode.kind == ThinkingMode::Kind::Disabled); }
    bool operator==(const ThinkingRequest&) const = default;
};

// What the person wants; an absent count is Default.
struct RequestedControls {
    std::optional<uint64_t> thinking_budget; // 0 is a valid explicit budget
    std::optional<uint64_t> output_cap;
    std::optional<uint64_t> answer_cap;
    std::optional<ContinuationControls> continuation; // absent: long decode not requested
    std::optional<std::string> native_effort;
    ThinkingRequest thinking;

    bool operator==(const RequestedControls&) const = default;
};

// What the request carries; an absent control leaves the provider's default in force.
struct EffectiveControls {
    std::optional<uint64_t> thinking_budget;
    std::optional<uint64_t> output_cap;
    std::optional<uint64_t> answer_cap;
    std::optional<ContinuationControls> continuation;
    std::optional<std::string> native_effort;
    std::optional<std::string> context_effort;
    std::optional<ThinkingMode> thinking_mode;

    bool operator==(const EffectiveControls&) const = default;
};

struct ContextWindowHint {
    bool applies = false;
    uint64_t tokens = 0;

    bool operator==(const ContextWindowHint&) const = default;
};

// How the model was chosen; the catalog fields count only with catalog evidence.
struct CatalogEvidence {
    enum class Kind : uint8_t { None, WithoutRouteNotes, Catalog };
    Kind kind = Kind::None;
    CapabilityScope scope;
    uint64_t revision = 0;
    DefaultWord native_default;
};

struct IndependentConstraint {
    CapabilityScope scope;
    NativeFacts facts;
};

struct SelectedRoute {
    std::string name;
    uint8_t flag = 0; // handed through

    bool operator==(const SelectedRoute&) const = default;
};

struct ResolveContext {
    CapabilityScope scope;
    std::optional<uint64_t> configured_output; // at least 1
    std::optional<uint64_t> configured_budget;
    ContextWindowHint context_window_hint;
    std::optional<uint64_t> input_tokens;
    std::optional<std::string> context_effort;
    uint64_t answer_reserve = 0;
    uint64_t carried = 0; // handed through to the result untouched
    bool allow_extended_effort = false;
    bool lift_output_cap = false;
    CatalogEvidence evidence;
    std::vector<EndpointDeclaration> endpoint_sidecars;
    std::vector<IndependentConstraint> independent_constraints;
    std::optional<SelectedRoute> selected_route;
    uint8_t shared_context_switch = 0; // the shared-context rule runs only at 0
};

// The finished request for the request writer: what is sent, what was asked, and the record
// it was checked against.
struct FinalControls {
    EffectiveControls effective;
    RequestedControls requested;
    SharedCapabilityRecord snapshot;
};

struct ResolvedCapabilities {
    FinalControls controls;
    bool context_window_known = false;
    uint64_t context_window = 0;
    ContextWindowHint context_window_hint;
    uint64_t carried = 0;
    uint64_t observed_input = 0; // largest accepted input seen on the scope, 0 when none
    NativeFacts facts;
    std::vector<std::string> refused_efforts;
    std::vector<FactProvenance> provenance;
    ResolutionNotes notes;
    std::optional<std::vector<std::string>> remaining_efforts; // Controllable effort control only
    std::optional<SelectedRoute> route;
    DefaultWord native_default;
};

} // namespace quarnel::accounts
