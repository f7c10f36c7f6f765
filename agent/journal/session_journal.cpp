#include "agent/journal/session_journal.h"

namespace quarnel::agent {

namespace {

class UnavailableJournal final : public SessionJournal {
public:
    Result<void> append_compact_request(const TurnSignature&) override { return missing(); }
    Result<void> require_history_loaded() override { return missing(); }
    Result<void> sync() override { return missing(); }
    Result<void> write_compaction(const CompactionRecord&) override { return missing(); }
    Result<void> write_rules_snapshot(const RulesSnapshot&) override { return missing(); }

private:
    static Result<void> missing() { return std::unexpected(Error::not_available("the session journal")); }
};

} // namespace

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

std::shared_ptr<SessionJournal> session_journal_unavailable() { return std::make_shared<UnavailableJournal>(); }

} // namespace quarnel::agent
