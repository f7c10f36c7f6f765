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

std::shared_ptr<SessionJournal> session_journal_unavailable() { return std::make_shared<UnavailableJournal>(); }

} // namespace quarnel::agent
