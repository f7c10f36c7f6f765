/*
 * Turns a failed provider request into text a person can act on. describe_provider_error chooses
 * the wording by error kind; an HTTP status gets a line with the flattened body, and 401, 403 and
 * 429 get a second line of advice. For 403 and 429 that advice comes from searching the body for
 * known words and quoted keys instead of parsing it, so cut-off or non-JSON bodies work too. A
 * quota message may end with the reset time found in the body. The functions that build text
 * append to the caller's string, and no state is kept between calls. Separate helpers word
 * durations and money amounts.
 */
#include "ai/http/provider_error.h"

#include <array>
#include <initializer_list>

#include "ai/http/error_body.h"
#include "ai/http/message.h"
#include "text/number.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::ai::http {

namespace {

struct Advice {
    std::string_view text;
    // The second place stays empty where one word is enough. forbidden_advice has to skip it,
    // because an empty word is found in every body. Words must be lower case, since they are
    // compared with a lowered copy.
    std::array<std::string_view, 2> words; // either one found in the lower-cased body
};

// Advice for a 403 found by words in the lower-cased body, after the two "code" values.
constexpr Advice FORBIDDEN_ADVICE[] = {
    {"account restricted due to Terms of Service \xE2\x80\x94 review the link above or contact support",
     {"tos_violation_contact_support", {}}},
    {"an AI policy acknowledgment or admin approval is required for this account", {"ai_policy_required", "hard_block"}},
    {"this location is not eligible for the service \xE2\x80\x94 check your Google account region",
     {"location_not_eligible", {}}},
    {"your Antigravity sign-in is missing the aicode scope \xE2\x80\x94 run `quarnel login antigravity`",
     {"access_token_scope_insufficient", "aicode_scope_missing"}},
};

constexpr std::string_view ADVICE_POLICY =
    "the request was blocked by the provider's policy; the same request again gets the same refusal";
constexpr std::string_view ADVICE_MODEL_NOT_ALLOWED =
    "the model is not enabled for this account \xE2\x80\x94 choose another model or ask the provider to enable it";

// The same wording as the location entry for a 403, used here for a 429; a change to one belongs
// in the other.
constexpr std::string_view QUOTA_LOCATION =
    "this location is not eligible for the service \xE2\x80\x94 check your Google account region";
constexpr std::string_view QUOTA_PREPAID =
    "the organization's prepaid balance is insufficient \xE2\x80\x94 contact your administrator to add funds";
constexpr std::string_view QUOTA_SPEND_CAP =
    "the spend cap is exceeded \xE2\x80\x94 raise the spending limit or wait for the billing cycle";
constexpr std::string_view QUOTA_MODEL = "the model quota is exhausted \xE2\x80\x94 wait for the reset or switch models";
constexpr std::string_view QUOTA_TOKENS_PER_MINUTE =
    "too many tokens a minute: the provider's rate limit \xE2\x80\x94 it passes within a minute";
constexpr std::string_view QUOTA_BALANCE = "the balance is spent \xE2\x80\x94 top it up with the provider";
// This text and QUOTA_RATE are only beginnings: reset_part appends either the reset time or the
// advice to wait.
constexpr std::string_view QUOTA_PLAN = "the plan's usage limit is reached";
constexpr std::string_view QUOTA_RATE = "too many requests: the provider's rate limit";
constexpr std::string_view RESETS_IN = " \xE2\x80\x94 it resets in ";
constexpr std::string_view WAIT_AND_RETRY = " \xE2\x80\x94 wait and try again";
constexpr std::string_view PLAN_RESET_HINT = "; a limit reset, if the plan holds one: /usage reset";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts)
{
    for (const auto part : parts)
        if (contains(text, part))
            return true;
    return false;
}


std::string_view skip_blanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return text.substr(i);
}

// An exact "code" value wins over words found anywhere in the body. Among the words, the first
// matching table row decides. Nothing found means the caller falls back to the text about the key.
std::optional<std::string_view> forbidden_advice(std::string_view body)
{
    if (const auto code = json_text_field(body, "\"code\"")) {
        if (*code == "policy_violation")
            return ADVICE_POLICY;
        if (*code == "model_not_allowed")
            return ADVICE_MODEL_NOT_ALLOWED;
    }
    if (body.empty())
        return std::nullopt;
    const std::string lower = ascii_lower(body);
    for (const auto& advice : FORBIDDEN_ADVICE)
        for (const auto word : advice.words)
            if (!word.empty() && contains(lower, word))
                return advice.text;
    return std::nullopt;
}

