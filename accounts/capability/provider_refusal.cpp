// accounts/capability/provider_refusal.cpp: provider refusal parsing.
#include "accounts/capability/provider_refusal.h"

#include <array>
#include <cstdint>

#include "platform/error.h"
#include "json/text.h"
#include "text/number.h"
#include "text/packed_texts.h"

namespace quarnel::accounts {
namespace {

using json::JsonReader;
using json::JsonResult;

constexpr auto OUTPUT_CAP_PARAMS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"max_tokens", "max_output_tokens", "max_completion_tokens",
                                           "generationConfig.maxOutputTokens"};
});
constexpr auto EFFORT_PARAMS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"effort", "thinking.effort", "reasoning_effort", "reasoning.effort",
                                           "output_config.effort"};
});

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// The members of the "error" object; other values are skipped whole.
JsonResult<void> read_error_object(JsonReader& reader, ProviderRefusal& refusal, bool& has_param)
{
    QUARNEL_TRY(json::json_begin_object(reader));
    for (;;) {
        std::optional<json::JsonRawStr> key = QUARNEL_TRY(json::json_next_key(reader));
        if (!key)
            return {};
        const bool is_param = json::json_key_equals(*key, "param");
        const bool is_value = json::json_key_equals(*key, "value");
        if ((is_param || is_value) && reader.peek() == '"') {
            std::string text = QUARNEL_TRY(json::json_read_owned_string(reader));
            if (is_param) {
                refusal.param = std::move(text);
                has_param = true;
            } else {
                refusal.value = std::move(text);
            }
            continue;
        }
        if ((json::json_key_equals(*key, "max") || json::json_key_equals(*key, "maximum")) &&
            is_digit(reader.peek())) {
            const int64_t max = QUARNEL_TRY(json::json_read_i64(reader));
            if (max > 0)
                refusal.max = static_cast<uint64_t>(max);
            continue;
        }
        QUARNEL_TRY(json::json_skip_value(reader));
    }
}

} // namespace

std::optional<ProviderRefusal> provider_refusal_parse(uint16_t status, std::string_view body)
{
    ProviderRefusal refusal;
    refusal.status = status;
    bool has_param = false;
    JsonReader reader(body);
    auto walk = [&]() -> JsonResult<void> {
        QUARNEL_TRY(json::json_begin_object(reader));
        for (;;) {
            std::optional<json::JsonRawStr> key = QUARNEL_TRY(json::json_next_key(reader));
            if (!key)
                return {};
            if (json::json_key_equals(*key, "error") && reader.peek() == '{')
                QUARNEL_TRY(read_error_object(reader, refusal, has_param));
            else
                QUARNEL_TRY(json::json_skip_value(reader));
        }
    };
    if (!walk() || !has_param)
        return std::nullopt;
    return refusal;
}

std::optional<ProviderRefusal> provider_refusal_parse(std::string_view text)
{
    constexpr std::string_view LEAD = "the provider answered ";
    if (!text.starts_with(LEAD) || text.size() == LEAD.size())
        return std::nullopt;
    const std::string_view rest = text.substr(LEAD.size());
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> status = text::parse_u64(rest.substr(0, colon), text::LeadingPlus::allowed);
    if (!status || *status > UINT16_MAX)
        return std::nullopt;
    return provider_refusal_parse(static_cast<uint16_t>(*status), rest.substr(colon + 1));
}

std::optional<uint64_t> refusal_output_cap(const ProviderRefusal& refusal)
{
    for (std::string_view param : OUTPUT_CAP_PARAMS)
        if (refusal.param == param)
            return refusal.max;
    return std::nullopt;
}

bool refusal_is_effort(std::string_view param)
{
    for (std::string_view name : EFFORT_PARAMS)
        if (param == name)
            return true;
    return false;
}

} // namespace quarnel::accounts
