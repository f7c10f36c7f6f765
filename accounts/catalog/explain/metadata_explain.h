// accounts/catalog/explain/metadata_explain.h: the lines that tell the person what a fetched
// catalog proves about the selected model and what it does not, and the copy of the model's
// declared limits into its catalog row. Pure apart from the line writer; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/models_toml.h"

namespace quarnel::accounts {

// The scope model text of a catalog looked at as a whole, no model selected.
inline constexpr std::string_view CATALOG_WHOLE_SELECTION = "catalog";

// What an explained catalog gives back.
struct CatalogExplanation {
    std::vector<CatalogModelRow> rows; // to store, the selected model's row with its declaration
    bool truncated = false;            // the answer was only the first page of a longer list
    // The selected model's merged declaration; none for the whole catalog or when the documents
    // could not be read or disagree.
    std::optional<ai::capability::NativeFacts> declaration;
    bool incomplete = false; // the catalog is known to be incomplete

    bool operator==(const CatalogExplanation&) const = default;
};

// Explains a fetched catalog to `sink`, one line each followed by a line feed (write errors are
// ignored): the catalog's attributes become its scope's observed versions (sorted, unique);
// every document is read for the scope's model; then the selected-model line, the published
// count, the endpoint routes, the decision-only and Claude model-usage lines, the offline-copy
// lines and one explanation per distinct note, in that order. A catalog cut to its first page
// counts as incomplete.
CatalogExplanation openrouter_endpoint_metadata(FetchedCatalog catalog, const CatalogTextSink& sink);

// Copies a merged declaration into the row named exactly `model` (nothing without one): a
// stated context window replaces the row's; stated efforts rebuild its effort set.
void catalog_row_apply_metadata(std::vector<CatalogModelRow>& rows, std::string_view model,
                                const ai::capability::NativeFacts& declaration);

// A declared limit as shown: "?" not declared, "—" not applicable, else the number.
std::string catalog_limit_text(const ai::capability::TokenLimit& limit);

} // namespace quarnel::accounts
