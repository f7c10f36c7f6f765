/*
 * Works out what a connection and model can do before a turn: which identity the connection has,
 * which capability records apply, and which small changes the request needs on the wire. The
 * result is kept in the caller's wiring state and rebuilt when the model changes; a capability
 * source, if there is one, is asked again on each turn and may replace the record. Records are
 * shared as constants, so a change is made on a copy, checked, and then published as a new set.
 * Catalog lookups come in through process-wide hooks, which must be installed before the turn that
 * needs them.
 */
#include "agent/capability_wiring.h"

#include "ai/capability/rules.h"
#include "ai/model_gates.h"
#include "ai/prompt_split.h"
#include "state/models/model_parts.h"
#include "accounts/capability/cache_file.h"
#include "accounts/capability/identities.h"
#include "accounts/catalog/builtin/catalog_adapter.h"
#include "accounts/capability/validate.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace quarnel::agent {

namespace {

using ai::capability::CapabilityDeclaration;
using ai::capability::CapabilityRecord;
using ai::capability::ConnectionIdentityBytes;
using ai::capability::DeclarationSource;

std::mutex g_hooks_lock;
CapabilityCatalogHooks g_hooks;

// Returns a copy so that the hooks are called with the lock released; a hook that takes long or
// installs other hooks cannot block or deadlock this one.
CapabilityCatalogHooks hooks_copy()
{
    std::lock_guard guard(g_hooks_lock);
    return g_hooks;
}

std::unexpected<Error> refuse(std::string_view text) { return std::unexpected(Error::invalid(std::string(text))); }

bool all_zero(const ai::capability::ConnectionIdentityBytes& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Makes the three parts by separate calls. One part that fails or comes back as all zeroes refuses
// the whole identity, so a partly filled one is never returned.
Result<WiringIdentity> fresh_identity()
{
    WiringIdentity identity;
    for (ai::capability::ConnectionIdentityBytes* part : {&identity.a, &identity.b, &identity.c}) {
        auto made = accounts::connection_identity_local();
        if (!made || all_zero(*made))
            return refuse(TEXT_IDENTITY_UNAVAILABLE);
        *part = *made;
    }
    return identity;
}

// Tries the identity already in the state, then the one in the connection store, then a newly made
// one. A store that fails to load is no error here; it leads to the new identity. The state is
// const, so the caller has to keep what it gets, which capability_wiring_for_turn does through the
// scope.
Result<WiringIdentity> local_identity(const WiringState& state)
{
    if (state.stored_identity)
        return *state.stored_identity;
    if (state.identity_store && !state.identity_store_off) {
        accounts::ConnectionDescriptor descriptor{state.identity_store->first, state.identity_store->second,
                                        state.identity_store->third,
                                        static_cast<ai::capability::ConnectionAuth>(state.flag_first),
                                        static_cast<ai::capability::ConnectionProtocol>(state.kind)};
        auto loaded = accounts::connections_load(state.identity_store->directory, descriptor);
        if (loaded)
            return WiringIdentity{loaded->identity_a, loaded->identity_b, loaded->identity_c};
    }
    return fresh_identity();
}

// Each declaration takes the place of the row of its source, else is appended; the set's clock
// follows the newest revision.
Result<CapabilitySet> declarations_apply(const CapabilitySet& set, const CapabilityScope& scope,
                                         const std::vector<CapabilityDeclaration>& declarations)
{
    // Works on a copy because the record of `set` may be shared with other holders. An absent
    // record starts as an empty one.
    ai::capability::CapabilityRecord record = set.record ? *set.record : ai::capability::CapabilityRecord{};
    record.scope = scope;
    for (const CapabilityDeclaration& incoming : declarations) {
        auto row = std::find_if(record.declarations.begin(), record.declarations.end(),
                                [&](const CapabilityDeclaration& d) { return accounts::capability_source_same(d.source, incoming.source); });
        if (row != record.declarations.end())
            *row = incoming;
        else
            record.declarations.push_back(incoming);
        // The clock never goes down: at 3, an incoming revision of 1 leaves it at 3.
        record.clock = std::max(record.clock, incoming.revision);
    }
    // The check runs before the record is wrapped up, so a refused combination leaves the caller
    // with its old set.
    QUARNEL_TRY(accounts::capability_source_declaration_check(record));
    return CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), set.row_value};
}

// What a row value says of the connection: how its account switches thinking off (none: by
// sending no reasoning control; the marker: the disabled thinking mode; a text: that word).
ai::capability::OffValue row_value_off(const RowValue& value)
{
    using ai::capability::OffValue;
    if (std::holds_alternative<RowValueNone>(value))
        return OffValue{OffValue::State::Omit, {}};
    if (std::holds_alternative<RowValueMarker>(value))
        return OffValue{OffValue::State::DisabledMode, {}};
    // The last alternative left is the text, so std::get cannot throw here.
    return OffValue{OffValue::State::Word, std::get<std::string>(value)};
}

