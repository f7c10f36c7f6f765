// accounts/catalog/explain/metadata_explain.cpp: the explanation lines of a fetched catalog.
#include "accounts/catalog/explain/metadata_explain.h"

#include <algorithm>
#include <array>

#include "ai/effort.h"
#include "accounts/capability/declaration_merge.h"
#include "accounts/catalog/builtin/local_catalogs.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "accounts/catalog/native/reader.h"
#include "state/lang/lang.h"
#include "text/packed_rows.h"

namespace quarnel::accounts {
namespace {

using ai::capability::ControlState;
using ai::capability::NativeFacts;
using ai::capability::TokenLimit;

struct NoteExplanation {
    std::string_view note;
    std::string_view line;
};

// Shared by the two notes below that report a connection without a catalog endpoint.
constexpr std::string_view NO_DISCOVERY_LINE =
    "catalog: no safe discovery endpoint; only legacy model names are available; use /model to choose, or /accounts "
    "to change the connection";

// A note without a row here is kept with the catalog and prints nothing.
constexpr auto each_note_text = [](NoteExplanation& row, auto&& text) {
    text(row.note);
    text(row.line);
};
// Rows are found by the exact text of the note, so rewording a note where it is raised also means
// rewording it here, or its explanation silently stops printing. The second text is the English
// wording that goes through translation. The array size has to follow the rows: too small does not
// compile, too large leaves empty rows.
constexpr auto NOTE_EXPLANATIONS_PACKED = text::pack_rows([] { return std::array<NoteExplanation, 12>{{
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
}}; }, each_note_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<NOTE_EXPLANATIONS_PACKED, decltype(each_note_text)>> NOTE_EXPLANATIONS{};

// `state` of a catalog whose capabilities were all committed for its own model.
constexpr uint8_t CATALOG_STATE_PUBLISHED = 1;

// An empty sink turns the explanation off without affecting the rows and declaration being
// computed. Text and line feed go out in a single call, so the sink receives whole lines.
void write_line(const CatalogTextSink& sink, std::string_view text)
{
    if (!sink)
        return;
    std::string line(text);
    line += '\n';
    (void)sink(line);
}

// Keeps the kind beside the outcome, because a failed outcome cannot tell which document it came
// from, and a failed endpoints document is treated differently from the others.
struct DocumentReading {
    CatalogDocumentKind kind = 0;
    NativeCatalogOutcome outcome;
};

// An unstated default still leaves Off possible; only a default declared as unsupported rules it
// out. The return after the switch covers a value outside the enumeration.
bool default_effort_allows_off(const ai::capability::DefaultWord& word)
{
    using State = ai::capability::DefaultWord::State;
    switch (word.state) {
    case State::Known:
    case State::Unknown:
        return true;
    case State::Unsupported:
        return false;
    }
    return false;
}

} // namespace

std::string catalog_limit_text(const TokenLimit& limit)
{
    switch (limit.state) {
    case TokenLimit::State::Unknown:
        return "?";
    case TokenLimit::State::Unsupported:
        return "—";
    case TokenLimit::State::Known:
        return std::to_string(limit.value);
    }
    return "?";
}

// The effort set is built from nothing, not added to, so levels the row held before are lost once
// the declaration states efforts. For names "low" and "high" with a known default "none", the
// result holds the known mark, Off, the none-word mark, and the low and high levels.
void catalog_row_apply_metadata(std::vector<CatalogModelRow>& rows, std::string_view model,
                                const NativeFacts& declaration)
{
    auto row = std::find_if(rows.begin(), rows.end(), [&](const CatalogModelRow& r) { return r.name == model; });
    if (row == rows.end())
        return;
    // An unknown or unsupported context window leaves the number the row already has.
    if (declaration.context_window.state == TokenLimit::State::Known)
        row->windows = declaration.context_window.value;
    const auto& efforts = declaration.efforts;
    // Any other control state says nothing usable about levels, so the row keeps its earlier
    // efforts.
    if (efforts.state != ControlState::Fixed && efforts.state != ControlState::Controllable)
        return;
    // Starting from the known mark keeps a declaration without level names apart from 0, which
    // stands for unknown efforts.
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    const ai::capability::DefaultWord& fallback = efforts.payload.default_effort;
    if (default_effort_allows_off(fallback)) {
        set |= 1u << unsigned(ai::EffortLevel::Off);
        // Off alone does not tell how the provider spells it, so a default written as "none" gets
        // its own mark.
        if (fallback.state == ai::capability::DefaultWord::State::Known && fallback.value == "none")
            set |= ai::EFFORT_SET_NONE_WORD;
    }
    if (!efforts.payload.names.empty()) {
        // The words are views into the declaration's names, which outlive this block.
        std::vector<std::string_view> words(efforts.payload.names.begin(), efforts.payload.names.end());
        set |= ai::effort_list_mask(ai::effort_set_parse(words));
    }
    row->efforts = set;
}

// Takes the catalog by value because its attributes and rows are moved out along the way. Nothing
// here returns an error: a document that cannot be read or merged becomes a line or a note, and
// the rows are handed back in either case.
CatalogExplanation openrouter_endpoint_metadata(FetchedCatalog catalog, const CatalogTextSink& sink)
{
    // The fresh observations replace what the scope held.
    std::vector<std::string> versions = std::move(catalog.attributes);
    // Sorting comes first because unique drops only neighbouring repeats: "b", "a", "b" becomes
    // "a", "b".
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    // Has to happen before the loop below, since both the document reader and the merge are given
    // this scope.
    catalog.scope.attributes = std::move(versions);
    catalog.attributes.clear();

    std::vector<DocumentReading> readings;
    readings.reserve(catalog.documents.size());
    for (const FetchedDocument& document : catalog.documents) {
        readings.push_back({document.kind, native_catalog_read(catalog.scope, document.kind, document.bytes)});
        // Unreadable endpoint data costs a note and nothing more; the selected model's declaration
        // is still merged from the other documents.
        if (document.kind == CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS && !readings.back().outcome)
            native_note_add_once(catalog.notes, NOTE_OPENROUTER_NO_ENDPOINTS);
    }

    CatalogExplanation explained;
    explained.incomplete = catalog.truncated;
    const bool whole = catalog.scope.model == CATALOG_WHOLE_SELECTION;
    if (whole) {
        write_line(sink, state::translate_ui_text("metadata: choose a model to inspect its limits; the catalog remains available"));
    } else {
        std::vector<NativeCatalogResult> documents;
        bool usable = true;
        for (const DocumentReading& reading : readings) {
            // Endpoint limits belong to single routes, not to the model, so they stay out of the
            // merge and their failure does not make it unusable.
            if (reading.kind == CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS)
                continue;
            // One unreadable document is enough to withhold the whole declaration, so limits are
            // not shown from a partial reading.
            if (!reading.outcome) {
                usable = false;
                break;
            }
            documents.push_back(*reading.outcome);
        }
        // An unreadable document is turned into a failed merge, so it and documents that disagree
        // share the branch below. The error's text is not shown.
        Result<MergedDeclaration> merged = usable ? catalog_declarations_merge(catalog.scope, documents)
                                                  : Result<MergedDeclaration>(std::unexpected(Error::invalid("")));
        if (!merged) {
            write_line(sink, state::translate_ui_text("selected model metadata: unavailable or inconsistent; the model list is "
                                               "retained; check the provider catalog and retry /models"));
        } else {
            const NativeFacts& facts = merged->facts;
            // Done for a preview as well as for a published catalog; the state changes only the
            // wording of the line below.
            catalog_row_apply_metadata(catalog.rows, catalog.scope.model, facts);
            const std::string input = catalog_limit_text(facts.input_limit);
            const std::string context = catalog_limit_text(facts.context_window);
            const std::string output = catalog_limit_text(facts.output_limit);
            write_line(sink, catalog.state == CATALOG_STATE_PUBLISHED
                                 ? state::translate_filled("selected model metadata: input {}, context {}, output {} "
                                                    "(published for this connection)",
                                                    {input, context, output})
                                 : state::translate_filled("selected model metadata: input {}, context {}, output {} "
                                                    "(preview; not published)",
                                                    {input, context, output}));
            explained.declaration = facts;
        }
    }

    // In the other states the line is written even when the count is 0.
    if (catalog.state != CATALOG_STATE_MADE)
        write_line(sink, state::translate_filled("capabilities published for this connection, models: {}",
                                          {std::to_string(catalog.published)}));
    // Routes are summed over all documents that were read, whatever their kind; failed ones add
    // none.
    size_t routes = 0;
    for (const DocumentReading& reading : readings)
        if (reading.outcome)
            routes += reading.outcome->endpoints.size();
    if (routes != 0)
        write_line(sink, state::translate_filled("endpoint metadata: {} routes, none selected", {std::to_string(routes)}));
    if (catalog.confirmation == CATALOG_CONFIRMS_DECISION_ONLY)
        write_line(sink, state::translate_ui_text("this catalog does not enable conversation generation"));
    if (catalog.scope.provider == "claude-code" &&
        std::none_of(catalog.documents.begin(), catalog.documents.end(),
                     [](const FetchedDocument& d) { return d.kind == CATALOG_DOCUMENT_CLAUDE_MODEL_USAGE; }))
        write_line(sink, state::translate_ui_text("Claude modelUsage: unavailable until an ordinary response is captured; no "
                                           "generation requested"));
    if (text_list_contains(catalog.notes, NOTE_OFFLINE_CODEX))
        write_line(sink, state::translate_ui_text("Codex: using this account's offline catalog, not a fresh server response"));
    if (text_list_contains(catalog.notes, NOTE_OFFLINE_MUSE))
        write_line(sink, state::translate_ui_text("Muse: using this account's offline catalog, not a fresh server response"));

    // Holds views into the catalog's notes, the readings' notes and constants, so neither list may
    // change while notes are being explained. Repeats are judged by the note, not by the printed
    // line.
    std::vector<std::string_view> visited;
    auto explain = [&](std::string_view note) {
        if (std::find(visited.begin(), visited.end(), note) != visited.end())
            return;
        visited.push_back(note);
        // With no model selected the scope's model is the placeholder "catalog", so its absence
        // from a document says nothing to the person.
        if (whole && note == NOTE_MODEL_ABSENT)
            return;
        // A note that matches no row falls through without output.
        for (const NoteExplanation& explanation : NOTE_EXPLANATIONS)
            if (explanation.note == note)
                write_line(sink, state::translate_ui_text(explanation.line));
    };
    // The catalog's own notes come before those of the documents, which fixes the order of the
    // lines.
    for (const std::string& note : catalog.notes)
        explain(note);
    for (const DocumentReading& reading : readings)
        if (reading.outcome)
            for (const std::string& note : reading.outcome->notes)
                explain(note);
    // If a note of the same text was already explained above, the visited list keeps this from
    // printing it twice.
    if (explained.incomplete)
        explain(NOTE_DOCUMENT_INCOMPLETE);

    // Moved last, after the selected model's row has received its metadata.
    explained.rows = std::move(catalog.rows);
    explained.truncated = catalog.truncated;
    return explained;
}

} // namespace quarnel::accounts
