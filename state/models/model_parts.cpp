#include "state/models/model_parts.h"

#include "ai/model_gates.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::state {

ModelRefParts model_ref_parts(std::string_view provider, std::string_view reference)
{
    const ModelRefSplit split = model_ref_split(reference, provider);
    const size_t slash = split.model.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? split.model : split.model.substr(slash + 1);
    return {split.provider, split.model, last};
}

bool gemini_pro_orchestrator_check(std::string_view reference)
{
    return text::ascii_starts_with_nocase(model_ref_parts({}, reference).last, "gemini-pro-orchestrator");
}

bool model_has_own_effort(std::string_view provider, std::string_view reference)
{
    static constexpr auto FIXED_BY_PROVIDER = text::pack_texts([] {
        return std::array<std::string_view, 5>{"devin", "cursor", "windsurf", "typesafe", "antigravity"};
    });
    const ModelRefParts parts = model_ref_parts(provider, reference);
    for (std::string_view name : FIXED_BY_PROVIDER)
        if (parts.provider == name)
            return false;
    if (parts.provider == "agy-cli" && gemini_pro_orchestrator_check(reference))
        return false;
    if (parts.last.size() >= 13 && parts.last.starts_with("ultramarine-1"))
        return false;
    std::string_view base = parts.last;
    while (base.ends_with("-fast"))
        base.remove_suffix(5);
    for (std::string_view suffix : {"-low", "-medium", "-high", "-xhigh", "-max"})
        if (base.ends_with(suffix))
            return false;
    return true;
}

FastSuffixSplit model_fast_suffix_split(std::string_view provider, std::string_view model)
{
    static constexpr auto NO_FAST_SUFFIX = text::pack_texts([] {
        return std::array<std::string_view, 5>{"devin", "cursor", "windsurf", "typesafe", "antigravity"};
    });
    constexpr std::string_view SUFFIX = "-fast";
    for (std::string_view name : NO_FAST_SUFFIX)
        if (provider == name)
            return {false, model};
    if (model.size() > SUFFIX.size() && model.ends_with(SUFFIX))
        return {true, model.substr(0, model.size() - SUFFIX.size())};
    return {false, model};
}

} // namespace quarnel::state