// The duration after "name=" in plain text: spaces, points, digits and letters.
std::optional<uint64_t> plain_delay_seconds(std::string_view body, std::string_view name_equals)
{
    const size_t at = body.find(name_equals);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = body.substr(at + name_equals.size());
    size_t end = 0;
    // Collects only characters a duration can hold, so "retryDelay=30s, then" stops at the comma
    // and yields "30s", which is 30 seconds.
    while (end < rest.size()) {
        const char c = rest[end];
        if (c != ' ' && c != '.' && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z'))
            break;
        ++end;
    }
    return duration_text_seconds(text::trim_unicode_white_space(rest.substr(0, end)));
}

std::optional<uint64_t> json_delay_seconds(std::string_view body, std::string_view quoted_key)
{
    const auto text = json_text_field(body, quoted_key);
    return text ? duration_text_seconds(*text) : std::nullopt;
}

// Tries the plain count of seconds first, then the quota reset before the retry delay, with JSON
// fields ahead of "name=" text. A field that is present but unreadable, such as "30ms", does not
// end the search; the next form is tried.
std::optional<uint64_t> reset_seconds_find(std::string_view body)
{
    if (auto s = resets_in_seconds_find(body))
        return s;
    if (auto s = json_delay_seconds(body, "\"quotaResetDelay\""))
        return s;
    if (auto s = json_delay_seconds(body, "\"retryDelay\""))
        return s;
    if (auto s = plain_delay_seconds(body, "quotaResetDelay="))
        return s;
    return plain_delay_seconds(body, "retryDelay=");
}

void reset_part(std::string_view body, std::string& out)
{
    // Tests whether a time was found, not its size, so a reset of 0 is still worded as "0 s".
    if (const auto seconds = reset_seconds_find(body)) {
        out.append(RESETS_IN);
        duration_words(*seconds, out);
    } else {
        out.append(WAIT_AND_RETRY);
    }
}

// The body is the provider's own text, so it passes through the flattening step before it joins a
// line meant for the terminal.
void status_line(uint16_t status, std::string_view body, std::string& out)
{
    out.append("the provider answered ").append(std::to_string(status)).append(": ");
    text::push_flat_safe_text(body, out);
}

} // namespace

