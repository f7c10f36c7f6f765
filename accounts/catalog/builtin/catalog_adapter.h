// accounts/catalog/builtin/catalog_adapter.h: the capability facts that the documented tables give a
// connection no catalog has described yet (window, output limit, effort control, how thinking is
// switched off), with the evidence behind each. Pure functions over the compiled tables; any
// thread.
#pragma once

#include "ai/capability/record.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

// The only extra attribute of a scope the adapter answers for.
inline constexpr std::string_view DOCUMENTED_PROVIDER_CONNECTION = "documented-provider-connection";

// What a piece of evidence is about.
enum class DocumentedFact : uint8_t { ContextWindow = 0, OutputLimit = 1, EffortControl = 2, Model = 3 };

// One table entry behind a fact.
struct DocumentedEvidence {
    std::string source; // a documentation address, an owner tag or "muse exec --help"
    std::string date;   // YYYY-MM-DD
    std::string model;  // the table's name or prefix; "*" for a row that names no prefix
    DocumentedFact fact = DocumentedFact::ContextWindow;
    uint8_t by_prefix = 0; // 0: the entry names the model exactly

    bool operator==(const DocumentedEvidence&) const = default;
};

struct AdapterDeclaration {
    ai::capability::NativeFacts facts;
    ai::capability::CapabilityScope scope;
    std::vector<DocumentedEvidence> evidence;
    ai::capability::DeclarationSource source{ai::capability::DeclarationSource::Kind::Adapter, {}};

    bool operator==(const AdapterDeclaration&) const = default;
};

// One model of the Gemini Interactions service.
struct GeminiInteractionsModel {
    std::string_view model;
    std::span<const std::string_view> efforts; // empty: none declared
    std::string_view default_effort;           // empty: none
    bool limits = false; // the documented window, output limit and budget accounting apply

    bool operator==(const GeminiInteractionsModel& other) const
    {
        return model == other.model && default_effort == other.default_effort && limits == other.limits &&
               std::equal(efforts.begin(), efforts.end(), other.efforts.begin(), other.efforts.end());
    }
};

// The row of exactly that model name, or none.
std::optional<GeminiInteractionsModel> gemini_interactions_model_find(std::string_view model);

// Whether the adapter takes the scope as a documented provider's connection (its provider,
// protocol, authentication and credential mode; its attributes are not looked at).
bool catalog_builtin_covers(const ai::capability::CapabilityScope& scope);

// The declaration for a documented provider's connection, or none when the scope is not one
// or nothing is documented for its model. Never fails.
std::optional<AdapterDeclaration> catalog_builtin_adapter(const ai::capability::CapabilityScope& scope);

} // namespace quarnel::accounts
