// ai/balance/quota_dispatch.cpp: provider name to decoder.
#include "ai/balance/quota_dispatch.h"

#include "ai/balance/antigravity_quota.h"
#include "ai/balance/balance_decoders.h"
#include "ai/balance/balance_readers.h"
#include "ai/balance/devin_status.h"
#include "ai/balance/plan_windows.h"
#include "ai/balance/usage_decoders.h"

namespace quarnel::ai {

namespace {

using Decode = std::optional<QuotaSnapshot> (*)(std::string_view body);

// Every row is a plain function pointer, so its lambda must capture nothing. The lambdas bring
// decoders of different shapes to one signature: they wrap a plain snapshot into the optional and
// fix extra arguments, as the two moonshot rows do with the currency.
struct ProviderDecoder {
    std::string_view provider;
    Decode decode;
};

// clang-format off
constexpr ProviderDecoder DECODERS[] = {
    {"anthropic", [](std::string_view b) -> std::optional<QuotaSnapshot> { return anthropic_usage_decode(b); }},
    {"moonshot", [](std::string_view b) -> std::optional<QuotaSnapshot> { return moonshot_balance_decode(b, Currency::Usd); }},
    {"moonshot-cn", [](std::string_view b) -> std::optional<QuotaSnapshot> { return moonshot_balance_decode(b, Currency::Cny); }},
    {"silkcompute", [](std::string_view b) -> std::optional<QuotaSnapshot> { return silkcompute_balance_decode(b); }},
    {"ultramarine", [](std::string_view b) -> std::optional<QuotaSnapshot> { return ultramarine_balance_decode(b); }},
    {"abliteration", [](std::string_view b) -> std::optional<QuotaSnapshot> { return abliteration_balance_decode(b); }},
    {"muse", [](std::string_view b) -> std::optional<QuotaSnapshot> { return muse_usage_decode(b); }},
    {"codex", [](std::string_view b) -> std::optional<QuotaSnapshot> { return usage_decode_codex(b); }},
    {"openai", [](std::string_view b) -> std::optional<QuotaSnapshot> { return usage_decode_codex(b); }},
    {"kimi", [](std::string_view b) -> std::optional<QuotaSnapshot> { return usage_decode_kimi(b); }},
    {"cursor", [](std::string_view b) -> std::optional<QuotaSnapshot> { return usage_decode_cursor(b); }},
    {"deepseek", [](std::string_view b) -> std::optional<QuotaSnapshot> { return balance_decode_deepseek(b); }},
    {"devin", [](std::string_view b) -> std::optional<QuotaSnapshot> { return usage_decode_devin_status(b); }},
    {"windsurf", [](std::string_view b) -> std::optional<QuotaSnapshot> { return usage_decode_devin_status(b); }},
    {"antigravity", [](std::string_view b) -> std::optional<QuotaSnapshot> { return quota_decode_antigravity(b); }},
    {"openrouter", [](std::string_view b) -> std::optional<QuotaSnapshot> { return openrouter_key_read(b); }},
    {"orcarouter", [](std::string_view b) -> std::optional<QuotaSnapshot> { return orcarouter_balance_read(b); }},
};
// clang-format on

const ProviderDecoder* decoder_of(std::string_view provider)
{
    // A linear search with whole-name comparison: "moonshot-cn" never falls to the "moonshot" row,
    // and "OpenAI" finds nothing. If a name stood twice, the earlier row would win.
    for (const ProviderDecoder& decoder : DECODERS)
        if (decoder.provider == provider)
            return &decoder;
    return nullptr;
}

} // namespace

// None can mean that no row matched or that the decoder itself answered none. A decoder returning
// a plain snapshot, such as the one for "deepseek", gives an empty snapshot for a body that is no
// object, so a present result does not prove that anything was read.
std::optional<QuotaSnapshot> quota_decode_for_provider(std::string_view provider, std::string_view body)
{
    const ProviderDecoder* decoder = decoder_of(provider);
    if (!decoder)
        return std::nullopt;
    return decoder->decode(body);
}

// Uses the same lookup as quota_decode_for_provider, so a new row in the table changes both
// answers together.
bool quota_decoder_exists(std::string_view provider) { return decoder_of(provider) != nullptr; }

} // namespace quarnel::ai
