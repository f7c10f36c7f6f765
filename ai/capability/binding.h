// ai/capability/binding.h: a provider connection's tie to the capability store, embedded in the
// connection's request configuration; used by the thread that holds that configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/capability/lookup.h"
#include "ai/capability/record.h"

namespace quarnel::ai::capability {

// What the store resolved for a connection: the store defines it, the transport only holds it,
// copies the handle and drops it.
struct CapabilityResolution {
    virtual ~CapabilityResolution() = default;
};

// The declarations the run set-up hands over: a list of records, or one of two forms without a
// list whose meaning belongs to the store.
struct CapabilityDeclarationSource {
    enum class Form : uint8_t { List = 0, ListlessFirst = 1, ListlessSecond = 2 };
    Form form = Form::List;
    std::vector<CapabilityRecord> records; // List only
};

enum class CapabilityState : uint8_t { NotSetUp, Unresolved, Resolved };

// The connection kinds the store tells apart (0 chat completions, 1 responses, 2 Anthropic
// messages, 3 Gemini key, 4 Devin, 7 Code Assist, 8 Cursor, 9 Gemini Interactions).
enum class ApiKind : uint8_t {
    ChatCompletions = 0,
    Responses = 1,
    AnthropicMessages = 2,
    GeminiKey = 3,
    Devin = 4,
    CodeAssist = 7,
    Cursor = 8,
    GeminiInteractions = 9,
};

struct CapabilityBinding {
    CapabilityState state = CapabilityState::NotSetUp;
    // Resolved only: the record and what the store made of it.
    SharedCapabilityRecord resolved_record;
    std::shared_ptr<const CapabilityResolution> resolution;

    std::optional<CapabilityDeclarationSource> declarations;
    std::string_view label = "unknown"; // static text
    std::shared_ptr<CapabilityRecordLookup> lookup;
    std::shared_ptr<const CapabilityResolution> kept_resolution;
    bool kept_resolution_valid = false;

    // Identity marks read by the store.
    bool stale = false;
    uint8_t credential_kind = 0; // a CredentialKind
    uint8_t mark_a = 0;
    uint8_t mark_b = 0;
    std::optional<ApiKind> api_kind;
};

// After an identity change or a sign-out: a binding that was set up goes back to unresolved with
// its resolved record dropped, the kept resolution is cleared and the binding is marked stale.
// A binding not yet set up is left alone.
void capability_binding_invalidate(CapabilityBinding& binding);

} // namespace quarnel::ai::capability
