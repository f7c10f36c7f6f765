// accounts/credentials/describe_texts.cpp: sign-in methods, token counts and dollar amounts.
#include "accounts/credentials/describe_texts.h"

#include "state/lang/lang.h"

namespace quarnel::accounts {

// The row's sign-in kind picks the text. Two rows, gemini-interactions and agy-cli, are caught by
// name first because they have a fixed text in place of their translated note.
std::string sign_in_methods_text(const ProviderSpec& row)
{
    switch (row.sign_in) {
    case SignInKind::ApiKey:
        if (row.name == "gemini-interactions")
            return std::string(state::translate_ui_text("saved Google AI Studio API key; local history by default"));
        return state::translate_filled("key: {}", {state::translate_ui_text(row.note)});
    case SignInKind::OpenRouterCode:
        return std::string(state::translate_ui_text("browser"));
    case SignInKind::DeviceCode:
    case SignInKind::ChatGptDevice:
        return std::string(state::translate_ui_text("device code, subscription"));
    case SignInKind::WindsurfToken:
        return std::string(state::translate_ui_text("browser, paste the token, subscription"));
    case SignInKind::OutsideProgram:
        if (row.name == "agy-cli")
            return std::string(state::translate_ui_text("no key: sign in using `agy` or `quarnel login agy-cli[/alias]`"));
        return state::translate_filled("no key: {}", {state::translate_ui_text(row.note)});
    case SignInKind::DevinBrowser:
    case SignInKind::CursorLogin:
    case SignInKind::GoogleBrowser:
        return std::string(state::translate_ui_text("browser, subscription"));
    }
    // Reached only by a value outside the listed kinds; the switch has no default.
    return std::string(state::translate_ui_text("browser, subscription"));
}

std::string token_count_short(uint64_t count)
{
    if (count < 1000)
        return std::to_string(count);
    // Cut down, not rounded: 999999 gives "999k".
    if (count < 1000000)
        return std::to_string(count / 1000) + "k";
    std::string text = std::to_string(count / 1000000);
    // The digit after the point, also cut: 1550000 / 100000 is 15, whose last digit gives "1.5M",
    // while 1050000 gives 10, so 0, and reads "1M".
    const uint64_t tenth = (count / 100000) % 10;
    if (tenth != 0)
        text += "." + std::to_string(tenth);
    return text + "M";
}

std::string money_text(uint64_t micro_dollars)
{
    const uint64_t whole = micro_dollars / 1000000;
    std::string fraction = std::to_string(micro_dollars % 1000000);
    // Restores the leading zeros that to_string drops: 12000 becomes "012000". The remainder has
    // at most six digits, so the count cannot wrap.
    fraction.insert(0, 6 - fraction.size(), '0');
    size_t kept = 0;
    if (micro_dollars >= 1000000) {
        kept = 2;
    } else if (const size_t first = fraction.find_first_not_of('0'); first != std::string::npos) {
        // For "012000" the first non-zero digit is at 1, so three digits stay and the text is
        // "$0.012". For "000005" the cap of six applies. An amount of 0 finds no digit, keeps none
        // and reads "$0".
        kept = first + 2 < 6 ? first + 2 : 6;
    }
    fraction.resize(kept);
    // Half a dollar keeps "50" at first and becomes "$0.5" here.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string text = "$" + std::to_string(whole);
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

} // namespace quarnel::accounts
