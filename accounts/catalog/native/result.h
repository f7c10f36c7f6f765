// accounts/catalog/native/result.h: what reading a provider's own catalog document gives for one
// requested model, and the fixed note texts that travel with it; plain values, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityScope;
using ai::capability::CatalogDocumentKind;
using ai::capability::DefaultWord;
using ai::capability::EndpointDeclaration;
using ai::capability::NativeFacts;

// Catalog document kinds by name (the values of CatalogDocumentKind).
inline constexpr CatalogDocumentKind CATALOG_KIND_GENERIC = 0;
inline constexpr CatalogDocumentKind CATALOG_KIND_OPENROUTER_MODELS = 1;
inline constexpr CatalogDocumentKind CATALOG_KIND_OPENROUTER_ENDPOINTS = 2;
inline constexpr CatalogDocumentKind CATALOG_KIND_CODEX_MODELS = 3;
inline constexpr CatalogDocumentKind CATALOG_KIND_CODEX_LOCAL = 4;
inline constexpr CatalogDocumentKind CATALOG_KIND_DEVIN_CONFIGS = 5;
inline constexpr CatalogDocumentKind CATALOG_KIND_CURSOR_MODELS = 6;
inline constexpr CatalogDocumentKind CATALOG_KIND_CLAUDE_INITIALIZE = 7;
inline constexpr CatalogDocumentKind CATALOG_KIND_CLAUDE_MODEL_USAGE = 8;
inline constexpr CatalogDocumentKind CATALOG_KIND_MUSE_MODELS = 9;
inline constexpr CatalogDocumentKind CATALOG_KIND_ANTIGRAVITY = 10;

// Notes shown with a catalog; none of them is a failure.
inline constexpr std::string_view NOTE_MODEL_ABSENT = "exact model absent from this catalog document";
inline constexpr std::string_view NOTE_DOCUMENT_INCOMPLETE = "catalog document is incomplete; missing fields remain unknown";
inline constexpr std::string_view NOTE_CURSOR_IDS_ONLY = "Cursor catalog confirms model IDs only";
inline constexpr std::string_view NOTE_DEFAULT_WITHOUT_OPTIONS =
    "native effort default has no declared options; effort control remains unknown";
inline constexpr std::string_view NOTE_TOP_PROVIDER = "OpenRouter top_provider is not a model-wide declaration";
inline constexpr std::string_view NOTE_ROUTING_SELECTION = "endpoint declarations require explicit routing selection";

// Failure texts more than one reader gives.
inline constexpr std::string_view NATIVE_INVALID_JSON = "invalid native catalog JSON";
inline constexpr std::string_view NATIVE_CONFLICTING_DECLARATIONS = "conflicting native declarations";
inline constexpr std::string_view NATIVE_CONFLICTING_CONTROLS = "conflicting native controls";

// At most this many endpoint declarations per result.
inline constexpr size_t NATIVE_ENDPOINTS_MAX = 1024;

// One requested model as one document states it. A failed reading is an Error instead of
// this (see NativeCatalogOutcome): an error keeps no facts.
struct NativeCatalogResult {
    CapabilityScope scope;                  // `model` is the requested model id
    NativeFacts facts;                      // every fact Unknown to begin with
    std::optional<NativeFacts> top_provider; // OpenRouter's top_provider object, kept apart
    std::vector<EndpointDeclaration> endpoints;
    std::vector<std::string> notes;         // document notes first, each text at most once where stated
    DefaultWord pending_effort_default;     // the document's default effort, also without options
    bool seen = false;                      // an available row of the model was read

    bool operator==(const NativeCatalogResult&) const = default;
};

// A result or the one English error text (an invalid-data Error) that replaced it.
using NativeCatalogOutcome = Result<NativeCatalogResult>;

// A fresh result for the scope: a copy of it, every fact Unknown, nothing else.
NativeCatalogResult native_catalog_result_fresh(const CapabilityScope& scope);

// Appends the note unless the same text is already there.
void native_note_add_once(std::vector<std::string>& notes, std::string_view note);

// True when an entry has exactly the same bytes.
bool text_list_contains(const std::vector<std::string>& list, std::string_view text);

// The failure every native reader returns: an invalid-data Error with the fixed text.
inline std::unexpected<Error> native_fail(std::string_view text)
{
    return std::unexpected(Error::invalid(std::string(text)));
}

} // namespace quarnel::accounts