// The state's row value goes on the set's kind-3 row, appended when there is none.
Result<CapabilitySet> row_value_apply(const CapabilitySet& set, const CapabilityScope& scope, const RowValue& value)
{
    ai::capability::CapabilityRecord record = set.record ? *set.record : ai::capability::CapabilityRecord{};
    const bool has_row = std::any_of(record.declarations.begin(), record.declarations.end(), [](const auto& d) {
        return d.source.kind == ai::capability::DeclarationSource::Kind::Independent;
    });
    if (!has_row) {
        // A new row needs a revision above the current clock, and the highest value has none above
        // it; without this test the increment would wrap to 0 and the record would look older than
        // all others.
        if (record.clock == UINT64_MAX)
            return refuse(TEXT_REVISION_EXHAUSTED);
        // A record that already has declarations keeps its own scope; one without takes the scope
        // of the caller.
        if (record.declarations.empty())
            record.scope = scope;
        // With the clock at 1, the new row gets revision 2 and the clock becomes 2. When the row
        // exists already, neither changes.
        ++record.clock;
        record.declarations.push_back({ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Independent, {}}, record.clock, {}});
    }
    // Overwrites just the off value; the other facts of the row stay as they were.
    for (CapabilityDeclaration& row : record.declarations)
        if (row.source.kind == ai::capability::DeclarationSource::Kind::Independent)
            row.facts.off_value = row_value_off(value);
    QUARNEL_TRY(accounts::capability_source_declaration_check(record));
    return CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), value};
}

// Reads capability records through a lookup that caches, and drops that cache when the file behind
// it looks different. The time and size last seen are plain members with no lock, so calls on one
// object must not overlap.
class CacheSource final : public CapabilitySource {
public:
    // The path is built from m_lookup, not from the parameter, which has been moved from by then.
    // This relies on m_lookup being declared before m_path, and on a lookup that is not null.
    explicit CacheSource(std::shared_ptr<ai::capability::CapabilityRecordLookup> lookup)
        : m_lookup(std::move(lookup)), m_path(std::filesystem::path(m_lookup->directory()) / accounts::CAPABILITY_CACHE_FILE)
    {
    }

    std::optional<CapabilitySet> newest(const CapabilityScope& scope) override
    {
        // The lookup remembers its last answer; a replaced file (a refusal recorded, a catalog
        // committed by this or another run) has to be read again.
        std::error_code error;
        const auto stamp = std::filesystem::last_write_time(m_path, error);
        const uintmax_t size = error ? 0 : std::filesystem::file_size(m_path, error);
        // Reached when either the time or the size cannot be read, as with a missing file.
        // Clearing m_seen makes the next successful look start with a fresh read.
        if (error) {
            m_lookup->forget();
            m_seen = false;
            return std::nullopt;
        }
        // Size is compared besides the time, since two writes close together can carry the same
        // time stamp.
        if (!m_seen || stamp != m_stamp || size != m_size)
            m_lookup->forget();
        m_seen = true;
        m_stamp = stamp;
        m_size = size;
        std::optional<SharedCapabilityRecord> record = ai::capability::capability_record_lookup(*m_lookup, scope);
        if (!record)
            return std::nullopt;
        // The row value is left empty because the caller lays its own over the record afterwards.
        return CapabilitySet{std::move(*record), std::nullopt};
    }

private:
    std::shared_ptr<ai::capability::CapabilityRecordLookup> m_lookup;
    std::filesystem::path m_path;
    bool m_seen = false;
    std::filesystem::file_time_type m_stamp{};
    uintmax_t m_size = 0;
};

