// tests/agent/unavailable_journal.h: a session journal whose every operation fails with "the
// session journal: not available yet", for the paths that must never take a failed record for
// written; any thread.
#pragma once

#include "agent/journal/session_journal.h"
#include "platform/error.h"

#include <memory>

namespace quarnel::test {

class UnavailableJournal final : public agent::SessionJournal {
public:
    Result<void> append_compact_request(const agent::TurnSignature&) override { return missing(); }
    Result<void> require_history_loaded() override { return missing(); }
    Result<void> sync() override { return missing(); }
    Result<void> write_compaction(const agent::CompactionRecord&) override { return missing(); }
    Result<void> write_rules_snapshot(const agent::RulesSnapshot&) override { return missing(); }

private:
    static Result<void> missing() { return std::unexpected(Error::not_available("the session journal")); }
};

inline std::shared_ptr<agent::SessionJournal> unavailable_journal() { return std::make_shared<UnavailableJournal>(); }

} // namespace quarnel::test
