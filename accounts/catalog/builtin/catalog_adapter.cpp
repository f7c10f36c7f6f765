// The built-in catalog adapter: scope acceptance, the Gemini Interactions models and the
// documented window, output limit and effort steps.
#include "accounts/catalog/builtin/catalog_adapter.h"

#include "ai/capability/rules.h"
#include "ai/effort.h"
#include "accounts/catalog/builtin/adapter_efforts.h"
#include "accounts/catalog/builtin/documented_tables.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::accounts {

namespace {

using ai::capability::CapabilityScope;
using ai::capability::ConnectionAuth;
using ai::capability::ConnectionProtocol;
using ai::capability::ControlState;
using ai::capability::CredentialMode;
using ai::capability::DefaultWord;
using ai::capability::NativeFacts;
using ai::capability::OffValue;
using ai::capability::TokenLimit;

constexpr std::string_view INTERACTIONS_REFERENCE = "https://ai.google.dev/api/interactions-api";
constexpr std::string_view GEMINI_THINKING = "https://ai.google.dev/gemini-api/docs/thinking";
constexpr std::string_view INTERACTIONS_DATE = "2026-12-03";

// The table rows below, and the models handed out by gemini_interactions_model_find, hold spans
// into these arrays instead of copies, so the arrays have to keep static storage.
constexpr std::array<std::string_view, 4> MINIMAL_TO_HIGH = {"minimal", "low", "medium", "high"};
constexpr std::array<std::string_view, 3> LOW_MEDIUM_HIGH = {"low", "medium", "high"};

struct InteractionsRow {
    std::string_view model;
    std::span<const std::string_view> efforts;
    // Read only when `efforts` is not empty. In that case it has to be one of those words, as the
    // declaration names it as the default of that list.
    std::string_view default_effort;
    bool limits;
};

// Names are compared whole, so "gemini-3.5-flash" and "gemini-3.5-flash-lite" are independent rows
// and their order does not matter. A row with empty efforts and `limits` false still counts: it
// declares that the model exists and nothing more.
constexpr InteractionsRow INTERACTIONS_MODELS[] = {
    {"gemini-2.5-flash", {}, "", false},
    {"gemini-2.5-pro", {}, "", false},
    {"gemini-2.5-flash-lite", {}, "", false},
    {"gemini-3.1-flash-lite", {}, "", false},
    {"gemini-3.5-flash", {}, "", false},
    {"gemini-3.7-flash", {}, "", false},
    {"gemini-3.5-flash-lite", MINIMAL_TO_HIGH, "minimal", false},
    {"gemini-3.6-flash", MINIMAL_TO_HIGH, "medium", false},
    {"gemini-3.8-flash", LOW_MEDIUM_HIGH, "medium", false},
    {"gemini-4-argon", LOW_MEDIUM_HIGH, "medium", true},
    {"gemini-4-carbon", LOW_MEDIUM_HIGH, "medium", true},
    {"gemini-4-neon", LOW_MEDIUM_HIGH, "high", true},
    {"gemini-4-hydrogen", LOW_MEDIUM_HIGH, "high", true},
};

constexpr uint64_t INTERACTIONS_WINDOW = 1048576;
// Serves twice: as the output limit itself and as the upper number of the output control, so both
// change together.
constexpr uint64_t INTERACTIONS_OUTPUT = 65536;

bool one_of(std::string_view text, std::initializer_list<std::string_view> options)
{
    for (const auto option : options)
        if (text == option)
            return true;
    return false;
}

// The table key of a documented connection: the provider name, or "codex" for a signed-in
// openai connection; none when the connection is not one the adapter speaks for.
std::optional<std::string_view> connection_key_of(const CapabilityScope& scope)
{
    // This view, which is also what gets returned, points into `scope.provider`. The scope must
    // therefore outlive the key.
    const std::string_view p = scope.provider;
    const ConnectionProtocol protocol = scope.protocol;
    const ConnectionAuth auth = scope.auth;
    const CredentialMode mode = scope.credential_mode;
    // Authentication and credential mode are tested as a pair. An OAuth connection may carry
    // either mode, which is why the three OAuth flags below differ only in the mode they allow.
    const bool keyed = auth == ConnectionAuth::Keyed && mode == CredentialMode::ApiKey;
    const bool oauth_any = auth == ConnectionAuth::OAuth && (mode == CredentialMode::ApiKey || mode == CredentialMode::Account);
    const bool oauth_account = auth == ConnectionAuth::OAuth && mode == CredentialMode::Account;
    const bool oauth_key = auth == ConnectionAuth::OAuth && mode == CredentialMode::ApiKey;
    bool ok = false;
    // A signed-in openai connection leaves here with the key "codex", so every later table lookup
    // uses the codex rows. OAuth with an account over OpenAiChat matches neither line and ends
    // with no key.
    if (p == "openai") {
        if (oauth_account && protocol == ConnectionProtocol::OpenAiResponses)
            return std::string_view("codex");
        ok = keyed && (protocol == ConnectionProtocol::OpenAiChat || protocol == ConnectionProtocol::OpenAiResponses);
    } else if (one_of(p, {"deepseek", "moonshot", "moonshot-cn", "lithosai", "qwen", "meta", "subq", "openrouter",
                          "xiaomi", "alibaba", "abliteration", "ultramarine", "silkcompute"}))
        ok = keyed && protocol == ConnectionProtocol::OpenAiChat;
    else if (p == "codex")
        ok = oauth_account && protocol == ConnectionProtocol::OpenAiResponses;
    else if (one_of(p, {"zai", "xiaomi-cn", "xiaomi-sgp", "xiaomi-ams", "alibaba-plan"}))
        ok = oauth_key && protocol == ConnectionProtocol::OpenAiChat;
    else if (p == "muse")
        ok = oauth_any && protocol == ConnectionProtocol::OpenAiResponses;
    else if (p == "kimi")
        ok = oauth_any && protocol == ConnectionProtocol::Anthropic;
    else if (p == "anthropic")
        ok = keyed && protocol == ConnectionProtocol::Anthropic;
    else if (p == "google" || p == "agent-platform")
        ok = keyed && protocol == ConnectionProtocol::Google;
    else if (p == "devin")
        ok = oauth_any && protocol == ConnectionProtocol::Devin;
    else if (p == "claude-code")
        ok = oauth_account && protocol == ConnectionProtocol::ClaudeCode;
    else if (p == "antigravity")
        ok = oauth_account && protocol == ConnectionProtocol::Antigravity;
    else if (p == "gemini-interactions")
        ok = keyed && protocol == ConnectionProtocol::Interactions;
    // A provider that no branch names also ends here, because `ok` starts out false.
    if (!ok)
        return std::nullopt;
    return p;
}

// The table key of an accepted scope: a valid one that carries the documented attribute alone.
std::optional<std::string_view> accepted_key(const CapabilityScope& scope)
{
    if (!ai::capability::capability_identifier_validate(scope))
        return std::nullopt;
    // The size test has to stand before the index: it guarantees that element 0 exists. A second
    // extra attribute, or any entry in `attributes`, makes the adapter decline even for a
    // documented provider.
    if (!scope.attributes.empty() || scope.extra_attributes.size() != 1 ||
        scope.extra_attributes[0] != DOCUMENTED_PROVIDER_CONNECTION)
        return std::nullopt;
    return connection_key_of(scope);
}

DocumentedEvidence evidence(std::string_view source, std::string_view date, std::string_view model,
                            DocumentedFact fact, uint8_t by_prefix)
{
    // The text is copied because the arguments are views, some of them into table rows or local
    // values; the evidence must stand on its own once the declaration is returned.
    return DocumentedEvidence{std::string(source), std::string(date), std::string(model), fact, by_prefix};
}

TokenLimit known(uint64_t value) { return TokenLimit{TokenLimit::State::Known, value}; }

std::optional<AdapterDeclaration> interactions_declaration(const CapabilityScope& scope)
{
    // The name must match exactly, so an unlisted model gets no declaration at all, even though
    // its connection was accepted. For "gemini-2.5-flash" the result holds just the Model evidence
    // and default facts; for "gemini-4-neon" it holds four entries: Model, EffortControl,
    // ContextWindow and OutputLimit.
    const auto row = gemini_interactions_model_find(scope.model);
    if (!row)
        return std::nullopt;
    AdapterDeclaration out;
    out.scope = scope;
    NativeFacts& facts = out.facts;
    out.evidence.push_back(evidence(INTERACTIONS_REFERENCE, INTERACTIONS_DATE, row->model, DocumentedFact::Model, 0));
    // A row without effort words leaves the effort facts and `off_value` at their defaults; it
    // does not declare them unsupported.
    if (!row->efforts.empty()) {
        facts.efforts.state = ControlState::Controllable;
        facts.efforts.payload.names.assign(row->efforts.begin(), row->efforts.end());
        facts.efforts.payload.default_effort = DefaultWord{DefaultWord::State::Known, std::string(row->default_effort)};
        facts.off_value = OffValue{OffValue::State::Unsupported, {}};
        out.evidence.push_back(evidence(GEMINI_THINKING, INTERACTIONS_DATE, row->model, DocumentedFact::EffortControl, 0));
    }
    if (row->limits) {
        facts.context_window = known(INTERACTIONS_WINDOW);
        facts.output_limit = known(INTERACTIONS_OUTPUT);
        facts.output_control.state = ControlState::Controllable;
        facts.output_control.payload = {1, INTERACTIONS_OUTPUT};
        // The thinking budget is counted inside the output cap.
        facts.budget_accounting = {ai::capability::FactValue<bool>::State::Known, false};
        out.evidence.push_back(evidence(GEMINI_THINKING, INTERACTIONS_DATE, row->model, DocumentedFact::ContextWindow, 0));
        out.evidence.push_back(evidence(GEMINI_THINKING, INTERACTIONS_DATE, row->model, DocumentedFact::OutputLimit, 0));
    }
    return out;
}

// Sets the context window from the documented tables, or leaves the facts untouched when no usable
// row is found.
void window_step(std::string_view key, std::string_view model, AdapterDeclaration& out)
{
    const DocumentedWindow found = documented_window_find(key, model);
    if (found.kind == DocumentedMatch::None)
        return;
    // The lookup can answer with a row of another provider, and such a row is dropped. The one
    // exception lets "moonshot-cn" use a "moonshot" row; the reverse is not accepted.
    if (found.row.provider != key && !(key == "moonshot-cn" && found.row.provider == "moonshot"))
        return;
    out.facts.context_window = known(found.row.value);
    const DocumentedSource source = documented_window_row(found.row);
    // The numeric value of the match kind is stored as `by_prefix`, so renumbering DocumentedMatch
    // would change the evidence.
    out.evidence.push_back(evidence(source.source, source.date, found.row.name, DocumentedFact::ContextWindow,
                                    static_cast<uint8_t>(found.kind)));
}

// Sets the output limit from the first fitting row. Unlike window_step it trims both texts and
// ignores ASCII case, so " Antigravity " would still find its rows here.
void output_step(std::string_view key, std::string_view model, AdapterDeclaration& out)
{
    key = text::trim_unicode_white_space(key);
    model = text::trim_unicode_white_space(model);
    if (key.empty() || model.empty())
        return;
    const std::string lowered = text::ascii_lower(model);
    for (size_t i = 0; i < ANTIGRAVITY_OUTPUT_ROWS; ++i) {
        const DocumentedRow row = documented_table_text(ANTIGRAVITY_OUTPUT_LIMITS, i);
        // The first row that fits wins and ends the search, so the order of the table decides when
        // one row's name is a prefix of another's.
        if (!text::ascii_equal_nocase(row.provider, key) || !documented_model_prefix_match(lowered, row.name))
            continue;
        out.facts.output_limit = known(row.value);
        const DocumentedSource source = documented_window_row(row);
        // The evidence counts as exact only when the whole model name equals the row's name,
        // ignoring case; a longer model name is recorded as a prefix match.
        out.evidence.push_back(evidence(source.source, source.date, row.name, DocumentedFact::OutputLimit,
                                        text::ascii_equal_nocase(lowered, row.name) ? 0 : 1));
        return;
    }
}

// A model of Antigravity named with an effort word ("gemini-4-hydrogen-high") runs at that one
// effort.
bool effort_variant_step(std::string_view key, std::string_view model, AdapterDeclaration& out)
{
    // Every false return leaves `out` unchanged, so the caller can go on to ladder_step as if this
    // step had not run.
    if (key != "antigravity")
        return false;
    const ai::ModelEffortSplit split = ai::model_split_effort_suffix(model);
    if (!split.level)
        return false;
    // The ladder is searched with the name without its effort word, which proves that the base
    // model is documented before the suffix is believed.
    const auto row = effort_ladder_find("antigravity", split.base);
    if (!row)
        return false;
    // The word is cut from the model name itself and so keeps its spelling there. In
    // "gemini-4-hydrogen-high" the last '-' is at index 17, and the text from index 18 on is
    // "high".
    const std::string word(model.substr(model.rfind('-') + 1));
    out.facts.efforts.state = ControlState::Fixed;
    // A fixed effort is written as a list of one word that is also the default, so readers of the
    // list and of the default agree.
    out.facts.efforts.payload.names = {word};
    out.facts.efforts.payload.default_effort = DefaultWord{DefaultWord::State::Known, word};
    out.facts.off_value = OffValue{OffValue::State::Unsupported, {}};
    out.evidence.push_back(evidence(row->source, effort_ladder_date(*row), row->prefix, DocumentedFact::EffortControl, 1));
    return true;
}

// Fills the effort facts from the ladder row for the provider and model; without a row nothing
// changes, which is what lets muse_fallback_step tell that no ladder applied.
void ladder_step(std::string_view key, std::string_view model, AdapterDeclaration& out)
{
    const auto row = effort_ladder_find(key, model);
    if (!row)
        return;
    adapter_effort_facts(*row, out.facts);
    // A row with an empty prefix is recorded as "*". Only a prefix equal to the whole model name
    // counts as an exact entry.
    out.evidence.push_back(evidence(row->source, effort_ladder_date(*row), row->prefix.empty() ? "*" : row->prefix,
                                    DocumentedFact::EffortControl, row->prefix == model ? 0 : 1));
    // adapter_effort_facts fills just the efforts and the off value, so verbosity has to be set
    // here.
    if (adapter_row_has_verbosity(*row)) {
        out.facts.verbosity.state = ControlState::Controllable;
        out.facts.verbosity.payload = DefaultWord{DefaultWord::State::Known, "low"};
    }
}

// Muse documents its effort words in its own command help, not per model.
void muse_fallback_step(std::string_view key, AdapterDeclaration& out)
{
    if (key != "muse")
        return;
    // Evidence from the ladder wins over these general words, so this step must run after
    // ladder_step.
    for (const auto& e : out.evidence)
        if (e.fact == DocumentedFact::EffortControl)
            return;
    // No default effort is named and `off_value` stays as it was, since only the words themselves
    // are known here.
    out.facts.efforts.state = ControlState::Controllable;
    out.facts.efforts.payload.names = {"minimal", "low", "medium", "high", "xhigh", "max"};
    out.evidence.push_back(evidence("muse exec --help", "2026-10-12", "*", DocumentedFact::EffortControl, 1));
}

} // namespace