// Derives the wire changes from the connection's kind, key and flags and from the model name.
// Hooks may be unset, so each is tested before it is called; an unset one leaves the default in
// place.
WireAdjustments adjustments_for(const WiringState& state, std::string_view model, const CapabilityCatalogHooks& hooks)
{
    WireAdjustments adj;
    const std::string_view key = state.connection_key;
    switch (state.kind) {
    case WiringKind::ChatCompletions:
        if ((key == "openrouter" || key == "orcarouter") && model.size() >= 10 && model.starts_with("anthropic/"))
            adj.router = true;
        if (key == "cloudflare")
            adj.cloudflare = true;
        if (key == "abliteration" || key == "ultramarine")
            adj.ultramarine = true;
        if (key == "moonshot" || key == "moonshot-cn")
            adj.moonshot = true;
        break;
    case WiringKind::OpenAiResponses:
        if (key == "openai" && state.flag_second != 0 && hooks.openai_keeps_day_cache
            && hooks.openai_keeps_day_cache(model))
            adj.texts[3] = "24h";
        if (state.documented)
            adj.texts[1] = "auto";
        break;
    default: break;
    }
    const bool gemini = state.kind == WiringKind::GeminiCodeAssist || state.kind == WiringKind::Gemini;
    // Gemini Interactions is not counted as `gemini` here, so it starts with marker 2 and gets 1
    // only through the test below, when the hook reports a column other than zero.
    adj.gemini_marker = gemini ? 1 : 2;
    if (state.kind == WiringKind::GeminiInteractions && state.documented && key == "gemini-interactions"
        && state.flag_first != 0 && state.flag_second != 0 && hooks.builtin_row_column4) {
        const std::optional<uint64_t> column = hooks.builtin_row_column4(model);
        if (column && *column != 0)
            adj.gemini_marker = 1;
    }
    // For undocumented connections, and for documented ones of a kind not named here, kind_flag
    // keeps its default.
    if (state.documented) {
        if (state.kind == WiringKind::ChatCompletions)
            adj.kind_flag = key != "subq" && key != "moonshot" && key != "moonshot-cn";
        else if (state.kind == WiringKind::AnthropicMessages)
            adj.kind_flag = ai::claude_version_at_most_4_6(model);
        else if (gemini)
            adj.kind_flag = true;
    }
    return adj;
}

} // namespace

bool CapabilitySet::operator==(const CapabilitySet& other) const
{
    if (row_value != other.row_value)
        return false;
    // Two sets that share a record, or both have none, are equal without a look inside. Otherwise
    // both must have a record, and the contents are compared.
    if (record == other.record)
        return true;
    return record && other.record && *record == *other.record;
}

uint64_t capability_set_revision(const CapabilitySet& set) { return set.record ? set.record->clock : 0; }

bool capability_set_names_nothing(const CapabilitySet& set)
{
    return !set.record || (set.record->declarations.empty() && set.record->observations.empty());
}

// Replaces the whole set of hooks, so a member left empty removes the earlier one. A state that
// already holds its model keeps the adjustments and built-in facts it was given until the model
// changes.
void capability_catalog_hooks_install(CapabilityCatalogHooks hooks)
{
    std::lock_guard guard(g_hooks_lock);
    g_hooks = std::move(hooks);
}

std::optional<BuiltinDeclarations> capability_builtin_declarations(const CapabilityScope& scope)
{
    std::optional<accounts::AdapterDeclaration> adapter = accounts::catalog_builtin_adapter(scope);
    if (!adapter)
        return std::nullopt;
    BuiltinDeclarations out;
    // The built-in facts carry revision 1, so a record from a source replaces them from revision 1
    // on. The source is copied and the facts are moved out of the adapter.
    out.declarations.push_back(CapabilityDeclaration{adapter->source, 1, std::move(adapter->facts)});
    return out;
}

CapabilityCatalogHooks capability_catalog_hooks_standard()
{
    CapabilityCatalogHooks hooks;
    hooks.builtin_adapter = capability_builtin_declarations;
    // The built-in row of a Gemini Interactions model; its fourth column says whether the
    // documented limits apply to the model.
    hooks.builtin_row_column4 = [](std::string_view model) -> std::optional<uint64_t> {
        const std::optional<accounts::GeminiInteractionsModel> row = accounts::gemini_interactions_model_find(model);
        if (!row)
            return std::nullopt;
        return row->limits ? 1 : 0;
    };
    hooks.openai_keeps_day_cache = ai::openai_model_has_extended_cache;
    return hooks;
}

std::shared_ptr<CapabilitySource> capability_cache_source(std::shared_ptr<ai::capability::CapabilityRecordLookup> lookup)
{
    return std::make_shared<CacheSource>(std::move(lookup));
}

