// accounts/capability/declaration_merge.h: the declarations several catalog documents make about one
// scope, merged by agreement into one set of native facts, and the layering of an older reading
// of a document under a newer one; pure functions over values, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/catalog/native/result.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityProvenance;
using ai::capability::CapabilityScope;
using ai::capability::CatalogDocumentKind;
using ai::capability::Control;
using ai::capability::DefaultWord;
using ai::capability::EffortOptions;
using ai::capability::EndpointDeclaration;
using ai::capability::NativeFacts;

// A reading tagged with the kind of document it came from.
struct KindTaggedResult {
    CatalogDocumentKind kind = 0;
    NativeCatalogResult result;

    bool operator==(const KindTaggedResult&) const = default;
};

inline constexpr std::string_view CATALOG_DECLARATIONS_CONFLICT = "conflicting catalog declarations";

struct MergedDeclaration {
    NativeFacts facts;
    CapabilityScope scope;
};

// Every fact a document leaves Unknown yields to the others; two documents that state a fact
// must state the same thing. The order of the documents never changes a successful result.
// Fails with a rule message of the identifier and fact checks, "catalog documents belong to
// different scopes" or "conflicting catalog declarations".
Result<MergedDeclaration> catalog_declarations_merge(const CapabilityScope& scope,
                                                     const std::vector<NativeCatalogResult>& documents);

// Merges one document's efforts into the efforts merged so far (changed in place).
Result<void> capability_declaration_conflict_check(Control<EffortOptions>& merged,
                                                   const Control<EffortOptions>& document);

// The merge over kept documents: each entry's facts and native default, under `scope`.
Result<NativeFacts> catalog_documents_merge_facts(const CapabilityScope& scope,
                                                  const std::vector<CapabilityProvenance>& documents);

// Precedence, not agreement: every fact Unknown in `upper` takes `lower`'s. The result is not
// validated here; the store check after every refresh refuses an inconsistent one.
void native_facts_fill_unknown(NativeFacts& upper, const NativeFacts& lower);

} // namespace quarnel::accounts
