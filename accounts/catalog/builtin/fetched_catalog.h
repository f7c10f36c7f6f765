// accounts/catalog/builtin/fetched_catalog.h: the one record every model-catalog fetch hands back
// (its scope, rows for models.toml, raw documents for the native readers, attributes and notes),
// the error of a failed fetch and the empty catalog of a scope. Plain values, any thread.
#pragma once

#include "ai/capability/record.h"
#include "accounts/catalog/models_toml.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

using ai::capability::CapabilityScope;
using ai::capability::CatalogDocumentKind;

// The kinds of raw catalog documents, by where they come from.
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_GENERIC = 0;              // any other provider's model list
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_OPENROUTER_MODELS = 1;    // OpenRouter's model list
using ai::capability::CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS;                    // 2: endpoints of one model
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_CODEX_MODELS = 3;         // fetched with a Codex client version
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_CODEX_LOCAL = 4;          // the Codex home's model cache
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_DEVIN_CONFIGS = 5;        // Devin/Windsurf configurations (protobuf)
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_CURSOR_MODELS = 6;        // Cursor's usable models
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_CLAUDE_INITIALIZE = 7;    // Claude Code initialization metadata
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_CLAUDE_MODEL_USAGE = 8;   // Claude Code model usage record
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_MUSE_MODELS = 9;          // a Muse catalog, fetched or local
inline constexpr CatalogDocumentKind CATALOG_DOCUMENT_ANTIGRAVITY = 10;         // the Antigravity model answer

// The largest raw document a catalog keeps.
inline constexpr size_t CATALOG_DOCUMENT_MAX_BYTES = 16 * 1024 * 1024;

struct FetchedDocument {
    std::string bytes; // as received or read
    CatalogDocumentKind kind = CATALOG_DOCUMENT_GENERIC;

    bool operator==(const FetchedDocument&) const = default;
};

// One model of a Claude Code account's list, as its initialization names it.
struct ClaudeModelInfo {
    std::string id;           // the `value` member
    std::string display_name; // `displayName`
    std::string description;

    bool operator==(const ClaudeModelInfo&) const = default;
};

// How much a catalog confirms of its models.
inline constexpr uint8_t CATALOG_CONFIRMS_FULL_ROWS = 0;
inline constexpr uint8_t CATALOG_CONFIRMS_IDS_ONLY = 1;      // cursor
inline constexpr uint8_t CATALOG_CONFIRMS_DECISION_ONLY = 2; // typesafe

// `state` of a catalog that was made and not yet committed; a commit sets 1 or 0.
inline constexpr uint8_t CATALOG_STATE_MADE = 2;

struct FetchedCatalog {
    CapabilityScope scope;
    std::vector<FetchedDocument> documents;
    // One per model offered; a row made from a bare name has only `name` and `in_catalog`.
    std::vector<CatalogModelRow> rows;
    // Learned by the fetch ("codex-client-{}", "codex-catalog-{}", "claude-{}").
    std::vector<std::string> attributes;
    // Fixed English texts; the refresh turns them into lines for the person.
    std::vector<std::string> notes;
    // A freshly started Claude Code's list; absent for every other source.
    std::optional<std::vector<ClaudeModelInfo>> claude_models;
    uint64_t published = 0; // models whose capabilities were committed
    uint8_t state = CATALOG_STATE_MADE;
    bool truncated = false; // the answer was only the first page of a longer list
    uint8_t confirmation = CATALOG_CONFIRMS_FULL_ROWS;

    bool operator==(const FetchedCatalog&) const = default;
};

// A failed fetch. The message is already in the person's language.
struct CatalogError {
    std::string message;
    // The provider refused the request as unauthenticated: a sign-in may be renewed and the
    // fetch tried once more.
    bool unauthenticated = false;

    bool operator==(const CatalogError&) const = default;
};

// The confirmation byte a provider's catalogs carry.
uint8_t catalog_confirmation_of(std::string_view provider);

// The empty catalog of a scope: nothing listed or published, state "made", not truncated.
FetchedCatalog catalog_from_scope(const CapabilityScope& scope);

// A model row made from a bare name.
CatalogModelRow catalog_row_named(std::string name);

} // namespace quarnel::accounts