// Looks at the first place the quoted key occurs, at any depth. The quotes are part of the key so
// that "code" does not match inside "error_code". The result is an undecoded view into the text
// and ends at the next quote, which suits code words and durations.
std::optional<std::string_view> json_text_field(std::string_view text, std::string_view quoted_key)
{
    const size_t at = text.find(quoted_key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = skip_blanks(text.substr(at + quoted_key.size()));
    if (!rest.starts_with(':'))
        return std::nullopt;
    rest = skip_blanks(rest.substr(1));
    if (!rest.starts_with('"'))
        return std::nullopt;
    rest.remove_prefix(1);
    // With no closing quote, find gives npos and the rest of the text is returned, so a body cut
    // off inside the value still yields what is there.
    return rest.substr(0, rest.find('"'));
}

std::optional<uint64_t> json_count_field(std::string_view text, std::string_view quoted_key)
{
    const size_t at = text.find(quoted_key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = skip_blanks(text.substr(at + quoted_key.size()));
    if (!rest.starts_with(':'))
        return std::nullopt;
    rest = skip_blanks(rest.substr(1));
    // Counts bare digits only: a quoted number, null or a minus sign gives no digits and so no
    // result, and 12.5 is read as 12.
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    return text::parse_u64(rest.substr(0, digits));
}

std::optional<uint64_t> resets_in_seconds_find(std::string_view body)
{
    return json_count_field(body, "\"resets_in_seconds\"");
}

// The tests run from specific to general and the first match decides, so their order is part of
// the result. The early ones search the lowered copy; the last three named causes are matched in
// their exact case.
void classify_quota_error(std::string_view body, std::string& out)
{
    const std::string lower = ascii_lower(body);
    // A daily limit needs a word from both lists: "Daily limit reached" has "daily" and "limit"
    // and so counts as a model quota.
    const bool per_day = contains_any(lower, {"per day", "daily"}) &&
                         contains_any(lower, {"quota", "limit", "exceeded", "exhausted"});
    // The exclusions overrule the daily match too: "Allocated quota exceeded" together with "per
    // day" is not a model quota and goes on to the tokens-per-minute branch.
    const bool model_quota =
        (per_day || contains_any(lower, {"quota_exhausted", "model_quota_exhausted",
                                         "gemini_enterprise_user_quota_exhausted"})) &&
        !contains_any(lower, {"model_capacity_exhausted", "allocated quota exceeded"});
    if (contains(lower, "location_not_eligible"))
        out.append(QUOTA_LOCATION);
    else if (contains(lower, "prepaid_balance_exhausted"))
        out.append(QUOTA_PREPAID);
    else if (contains_any(lower, {"user_spend_cap_exceeded", "project_spend_cap_exceeded", "spend_cap_reached"}))
        out.append(QUOTA_SPEND_CAP);
    else if (model_quota)
        out.append(QUOTA_MODEL);
    else if (contains(body, "Allocated quota exceeded"))
        out.append(QUOTA_TOKENS_PER_MINUTE);
    else if (contains(body, "insufficient_quota"))
        out.append(QUOTA_BALANCE);
    else if (contains(body, "usage_limit_reached")) {
        // With "resets_in_seconds": 7200 the line reads "the plan's usage limit is reached", then
        // "it resets in 2 h 0 min", then the hint, whose text starts with a semicolon for this
        // reason.
        out.append(QUOTA_PLAN);
        reset_part(body, out);
        out.append(PLAN_RESET_HINT);
    } else {
        // Whatever was not recognised ends here, an empty body included, which then gets the
        // advice to wait and try again.
        out.append(QUOTA_RATE);
        reset_part(body, out);
    }
}

// Appends without clearing, so a caller can put its own words in front. The switch has no default,
// which lets a compiler warn when a new kind is not handled.
void describe_provider_error(const TransportError& error, std::string& out)
{
    switch (error.kind) {
    // These texts can carry what a peer or a setting said (a status line, a host name).
    case TransportErrorKind::BadAddress:
        out.append("unreadable address: ");
        text::push_flat_safe_text(error.text, out);
        return;
    case TransportErrorKind::Network:
        out.append("network: ");
        text::push_flat_safe_text(error.text, out);
        return;
    case TransportErrorKind::BadAnswer:
        out.append("unexpected answer: ");
        text::push_flat_safe_text(error.text, out);
        return;
    case TransportErrorKind::HttpStatus:
        status_line(error.status, error.text, out);
        if (error.status == 401) {
            out.append("\n").append(TEXT_KEY_NOT_ACCEPTED);
        } else if (error.status == 403) {
            // A 403 can have causes other than the key, so the key text is used only when the body
            // names no known one.
            out.append("\n").append(forbidden_advice(error.text).value_or(TEXT_KEY_NOT_ACCEPTED));
        } else if (error.status == 429) {
            out.append("\n");
            classify_quota_error(error.text, out);
        }
        return;
    case TransportErrorKind::Refused:
    case TransportErrorKind::TooLarge:
        // The text goes out unchanged here, unlike the kinds above, so it must already be fit for
        // the terminal when the error is made.
        out.append(error.text);
        return;
    case TransportErrorKind::KeyRejected:
        status_line(error.status, error.text, out);
        out.append("\nkey not accepted \xE2\x80\x94 `").append(error.remedy).append("`");
        return;
    }
}

std::string describe_provider_error(const TransportError& error)
{
    std::string out;
    describe_provider_error(error, out);
    return out;
}

// Shows at most two units and drops the rest without rounding: 90061 seconds become "1 d 1 h", and
// 119 become "1 min".
void duration_words(uint64_t s, std::string& out)
{
    if (s >= 86400)
        out.append(std::to_string(s / 86400)).append(" d ").append(std::to_string(s / 3600 % 24)).append(" h");
    else if (s >= 3600)
        out.append(std::to_string(s / 3600)).append(" h ").append(std::to_string(s / 60 % 60)).append(" min");
    else if (s >= 60)
        out.append(std::to_string(s / 60)).append(" min");
    else
        out.append(std::to_string(s)).append(" s");
}

// Differs from duration_words in that the caller names the units and minutes are kept beside days:
// 90061 seconds give one day, one hour and one minute.
void duration_words_with_units(const DurationUnits& units, uint64_t s, std::string& out)
{
    const auto part = [&](uint64_t n, std::string_view unit) {
        out.append(std::to_string(n)).append(" ").append(unit);
    };
    const uint64_t hours = s / 3600 % 24;
    const uint64_t minutes = s / 60 % 60;
    if (s >= 86400) {
        part(s / 86400, units.day);
        out.append(" ");
        // Hours are written even when they are 0, so 86460 seconds read as 1 day, 0 hours, 1
        // minute. Minutes are left out here when 0, but not in the branch for hours below.
        part(hours, units.hour);
        if (minutes != 0) {
            out.append(" ");
            part(minutes, units.minute);
        }
    } else if (hours != 0) {
        part(hours, units.hour);
        out.append(" ");
        part(minutes, units.minute);
    } else if (minutes != 0) {
        part(minutes, units.minute);
    } else {
        part(s, units.second);
    }
}

// Works in whole millionths with integer arithmetic, so no amount is blurred by floating point:
// 1234500 becomes "1.2345" plus the currency.
void money_amount_text(int64_t millionths, Currency currency, std::string& out)
{
    uint64_t magnitude = static_cast<uint64_t>(millionths);
    if (millionths < 0) {
        out.push_back('-');
        // Negated as an unsigned value, because the smallest int64_t has no positive counterpart
        // and negating it as signed would overflow.
        magnitude = 0 - magnitude;
    }
    out.append(std::to_string(magnitude / 1000000)).push_back('.');
    char fraction[7];
    uint64_t rest = magnitude % 1000000;
    // Filled from the right over all six places so that leading zeros survive: for 1050000 the
    // rest 50000 becomes "050000", not "50000".
    for (int i = 5; i >= 0; --i, rest /= 10)
        fraction[i] = static_cast<char>('0' + rest % 10);
    size_t kept = 6;
    // Drops trailing zeros but keeps two places, so 2000000 prints as "2.00" and 1050000 as
    // "1.05".
    while (kept > 2 && fraction[kept - 1] == '0')
        --kept;
    // The array has no terminating zero, so the length must be passed.
    out.append(fraction, kept);
    out.append(currency == Currency::Cny ? " CNY" : " USD");
}

} // namespace quarnel::ai::http