// The result's views point into the compiled table, not into `model`, so they stay valid after the
// caller's text is gone.
std::optional<GeminiInteractionsModel> gemini_interactions_model_find(std::string_view model)
{
    for (const auto& row : INTERACTIONS_MODELS)
        if (row.model == model)
            return GeminiInteractionsModel{row.model, row.efforts, row.default_effort, row.limits};
    return std::nullopt;
}

// A covered scope can still get no declaration, because catalog_builtin_adapter also checks the
// attributes and needs a documented model.
bool catalog_builtin_covers(const CapabilityScope& scope) { return connection_key_of(scope).has_value(); }

// Resolves the scope to a table key, then lets each step add its facts to one declaration. A step
// that sets a fact also adds evidence for it, and new steps must do the same, because the evidence
// list decides at the end whether anything is returned.
std::optional<AdapterDeclaration> catalog_builtin_adapter(const CapabilityScope& scope)
{
    const auto key = accepted_key(scope);
    if (!key)
        return std::nullopt;
    // Of the accepted providers only "gemini-interactions" uses this protocol, so the key is not
    // needed further; these models come from their own table and skip the steps below.
    if (scope.protocol == ConnectionProtocol::Interactions)
        return interactions_declaration(scope);
    AdapterDeclaration out;
    out.scope = scope;
    window_step(*key, scope.model, out);
    output_step(*key, scope.model, out);
    // The variant goes first because its result is final: running the ladder afterwards could
    // replace the single fixed effort with the base model's whole range.
    if (!effort_variant_step(*key, scope.model, out))
        ladder_step(*key, scope.model, out);
    muse_fallback_step(*key, out);
    // An accepted muse scope never ends here, as either the ladder or the fallback has added
    // effort evidence for it.
    if (out.evidence.empty())
        return std::nullopt;
    return out;
}

} // namespace quarnel::accounts
