/*
 * Works out which effort levels a model takes and which control words a request may carry. For the
 * ladder, a reference is split into account and model, the best source of levels is picked, and
 * masked levels are then taken out of the result. The word functions are gates: they give a word
 * only when dialect, provider and model fit and no refusal is noted. The speed functions sort a
 * failure by its type or status first and by its wording last. Nothing is kept between calls.
 */
#include "agent/effort_words.h"

#include "accounts/catalog/builtin/documented_tables.h"
#include "ai/http/message.h"
#include "ai/model_gates.h"
#include "agent/dialect_turn.h"
#include "state/models/model_parts.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::agent {

namespace {

// documented_row reads rows 0 to 79, so a row added beyond that is not seen until this count
// grows.
constexpr size_t LADDER_ROWS = 80;
constexpr auto FAMILY_PROVIDERS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"qwen", "openai", "deepseek", "anthropic", "ultramarine"};
});

// "qwen/qwen3.8-max-prime" gives "qwen3.8-max-prime"; a name without a slash comes back whole. The
// result is a view into the argument.
std::string_view last_segment(std::string_view name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Rows for which documented_row skips the provider test: their ladder follows the model's name
// through whatever provider it is reached. One openrouter row is let in by its exact prefix; the
// other openrouter rows still need a provider match.
bool family_row(const accounts::EffortLadderRow& row)
{
    for (std::string_view provider : FAMILY_PROVIDERS)
        if (row.provider == provider)
            return true;
    return row.provider == "openrouter" && row.prefix == "qwen/qwen3.8-max-prime";
}

// The first row that fits decides, so with prefixes that overlap the order of the table matters: a
// longer prefix must stand before a shorter one to have effect.
std::optional<accounts::EffortLadderRow> documented_row(std::string_view provider, std::string_view base)
{
    const bool fixed = ai::model_effort_is_fixed(base);
    for (size_t i = 0; i < LADDER_ROWS; ++i) {
        const accounts::EffortLadderRow row = accounts::effort_ladder_row(i);
        if (!base.starts_with(last_segment(row.prefix)))
            continue;
        if (!family_row(row) && !accounts::documented_provider_match(provider, row.provider))
            continue;
        // A row marked any_model holds even for a model whose effort is fixed. With other rows a
        // fixed model gets no row, and resolve_effort_from_facts then goes on to its own branch
        // for fixed models.
        if (row.any_model)
            return row;
        if (fixed)
            return std::nullopt;
        return row;
    }
    return std::nullopt;
}

ai::EffortSet level_bit(ai::EffortLevel level) { return static_cast<ai::EffortSet>(1u << static_cast<unsigned>(level)); }

} // namespace

std::pair<std::string, std::string> effort_ref_normalize(std::string_view account, std::string_view model_ref)
{
    // Without an '@' the position is npos and substr takes the whole reference as the model. An
    // account passed in wins over the one after the '@': an empty account with "m@antigravity/x"
    // gives the account "antigravity/x" and the model "m".
    const size_t at = model_ref.find('@');
    std::string model(model_ref.substr(0, at));
    std::string resolved_account(account);
    if (resolved_account.empty() && at != std::string_view::npos)
        resolved_account = model_ref.substr(at + 1);
    // This view points into resolved_account, so its last use has to come before the move in the
    // return.
    const std::string_view provider = std::string_view(resolved_account).substr(0, resolved_account.find('/'));
    if (provider == "antigravity")
        model = std::string(ai::model_split_effort_suffix(model).base);
    return {std::move(resolved_account), std::move(model)};
}

