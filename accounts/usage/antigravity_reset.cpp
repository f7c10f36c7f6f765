// accounts/usage/antigravity_reset.cpp: the banked quota reset claim of an Antigravity account.
#include "accounts/usage/antigravity_reset.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "ai/balance/antigravity_quota.h"
#include "json/writer.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr std::string_view CLAIM_INTERNAL_PATH = "/v1internal:claimBankedQuotaReset";
constexpr std::string_view CLAIM_V1ALPHA_PATH = "/v1alpha:claimBankedQuotaReset";

AntigravityFailure refused(std::string_view english)
{
    return AntigravityFailure{std::nullopt, std::string(state::translate_ui_text(english))};
}

AntigravityCallResult claim_post(const AntigravityResetCredential& credential, std::string_view body)
{
    AntigravityCallResult answer =
        antigravity_post_internal(credential.token, credential.base_url, CLAIM_INTERNAL_PATH, body);
    if (!answer && antigravity_method_not_served(answer.error()))
        return antigravity_call("POST", antigravity_v1alpha_base(credential.base_url) + std::string(CLAIM_V1ALPHA_PATH),
                                credential.token, body);
    return answer;
}

} // namespace

std::string antigravity_reset_request_id()
{
    static std::atomic<uint64_t> counter{1};
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return "quarnel-" + std::to_string(ns > 0 ? ns : 0) + "-" + std::to_string(counter.fetch_add(1));
}

std::string antigravity_reset_ineligible_message(std::string_view reason)
{
    if (text::ascii_upper(reason).find("USAGE_BELOW_THRESHOLD") != std::string::npos)
        return std::string(
            state::translate_ui_text("Antigravity banked quota reset is not eligible yet (usage below threshold)"));
    // The service's own word, but no control of it reaches the terminal.
    return state::translate_filled("Antigravity banked quota reset is not eligible ({})",
                                   {text::display_safe_text(reason).view()});
}

AntigravityResetResult antigravity_banked_reset_claim(const AntigravityResetCredential& credential)
{
    AntigravityCallResult summary =
        antigravity_post_with_project(credential.token, credential.base_url, credential.project, ANTIGRAVITY_SUMMARY_PATH);
    if (!summary && antigravity_method_not_served(summary.error()))
        summary = antigravity_call("GET", antigravity_v1alpha_base(credential.base_url) + std::string(ANTIGRAVITY_STATUS_PATH),
                                   credential.token, std::nullopt);
    if (!summary)
        return std::unexpected(summary.error());
    const ai::BankedResetSummary resets = ai::antigravity_banked_summary_read(*summary);
    if (!resets.reset_id) {
        if (resets.ineligible_reason)
            return std::unexpected(AntigravityFailure{std::nullopt, antigravity_reset_ineligible_message(*resets.ineligible_reason)});
        return std::unexpected(refused("no eligible Antigravity banked quota reset is available"));
    }
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    if (const std::string_view project = text::trim_unicode_white_space(credential.project); !project.empty()) {
        json::jsonw_key(w, "project");
        json::jsonw_string(w, project);
    }
    json::jsonw_key(w, "resetId");
    json::jsonw_string(w, *resets.reset_id);
    json::jsonw_key(w, "requestId");
    json::jsonw_string(w, antigravity_reset_request_id());
    json::jsonw_end_object(w);
    const AntigravityCallResult claimed = claim_post(credential, w.buffer);
    if (!claimed)
        return std::unexpected(claimed.error());
    const std::optional<uint32_t> left = ai::quota_decode_antigravity(*claimed).limit_resets;
    if (left && *left != 0)
        return state::translate_filled("Antigravity banked quota reset claimed ({} remaining)", {std::to_string(*left)});
    return std::string(state::translate_ui_text("Antigravity banked quota reset claimed"));
}

} // namespace quarnel::accounts
