// accounts/catalog/native/reader.h: the one entry for reading a provider's own catalog document:
// the kind against the scope, size limits, the strict JSON pre-pass, dispatch by kind, and
// the finish and validation of the results. Pure functions, any thread.
//
//   native_catalog_read          one document, one requested model (any kind)
//   native_catalog_document_read one JSON document, all requested models at once
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog/native/result.h"
#include "platform/error.h"

namespace quarnel::accounts {

inline constexpr size_t NATIVE_CATALOG_SIZE_MAX = 16777216;
inline constexpr size_t ANTIGRAVITY_TEXT_SIZE_MAX = 262144;
inline constexpr size_t ANTIGRAVITY_TEXT_ROWS_MAX = 128;
inline constexpr size_t ANTIGRAVITY_DESCRIPTION_MAX = 1024;

// The scope's `model` is the requested model id. The result, or the English error text.
NativeCatalogOutcome native_catalog_read(const CapabilityScope& scope, CatalogDocumentKind kind,
                                         std::string_view document);

// Reads every requested model of one JSON document (kinds whose rows are a model list).
// A document-wide failure is the outer error; otherwise one outcome per requested id, in order.
Result<std::vector<NativeCatalogOutcome>> native_catalog_document_read(const CapabilityScope& scope,
                                                                       CatalogDocumentKind kind,
                                                                       std::string_view document,
                                                                       const std::vector<std::string>& requested);

// "native catalog kind does not match scope" unless the kind fits the connection.
Result<void> native_catalog_kind_matches_scope(const CapabilityScope& scope, CatalogDocumentKind kind);

// Adds the absent-model note when not found, then validates scope, facts and endpoints.
NativeCatalogOutcome native_catalog_result_finish(NativeCatalogResult result, bool found);
// One result per requested id (scope with that model, the document notes); an id that breaks
// the identifier rules gets its error at once.
std::vector<NativeCatalogOutcome> native_catalog_results_init(const std::vector<std::string>& requested,
                                                              const CapabilityScope& scope,
                                                              const std::vector<std::string>& document_notes);
// Finishes every result that is not an error (found is its `seen`).
std::vector<NativeCatalogOutcome> native_catalog_results_finish(std::vector<NativeCatalogOutcome> results);

} // namespace quarnel::accounts