ResolvedEffort resolve_effort_from_facts(std::string_view account_in, std::string_view model_ref,
                                         const EffortFacts& facts)
{
    // provider and base below are views into these two strings, which must live to the end of the
    // function.
    const auto [account, model] = effort_ref_normalize(account_in, model_ref);
    const std::string_view provider = std::string_view(account).substr(0, account.find('/'));
    const std::string_view base = last_segment(model);

    ResolvedEffort resolved;
    // The sources are tried from strongest to weakest. A declared set wins by its tag alone, even
    // when it is empty, while an observed set counts only with its known bit.
    const bool declared = facts.tag == 1;
    const bool observed = (facts.observed & ai::EFFORT_SET_KNOWN) != 0;
    if (declared) {
        resolved = {EffortSource::Declared, ai::EffortLevel::Off, 0, facts.declared};
    } else if (observed) {
        resolved = {EffortSource::Observed, ai::EffortLevel::Off, 0, facts.observed};
    } else if (const auto row = documented_row(provider, base)) {
        // The mask keeps bits 0 to 8: the levels and the flag of a documented row.
        resolved = {EffortSource::Documented, ai::EffortLevel::Off, 0, static_cast<uint16_t>(row->bits & 0x1FF)};
    } else if (ai::model_effort_is_fixed(base)) {
        resolved = {EffortSource::OpenAiDefault, ai::EffortLevel::Off, 0,
                    static_cast<uint16_t>(ai::EFFORT_SET_KNOWN | level_bit(ai::EffortLevel::Off))};
    } else if (provider == "agy-cli" && !state::model_fast_suffix_split(provider, model).fast) {
        // A set of 0 lacks the known bit, which sets it apart from a known set that merely holds
        // no levels. Names with the fast suffix pass this branch and go on to the defaults below.
        resolved = {EffortSource::Observed, ai::EffortLevel::Off, 0, 0};
    } else if (base.size() >= 13 && base.starts_with("ultramarine-1")) {
        resolved = {EffortSource::Observed, ai::EffortLevel::Off, 0,
                    static_cast<uint16_t>(ai::EFFORT_SET_KNOWN | level_bit(ai::EffortLevel::Low) |
                                          level_bit(ai::EffortLevel::High) | level_bit(ai::EffortLevel::Max))};
    } else {
        resolved = {EffortSource::Observed, ai::EffortLevel::Off, 0,
                    static_cast<uint16_t>(ai::EFFORT_SET_KNOWN | level_bit(ai::EffortLevel::Off) |
                                          level_bit(ai::EffortLevel::Low) | level_bit(ai::EffortLevel::Medium) |
                                          level_bit(ai::EffortLevel::High))};
    }

    // agy-cli takes no "off" (agy's own levels begin at low): a built-in table that leaves a model
    // only Off there speaks of that name on another service. The model then has no known levels, as
    // any other model agy alone knows, so the turn reaches agy and agy answers for the name.
    if (provider == "agy-cli" && !declared && !observed && (resolved.set & 0x3F & ~level_bit(ai::EffortLevel::Off)) == 0)
        resolved = {EffortSource::Observed, ai::EffortLevel::Off, 0, 0};

    // Only levels that the set holds and the mask names are removed; bits above 5 stay. With set
    // 0x0E and mask 0x0C, shared is 0x0C, the set keeps 0x02, and the loop, running down from 5,
    // reports level 3. A mask that hits nothing leaves the source as it was.
    const uint16_t shared = resolved.set & facts.mask & 0x3F;
    if (shared != 0) {
        resolved.set = static_cast<uint16_t>(resolved.set & ~shared);
        for (int level = 5; level >= 0; --level)
            if ((shared & (1u << level)) != 0) {
                resolved.level = static_cast<ai::EffortLevel>(level);
                break;
            }
        resolved.mask_value = facts.mask_value;
        resolved.source = EffortSource::Masked;
    }
    return resolved;
}

std::optional<std::string> effort_update_word(ai::WireDialect dialect, std::string_view provider,
                                              std::string_view model, bool refused,
                                              std::optional<ai::EffortLevel> pending)
{
    if (dialect != ai::WireDialect::OpenAiResponses || refused || (provider != "codex" && provider != "openai"))
        return std::nullopt;
    // The name is lowered for the test, but it must begin with "gpt-6": one with a path before it
    // gets no word.
    if (!ai::http::ascii_lower(model).starts_with("gpt-6") || !pending)
        return std::nullopt;
    return std::string(ai::effort_word(*pending));
}

std::optional<std::string> verbosity_word_for_request(const VerbosityInputs& in)
{
    if (in.dialect != ai::WireDialect::OpenAiResponses || in.refused || in.plain_prompt
        || (in.provider != "codex" && in.provider != "openai"))
        return std::nullopt;
    const std::string_view name = in.model.substr(0, in.model.find('@'));
    const std::string lower = ai::http::ascii_lower(name);
    const bool astra = lower.starts_with("gpt-6") && lower.find("-astra") != std::string::npos;
    const bool sol = lower.starts_with("gpt-6.2-sol");
    // A capability record, when present, has the last word in both directions; the model's name
    // decides only without one.
    if (in.record_allows ? !*in.record_allows : !(astra || sol))
        return std::nullopt;
    state::Verbosity chosen = in.session;
    // The first entry for the name replaces the session's choice, also when its value is Unset,
    // and then the model's default below applies. Keys are compared with the name in its original
    // case and without "@ACCOUNT".
    if (in.per_model)
        for (const state::KeyedValue<state::Verbosity>& entry : *in.per_model)
            if (entry.key == name) {
                chosen = entry.value;
                break;
            }
    switch (chosen) {
    case state::Verbosity::Low:
        return "low";
    case state::Verbosity::Medium:
        return "medium";
    case state::Verbosity::High:
        return "high";
    case state::Verbosity::Unset:
        break;
    }
    // astra is tested first, so a name that matches both patterns gets "high". Another model that
    // a record allows gets no word when nothing was chosen.
    if (astra)
        return "high";
    if (sol)
        return "medium";
    return std::nullopt;
}

uint8_t speed_refusal_class(const TurnError& failure)
{
    if (failure.kind == TurnErrorKind::ProviderCoded) {
        if (failure.code == "rate_limit_error" || failure.code == "overloaded_error")
            return 0;
    } else if (failure.kind == TurnErrorKind::ProviderText) {
        const std::optional<uint16_t> status = provider_answer_status(failure.text);
        // The status is read before the wording, since a 429 whose text mentions "fast" would
        // otherwise count as a refusal and not as a passing failure.
        if (status == 429 || status == 529)
            return 0;
        // Only these four statuses let the wording decide; a 500 that mentions "speed" gives 2.
        if (!status || (*status != 400 && *status != 413 && *status != 415 && *status != 422))
            return 2;
    }
    return speed_refusal_class(std::optional<std::string_view>(failure.text));
}

// Wording alone can give 1 or 2 but not 0, so a passing failure is recognised only in the overload
// that knows the error's kind.
uint8_t speed_refusal_class(std::optional<std::string_view> message)
{
    if (!message || message->empty())
        return 2;
    const std::string lower = ai::http::ascii_lower(*message);
    return lower.find("fast") != std::string::npos || lower.find("speed") != std::string::npos ? 1 : 2;
}

} // namespace quarnel::agent
