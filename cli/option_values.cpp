#include "cli/option_values.h"

#include "state/models/model_ref.h"
#include "accounts/credentials/providers.h"
#include "state/lang/lang.h"
#include "state/settings/value_forms.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

} // namespace

std::string cli_message(std::string_view english, std::initializer_list<std::string_view> values)
{
    const std::string_view form = state::translate_ui_text(english);
    std::string text;
    text.reserve(form.size());
    const std::string_view* value = values.begin();
    size_t pos = 0;
    while (pos < form.size()) {
        const size_t hole = form.find("{}", pos);
        if (hole == std::string_view::npos || value == values.end()) {
            text.append(form.substr(pos));
            break;
        }
        text.append(form.substr(pos, hole - pos)).append(*value++);
        pos = hole + 2;
    }
    return text;
}

Error cli_error(std::string_view english, std::initializer_list<std::string_view> values)
{
    return Error::invalid(cli_message(english, values));
}

std::string os_text_lossy(std::string_view os_text)
{
    if (text::utf8_is_valid(os_text))
        return std::string(os_text);
    std::string text;
    text.reserve(os_text.size() + 8);
    for (size_t pos = 0; pos < os_text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(os_text, pos);
        if (step.valid)
            text.append(os_text.substr(pos, step.length));
        else
            text::utf8_push(text, text::REPLACEMENT_CHARACTER);
        pos += step.length;
    }
    return text;
}

Error cli_needs_value_error(std::string_view name)
{
    return cli_error("flag `{}` needs a value", {os_text_lossy(name)});
}

Result<session::OsText> cli_required_os_value(std::string_view name, std::optional<std::string_view> inline_value, ArgSeq& args)
{
    if (inline_value)
        return session::OsText(*inline_value);
    if (std::optional<session::OsText> next = args.next())
        return std::move(*next);
    return std::unexpected(cli_needs_value_error(name));
}

Result<std::string> cli_required_value(std::string_view name, std::optional<std::string_view> inline_value, ArgSeq& args)
{
    return os_text_lossy(QUARNEL_TRY(cli_required_os_value(name, inline_value, args)));
}

std::optional<std::string> cli_optional_value(std::optional<std::string_view> inline_value, ArgSeq& args)
{
    if (inline_value)
        return os_text_lossy(*inline_value);
    const session::OsText* next = args.peek();
    if (next == nullptr || next->starts_with('-'))
        return std::nullopt;
    return os_text_lossy(*args.next());
}

Result<void> provider_name_check(std::string_view name)
{
    const std::string_view key = name == "clef" ? std::string_view("cloudflare") : name;
    std::string known;
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        if (row.name == key)
            return {};
        if (!known.empty())
            known.append(", ");
        known.append(row.name);
    }
    return std::unexpected(cli_error("unknown provider `{}`: available are {}", {name, known}));
}

Result<void> cli_check_model_option(std::string_view value)
{
    const state::ModelRef ref = QUARNEL_TRY(state::model_ref_parse(value));
    if (ref.account)
        QUARNEL_TRY(provider_name_check(ref.account->provider));
    return {};
}

Result<void> cli_check_provider_option(std::string_view value)
{
    const state::AccountAddress address = QUARNEL_TRY(state::account_address_parse(value));
    return provider_name_check(address.provider);
}

Error cli_permission_error(std::string_view value)
{
    return cli_error("--permission expects ask, auto or yolo, and what came was \"{}\"", {value});
}

Result<session::EffortChoice> cli_parse_effort(std::string_view value)
{
    if (session::EffortChoice choice = session::effort_choice_parse(value); choice.kind != session::EffortChoice::Kind::NotGiven)
        return choice;
    return std::unexpected(cli_error(
        "--effort expects default, off, low, medium, high, xhigh, max or the provider's own name, and what came was \"{}\"",
        {value}));
}

Error cli_max_steps_error(std::string_view value)
{
    return cli_error("--max-steps expects a positive integer, got `{}`", {value});
}

Result<std::optional<uint32_t>> cli_parse_max_steps(std::string_view value)
{
    const std::optional<uint32_t> number = state::setting_parse_whole(value);
    if (!number)
        return std::unexpected(cli_max_steps_error(value));
    return number;
}

Result<uint32_t> cli_parse_whole_number(std::string_view name, std::string_view value)
{
    const std::optional<uint32_t> number = state::setting_parse_whole(text::trim_unicode_white_space(value));
    if (!number || *number == 0)
        return std::unexpected(
            cli_error("{} expects a whole number above zero, and what came was \"{}\"", {name, value}));
    return *number;
}

} // namespace quarnel::cli
