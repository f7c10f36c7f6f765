// ai/capability/record.h: what the capability store knows about one connection-and-model scope,
// as plain values (deep copies, field-by-field equality); no reading or writing here. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::ai::capability {

enum class ConnectionProtocol : uint8_t {
    OpenAiChat = 0,
    OpenAiResponses = 1,
    Anthropic = 2,
    Google = 3,
    Devin = 4,
    ClaudeCode = 5,
    Muse = 6,
    Antigravity = 7,
    Cursor = 8,
    Interactions = 9,
};

enum class ConnectionAuth : uint8_t { Anonymous = 0, Keyed = 1, OAuth = 2 };

// Account: a sign-in, or no credential record at all.
enum class CredentialMode : uint8_t { Keyless = 0, ApiKey = 1, Account = 2 };

using ConnectionIdentityBytes = std::array<uint8_t, 16>;

// Names a connection and a model; no two records of a store share one.
struct CapabilityScope {
    std::string provider;
    std::string model;
    std::vector<std::string> attributes;       // sorted by bytes, no duplicates
    std::vector<std::string> extra_attributes; // same rule
    ConnectionIdentityBytes identity_a{};      // never all zero
    ConnectionIdentityBytes identity_b{};
    ConnectionIdentityBytes identity_c{};
    ConnectionAuth auth = ConnectionAuth::Anonymous;
    CredentialMode credential_mode = CredentialMode::Keyless;
    ConnectionProtocol protocol = ConnectionProtocol::OpenAiChat;

    bool operator==(const CapabilityScope&) const = default;
};

// Unknown: nothing is known; Unsupported: the provider declares the feature absent.
template <class T>
struct FactValue {
    enum class State : uint8_t { Unknown, Unsupported, Known };
    State state = State::Unknown;
    T value{}; // Known only

    bool operator==(const FactValue&) const = default;
};

using TokenLimit = FactValue<uint64_t>; // a Known limit is never 0
using DefaultWord = FactValue<std::string>;

// Fixed: declared but not settable by a request; Controllable: settable.
enum class ControlState : uint8_t { Unknown, Unsupported, Fixed, Controllable };

template <class T>
struct Control {
    ControlState state = ControlState::Unknown;
    T payload{}; // Fixed and Controllable only

    bool operator==(const Control&) const = default;
};

struct BudgetRange {
    uint64_t minimum = 0; // never above maximum
    uint64_t maximum = 0;

    bool operator==(const BudgetRange&) const = default;
};
using ControlRange = Control<BudgetRange>;

struct ThinkingMode {
    enum class Kind : uint8_t { Disabled, Enabled, Adaptive, Native };
    Kind kind = Kind::Disabled;
    std::string word; // Native only

    bool operator==(const ThinkingMode&) const = default;
};

struct EffortOptions {
    std::vector<std::string> names;
    DefaultWord default_effort;

    bool operator==(const EffortOptions&) const = default;
};

struct ContinuationLimit {
    FactValue<uint32_t> rounds;
    TokenLimit tokens;

    bool operator==(const ContinuationLimit&) const = default;
};

// How a request that wants thinking off is written, when that is known.
struct OffValue {
    enum class State : uint8_t { Unknown, Unsupported, Omit, DisabledMode, Word };
    State state = State::Unknown;
    std::string word; // Word only

    bool operator==(const OffValue&) const = default;
};

// The twelve facts, in their fact-number order.
struct NativeFacts {
    TokenLimit input_limit;
    TokenLimit context_window;
    TokenLimit output_limit;
    FactValue<bool> budget_accounting;
    TokenLimit answer_limit;
    FactValue<ContinuationLimit> continuation;
    ControlRange output_control;
    Control<std::vector<ThinkingMode>> thinking_modes;
    Control<EffortOptions> efforts;
    ControlRange budget_control;
    OffValue off_value;
    Control<DefaultWord> verbosity;

    bool operator==(const NativeFacts&) const = default;
};

// Who declared: a native catalog, a named feed, the built-in adapter, or an independent source.
struct DeclarationSource {
    enum class Kind : uint8_t { Native, Feed, Adapter, Independent };
    Kind kind = Kind::Native;
    std::string feed_id; // Feed only

    bool operator==(const DeclarationSource&) const = default;
};

struct CapabilityDeclaration {
    DeclarationSource source;
    uint64_t revision = 0;
    NativeFacts facts;

    bool operator==(const CapabilityDeclaration&) const = default;
};

struct CapabilityObservation {
    enum class Kind : uint8_t { RefusedEffort, OutputCeiling, AcceptedInput, RefusedVerbosity };
    uint64_t observed_clock = 0;
    uint64_t revision = 0;
    Kind kind = Kind::RefusedVerbosity;
    std::string word;   // RefusedEffort
    uint64_t count = 0; // OutputCeiling, AcceptedInput

