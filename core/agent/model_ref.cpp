/*
 * Splits model names by slicing, so the returned views stay valid only as long as the caller's
 * text.
 */
#include "core/agent/model_ref.h"

#include "core/catalog/account_address.h"

#include <array>

namespace quarnel::core {

ModelAccountSplit model_ref_split_account(std::string_view reference)
{
    // The last '@' divides, so "a@b@c" has the model "a@b".
    const size_t at = reference.rfind('@');
    if (at == std::string_view::npos)
        return {reference, std::nullopt};
    const std::string_view model = reference.substr(0, at);
    const std::string_view account = reference.substr(at + 1);
    // The provider must match whole; without a slash the entire account part is compared.
    if (account.substr(0, account.find('/')) != "antigravity")
        return {model, std::nullopt};
    const ModelEffortSplit split = model_split_effort_suffix(model);
    return {split.base, split.level};
}

FastSuffixSplit model_fast_suffix_split(std::string_view provider, std::string_view model)
{
    static constexpr std::array<std::string_view, 5> NO_FAST_SUFFIX = {
        "devin", "cursor", "windsurf", "typesafe", "antigravity"};
    constexpr std::string_view SUFFIX = "-fast";
    for (std::string_view name : NO_FAST_SUFFIX)
        if (provider == name)
            return {false, model};
    // The strict comparison keeps a model named just "-fast" whole, so stripping never leaves an
    // empty base.
    if (model.size() > SUFFIX.size() && model.ends_with(SUFFIX))
        return {true, model.substr(0, model.size() - SUFFIX.size())};
    return {false, model};
}

} // namespace quarnel::core
