// accounts/agy/usage.cpp: agy's usage run and answer.
#include "accounts/agy/usage.h"

#include <algorithm>
#include <cmath>

#include "accounts/agy/accounts.h"
#include "accounts/agy/slot_commands.h"
#include "accounts/agy/token_file.h"
#include "ai/amounts.h"
#include "json/reader.h"
#include "platform/captured_run_in.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr size_t USAGE_MAX_BYTES = 262144;
constexpr std::string_view SIGN_IN = "agy usage requires sign-in; sign in using agy itself";

std::string unreadable() { return std::string(state::translate_ui_text("agy usage returned an unreadable or failed response")); }

std::string group_label(std::string_view name)
{
    const std::string trimmed(text::trim_unicode_white_space(name));
    const std::string lower = text::ascii_lower(trimmed);
    if (lower == "claude and gpt models")
        return "Claude/GPT";
    if (lower == "gemini models")
        return "Gemini";
    return trimmed;
}

// Elements of a JSON array, each as its raw text; none when the text is not an array.
std::optional<std::vector<std::string_view>> array_items(std::string_view text)
{
    json::JsonReader reader(text);
    std::vector<std::string_view> items;
    auto walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        reader.skip_whitespace();
        const size_t start = reader.position();
        QUARNEL_TRY(json::json_skip_value(reader));
        items.push_back(text.substr(start, reader.position() - start));
        return {};
    });
    if (!walked)
        return std::nullopt;
    return items;
}

std::optional<std::vector<ai::UsageWindowEntry>> command_parse(std::string_view command)
{
    if (text::trim_ascii_white_space(command).substr(0, 1) != "{")
        return std::nullopt;
    const std::string_view name_raw = json_field_raw(command, "name");
    const std::string_view data = text::trim_ascii_white_space(json_field_raw(command, "data"));
    if ((!name_raw.empty() && json_field_string(command, "name") != "usage") || data.empty() || data.front() != '{')
        return std::nullopt;
    std::vector<ai::UsageWindowEntry> windows;
    const std::string_view groups = text::trim_ascii_white_space(json_field_raw(data, "groups"));
    if (groups.empty() || groups == "null")
        return windows;
    const std::optional<std::vector<std::string_view>> list = array_items(groups);
    if (!list)
        return std::nullopt;
    for (std::string_view group : *list) {
        if (!group.starts_with('{'))
            return std::nullopt;
        const std::string label = group_label(json_field_string(group, "name").value_or(""));
        const std::string_view buckets = text::trim_ascii_white_space(json_field_raw(group, "buckets"));
        if (buckets.empty() || buckets == "null")
            continue;
        const std::optional<std::vector<std::string_view>> items = array_items(buckets);
        if (!items)
            return std::nullopt;
        for (std::string_view bucket : *items) {
            if (!bucket.starts_with('{'))
                return std::nullopt;
            const std::string_view fraction_raw = text::trim_ascii_white_space(json_field_raw(bucket, "remaining_fraction"));
            if (fraction_raw.empty() || fraction_raw == "null")
                continue;
            json::JsonReader number(fraction_raw);
            const json::JsonResult<double> fraction = json::json_read_f64(number);
            if (!fraction)
                return std::nullopt;
            if (!std::isfinite(*fraction))
                continue;
            std::string word(text::trim_unicode_white_space(json_field_string(bucket, "window").value_or("")));
            if (word.empty())
                word = text::trim_unicode_white_space(json_field_string(bucket, "id").value_or(""));
            if (word.empty())
                continue;
            if (word == "weekly")
                word = "7d";
            ai::UsageWindowEntry window;
            window.label = label.empty() ? word : label + " " + word;
            window.used_permille =
                static_cast<uint32_t>(std::lround((1.0 - std::min(1.0, std::max(0.0, *fraction))) * 1000.0));
            if (const std::optional<std::string> reset = json_field_string(bucket, "reset_time"))
                if (const std::optional<int64_t> at = ai::datetime_parse_rfc3339(*reset); at && *at > 86400) {
                    window.reset_known = 1;
                    window.reset_at = static_cast<uint64_t>(*at);
                }
            windows.push_back(std::move(window));
        }
    }
    return windows;
}

