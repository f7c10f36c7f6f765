#include "agent/journal/session_journal.h"

namespace quarnel::agent {

// The record kinds the journal writer has not taken over yet: "not available yet", never success.
Result<void> SessionJournal::write_tail_env(std::string_view)
{
    return std::unexpected(Error::not_available("the session journal's tail record"));
}
Result<void> SessionJournal::write_rule_files(const std::vector<RuleFileRow>&)
{
    return std::unexpected(Error::not_available("the session journal's rules record"));
}
Result<void> SessionJournal::write_sealed(const std::vector<uint64_t>&)
{
    return std::unexpected(Error::not_available("the session journal's sealed record"));
}
Result<void> SessionJournal::write_outline(const JournalOutline&)
{
    return std::unexpected(Error::not_available("the session journal's outline record"));
}

} // namespace quarnel::agent
