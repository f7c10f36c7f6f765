/*
 * Answers questions about endpoint addresses and account names by comparing text alone, with no
 * full URL parsing and no network access. Addresses are cut with string views at fixed prefixes,
 * suffixes and separators; the account test compares a provider name with what stands before the
 * slash. The functions share no changing state and can be called in any order. The message helper
 * only fills a translated sentence.
 */
#include "accounts/credentials/endpoint_names.h"

#include "ai/http/message.h"
#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::accounts {

namespace {

constexpr std::string_view HTTPS = "https://";
constexpr std::string_view WORKSPACE_PATH = "/compatible-mode/v1/chat/completions";
constexpr auto MODEL_STUDIO_DOMAINS = text::pack_texts([] {
    return std::array<std::string_view, 3>{
        "us-east-1.maas.aliyuncs.com",
        "cn-beijing.maas.aliyuncs.com",
        "ap-southeast-1.maas.aliyuncs.com",
    };
});

// The slash test keeps longer names apart: "devin" and "devin/work" belong to devin, "devinx" does
// not.
bool is_account_of(std::string_view account, std::string_view provider)
{
    return account == provider || (account.size() > provider.size() && account.starts_with(provider) &&
                                   account[provider.size()] == '/');
}

} // namespace

bool alibaba_workspace_endpoint(std::string_view address)
{
    // The length test ensures that prefix and path don't overlap, so the subtraction for the host
    // below cannot wrap. An empty host gets past it and fails at the missing dot.
    if (!address.starts_with(HTTPS) || address.size() <= HTTPS.size() + WORKSPACE_PATH.size() - 1 ||
        !address.ends_with(WORKSPACE_PATH))
        return false;
    const std::string_view host = address.substr(HTTPS.size(), address.size() - HTTPS.size() - WORKSPACE_PATH.size());
    // Splitting at the first dot means the rest must equal a listed domain in full; an extra label
    // or a port makes it fail.
    const size_t dot = host.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view label = host.substr(0, dot);
    const std::string_view domain = host.substr(dot + 1);
    bool known = false;
    for (std::string_view candidate : MODEL_STUDIO_DOMAINS)
        known = known || domain == candidate;
    if (!known || label.empty() || ai::http::ascii_equal_nocase(label, "token-plan"))
        return false;
    for (char c : label)
        if (!text::is_ascii_alnum(c) && c != '-')
            return false;
    return true;
}

std::string url_host_short_name(std::string_view address)
{
    std::string_view host = address;
    if (const size_t scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find_first_of("/?"));
    host = host.substr(0, host.find(':'));
    // One prefix goes at most: "api.example.com" leaves "example.com", and the label taken below
    // is "example".
    if (host.starts_with("www.") || host.starts_with("api."))
        host.remove_prefix(4);
    // A leading digit is taken for an IP address and the host is kept whole, since "10" alone
    // would say little about 10.0.0.1.
    if (!host.empty() && text::is_ascii_digit(host.front()))
        return std::string(host);
    const std::string_view first = host.substr(0, host.find('.'));
    return std::string(first.empty() ? host : first);
}

bool account_is_outside_agent(std::string_view account)
{
    return is_account_of(account, "devin") || is_account_of(account, "windsurf") || is_account_of(account, "agy-cli");
}

std::string not_written_message(std::string_view file, const Error& error)
{
    return state::translate_filled("{} was not written: {}", {file, error.message()});
}

} // namespace quarnel::accounts