// A metadata run of agy (usage, models): its output, or the sentence for the person. Output past
// the cap fails the run rather than being cut.
AgyRunResult metadata_run(const state::EnvSource& env, const AgySlotEnv& overlay, std::vector<std::string> args,
                          bool accept_json_on_failure, std::string_view failed_text, std::string_view signin_text)
{
    const std::optional<std::string> program = agy_find_executable(env);
    if (!program)
        return AgyRunNotFound{agy_program_state_text(env)};
    platform::CapturedRequest request;
    request.program = *program;
    request.args = std::move(args);
    request.env = agy_bridge_environment(env, overlay);
    request.max_bytes = USAGE_MAX_BYTES + 1;
    request.timeout_ms = 30000;
    const Result<platform::CapturedRunIn> run = platform::run_child_captured_in(request);
    const std::string failed(state::translate_ui_text(failed_text));
    if (!run || run->timed_out || run->run.out.size() > USAGE_MAX_BYTES)
        return AgyRunFailed{failed};
    if (run->run.exit.code == 0)
        return AgyRunOutput{run->run.out};
    // agy reports a refused usage question as JSON too.
    if (accept_json_on_failure && text::trim_ascii_white_space(run->run.out).starts_with('{'))
        return AgyRunOutput{run->run.out};
    if (!text::trim_ascii_white_space(run->run.err).empty() && agy_text_mentions_signin(run->run.err))
        return AgyRunSignIn{std::string(state::translate_ui_text(signin_text))};
    return AgyRunFailed{failed};
}

} // namespace

bool agy_text_mentions_signin(std::string_view text)
{
    const std::string lower = text::ascii_lower(text);
    for (std::string_view word : {"sign in", "signed out", "log in", "login", "auth", "unauthorized", "credential", "token"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

AgyRunResult agy_usage_run(const state::EnvSource& env, const AgySlotEnv& overlay)
{
    return metadata_run(env, overlay, {"usage", "--json"}, true, "agy usage failed; check your sign-in in agy itself",
                        SIGN_IN);
}

AgyRunResult agy_models_run(const state::EnvSource& env, const AgySlotEnv& overlay)
{
    return metadata_run(env, overlay, {"models"}, false, "agy models failed; check your sign-in in agy itself",
                        "agy models requires sign-in; sign in using agy or `quarnel login`");
}

std::optional<std::vector<AgyModelEntry>> agy_models_listing_parse(std::string_view output)
{
    if (output.size() > USAGE_MAX_BYTES || !text::utf8_is_valid(output))
        return std::nullopt;
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (!lines.empty() && text::trim_unicode_white_space(lines.front()) == "Fetching available models...")
        lines.erase(lines.begin());
    const auto id_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
               || c == '/' || c == ':' || c == '_';
    };
    std::vector<AgyModelEntry> models;
    for (std::string_view line : lines) {
        if (text::trim_unicode_white_space(line).empty())
            continue;
        const size_t tab = line.find('\t');
        const std::string_view id = line.substr(0, tab);
        const std::string_view display = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        if (id.empty() || !std::ranges::all_of(id, id_char))
            return std::nullopt;
        for (size_t i = 0; i < display.size();) {
            const text::Utf8Step step = text::utf8_decode_at(display, i);
            if (step.code_point < 32 || (step.code_point >= 127 && step.code_point <= 159))
                return std::nullopt;
            i += step.length ? step.length : 1;
        }
        if (std::ranges::find(models, id, &AgyModelEntry::id) != models.end())
            continue;
        if (models.size() == 1000)
            return std::nullopt;
        models.push_back({std::string(id), std::string(display)});
    }
    if (models.empty())
        return std::nullopt;
    return models;
}

std::expected<ai::QuotaSnapshot, std::string> agy_usage_parse(std::string_view output)
{
    const std::string_view text = text::trim_ascii_white_space(output);
    if (output.size() > USAGE_MAX_BYTES || !text.starts_with('{'))
        return std::unexpected(unreadable());
    json::JsonReader whole(text);
    if (!json::json_skip_value(whole) || whole.position() != text.size())
        return std::unexpected(unreadable());
    const std::string_view status_raw = json_field_raw(text, "status");
    if (status_raw.empty())
        return std::unexpected(unreadable());
    const std::optional<std::string> status = json_field_string(text, "status");
    if (status != "SUCCESS") {
        std::string failure;
        for (std::string_view key : {"message", "response", "error"}) {
            const std::string_view raw = json_field_raw(text, key);
            if (raw.empty())
                continue;
            const std::string part = json_field_string(text, key).value_or(std::string(raw));
            failure += (failure.empty() ? "" : " ") + part;
        }
        if (agy_text_mentions_signin(failure))
            return std::unexpected(std::string(state::translate_ui_text(SIGN_IN)));
        return std::unexpected(unreadable());
    }
    const std::string_view command = json_field_raw(text, "command");
    if (command.empty())
        return std::unexpected(unreadable());
    std::optional<std::vector<ai::UsageWindowEntry>> windows = command_parse(command);
    if (!windows || windows->empty())
        return std::unexpected(unreadable());
    ai::QuotaSnapshot snapshot;
    snapshot.windows = std::move(*windows);
    return snapshot;
}

bool agy_signin_message_test(std::string_view message)
{
    return message == state::translate_ui_text(SIGN_IN) || message.find("requires sign-in") != std::string_view::npos
           || message.find("требуется вход") != std::string_view::npos;
}

} // namespace quarnel::accounts
