// tests/accounts/capability_resolver_fixture.h: small builders for the resolver tests: scopes,
// facts, declarations and records; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "accounts/capability/resolver/controls.h"

namespace quarnel::accounts::resolver_test {

using namespace ai::capability;

// Builds both sides of a resolve call from small parts. The limit, range, word and source helpers
// fill declarations, record_of gathers declarations and observations into a shared record, and
// context_of and the request helpers give what the caller asks with. record_of and context_of both
// default to resolve_scope(), so a record and a context made without a scope agree; a test that
// passes its own scope to one must pass an equal one to the other to keep that. The three
// identities get different bytes (1, 2, 3), so swapping two of them changes the scope.
inline CapabilityScope resolve_scope(std::string provider = "anthropic", std::string model = "claude-x") {
    CapabilityScope scope;
    scope.provider = std::move(provider);
    scope.model = std::move(model);
    scope.identity_a.fill(1);
    scope.identity_b.fill(2);
    scope.identity_c.fill(3);
    return scope;
}

inline TokenLimit known_limit(uint64_t n) { return {TokenLimit::State::Known, n}; }
// The state carries the meaning and the 0 is filler: known_limit(0) holds the same number but is a
// different value.
inline TokenLimit unsupported_limit() { return {TokenLimit::State::Unsupported, 0}; }
inline ControlRange controllable(uint64_t lo, uint64_t hi) { return {ControlState::Controllable, {lo, hi}}; }
inline ControlRange fixed(uint64_t lo, uint64_t hi) { return {ControlState::Fixed, {lo, hi}}; }
inline DefaultWord default_word(std::string text) { return {DefaultWord::State::Known, std::move(text)}; }
inline DefaultWord no_default() { return {DefaultWord::State::Unsupported, {}}; }

// Leaving out def gives a DefaultWord in its own initial state; pass no_default() to state
// outright that there is no default.
inline Control<EffortOptions> efforts(ControlState state, std::vector<std::string> names, DefaultWord def = {}) {
    return {state, {std::move(names), std::move(def)}};
}
inline ThinkingMode mode(ThinkingMode::Kind kind, std::string name = {}) { return {kind, std::move(name)}; }
inline OffValue off(OffValue::State state, std::string text = {}) { return {state, std::move(text)}; }

inline DeclarationSource native_source() { return {DeclarationSource::Kind::Native, {}}; }
inline DeclarationSource feed_source(std::string id) { return {DeclarationSource::Kind::Feed, std::move(id)}; }
inline DeclarationSource adapter_source() { return {DeclarationSource::Kind::Adapter, {}}; }
inline DeclarationSource independent_source() { return {DeclarationSource::Kind::Independent, {}}; }

// The observed clock of 1 lies below the clock of 10 that record_of sets, so the observation is
// older than its record.
inline CapabilityObservation refused_effort(std::string name) {
    CapabilityObservation seen;
    seen.kind = CapabilityObservation::Kind::RefusedEffort;
    seen.word = std::move(name);
    seen.observed_clock = 1;
    seen.revision = 2;
    return seen;
}
inline CapabilityObservation counted(CapabilityObservation::Kind kind, uint64_t count) {
    CapabilityObservation seen;
    seen.kind = kind;
    seen.count = count;
    seen.observed_clock = 1;
    seen.revision = 2;
    return seen;
}

inline SharedCapabilityRecord record_of(std::vector<CapabilityDeclaration> declarations,
                                        std::vector<CapabilityObservation> observations = {},
                                        CapabilityScope scope = resolve_scope()) {
    auto record = std::make_shared<CapabilityRecord>();
    record->scope = std::move(scope);
    record->clock = 10;
    record->declarations = std::move(declarations);
    record->observations = std::move(observations);
    return record;
}

// Sets the scope alone; the other context members keep their initial values, and a test changes
// them on the returned copy.
inline ResolveContext context_of(CapabilityScope scope = resolve_scope()) {
    ResolveContext context;
    context.scope = std::move(scope);
    return context;
}

inline RequestedControls off_request() {
    RequestedControls wanted;
    wanted.thinking.kind = ThinkingRequest::Kind::Off;
    return wanted;
}
inline RequestedControls mode_request(ThinkingMode wanted_mode) {
    RequestedControls wanted;
    wanted.thinking = {ThinkingRequest::Kind::Mode, std::move(wanted_mode)};
    return wanted;
}
// Leaves the thinking request at its initial value, so the effort name is the one thing asked for.
inline RequestedControls effort_request(std::string name) {
    RequestedControls wanted;
    wanted.native_effort = std::move(name);
    return wanted;
}

} // namespace quarnel::accounts::resolver_test