// Runs in two stages. A first call or a changed model rebuilds scope, built-in facts and
// adjustments; after that the source, if any, may supply a record that is at least as new. The
// state is changed without a lock, so one state must not be used by two turns at once.
Result<ConnectionCapabilities> capability_wiring_for_turn(WiringState& state, std::string_view model)
{
    const CapabilityCatalogHooks hooks = hooks_copy();
    if (!state.current || state.current->scope.model != model) {
        WiringIdentity identity;
        // A change of model stays on the same connection, so the identity is carried over. Making
        // a new one would give the scope another identity, and records kept under the old one
        // would no longer match it.
        if (state.current)
            identity = {state.current->scope.identity_a, state.current->scope.identity_b,
                        state.current->scope.identity_c};
        else
            identity = QUARNEL_TRY(local_identity(state));

        CapabilityScope scope;
        scope.provider = state.connection_key;
        scope.model = std::string(model);
        if (state.documented)
            scope.extra_attributes.emplace_back(DOCUMENTED_ATTRIBUTE);
        scope.identity_a = identity.a;
        scope.identity_b = identity.b;
        scope.identity_c = identity.c;
        scope.protocol = static_cast<ai::capability::ConnectionProtocol>(state.kind);
        scope.auth = static_cast<ai::capability::ConnectionAuth>(state.flag_first);
        scope.credential_mode = static_cast<ai::capability::CredentialMode>(state.flag_second);
        // Checked before the state is touched, so a bad identifier leaves the previous model's
        // capabilities in place.
        QUARNEL_TRY(ai::capability::capability_identifier_validate(scope));

        // Every row of the previous model's record (its scope, documented facts, limits) was
        // about that model: the new one starts from nothing, as a start with it would. A model
        // the built-in tables do not describe keeps that empty record (clock 0): its turns are
        // still resolved, every fact unknown, rather than sent with no controls at all.
        CapabilityRecord empty;
        empty.scope = scope;
        CapabilitySet set{std::make_shared<const CapabilityRecord>(std::move(empty)), std::nullopt};
        std::optional<BuiltinDeclarations> builtin;
        if (state.documented && hooks.builtin_adapter)
            builtin = hooks.builtin_adapter(scope);
        if (builtin) {
            if (builtin->feed_identity && !ai::capability::is_safe_id(*builtin->feed_identity))
                return refuse(TEXT_INVALID_FEED);
            set = QUARNEL_TRY(declarations_apply(set, scope, builtin->declarations));
        }
        const WireAdjustments adjustments = adjustments_for(state, model, hooks);
        // Taken before the row value is applied, because that can raise the clock. With built-in
        // facts at revision 1 the row value moves the set to 2; if 2 were noted here, a source
        // record at revision 1 would be passed over below.
        state.revision_seen = capability_set_revision(set);
        if (state.row_value)
            set = QUARNEL_TRY(row_value_apply(set, scope, *state.row_value));
        // The record in the set has its own copy of the scope, so moving this one leaves it
        // intact.
        state.current = ConnectionCapabilities{std::move(scope), adjustments, std::move(set)};
    }

    if (state.source) {
        if (std::optional<CapabilitySet> newest = state.source->newest(state.current->scope)) {
            // A record for another scope is an error, not a miss: its facts would describe some
            // other model or connection.
            if (newest->record && newest->record->scope != state.current->scope)
                return refuse(TEXT_FOREIGN_CAPABILITIES);
            const uint64_t revision = capability_set_revision(*newest);
            // An equal revision is adopted too, so a record changed without a higher clock still
            // gets through; an older one is ignored and the current set stays.
            if (revision >= state.revision_seen) {
                CapabilitySet adopted = std::move(*newest);
                if (state.row_value)
                    adopted = QUARNEL_TRY(row_value_apply(adopted, state.current->scope, *state.row_value));
                // The revision and the set are written together after the row value has been
                // accepted, so a refusal above leaves both as they were. The number noted is again
                // the source's own, without the row value's increment.
                state.revision_seen = revision;
                state.current->set = std::move(adopted);
            }
        }
    }
    return *state.current;
}

// Builds a fixed record for the agy-cli models that have their own effort setting, without a
// wiring state, source or hooks. Failures in validation give the same empty answer as a model
// without that setting, so callers cannot tell them apart.
std::optional<ConnectionCapabilities> agy_model_capabilities(std::string_view model)
{
    if (!state::model_has_own_effort("agy-cli", model))
        return std::nullopt;
    constexpr std::string_view AGY_IDENTITY = "quarnel-agy-cli!";
    ai::capability::ConnectionIdentityBytes identity{};
    // The copy does not check its target: the identity array must have room for all sixteen
    // characters. Being constant, the identity gives one model the same scope in every run.
    std::copy(AGY_IDENTITY.begin(), AGY_IDENTITY.end(), identity.begin());
    CapabilityScope scope;
    scope.provider = "agy-cli";
    scope.model = std::string(model);
    scope.identity_a = identity;
    scope.identity_b = identity;
    scope.identity_c = identity;
    scope.protocol = ai::capability::ConnectionProtocol::Anthropic;
    if (!ai::capability::capability_identifier_validate(scope))
        return std::nullopt;
    CapabilityDeclaration native;
    native.source = ai::capability::DeclarationSource{ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = 1;
    native.facts.efforts.state = ai::capability::ControlState::Controllable;
    native.facts.efforts.payload.names = {"low", "medium", "high", "xhigh", "max"};
    // Starting from an empty set, the single declaration is appended and its revision makes the
    // clock 1. Going through declarations_apply gives it the same check as the other records.
    auto set = declarations_apply(CapabilitySet{}, scope, {native});
    if (!set)
        return std::nullopt;
    return ConnectionCapabilities{std::move(scope), WireAdjustments{}, std::move(*set)};
}

} // namespace quarnel::agent
