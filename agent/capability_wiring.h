// agent/capability_wiring.h: binds a connection and model to a capability identity and hands
// out the capability record a turn runs under (scope, wire adjustments, shared capability set);
// a wiring state belongs to its connection and is used by the one thread holding it.
#pragma once

#include "ai/capability/lookup.h"
#include "ai/capability/record.h"
#include "platform/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

using ai::capability::CapabilityScope;
using ai::capability::SharedCapabilityRecord;

inline constexpr std::string_view TEXT_IDENTITY_UNAVAILABLE = "local capability identity unavailable";
inline constexpr std::string_view TEXT_INVALID_FEED = "invalid feed identity";
inline constexpr std::string_view TEXT_REVISION_EXHAUSTED = "capability revision exhausted";
inline constexpr std::string_view TEXT_FOREIGN_CAPABILITIES = "capabilities belong to another connection; refresh /models";
inline constexpr std::string_view DOCUMENTED_ATTRIBUTE = "documented-provider-connection";

// The connection kinds of a wiring state (the scope's kind byte, read as its protocol): the
// Gemini API is the protocol Google, Cloud Code Assist the protocol Antigravity, so the built-in
// tables cover both.
enum class WiringKind : uint8_t {
    ChatCompletions = 0,
    OpenAiResponses = 1,
    AnthropicMessages = 2,
    Gemini = 3,
    DevinConnect = 4,
    ClaudeCode = 5,
    GeminiCodeAssist = 7,
    AgentService = 8,
    GeminiInteractions = 9,
};

// What the dialect writers adjust in a request for this connection and model.
struct WireAdjustments {
    // Six optional texts: [0] the thinking display word, [1] the reasoning summary word,
    // [3] the prompt-cache retention; the others are carried for the writers.
    std::array<std::optional<std::string>, 6> texts;
    bool thinking_gen5 = false;    // set at binding from the model's generation
    bool provider_special = false; // set at binding from the provider
    bool router = false;
    bool cloudflare = false;
    bool ultramarine = false;
    bool moonshot = false;
    bool kind_flag = false;
    uint8_t gemini_marker = 2;
    bool operator==(const WireAdjustments&) const = default;
};

// The value a wiring state carries as a row of kind 3 (an independent declaration).
struct RowValueNone {
    bool operator==(const RowValueNone&) const = default;
};
struct RowValueMarker {
    bool operator==(const RowValueMarker&) const = default;
};
using RowValue = std::variant<RowValueNone, RowValueMarker, std::string>;

// The rows of a connection's capabilities: the store's record (its declarations are the rows,
// each with its source kind and revision), and the value carried by its kind-3 row.
struct CapabilitySet {
    SharedCapabilityRecord record;
    std::optional<RowValue> row_value;
    bool operator==(const CapabilitySet& other) const;
};

// The revision of a set: the record's clock.
uint64_t capability_set_revision(const CapabilitySet& set);

// Whether the set holds no record, or the empty one a model no source describes runs under:
// nothing was declared or observed for its scope, so the connection's model list does not name
// the model and tells nothing of how it takes effort levels.
bool capability_set_names_nothing(const CapabilitySet& set);

// What `connection_model_capabilities` answers.
struct ConnectionCapabilities {
    CapabilityScope scope;
    WireAdjustments adjustments;
    CapabilitySet set;
    bool operator==(const ConnectionCapabilities&) const = default;
};

// Yields the newest capability set for a wiring state (the capability cache), or none; handed the
// scope of the state's current record.
class CapabilitySource {
public:
    virtual ~CapabilitySource() = default;
    virtual std::optional<CapabilitySet> newest(const CapabilityScope& scope) = 0;
};

// The capability cache (capabilities.bin) as a source, through the connection's record lookup:
// the stored record of the scope when the file reads whole and the record passes the
// declaration check, so what a refusal or the provider's model list taught reaches the
// connection's later turns and runs. Read again whenever the file changed.
std::shared_ptr<CapabilitySource> capability_cache_source(std::shared_ptr<ai::capability::CapabilityRecordLookup> lookup);

// The built-in catalog's answer for a scope.
struct BuiltinDeclarations {
    std::optional<std::string> feed_identity;
    std::vector<ai::capability::CapabilityDeclaration> declarations;
};

// The catalog services the wiring asks for documented connections; installed by the catalog
// subsystem. An adapter that is not installed covers no scope.
struct CapabilityCatalogHooks {
    std::function<std::optional<BuiltinDeclarations>(const CapabilityScope&)> builtin_adapter;
    // The fourth column of the built-in catalog's row of the model; none without a row.
    std::function<std::optional<uint64_t>(std::string_view model)> builtin_row_column4;
    // Whether an OpenAI model keeps its prompt cache for 24 hours; not installed: no model does.
    std::function<bool(std::string_view model)> openai_keeps_day_cache;
};
void capability_catalog_hooks_install(CapabilityCatalogHooks hooks);

// The built-in catalog adapter's answer in the wiring's form: its one declaration (source
// Adapter, revision 1) and no feed identity; none when it covers nothing for the scope.
std::optional<BuiltinDeclarations> capability_builtin_declarations(const CapabilityScope& scope);
// The hooks the program installs: the built-in adapter above, the built-in Gemini Interactions
// rows and the OpenAI models that keep their prompt cache for a day.
CapabilityCatalogHooks capability_catalog_hooks_standard();

struct WiringIdentity {
    ai::capability::ConnectionIdentityBytes a{};
    ai::capability::ConnectionIdentityBytes b{};
    ai::capability::ConnectionIdentityBytes c{};
    bool operator==(const WiringIdentity&) const = default;
};

// Where connections.bin lives and the names that key this connection in it.
struct IdentityStoreLocation {
    std::filesystem::path directory;
    std::string first;
    std::string second;
    std::string third;
};

struct WiringState {
    std::optional<ConnectionCapabilities> current;
    std::optional<IdentityStoreLocation> identity_store;
    bool identity_store_off = false;
    std::optional<WiringIdentity> stored_identity;
    std::string connection_key;
    WiringKind kind = WiringKind::ChatCompletions;
    uint8_t flag_first = 0;
    uint8_t flag_second = 0;
    bool documented = false;
    std::optional<RowValue> row_value;
    std::shared_ptr<CapabilitySource> source;
    uint64_t revision_seen = 0;
};

// The capability record of `model` on this connection, or the refusal text.
Result<ConnectionCapabilities> capability_wiring_for_turn(WiringState& state, std::string_view model);

// The record the `agy` delegate gets for a model: synthesized for models with an effort of
// their own, else none.
std::optional<ConnectionCapabilities> agy_model_capabilities(std::string_view model);

} // namespace quarnel::agent
