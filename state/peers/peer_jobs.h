// state/peers/peer_jobs.h: what the person does with peers from the terminal UI, run away from the
// UI thread: a letter sent, the session renamed, letters marked read. Each job reports through a
// callback; any thread (one job per thread), the hub's lock taken as the job needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "state/peers/inbox.h"

namespace quarnel::state {

struct PeerHub;

struct PeerJobSend {
    std::string to;
    std::string text;
    std::string reply_to;
};
struct PeerJobRename {
    std::string name;
};
struct PeerJobMarkRead {
    std::vector<InboxLetter> letters;
};
using PeerJob = std::variant<PeerJobSend, PeerJobRename, PeerJobMarkRead>;

// One report of a job: this session's peer name after a rename, a notice line, or a sent-letter
// line (shown as it is).
struct PeerJobReport {
    enum class Kind : uint8_t { Registered, Notice, Sent };
    Kind kind = Kind::Notice;
    std::string text;

    bool operator==(const PeerJobReport&) const = default;
};
// Hands a report on; false when the front end has gone (the report is dropped).
using PeerJobReports = std::function<bool(PeerJobReport report)>;

inline constexpr size_t PEER_NAME_MAX = 32;

// Runs one job to its end. The texts are English; the front end translates notices when it shows
// them.
void peer_job_run(PeerJob job, PeerHub& hub, const PeerJobReports& report);

} // namespace quarnel::state
