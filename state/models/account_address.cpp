#include "state/models/account_address.h"
#include "text/terminal_safe.h"

namespace quarnel::state {

namespace {

constexpr size_t ALIAS_MAX_BYTES = 32;

bool alias_byte_ok(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

Error address_error(std::string_view address, std::string_view reason)
{
    // The address is the person's or a file's: its controls are shown, not obeyed, where the
    // message is written.
    std::string text = "account address \"";
    text.append(text::display_safe_text(address)).append("\": ").append(reason);
    return Error::invalid(std::move(text));
}

Error alias_error(std::string_view address, std::string_view reason)
{
    std::string text = "invalid alias in \"";
    text.append(text::display_safe_text(address)).append("\": ").append(reason);
    return Error::invalid(std::move(text));
}

} // namespace

Result<AccountAddressParts> account_address_validate(std::string_view text)
{
    const size_t slash = text.find('/');
    const std::string_view provider = text.substr(0, slash);
    if (provider.empty())
        return std::unexpected(address_error(text, "no provider name"));
    if (provider.find('@') != std::string_view::npos)
        return std::unexpected(address_error(text, "a provider name never has \"/\" or \"@\" in it"));
    if (slash == std::string_view::npos)
        return AccountAddressParts{provider, std::nullopt};

    const std::string_view alias = text.substr(slash + 1);
    if (alias.empty())
        return std::unexpected(alias_error(text, "an alias is needed after the \"/\""));
    if (alias.find('/') != std::string_view::npos)
        return std::unexpected(alias_error(text, "an account address has one \"/\""));
    for (char c : alias)
        if (!alias_byte_ok(c))
            return std::unexpected(
                alias_error(text, "only lowercase Latin letters, digits, \"_\", \".\" and \"-\" are allowed"));
    if (alias.size() > ALIAS_MAX_BYTES)
        return std::unexpected(alias_error(text, "longer than 32 characters"));
    return AccountAddressParts{provider, alias};
}

Result<AccountAddress> account_address_parse(std::string_view text)
{
    const AccountAddressParts parts = QUARNEL_TRY(account_address_validate(text));
    AccountAddress address;
    address.provider = parts.provider == "cursor-cli" ? std::string("cursor") : std::string(parts.provider);
    if (parts.alias)
        address.alias = std::string(*parts.alias);
    return address;
}

std::string account_address_text(const AccountAddress& address)
{
    std::string text = address.provider;
    if (address.alias)
        text.append("/").append(*address.alias);
    return text;
}

} // namespace quarnel::state
