// session/worker/session_job.h: the one message the UI thread sends the session worker: 57 kinds
// by fixed number (7 to 64, 47 unused), each with its payload. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/goal_state.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/ultra_record.h"
#include "ai/effort.h"
#include "agent/journal/session_record.h"
#include "session/ui_records.h"
#include "session/worker/model_settings_change.h"
#include "session/worker/ship_check.h"
#include "session/worker/side_jobs.h"
#include "turn/run/turn_request.h"

namespace quarnel::session {

// The kind numbers are fixed: other parts of the UI name jobs by them.
enum class SessionJobKind : uint8_t {
    Turn = 7,
    ModelLadder = 8,
    Marks = 9,
    Role = 10,
    RoleDraft = 11,
    NextStep = 12,
    AgentNote = 13,
    CommitRecord = 14,
    PromptsLoad = 15,
    SystemPromptNotice = 16,
    ToolsList = 17,
    PromptRecord = 18,
    HistoryEntry = 19,
    JournalTexts = 20,
    ModelLabels = 21,
    JournalTextList = 22,
    FollowUps = 23,
    Recap = 24,
    AnswerFollowUps = 25,
    FollowUpsAgain = 26,
    TodoRecord = 27,
    TurnStatus = 28,
    StatusClear = 29,
    Compact = 30,
    Inject = 31,
    ContextGauge = 32,
    SkillsList = 33,
    SkillsChanged = 34,
    NewSession = 35,
    Resume = 36,
    Rewind = 37,
    ExtensionCommand = 38,
    EffortLevelSet = 39,
    EffortLevelPerModel = 40,
    JournalList = 41,
    JournalMark = 42,
    ModelControls = 43,
    EffortValue = 44,
    AgentHook = 45,
    SpeedTier = 46,
    AccountSet = 48,
    EffortWords = 49,
    PersonShellCommand = 50,
    Ship = 51,
    AdvisorAsk = 52,
    Advice = 53,
    AdviceResult = 54,
    PermissionFlag = 55,
    CredentialsChanged = 56,
    SideQuestion = 57,
    ConnectionUpkeep = 58,
    RsiStatus = 59,
    LeanCheck = 60,
    SettingsFlag = 61,
    SettingsFlags = 62,
    Wake = 63,
    GoalStateStore = 64,
    PairStateStore = 65, // the pair's snapshot JSON, or none when the pair is gone
    LinearRequest = 66,  // the words after `/linear` (with the session's issue: a list of the two)
    RoleList = 68,       // values: the role window's generation (67 names no job)
};
inline constexpr size_t SESSION_JOB_KIND_COUNT = 60;

// Two small values of a job (bytes or numbers, as the kind says).
struct JobValues {
    uint64_t first = 0;
    uint64_t second = 0;
    bool operator==(const JobValues&) const = default;
};

// A value and a text (the marks job: its operation and its argument).
struct JobValueText {
    uint64_t value = 0;
    std::string text;
    bool operator==(const JobValueText&) const = default;
};

// A commit made for the session and the note the model gets about it.
struct CommitJob {
    std::string note;
    agent::JournalCommit commit;
    bool operator==(const CommitJob&) const = default;
};

// The standing goal's latest view (none: no goal).
struct GoalHoldJob {
    std::optional<agent::GoalView> view;
    bool operator==(const GoalHoldJob&) const = default;
};

// The person's stash as the journal keeps it: its text (placeholders expanded) and its files.
struct StashJob {
    std::string text;
    std::vector<std::string> files;
    bool operator==(const StashJob&) const = default;
};

// A record for the journal's history, kept for the session's timeline (kind 19).
struct HistoryEntryJob {
    agent::SessionRecord record;
    bool operator==(const HistoryEntryJob&) const = default;
};

// An automation's firing only noted (kind 20): which automation, why, and the head of the prompt
// it would have sent.
struct NotedFiringJob {
    std::string source;
    std::string reason;
    std::string prompt_head;
    bool operator==(const NotedFiringJob&) const = default;
};

// The model, account and effort labels the session goes on with (kind 21), and two values of the
// sender's kept beside them: the record a resume hands back to the UI.
using ModelLabelsJob = ModelLabels;

// A list of texts (kind 41: the follow-up prompts offered to the person).
struct TextListJob {
    std::vector<std::string> texts;
    bool operator==(const TextListJob&) const = default;
};

// A turn status record (kind 28): a goal's (one that was met is journaled and ends the status) or
// the work cycle's, which becomes the status the journal keeps.
struct TurnStatusJob {
    std::variant<agent::GoalView, agent::UltraState> status;
    bool operator==(const TurnStatusJob&) const = default;
};

// Another model's answer to pass on to the working model.
struct AdviceJob {
    uint32_t request = 0;
    std::string label;
    std::string question;
    std::string answer;
    bool operator==(const AdviceJob&) const = default;
};

// A question for the advisor (kind 52) or, with members, for the council (kind 53).
struct AdvisorAskJob {
    uint32_t request = 0;
    std::string question;
    std::string label;
    uint8_t flags = 0;
    bool operator==(const AdvisorAskJob&) const = default;
};
struct CouncilJob {
    uint32_t request = 0;
    std::string question;
    std::vector<std::string> members;
    bool operator==(const CouncilJob&) const = default;
};

// A model's effort ladder as the UI learned it, with the level to use on it; applied only while
// that model is the session's.
struct ModelLadderJob {
    std::string model;
    uint64_t ladder = 0;
    uint8_t level = 0;
    bool operator==(const ModelLadderJob&) const = default;
};

// A switch of the session's model (kind 49): the reference asked for ("MODEL@ACCOUNT", "MODEL"
// or "@ACCOUNT") and the settings' per-model effort list, from which the new model's level is
// taken.
struct EffortWordsJob {
    std::string model;
    std::vector<std::pair<std::string, ai::EffortLevel>> model_efforts;
    bool operator==(const EffortWordsJob&) const = default;
};

// The payloads the kinds carry: none, a turn request, a text, an optional text, values, a value
// with a text, a commit, a goal view, an advice, a model settings change, a /ship step, a side
// job's request, a model's effort ladder, a model switch or a question about the self-improvement runs. A kind whose operation is not built yet carries what its sender has, or nothing.
using SessionJobPayloadVariant = std::variant<std::monostate, turn::TurnRequest, std::string, std::optional<std::string>,
                                       JobValues, JobValueText, CommitJob, GoalHoldJob, StashJob, AdviceJob,
                                       ModelSettingsChange, AdvisorAskJob, CouncilJob, ShipCheckJob, FollowUpsJob,
                                       AnswerFollowUpsJob, FollowUpsAgainJob, RoleDraftJob, NextStepJob, RecapJob,
                                       HistoryEntryJob, NotedFiringJob, ModelLabelsJob, TextListJob, TurnStatusJob, ModelLadderJob,
                                       EffortWordsJob, RsiStatusJob>;
// The variant under a name of its own, its copy, move and destruction defined in session_job.cpp:
// inline, every optimised object that posts a job compiled the 28 alternatives' operations again.
// std::visit, std::get, std::get_if and std::holds_alternative take it as the variant.
struct SessionJobPayload : SessionJobPayloadVariant {
    using SessionJobPayloadVariant::SessionJobPayloadVariant;
    using SessionJobPayloadVariant::operator=;
    SessionJobPayload() = default;
    SessionJobPayload(const SessionJobPayload& other);
    SessionJobPayload(SessionJobPayload&& other) noexcept;
    SessionJobPayload& operator=(const SessionJobPayload& other);
    SessionJobPayload& operator=(SessionJobPayload&& other) noexcept;
    ~SessionJobPayload();
};

struct SessionJob {
    SessionJobKind kind = SessionJobKind::Wake;
    SessionJobPayload payload;

    static SessionJob of(SessionJobKind kind) { return {kind, std::monostate{}}; }
    static SessionJob turn(turn::TurnRequest request) { return {SessionJobKind::Turn, std::move(request)}; }
    static SessionJob text(SessionJobKind kind, std::string text) { return {kind, std::move(text)}; }
    static SessionJob values(SessionJobKind kind, uint64_t first, uint64_t second = 0)
    {
        return {kind, JobValues{first, second}};
    }
    static SessionJob value_text(SessionJobKind kind, uint64_t value, std::string text)
    {
        return {kind, JobValueText{value, std::move(text)}};
    }
};

// The kind's name as the code calls it ("Turn", "PersonShellCommand"); "job N" for a number
// that is no kind.
std::string_view session_job_kind_name(SessionJobKind kind);
// The kinds after which the worker reports what the next exchange would use.
bool session_job_turn_like(SessionJobKind kind);

} // namespace quarnel::session
