// ai/balance/quota_dispatch.cpp: provider name to decoder.
#include "ai/balance/quota_dispatch.h"

#include "ai/balance/antigravity_quota.h"
#include "ai/balance/balance_decoders.h"
#include "ai/balance/balance_readers.h"
#include "ai/balance/devin_status.h"
#include "ai/balance/plan_windows.h"
#include "ai/balance/usage_decoders.h"

namespace quarnel::ai {

std::optional<QuotaSnapshot> quota_decode_for_provider(std::string_view provider, std::string_view body)
{
    if (provider == "anthropic")
        return anthropic_usage_decode(body);
    if (provider == "moonshot")
        return moonshot_balance_decode(body, Currency::Usd);
    if (provider == "moonshot-cn")
        return moonshot_balance_decode(body, Currency::Cny);
    if (provider == "silkcompute")
        return silkcompute_balance_decode(body);
    if (provider == "ultramarine")
        return ultramarine_balance_decode(body);
    if (provider == "abliteration")
        return abliteration_balance_decode(body);
    if (provider == "codex" || provider == "openai")
        return usage_decode_codex(body);
    if (provider == "kimi")
        return usage_decode_kimi(body);
    if (provider == "cursor")
        return usage_decode_cursor(body);
    if (provider == "deepseek")
        return balance_decode_deepseek(body);
    if (provider == "devin" || provider == "windsurf")
        return usage_decode_devin_status(body);
    if (provider == "antigravity")
        return quota_decode_antigravity(body);
    if (provider == "openrouter")
        return openrouter_key_read(body);
    if (provider == "orcarouter")
        return orcarouter_balance_read(body);
    return std::nullopt;
}

} // namespace quarnel::ai
