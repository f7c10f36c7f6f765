// accounts/capability/validate.h: the rules a whole capability store obeys before it is written and
// after it is read; pure checks over values, any thread.
#pragma once

#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "ai/capability/rules.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityProvenance;
using ai::capability::CapabilityRecord;
using ai::capability::CapabilityScope;
using ai::capability::CapabilityStore;
using ai::capability::LegacyAccount;
using ai::capability::NativeFacts;
using ai::capability::PublishedModel;

// Every check returns nothing, or the invalid-data error of the first failing rule in a fixed
// order; nothing is repaired or changed.

// Schema, scope identifiers, declarations (feed ids, facts, revisions, repeated sources) and
// observations of one record.
Result<void> capability_source_declaration_check(const CapabilityRecord& record);

// The whole store: list sizes, the migration marker, every record with its provenance, the
// refresh reservations, the publications and the legacy accounts.
Result<void> capability_records_validate(const CapabilityStore& store);

// Feed ids, the record each reservation belongs to, revisions and repeats.
Result<void> refresh_reservations_validate(const CapabilityStore& store);

// Fails with "legacy catalog is ambiguous or unsupported; original retained".
Result<void> legacy_account_validate(const LegacyAccount& account);

Result<void> published_model_validate(const PublishedModel& model);

// Two declaration sources name the same source (feeds by their id).
bool capability_source_same(const ai::capability::DeclarationSource& a, const ai::capability::DeclarationSource& b);
// Two provenance origins name the same origin (documents and feeds by their id).
bool capability_origin_same(const ai::capability::ProvenanceOrigin& a, const ai::capability::ProvenanceOrigin& b);

// An endpoint label: 1 to 256 bytes of ASCII letters, digits, spaces and "-_./:@+[]", without
// "://". The store keeps no other label, so the catalog readers refuse any other routing name.
bool endpoint_label_valid(std::string_view label);

// True when every text is one of the diagnostics a kept catalog document may carry.
bool native_diagnostic_known(const std::vector<std::string>& diagnostics);

// Fact-by-fact equality in which an Unknown or Unsupported fact has no payload to compare.
bool native_facts_equal(const NativeFacts& a, const NativeFacts& b);

// Merges the kept catalog documents of one declaration into the facts they state. The check uses
// the catalog declaration merge unless another merge is installed (tests put a stand-in here);
// installing none restores the catalog merge.
using CapabilityDocumentsMerge = Result<NativeFacts> (*)(const CapabilityScope& scope,
                                                         const std::vector<CapabilityProvenance>& documents);
void capability_documents_merge_install(CapabilityDocumentsMerge merge);

} // namespace quarnel::accounts
