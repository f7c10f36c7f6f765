#include "agent/permissions/checker_batch.h"

namespace quarnel::agent {

platform::Installed<CheckerJudge> CHECKER_JUDGE;

CheckerUsage permit_check_batch(PermitSession&, std::span<const ToolCall>, std::span<GateVerdict>,
                                const CheckerTurnContext&)
{
    return {};
}

std::vector<std::string_view> checker_domain_keys_of_mask(std::span<const CheckerDomain> rows, size_t first_row,
                                                          uint8_t mask)
{
    std::vector<std::string_view> keys;
    for (size_t i = first_row; i < rows.size() && i - first_row < 8; ++i)
        if (mask & (1u << (i - first_row)))
            keys.push_back(rows[i].key);
    return keys;
}

} // namespace quarnel::agent
