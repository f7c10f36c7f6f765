// core/catalog/refresh/catalog_explain.cpp: the lines that tell the person what a fetched
// catalog proves, and the rows it gives to store.
#include <algorithm>
#include <array>

#include "core/catalog/refresh/catalog_scope.h"
#include "core/lang/lang.h"

namespace quarnel::core {
namespace {

struct NoteExplanation {
    std::string_view note;
    std::string_view line;
};

constexpr std::string_view NO_DISCOVERY_LINE =
    "catalog: no safe discovery endpoint; only legacy model names are available; use /model to choose, or /accounts "
    "to change the connection";

constexpr std::array<NoteExplanation, 12> NOTE_EXPLANATIONS = {{
    {"Cursor catalog confirms model IDs only",
     "Cursor: the catalog confirms model IDs only; context windows and efforts remain unknown; use /model to choose"},
    {"OpenRouter endpoint metadata unavailable",
     "OpenRouter: optional endpoint metadata unavailable or invalid; the model list is retained; retry /models later "
     "for route metadata"},
    {"exact model absent from this catalog document",
     "metadata: the exact selected model is absent from this catalog; no capabilities inferred; choose a listed model "
     "with /model or retry /models later"},
    {"Muse has no account-home catalog; legacy names only",
     "Muse: no usable local catalog; legacy names only, no capabilities inferred; update Muse's catalog and retry "
     "/models"},
    {"OpenRouter model has no endpoint catalog identifier",
     "OpenRouter: no exact endpoint catalog identifier; choose a provider/model with /model, then retry /models"},
    {"raw Claude metadata requires the bridge capture hook",
     "Claude: this initialization exposes picker names only; capability metadata needs bridge capture; use /model to "
     "choose"},
    {"OpenRouter top_provider is not a model-wide declaration",
     "OpenRouter: representative-backend metadata retained separately; select a route before relying on its limits"},
    {"endpoint declarations require explicit routing selection",
     "endpoint limits are not selected-model limits; select a route before relying on them"},
    {"decision-only service has no safe catalog discovery endpoint", NO_DISCOVERY_LINE},
    {"registered connection has no safe model catalog endpoint; only a legacy model name is available",
     NO_DISCOVERY_LINE},
    {"catalog document is incomplete; missing fields remain unknown",
     "catalog: the response is incomplete; missing capabilities remain unknown; use the available /model list or "
     "retry /models later"},
    {"live Claude metadata is an account preview, not a connection-bound declaration",
     "Claude: account preview only, not published for this connection; use /model to choose"},
}};

void write_line(const CatalogLineSink& sink, std::string_view text)
{
    if (!sink)
        return;
    std::string line(text);
    line += '\n';
    (void)sink(line);
}

} // namespace

CatalogRows catalog_explain(FetchedCatalog& catalog, const CatalogLineSink& sink)
{
    std::vector<std::string> attributes = std::move(catalog.scope.attributes);
    for (std::string& attribute : catalog.attributes)
        attributes.push_back(std::move(attribute));
    catalog.attributes.clear();
    std::sort(attributes.begin(), attributes.end());
    attributes.erase(std::unique(attributes.begin(), attributes.end()), attributes.end());
    catalog.scope.attributes = std::move(attributes);

    if (catalog.state != CATALOG_STATE_MADE)
        write_line(sink, translate_filled("capabilities published for this connection, models: {}",
                                          {std::to_string(catalog.published)}));
    for (const std::string& note : catalog.notes) {
        if (note == NOTE_OFFLINE_CODEX)
            write_line(sink, translate_ui_text("Codex: using this account's offline catalog, not a fresh server response"));
        if (note == NOTE_OFFLINE_MUSE)
            write_line(sink, translate_ui_text("Muse: using this account's offline catalog, not a fresh server response"));
    }
    std::vector<std::string_view> explained;
    for (const std::string& note : catalog.notes) {
        if (std::find(explained.begin(), explained.end(), note) != explained.end())
            continue;
        explained.push_back(note);
        for (const NoteExplanation& explanation : NOTE_EXPLANATIONS)
            if (explanation.note == note)
                write_line(sink, translate_ui_text(explanation.line));
    }
    return CatalogRows{std::move(catalog.rows), catalog.truncated};
}

} // namespace quarnel::core
