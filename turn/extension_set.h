// turn/extension_set.h: the session's extensions gathered into one extension host that fans every
// operation out to its members. Built once by run set-up; any thread may call it afterwards (the
// members, rows and name index never change; each member guards its own state).
#pragma once

#include "turn/extension_host.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::turn {

class ExtensionSet final : public ExtensionHost {
public:
    // The members in the order run set-up adds them; their tool rows are read once, here.
    explicit ExtensionSet(std::vector<std::shared_ptr<ExtensionHost>> members);

    // A copy of the members' rows, in member order.
    std::vector<ai::OfferedToolRow> tool_rows() override;
    // Each run of consecutive calls one member serves goes to it as a batch of its own, with the
    // indexes it reports shifted by the run's start; a name no member serves gets "no tool `NAME`".
    // `ids` is the per-call context: members get their part of it only when it is as long as the
    // batch, else none. One entry per call, in call order.
    std::vector<std::optional<Answer>> run_batch(std::span<const std::string> ids,
                                                 std::span<const std::pair<std::string, std::string>> calls,
                                                 const std::function<bool(size_t index)>& cancel_check,
                                                 const std::function<void(size_t index, std::string_view payload)>& progress) override;
    void set_byte_limit(uint64_t bytes) override;
    // The members' notices, joined with line feeds (none: no member holds any).
    std::optional<std::string> take_notices() override;
    // The members' texts, joined with line feeds (none: no member has one).
    std::optional<std::string> prompt_text() override;

private:
    // The member serving `name`: the first row with that exact name decides.
    std::optional<size_t> member_of(std::string_view name) const;

    std::vector<std::shared_ptr<ExtensionHost>> m_members;
    std::vector<ai::OfferedToolRow> m_rows;
    std::vector<std::pair<std::string, size_t>> m_index;
};

// The error of a call whose name no member of the set serves.
std::string extension_no_tool_text(std::string_view name);

} // namespace quarnel::turn
