#include "cli/login/account_descriptions.h"

#include "core/lang/lang.h"

namespace quarnel::cli {

std::string sign_in_methods_text(const core::ProviderSpec& row)
{
    using core::SignInKind;
    switch (row.sign_in) {
    case SignInKind::ApiKey:
        if (row.name == "gemini-interactions")
            return std::string(core::translate_ui_text("saved Google AI Studio API key; local history by default"));
        return core::translate_filled("key: {}", {core::translate_ui_text(row.note)});
    case SignInKind::OpenRouterCode: return std::string(core::translate_ui_text("browser"));
    case SignInKind::DeviceCode:
    case SignInKind::ChatGptDevice: return std::string(core::translate_ui_text("device code, subscription"));
    case SignInKind::WindsurfToken:
        return std::string(core::translate_ui_text("browser, paste the token, subscription"));
    case SignInKind::OutsideProgram:
        if (row.name == "agy-cli")
            return std::string(
                core::translate_ui_text("no key: sign in using `agy` or `quarnel login agy-cli[/alias]`"));
        return core::translate_filled("no key: {}", {core::translate_ui_text(row.note)});
    case SignInKind::DevinBrowser:
    case SignInKind::CursorLogin:
    case SignInKind::GoogleBrowser: return std::string(core::translate_ui_text("browser, subscription"));
    }
    return std::string(core::translate_ui_text("browser, subscription"));
}

std::string token_count_short(uint64_t count)
{
    if (count < 1000)
        return std::to_string(count);
    if (count < 1000000)
        return std::to_string(count / 1000) + "k";
    std::string text = std::to_string(count / 1000000);
    const uint64_t tenth = (count / 100000) % 10;
    if (tenth != 0)
        text += "." + std::to_string(tenth);
    return text + "M";
}

} // namespace quarnel::cli
