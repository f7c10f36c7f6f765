// agent/journal/live_session_journal.h: the compaction's view of a live session's journal; the
// session's thread only, and the session must outlive the view.
#pragma once

#include "agent/journal/live_session.h"
#include "agent/journal/session_journal.h"

#include <memory>

namespace quarnel::agent {

std::shared_ptr<SessionJournal> live_session_journal(LiveSession& session);

} // namespace quarnel::agent