    bool operator==(const CapabilityObservation&) const = default;
};

// The kind of provider document a catalog reading came from, 0 to 10: 0 Generic,
// 1 OpenRouterModels, 2 OpenRouterEndpoints, 3 CodexModels, 4 CodexLocal, 5 DevinConfigs,
// 6 CursorModels, 7 ClaudeInitialize, 8 ClaudeModelUsage, 9 MuseModels, 10 Antigravity.
using CatalogDocumentKind = uint8_t;
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_KIND_MAX = 10;
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS = 2;

struct ProvenanceOrigin {
    enum class Kind : uint8_t { Native, Feed, Adapter, Independent };
    Kind kind = Kind::Native;
    CatalogDocumentKind document = 0; // Native
    std::string feed_id;              // Feed

    bool operator==(const ProvenanceOrigin&) const = default;
};

struct EndpointDeclaration {
    std::string label;
    NativeFacts facts;
    DefaultWord native_default;

    bool operator==(const EndpointDeclaration&) const = default;
};

struct CapabilityProvenance {
    DeclarationSource source;
    uint64_t revision = 0;
    ProvenanceOrigin origin;
    uint64_t fetched_at = 0;   // Unix seconds
    uint8_t confirmation = 0;  // 0 ids only, 1 full rows, 2 decision only
    NativeFacts facts;
    DefaultWord native_default;
    std::vector<EndpointDeclaration> endpoints;
    std::optional<NativeFacts> top_provider;
    std::vector<std::string> diagnostics;

    bool operator==(const CapabilityProvenance&) const = default;
};

inline constexpr uint32_t CAPABILITY_SCHEMA = 1;

// One scope's record; every revision inside lies in 1..=clock.
struct CapabilityRecord {
    uint32_t schema = CAPABILITY_SCHEMA;
    CapabilityScope scope;
    uint64_t clock = 0;
    std::vector<CapabilityDeclaration> declarations;
    std::vector<CapabilityObservation> observations;
    std::vector<CapabilityProvenance> provenance;

    bool operator==(const CapabilityRecord&) const = default;
};

// A stored publication's model; nothing in the program reads these fields, they are kept and
// written back exactly.
struct PublishedModel {
    std::string name;
    std::array<TokenLimit, 6> limits{};
    std::array<FactValue<std::vector<std::string>>, 3> lists{};
    FactValue<uint8_t> level; // Known value 0..2
    bool flag = false;

    bool operator==(const PublishedModel&) const = default;
};

// A stored catalog model list of one scope and source.
struct CatalogPublication {
    CapabilityScope scope;
    DeclarationSource source;
    uint64_t revision = 0;
    uint64_t number = 0; // carried unchanged
    std::vector<PublishedModel> models;
    bool flag = false; // carried unchanged
    std::vector<CatalogDocumentKind> modes;

    bool operator==(const CatalogPublication&) const = default;
};

// The last refresh revision taken for one scope and source.
struct RefreshReservation {
    CapabilityScope scope;
    DeclarationSource source;
    uint64_t revision = 0;

    bool operator==(const RefreshReservation&) const = default;
};

// A model row of a per-account catalog kept from the first file version: the columns of a
// models.toml row, then a 16-bit value held in a u32.
struct LegacyModelRow {
    std::string name;
    uint64_t added = 0;
    uint64_t windows = 0;
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cached = 0;
    std::optional<uint64_t> searches;
    bool images = false;
    uint64_t efforts = 0;
    uint64_t refused = 0;
    uint64_t refused_on = 0;
    uint64_t accepted = 0;
    uint64_t tiers = 0;
    uint64_t widest = 0;
    uint64_t room = 0;
    bool decides = false;
    bool pinned = false;
    bool in_catalog = false;
    bool is_default = false; // the `default` column
    uint32_t extra = 0;      // at most 65,535

    bool operator==(const LegacyModelRow&) const = default;
};

struct LegacyAccount {
    std::string address;
    std::optional<uint64_t> updated;
    std::vector<LegacyModelRow> models;

    bool operator==(const LegacyAccount&) const = default;
};

// Each list of a store holds at most this many entries.
inline constexpr size_t CAPABILITY_LIST_MAX = 20000;

// The whole content of capabilities.bin; the empty store is what a missing file reads as.
struct CapabilityStore {
    std::vector<CapabilityRecord> records;
    std::vector<LegacyAccount> legacy_accounts;
    bool migration_marker = false; // true whenever legacy_accounts is not empty
    std::vector<CatalogPublication> publications;
    std::vector<RefreshReservation> reservations;

    bool operator==(const CapabilityStore&) const = default;
};

} // namespace quarnel::ai::capability