namespace quarnel::state {

namespace {

constexpr uint64_t MODEL_PARTS_U32_MAX = UINT32_MAX;

bool claude_like(std::string_view last)
{
    return last.starts_with("claude-") || last == "sonnet" || last == "haiku" || last == "opus";
}

bool ultramarine_model(std::string_view provider, std::string_view last)
{
    return provider == "ultramarine" || last.starts_with("ultramarine-1");
}

bool argon_model(std::string_view last) { return last.size() > 13 && last.starts_with("gemini-4-argon"); }

// The output-limit ladder by family and level.
uint64_t ladder_value(OutputFamily family, ai::EffortLevel level, std::string_view model)
{
    static constexpr std::array<uint64_t, 6> CLAUDE_WIDE = {0, 34048, 40192, 56576, 96000, 128000};
    static constexpr std::array<uint64_t, 6> CLAUDE = {0, 34048, 40192, 56576, 64768, 81152};
    static constexpr std::array<uint64_t, 6> GEMINI = {32000, 34048, 40192, 56576, 64768, 65536};
    const auto index = static_cast<size_t>(level);
    if (family == OutputFamily::Gemini)
        return GEMINI[index];
    if (family == OutputFamily::Other)
        return 32000;
    const uint64_t maximum = ai::claude_default_max_output_tokens(model);
    if (level == ai::EffortLevel::Off) {
        const auto version = ai::claude_model_version_parse(model);
        const uint64_t base = version && version->major >= 5 ? 34048 : 32000;
        return std::min(base, maximum);
    }
    if (maximum == 128000 && (level == ai::EffortLevel::Xhigh || level == ai::EffortLevel::Max))
        return CLAUDE_WIDE[index];
    return std::min((maximum == 128000 ? CLAUDE_WIDE : CLAUDE)[index], maximum);
}

} // namespace

OutputFamily output_budget_family(std::string_view provider, std::string_view last)
{
    if (provider.empty())
        return claude_like(last) ? OutputFamily::Claude : last.starts_with("gemini-") ? OutputFamily::Gemini
                                                                                      : OutputFamily::Other;
    if (provider.size() > 14)
        return OutputFamily::Other;
    if (provider == "kimi" || provider == "anthropic" || provider == "claude-code" || provider == "antigravity")
        return OutputFamily::Claude;
    if (provider == "custom")
        return claude_like(last) ? OutputFamily::Claude : OutputFamily::Other;
    if (provider == "google" || provider == "agent-platform")
        return OutputFamily::Gemini;
    return OutputFamily::Other;
}

uint32_t model_output_cap(std::string_view provider_arg, std::string_view reference, uint64_t requested)
{
    const uint64_t r = std::min(requested, MODEL_PARTS_U32_MAX);
    const ModelRefParts parts = model_ref_parts(provider_arg, reference);
    if (parts.provider.empty())
        return static_cast<uint32_t>(r);
    if (parts.provider == "custom"
        || (parts.provider == "kimi" && (parts.last == "k3.1-pro" || parts.last == "k3.1-pro-highspeed")))
        return static_cast<uint32_t>(r);
    const bool argon = argon_model(parts.last) && parts.provider != "agent-platform";
    uint64_t maximum = 0;
    switch (output_budget_family(parts.provider, parts.last)) {
    case OutputFamily::Claude: maximum = ai::claude_default_max_output_tokens(parts.model); break;
    case OutputFamily::Gemini: maximum = argon ? 1048576 : 65536; break;
    case OutputFamily::Other:
        if (!ultramarine_model(parts.provider, parts.last))
            return static_cast<uint32_t>(r);
        maximum = 65536;
        break;
    }
    if (requested == 0 || argon)
        return static_cast<uint32_t>(maximum);
    return static_cast<uint32_t>(std::min(r, maximum));
}

std::optional<uint64_t> effort_thinking_budget(std::optional<ai::EffortLevel> level)
{
    static constexpr std::array<uint64_t, 6> BUDGETS = {0, 2048, 8192, 24576, 32768, 49152};
    if (!level)
        return std::nullopt;
    return BUDGETS[static_cast<size_t>(*level)];
}

uint32_t effort_output_limit(std::string_view provider_arg, std::string_view reference, ai::EffortLevel level,
                             std::optional<ai::EffortSet> efforts, uint64_t catalog_cap, uint32_t explicit_limit)
{
    using ai::EffortLevel;
    const ModelRefParts parts = model_ref_parts(provider_arg, reference);
    if (explicit_limit != 0) {
        const uint32_t m = model_output_cap(provider_arg, reference, catalog_cap);
        return m != 0 && m < explicit_limit ? m : explicit_limit;
    }
    const bool ultramarine = ultramarine_model(parts.provider, parts.last);

    // The model's ladder and its default level.
    ai::EffortList ladder;
    EffortLevel fallback = EffortLevel::Off;
    if (parts.last.starts_with("ultramarine-1")) {
        for (EffortLevel l : {EffortLevel::Low, EffortLevel::High, EffortLevel::Max})
            ladder.push(l);
        fallback = EffortLevel::Low;
    } else if (std::optional<ai::EffortList> listed = efforts ? ai::effort_set_to_list(*efforts) : std::nullopt) {
        ladder = *listed;
        if (!ladder.empty())
            fallback = ladder[0];
    } else {
        for (EffortLevel l : {EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium, EffortLevel::High})
            ladder.push(l);
    }
    EffortLevel used = fallback;
    if (ladder.contains(level)) {
        used = level;
    } else if (level == EffortLevel::High && ladder.contains(EffortLevel::Xhigh)) {
        used = EffortLevel::Xhigh;
    } else {
        for (EffortLevel l : ladder.levels())
            if (l < level)
                used = l;
    }
    if (ladder.empty())
        used = EffortLevel::Off;

    const OutputFamily family = output_budget_family(parts.provider, parts.last);
    uint64_t v = ladder_value(family, used, parts.model);
    const bool argon_max = family == OutputFamily::Gemini && argon_model(parts.last) && used == EffortLevel::Max;
    if (argon_max)
        v = 1048576;

    uint64_t k = std::min(catalog_cap, MODEL_PARTS_U32_MAX);
    if (ultramarine)
        k = k == 0 ? 65536 : std::min<uint64_t>(k, 65536);

    if (family == OutputFamily::Claude)
        return static_cast<uint32_t>(k == 0 ? v : std::min(k, v));
    if (family == OutputFamily::Other && !ultramarine && level >= EffortLevel::High && k > 32000) {
        const uint64_t top = level == EffortLevel::High ? 56576 : level == EffortLevel::Xhigh ? 64768 : 81152;
        return static_cast<uint32_t>(std::min(k, top));
    }
    if (k == 0 || v <= k || (family == OutputFamily::Gemini && v == 1048576))
        return static_cast<uint32_t>(v);
    const uint64_t over = v - k;
    const uint64_t squeezed = std::max<uint64_t>(1024, over >= 32000 ? 0 : 32000 - over);
    if (family == OutputFamily::Other)
        return static_cast<uint32_t>(squeezed);
    return static_cast<uint32_t>(std::min<uint64_t>(65536, squeezed + *effort_thinking_budget(used)));
}

} // namespace quarnel::state
