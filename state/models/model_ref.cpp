#include "state/models/model_ref.h"

#include "state/models/model_name.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

constexpr std::string_view EMPTY_CHOICE =
    "empty choice: it needs a model, an account \"@provider[/alias]\" or both";
constexpr std::string_view MODEL_HAS_AT = "a model name never has \"@\" in it: \"{}\"";
constexpr std::string_view ACCOUNT_NEEDED = "an account is needed after the \"@\": \"{}@provider[/alias]\"";

// The translated template with its one placeholder filled.
Error message_with(std::string_view english_template, std::string_view value)
{
    return Error::invalid(translate_filled(english_template, {value}));
}

Error empty_choice()
{
    return Error::invalid(std::string(translate_ui_text(EMPTY_CHOICE)));
}

} // namespace

ModelRefSplit model_ref_split(std::string_view reference, std::string_view account_in_force)
{
    ModelRefSplit split;
    const size_t at = reference.rfind('@');
    split.name = reference.substr(0, at);
    if (at != std::string_view::npos)
        split.account_written = reference.substr(at + 1);
    split.account = split.account_written.value_or(account_in_force);
    split.provider = split.account.substr(0, split.account.find('/'));
    split.model = split.name;
    if (split.provider == "antigravity") {
        const ModelEffortSplit effort = model_split_effort_suffix(split.name);
        split.model = effort.base;
        split.effort = effort.level;
    }
    return split;
}

Result<ModelRef> model_ref_parse(std::string_view input)
{
    std::string_view text = text::trim_unicode_white_space(input);
    if (text.starts_with(COMPOSITE_MARK) && text.find('@', COMPOSITE_MARK.size()) == std::string_view::npos)
        text = text::trim_unicode_white_space(text.substr(COMPOSITE_MARK.size()));

    const ModelRefSplit split = model_ref_split(text);
    if (!split.account_written) {
        if (text.empty())
            return std::unexpected(empty_choice());
        QUARNEL_TRY(model_name_validate(text));
        return ModelRef{std::string(text), std::nullopt};
    }

    const std::string_view model = text::trim_unicode_white_space(split.name);
    const std::string_view account = text::trim_unicode_white_space(*split.account_written);
    if (model.find('@') != std::string_view::npos)
        return std::unexpected(message_with(MODEL_HAS_AT, text));
    if (!model.empty())
        QUARNEL_TRY(model_name_validate(model));
    if (account.empty()) {
        if (model.empty())
            return std::unexpected(empty_choice());
        return std::unexpected(message_with(ACCOUNT_NEEDED, model));
    }
    ModelRef ref;
    ref.account = QUARNEL_TRY(account_address_parse(account));
    if (!model.empty())
        ref.model = std::string(model);
    return ref;
}

Result<AccountAddress> provider_ref_parse(std::string_view text)
{
    std::string_view reason;
    if (text.empty())
        reason = "no provider name";
    else if (text.find_first_of("/@") != std::string_view::npos)
        reason = "a provider name never has \"/\" or \"@\" in it";
    if (!reason.empty())
        return std::unexpected(Error::invalid(
            translate_filled("invalid provider name \"{}\": {}", {text, translate_ui_text(reason)})));
    return AccountAddress{std::string(text), std::nullopt};
}

std::string model_ref_display(const ModelRef& ref)
{
    std::string text = ref.model.value_or(std::string());
    if (ref.account)
        text += "@" + account_address_text(*ref.account);
    return text;
}

std::string provider_ref_display(const AccountAddress& ref)
{
    return account_address_text(ref);
}

bool provider_ref_matches(const AccountAddress& ref, std::string_view key)
{
    const size_t slash = key.find('/');
    if (!ref.alias)
        return key == ref.provider;
    return slash != std::string_view::npos && key.substr(0, slash) == ref.provider && key.substr(slash + 1) == *ref.alias;
}

} // namespace quarnel::state
