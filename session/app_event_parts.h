// session/app_event_parts.h: the 76 kinds of the terminal UI's event (the records any thread posts
// to the UI thread) and their tags, without the event itself. The kinds alone are what a file needs
// that posts one through a sender (session/app_event_sender.h) or handles one handed to it whole;
// the event, a variant of all 76 kinds, is in session/app_event.h with the channel: completing
// the variant's class costs each file that does so about 35 MB and two thirds of a CPU-second.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "accounts/codex/config.h"
#include "accounts/usage/claude_plan_windows.h"
#include "console/input_event.h"
#include "agent/permissions/decision.h"
#include "agent/goals/goal_turn_report.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/signature.h"
#include "agent/planning/next_step.h"
#include "agent/ratchet/rsi_run.h"
#include "agent/progress.h"
#include "agent/tasks/task_event.h"
#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/usage.h"
#include "platform/error.h"
#include "state/settings/check/syntax.h"
#include "state/settings/settings.h"
#include "tools/git/git_report_fwd.h"
#include "session/errand_event.h"
#include "session/fwd.h"
#include "session/reply_cell.h"
#include "session/ui_records.h"

namespace quarnel::state {
struct RemotePeerTable;
struct PeerPresence;
}

namespace quarnel::tools::linear {
struct AutopilotAnswer;
}

namespace quarnel::session {

// The kind tag of an AppEvent; the values are the positions in the variant and never change.
enum class AppEventKind : uint8_t {
    InputBytes = 0,
    InputEvent = 1,
    TurnStream = 2,
    TaskProgress = 3,
    TurnFailed = 4,
    TurnClosed = 5,
    Notice = 6,
    UsageUpdate = 7,
    GoalAccountSwitched = 8,
    SheetOpen = 9,
    ContextGauge = 10,
    SessionLoaded = 11,
    PeerFrames = 12,
    ResumeListLoaded = 13,
    SkillsListed = 14,
    PairListLoaded = 15,
    NameListLoaded = 16,
    TurnFinished = 17,
    ModelEffortsLoaded = 18,
    TurnErrored = 19,
    TurnKeyRefused = 20,
    ModelCatalogStale = 21,
    WorkDone = 22,
    TurnJobEnded = 23,
    RoleDraftReady = 24,
    RoleState = 25,
    RoleDrafting = 26,
    NextStepReady = 27,
    RolePresetsLoaded = 28,
    ActiveAccountChanged = 29,
    JobUsage = 30,
    AdvisorAnswer = 31,
    DreamResult = 32,
    ShellCommandDone = 33,
    ShipStepResult = 34,
    HistoryFoldProgress = 35,
    HistoryFoldResult = 36,
    SideJobResult = 37,
    SuggestionResult = 38,
    CommitMessageResult = 39,
    PullRequestTextResult = 40,
    RewindPoints = 41,
    SessionRewound = 42,
    PermissionAsk = 43,
    ModelQuestion = 44,
    FollowUpsResult = 45,
    SideAnswer = 46,
    ErrandDone = 47,
    ModelListFetched = 48,
    ModelLimitsFetched = 49,
    SettingsChanged = 50,
    WorkerUpdate = 51,
    PeerLetter = 52,
    AutoTick = 53,
    IndexExclusionOffer = 54,
    PullRequestChecks = 55,
    LinearAutopilot = 56,
    LinearTick = 57,
    LinearAutoUpdate = 58,
    BooksUpdate = 59,
    SkillsUpdated = 60,
    MemoryListed = 61,
    SchedulerTick = 62,
    SwarmBoardUpdate = 63,
    UpdateInstalled = 64,
    StatusText = 65,
    FollowUpsNote = 66,
    FollowUpsDue = 67,
    FollowUpsList = 68,
    FollowUpsReady = 69,
    RsiProgress = 70,
    PairHistory = 71,
    PairState = 72,
    Resize = 73,
    HistoryFoldStarted = 74,
    GitReport = 75,
};

// ---- shared payload records ----

// A turn as its end reports it.
struct TurnRecord {
    std::string model;
    std::string account;
    std::optional<std::string> model_label;
    std::optional<std::string> account_label;
};

// A finished turn's size for the context gauge: whether it gave output (0), gave none (1) or
// gave none because it was stopped (2); the token estimate of the context items (the fixed part
// and the whole history, the turn's own messages included); the number of messages the turn
// added less its first, and their token estimate.
inline constexpr uint8_t TURN_SUMMARY_OUTPUT = 0;
inline constexpr uint8_t TURN_SUMMARY_NO_OUTPUT = 1;
inline constexpr uint8_t TURN_SUMMARY_STOPPED = 2;
struct TurnResultFigures {
    uint8_t status = TURN_SUMMARY_NO_OUTPUT;
    uint64_t context_tokens = 0;
    uint64_t added_messages = 0;
    uint64_t added_tokens = 0;
};

// A frame of peer or council talk shown in the transcript.
struct PeerFrame {
    std::string sender;
    std::string text;
};

// A follow-up list the session offered, drawn before the shown message at `position` (at or past
// their end: after them), with what came of it: the follow-up kind (0 one sent by its number `n`,
// 1 several, the set `n`; 2 the person's own prompt, 3 put away, 4 unanswered) and the edited mark.
struct ReplayedOffer {
    size_t position = 0;
    std::vector<std::string> prompts;
    uint8_t kind = 4;
    uint8_t n = 0;
    bool edited = false;
};

// A finished turn's signature as the session journaled it, drawn before the shown message at
// `position` (at or past their end: after them).
struct ReplayedSignature {
    size_t position = 0;
    agent::TurnSignature signature;
};

// A commit the session journaled, drawn before the shown message at `position`.
struct ReplayedCommit {
    size_t position = 0;
    agent::JournalCommit commit;
};

// A proof checker's result the session journaled, drawn before the shown message at `position`.
struct ReplayedLean {
    size_t position = 0;
    agent::LeanCheckRecord record;
};

// A conversation to show: its message groups, peer frames, the follow-up lists it offered, the
// signatures of its turns, and the commits and proof results made in them.
struct SessionHistory {
    std::vector<std::vector<ai::ChatMessage>> groups;
    std::vector<PeerFrame> frames;
    std::vector<ReplayedOffer> offers;
    std::vector<ReplayedSignature> signatures;
    std::vector<ReplayedCommit> commits;
    std::vector<ReplayedLean> lean_results;
};

struct NamedText {
    std::string name;
    std::string text;
};

// A worker's answer to a numbered request: a text, or the error that stopped it.
struct RequestAnswer {
    uint64_t request = 0;
    bool failed = false;
    std::string text;
    std::vector<std::string> items;
};

// One event of the running turn as the transcript applies it (the `TurnEvent`): `kind`
// is the event's fixed number (0 to 26), the fields below carry a copy of its payload. Texts:
// the answer or thinking piece (1, 2), the call's arguments (3), the call's output (4), the
// steering message (13), the retry's reason (14), the stall's message (15), the letter id (17),
// the harness note (18). Records without fields of their own travel in `progress`, deep-copied.
inline constexpr uint8_t TURN_STREAM_REQUEST_START = 0;
inline constexpr uint8_t TURN_STREAM_TEXT = 1;
inline constexpr uint8_t TURN_STREAM_THINKING = 2;
inline constexpr uint8_t TURN_STREAM_TOOL_START = 3;
inline constexpr uint8_t TURN_STREAM_TOOL_DONE = 4;
inline constexpr uint8_t TURN_STREAM_STEP_END = 5;
inline constexpr uint8_t TURN_STREAM_BUDGET = 6;
inline constexpr uint8_t TURN_STREAM_USAGE_WINDOW = 7;
inline constexpr uint8_t TURN_STREAM_NESTED = 10;
inline constexpr uint8_t TURN_STREAM_PERMISSION = 11;
inline constexpr uint8_t TURN_STREAM_CHECK = 12;
inline constexpr uint8_t TURN_STREAM_STEERED = 13;
inline constexpr uint8_t TURN_STREAM_RETRY = 14;
inline constexpr uint8_t TURN_STREAM_STALL = 15;
inline constexpr uint8_t TURN_STREAM_TODO = 16;
inline constexpr uint8_t TURN_STREAM_LETTER_READ = 17;
inline constexpr uint8_t TURN_STREAM_HARNESS = 18;
inline constexpr uint8_t TURN_STREAM_SIGNATURE = 20;
inline constexpr uint8_t TURN_STREAM_OUTCOME = 21;
inline constexpr uint8_t TURN_STREAM_LEAN = 22;
inline constexpr uint8_t TURN_STREAM_NOTE_CARD = 23;
inline constexpr uint8_t TURN_STREAM_AGY_EVENT = 26;
// The end of a provider step carries the step's usage.
inline constexpr uint8_t TURN_STREAM_USAGE = TURN_STREAM_STEP_END;
// The effort control a request's resolution found: nothing known, none (the model takes no
// effort), fixed by the provider, or the provider's own levels.
enum class SentEffortControl : uint8_t { Unknown = 0, None = 1, Fixed = 2, Levels = 3 };
// What the session's request carried, as its step ended: the model and account it went to, its
// effort (a word, thinking switched off, or none at all), its output budget, and, when the request
// was resolved against the model's capabilities, the effort control that resolution found.
struct TurnStreamRequestSent {
    std::string model;
    std::string account;
    uint8_t effort = 2; // 0 `effort_word`, 1 off, 2 none
    std::string effort_word;
    std::optional<uint64_t> budget;
    bool resolved = false;
    SentEffortControl control = SentEffortControl::Unknown;
    std::vector<std::string> levels;  // Levels: the provider's words; Fixed: its one word
    std::vector<std::string> refused; // words the provider refused in this session
    std::string default_word;         // Unknown: the provider's default when it is known
    bool faster = false;              // it asked for a faster speed: a service tier or fast mode
};
struct TurnStreamUpdate {
    uint8_t kind = TURN_STREAM_TEXT;
    std::string text;
    ai::Usage usage;                    // 5 step_end, 12 check
    uint8_t stop = ai::STOP_REASON_NONE; // 5 step_end
    std::optional<TurnStreamRequestSent> sent; // 5 step_end of the session's own request
    // 3 tool_start and 4 tool_done.
    std::string id;
    std::string name;
    // 4 tool_done.
    std::string reason;
    std::string detail;
    uint32_t lines = 0;
    bool is_error = false;
    std::optional<uint64_t> cost;
    bool cost_partial = false;
    // 14 retry: attempt, of, wait in milliseconds.
    uint32_t attempt = 0;
    uint32_t attempts = 0;
    uint32_t wait_ms = 0;
    bool words_dropped = false; // the words shown of the answer are replaced by the one asked again
    // 15 stall: when a usage limit lifts (Unix milliseconds), and whether it is a usage limit
    // (else the provider is offline).
    uint64_t resume_at_ms = 0;
    bool limit = false;
    // 7 usage_window: the provider's report of one of its usage windows.
    std::optional<accounts::ClaudePlanWindow> usage_window;
    // The other records (budget, nested, permission, todo, signature, outcome, lean, agy).
    std::optional<agent::ProgressEvent> progress;
};





// The outcome of one finished RSI iteration.
struct RsiIteration {
    uint32_t number = 0;
    std::string outcome; // "KEEP", "REVERT_METRIC", ...
    std::optional<double> metric;
    std::string commit; // short id when the iteration kept a commit
};

enum class RsiReportKind : uint8_t {
    PlanReady = 1,
    Starting = 2,
    IterationDone = 3,
    Restored = 4,
    Resumed = 5,
    Message = 6,
    ReportText = 7,
    Undo = 8,
    Failure = 9,
};

struct RewindPoint {
    std::string text;
    uint32_t files = 0;
};

// The four forms of a settings change besides a reloaded file.
struct SettingsReloaded {
    state::Settings settings;
    bool file_present = true;
    uint64_t generation = 0;
    // When the file was read: a read older than one the session already took is passed over.
    std::chrono::steady_clock::time_point read_at{};
    // The lines the read could not take, in file order; `settings` holds the rest.
    std::vector<state::SettingsWarning> warnings;
    // Set when the file could not be read or used at all: `settings` is then empty and the
    // session keeps what it has.
    std::optional<state::SettingsWarning> failure;
};
struct SettingsWritten {};
struct ModelLimitEntry {
    std::string model;
    uint64_t context_window = 0;
    uint64_t max_output = 0;
    std::vector<ai::EffortLevel> efforts;
};
struct ModelLimitsRecord {
    std::string account;
    std::vector<ModelLimitEntry> models;
};
struct SettingsModelSwitch {
    std::string model;
};
struct SettingsInputHistory {
    std::vector<std::string> texts;
};
// The model catalog read again after `auth.json` or `models.toml` changed.
struct SettingsCatalog {
    std::vector<accounts::CatalogAccount> accounts;
};
// The window and the fold point that the Codex home's config.toml gives the session's account,
// read when the watch starts and again after the file changed.
struct SettingsCodexLimits {
    std::string account;
    accounts::CodexConfigLimits limits;
};
using SettingsChange = std::variant<SettingsReloaded, SettingsWritten, ModelLimitsRecord, SettingsModelSwitch,
                                    SettingsInputHistory, SettingsCatalog, SettingsCodexLimits>;

// ---- the kinds, in tag order ----

// Console bytes; an empty list asks the UI to stop.
struct AppEventInputBytes {
    std::string bytes;
};
// One event the start-up loops decoded themselves; `text` holds what the event's text viewed
// in the decoder's buffer (the applier points the event at it).
struct AppEventInputEvent {
    console::InputEvent event;
    std::string text;
};
struct AppEventTurnStream {
    TurnStreamUpdate update;
};
struct AppEventTaskProgress {
    uint64_t job = 0;
    std::string label;
    std::string text;
    bool finished = false;
    // A subagent task's notice from the session's crew: its call id, then one of its events,
    // or (no event) its end with `text` its final answer and `failed` how it ended.
    std::string task_id;
    std::optional<agent::TaskEvent> event;
    bool failed = false;
};
struct AppEventTurnFailed {
    std::string error;
};
// A turn that ended with the answer's own follow-ups block.
struct AppEventTurnClosed {
    std::optional<std::vector<std::string>> suggestions;
    TurnRecord turn;
    TurnResultFigures result;
};
struct AppEventNotice {
    std::string text;
};
struct AppEventUsageUpdate {
    ai::Usage usage;
};
struct AppEventGoalAccountSwitched {
    std::string account;
};
struct AppEventSheetOpen {
    uint8_t sheet_kind = 0;
    std::string text;
};
struct AppEventContextGauge {
    ContextFigures figures;
    uint64_t extra = 0;
};
struct AppEventSessionLoaded {
    std::string notice;
    SessionHistory history;
};
struct AppEventPeerFrames {
    std::vector<PeerFrame> frames;
    std::string notice;
};
// How a session of the list is shown: its head (name and id) and age texts, its name, the
// person's first words and the reply's, and its group (1 pinned, 2 today, 3 yesterday, 4 earlier).
struct ResumeListDetail {
    std::string head;
    std::string age;
    std::string name;
    std::string asked;
    std::string answered;
    uint8_t group = 0;
};
struct AppEventResumeListLoaded {
    std::vector<NamedText> sessions; // id and the row as one line
    std::vector<ResumeListDetail> details; // one per session, or none
};
struct AppEventSkillsListed {
    std::vector<NamedText> skills;
};
struct AppEventPairListLoaded {
    uint8_t list_kind = 0;
    std::vector<std::pair<std::string, std::string>> pairs;
};
struct AppEventNameListLoaded {
    uint8_t list_kind = 0;
    std::vector<std::string> names;
};
struct AppEventTurnFinished {
    TurnRecord turn;
    TurnResultFigures result;
};
// What a probe of a model learned of its effort control.
enum class EffortProbeKind : uint8_t {
    NativeWord = 0,  // the model declares one effort word of its own (`word`)
    NoControl = 1,   // the model takes no effort control
    NoControlAlt = 2, // the same, reported by the other form of the probe
    Names = 3,       // the model lists the effort names it takes (`names`)
    Unknown = 4,     // the probe learned nothing
};
struct EffortProbeRecord {
    EffortProbeKind kind = EffortProbeKind::Unknown;
    std::string word;
    std::vector<std::string> names;
    uint8_t flags = 0; // the probe's own bits, kept in the stored set
    std::vector<std::string> refused; // Names: the words the provider refused on this connection
};
struct AppEventModelEffortsLoaded {
    std::string model;
    std::string account;
    EffortProbeRecord probe;
    uint8_t tier_mode = 8; // 8: not known
};
struct AppEventTurnErrored {
    TurnRecord turn;
    std::string error;
};
struct AppEventTurnKeyRefused {
    TurnRecord turn;
    std::string error;
    std::string account; // the account whose key was refused; may be empty
};
// An account's model list is missing or old, or was republished: ask for it again.
struct AppEventModelCatalogStale {
    std::string account;
};
struct AppEventWorkDone {
    std::string text;
};
// A turn's record, or no record and why no turn ran.
struct AppEventTurnJobEnded {
    std::optional<TurnRecord> turn;
    std::string text;
};
struct AppEventRoleDraftReady {
    std::string role;
    bool failed = false;
    std::string text;
};
struct AppEventRoleState {
    std::string role;
    uint8_t state = 0;
    std::string text;
};
struct AppEventRoleDrafting {
    std::string role;
    std::string text;
    uint64_t job = 0;  // the draft job's number
    uint8_t kind = 0;  // 1: the draft failed and the text is its error
};
// `answer.request` is the key's generation, `key_app` its app word; a failed answer is an error.
// `step` holds the model's reading when the answer did not fail (its prompt is also `answer.text`).
struct AppEventNextStepReady {
    RequestAnswer answer;
    uint64_t key_app = 0;
    std::optional<agent::NextStepAnswer> step;
};
// A role the role windows list: its name (slug or file name, empty for a typed text), its text in
// English and in Russian (one text, in `english`, for all but the built-ins) and its tag.
struct RoleListText {
    std::string name;
    std::string english;
    std::string russian;
    std::string tag;
    bool operator==(const RoleListText&) const = default;
};
// The role list job's answer to the window opened as `generation`: the roles used lately, newest
// first, and the project's and the person's role files.
struct AppEventRolePresetsLoaded {
    std::vector<NamedText> presets;
    uint64_t generation = 0;
    std::vector<RoleListText> recent;
    std::vector<RoleListText> files;
};
// The pair a running turn moved to (a composite's next pair, another account of a pool).
struct PairInForce {
    std::string model;
    std::string account;
};
struct AppEventActiveAccountChanged {
    std::string account;
    std::optional<PairInForce> pair; // set when the turn goes on on another pair
};
// A job's usage report: an exchange's usage (kind 0), a tool call (1, the tool's name in `text`)
// or a council text (2). `model` is the reference of the job's model.
inline constexpr uint8_t JOB_USAGE_EXCHANGE = 0;
inline constexpr uint8_t JOB_USAGE_TOOL_CALL = 1;
struct AppEventJobUsage {
    uint64_t job = 0;
    uint8_t kind = 0;
    std::string model;
    ai::Usage usage;
    std::string text;
};
struct AppEventAdvisorAnswer {
    bool failed = false;
    std::string text;
    AdviceRequest request;
    uint32_t slot = 0;
};
// A memory dream pass ended with its result, or none started (one was still running, or the
// project keeps no dream folder).
struct DreamCounts {
    uint64_t added = 0;
    uint64_t updated = 0;
    uint64_t verified = 0;
    uint64_t deleted = 0;
    std::vector<std::string> keys;
};
struct DreamUndone {
    uint64_t pass = 0;
    uint64_t restored = 0;
    uint64_t skipped = 0;
};
// The forms: nothing (no result); counts (a report text with `counts`); failed (an error, the
// counts kept in `counts`); undone; a text alone (a report without counts).
struct AppEventDreamResult {
    std::optional<Result<std::string>> result;
    std::optional<DreamCounts> counts;
    std::optional<DreamUndone> undone;
};
struct AppEventShellCommandDone {
    std::string command;
    std::string output;
};
// A refusal text, or the next job of the /ship run.
struct AppEventShipStepResult {
    std::variant<std::string, ShipJob> outcome;
};
// The titles of a history fold by its reason (0 asked for, 1 before the person's message,
// 2 mid-turn, 3 after a refusal, 4 between steps), in English.
inline constexpr std::array<std::string_view, 5> FOLD_TITLES = {
    "folding the history", "folding the history before your message", "folding the history mid-turn",
    "folding the history after a refusal", "folding the history between steps"};

// The kinds of a fold's progress event.
inline constexpr uint32_t FOLD_PROGRESS_USAGE = 0;   // 0, 1 and 5: the usage of one exchange
inline constexpr uint32_t FOLD_PROGRESS_START = 2;   // the fold starts
inline constexpr uint32_t FOLD_PROGRESS_WRITING = 3; // the model is writing
inline constexpr uint32_t FOLD_PROGRESS_DELTA = 4;   // a streamed piece of the answer
inline constexpr uint32_t FOLD_PROGRESS_RECORD = 6;  // a boxed exchange record
inline constexpr uint32_t FOLD_PROGRESS_DONE = 7;    // 7 and more: the answer is complete
// One step of a running history fold. Usage kinds carry `usage` and its first flag; the start its
// title and whether it is silent (no view opens); a delta its two character counts (answer text,
// other text) and a kind byte the view keeps (the streamed delta's kind: 3 text, 4 thinking); the
// end of an answer whether it came whole.
struct AppEventHistoryFoldProgress {
    uint32_t kind = FOLD_PROGRESS_USAGE;
    ai::Usage usage;
    bool usage_first = false;
    std::string title;
    bool silent = false;
    uint64_t answer_chars = 0;
    uint64_t other_chars = 0;
    uint8_t delta_kind = 0;
    bool done = false;
};
// The session began folding the history by itself: why (1 before the person's message, 2 mid-turn,
// 3 after a refusal, 4 between steps; other values read as asked for) and the tokens it starts from.
struct AppEventHistoryFoldStarted {
    uint8_t reason = 0;
    uint64_t tokens = 0;
};
// Why a history fold ran, as its result tells the UI.
inline constexpr uint8_t FOLD_OCCASION_ASKED = 0;          // the person asked (`/compact`)
inline constexpr uint8_t FOLD_OCCASION_BEFORE_MESSAGE = 1; // before the person's message went
inline constexpr uint8_t FOLD_OCCASION_OVERFLOW = 2;       // the window overflowed mid-turn
inline constexpr uint8_t FOLD_OCCASION_REFUSED = 3;        // the model refused mid-turn
inline constexpr uint8_t FOLD_OCCASION_FILLED = 4;         // the context filled mid-turn (`percent`)
// How a history fold ended.
inline constexpr uint8_t FOLD_OUTCOME_FOLDED = 0;
inline constexpr uint8_t FOLD_OUTCOME_FAILED = 1;    // `error` says why; the history is unchanged
inline constexpr uint8_t FOLD_OUTCOME_CANCELLED = 2; // the history is unchanged
// A history fold's result: the figures the UI writes its result line and gauge from. The sizes
// are token estimates: the summary's, and that of the last messages kept word for word.
struct AppEventHistoryFoldResult {
    uint8_t occasion = FOLD_OCCASION_ASKED;
    uint32_t percent = 0;
    std::optional<std::string> extra_notice;
    uint8_t outcome = FOLD_OUTCOME_FOLDED;
    uint64_t tokens_after = 0;
    uint64_t kept_messages = 0;
    uint64_t kept_tokens = 0;
    bool trimmed_copy = false;
    std::string error;
};
// `job_kind` is the session job's kind (the recap's), or one of the planning worker's two below.
struct AppEventSideJobResult {
    uint8_t job_kind = 0;
    RequestAnswer answer;
};
// The planning worker's terminal title: `answer.text` the title (may be empty).
inline constexpr uint8_t SIDE_JOB_TERMINAL_TITLE = 100;
// The planning worker's note card: `answer.request` the card's serial, `failed` for a card that
// could not be made, else `items` the title and the brief and `text` the body.
inline constexpr uint8_t SIDE_JOB_NOTE_CARD = 101;
struct AppEventSuggestionResult {
    RequestAnswer answer;
};
struct AppEventCommitMessageResult {
    RequestAnswer answer;
};
struct AppEventPullRequestTextResult {
    RequestAnswer answer;
};
// Oldest first.
struct AppEventRewindPoints {
    std::vector<RewindPoint> points;
};
struct AppEventSessionRewound {
    SessionHistory history;
    std::string notice;
    std::string message;
};
struct AppEventPermissionAsk {
    agent::PermissionQuestion question;
    std::shared_ptr<PermissionReplyCell> reply;
};
struct AppEventFollowUpsResult {
    RequestAnswer answer;
};
// One step of a side question: its result (0, 1), collected text (4), a failure (6), or a
// progress step of the model's own (other values).
// How a side answer ended.
enum class SideAnswerEnding : uint8_t { Normal = 0, CutAtLength = 1, Stopped = 2, WantedTool = 3 };
struct AppEventSideAnswer {
    RequestAnswer answer;
    std::string question;
    ai::Usage usage;
    uint8_t step = 0;
    uint64_t elapsed_ms = 0;
    // With a result (0, 1): the model and account that answered, and how the answer ended (with
    // the tool it wanted to run).
    std::string model;
    std::string account;
    SideAnswerEnding ending = SideAnswerEnding::Normal;
    std::string wanted_tool;
};

// An account's model list (a watched Codex account's cache among them).
struct AppEventModelListFetched {
    std::string account_key;
    std::vector<std::string> models;
};
struct AppEventModelLimitsFetched {
    ModelLimitsRecord limits;
};
struct AppEventSettingsChanged {
    SettingsChange change;
};
// The work cycle's status line as the session side reports it (the one a resumed journal keeps
// among them): its phase word (none: no phase), its name, two detail texts, a number and three
// flag bytes.
struct CycleReport {
    std::optional<std::string> phase_word;
    std::optional<std::string> name;
    std::string detail;
    std::string detail2;
    uint32_t number = 0;
    std::array<uint8_t, 3> flags{};
    bool operator==(const CycleReport&) const = default;
};
enum class WorkerUpdateKind : uint8_t {
    GoalCheckStarted = 0,
    GoalReport = 1,
    GoalView = 2,
    CycleReport = 3,
    StashRestored = 4,
    HookReason = 5,
    GoalVerdict = 6,
    StoredLabels = 7,
    GoalBase = 8,
};
struct AppEventWorkerUpdate {
    WorkerUpdateKind kind = WorkerUpdateKind::GoalCheckStarted;
    bool flag = false;
    // HookReason: what an extension's hook said refusing a goal turn's input; GoalBase: the
    // commit a goal's first turn took as the goal's base.
    std::string text;
    std::vector<std::string> items;
    // GoalReport: the weighed goal turn, for the goal's owner to settle (none: not weighed).
    std::optional<agent::GoalTurnReport> report;
    // GoalView: the goal a resumed session holds, for the UI to show and hold again.
    std::optional<agent::GoalView> goal;
    // CycleReport: the work cycle's status line; none resets the UI's.
    std::optional<CycleReport> cycle;
    // StoredLabels: the labels a resumed journal keeps (none: it keeps no model).
    std::optional<ModelLabels> labels;
};
struct AppEventPeerLetter {
    std::string peer;
    std::string text;
    bool presence = false;
    std::string id; // the letter's id: a letter the UI holds already is recognised by it
    bool held = false; // from another person's deck: shown to the person, never given to the model
    // The letter's own words, for the person when the letter is not given to the model (`text`
    // is then the frame the model would read).
    std::string body;
    // Set instead of a letter: the relay's latest table of the peers this session reaches.
    std::shared_ptr<const state::RemotePeerTable> table;
    // Set instead of a letter: the peers of this machine, listed afresh when `live` changed; `peer`
    // then holds the session's own name among them.
    std::shared_ptr<const std::vector<state::PeerPresence>> peers;
    uint64_t at = 0; // when the letter was sent, Unix milliseconds
    std::optional<state::PermissionMode> mode; // the sender's permission mode, when its letter says
    bool by_person = false; // the letter says its sender's person typed it (nothing proves it)
    std::string reply_to;   // the id of the letter it answers; empty when it answers none
};
struct AppEventAutoTick {};
struct AppEventIndexExclusionOffer {};
struct AppEventPullRequestChecks {
    uint64_t number = 0;
    uint8_t state = 0;
    std::string text;
};
// An autopilot request's answer from the session's Linear thread: the reply, or a failure's text.
struct AppEventLinearAutopilot {
    uint64_t epoch = 0;
    std::string text;
    std::shared_ptr<const tools::linear::AutopilotAnswer> reply;
};
struct AppEventLinearTick {
    uint64_t epoch = 0;
    std::string text;
};
// A Linear auto update settled by the worker, or one that could not be queued: the person's line
// and, for a failure, the consent generation it releases and the worker's reason ("" when the
// update never reached the queue).
struct AppEventLinearAutoUpdate {
    uint64_t epoch = 0;
    std::string text;
    std::optional<uint64_t> failed_generation;
    std::string reason;
    // The consent the update was sent under, whatever its result, the issue it was for, and
    // whether its write may or may not have reached Linear.
    std::optional<uint64_t> generation;
    std::string issue;
    bool unknown = false;
};
// One library of the books window's list: its key, title, group ("" on the shelf), documents.
struct BooksEntry {
    std::string key;
    std::string title;
    std::string group;
    uint64_t docs = 0;
    bool operator==(const BooksEntry&) const = default;
};
// What a books job's thread posts: the shelf text, an early or final list, an apply's keys and
// note, or a shelf change's message; a failure is `error`. A load's results carry its number.
enum class BooksResultKind : uint8_t { EarlyBooks = 1, Listed = 2, Applied = 3, ShelfSet = 4, ShelfText = 5 };
struct AppEventBooksUpdate {
    std::optional<uint64_t> tag;
    BooksResultKind kind = BooksResultKind::Listed;
    std::vector<BooksEntry> entries;
    std::vector<std::string> keys; // the list's on keys, or the applied keys
    std::string text;              // the note, the shelf message or the shelf text
    std::optional<std::string> error;
};
// One skill of a catalogue list as the skills window gets it.
struct SkillsEntry {
    std::string id;
    std::string name;
    std::string source; // "" for a skill only the project has
    std::string description;
    std::string group;
    uint64_t installs = 0;
    bool installed = false;
    bool operator==(const SkillsEntry&) const = default;
};
using SkillsPair = std::pair<std::string, std::string>; // (source, id)
enum class SkillsResultKind : uint8_t { Document = 0, EarlyList = 4, List = 5, ChangesDone = 7 };
// A skills worker job's answer. Lists carry the window's request number in `boxed`; a document
// names the identity and card request it answers; changes echo the request they answer.
struct AppEventSkillsUpdated {
    SkillsResultKind kind = SkillsResultKind::List;
    std::optional<uint64_t> boxed;
    std::vector<SkillsEntry> skills;
    std::vector<SkillsPair> installed;
    std::optional<std::string> note;
    std::optional<std::string> error;
    // The identity asked for (0 not installed, 1 installed, 2 local, 3 the marks) and its card request.
    uint8_t identity_kind = 3;
    std::string source;
    std::string id;
    uint64_t card_request = 0;
    // A loaded document: 0 not installed, 1 managed, 2 local, 4 read-only.
    uint8_t document_state = 0;
    std::string document_source, document_id, document_name, document_description, document_text;
    std::vector<std::string> document_files;
    // Changes done.
    std::vector<SkillsPair> install, remove;
    uint64_t changes_request = 0;
    std::optional<std::vector<SkillsPair>> installed_after;
    std::optional<std::string> message;
    bool changed = false;
};
// The memory changed: the views that list facts read them again.
struct AppEventMemoryListed {};
struct AppEventSchedulerTick {};
struct AppEventSwarmBoardUpdate {};
struct InstalledBuild {
    std::string version;
    std::optional<std::string> running_version;
    std::optional<std::string> note;
    bool older = false;
    bool reads_older_formats = false;
};
struct AppEventUpdateInstalled {
    std::optional<InstalledBuild> report;
};
struct AppEventStatusText {
    std::string text;
};
struct AppEventFollowUpsNote {
    std::string text;
};
struct AppEventFollowUpsDue {
    std::vector<std::string> ids;
};
struct AppEventFollowUpsList {
    std::vector<std::string> items;
    uint64_t key = 0; // the answer id the list was asked under
};
struct AppEventFollowUpsReady {
    RequestAnswer answer;
};
struct AppEventRsiProgress {
    RsiReportKind kind = RsiReportKind::Message;
    // ReportText: show it as a notice, not in a sheet. Undo: the undone iteration was the best.
    bool flag = false;
    std::string message;
    std::string run_name;
    std::string goal;
    std::optional<std::string> failure;
    RsiIteration iteration;
    bool evaluation_failed = false;
    bool last_iteration = false;
    std::optional<RsiPlan> plan;
    std::optional<RsiRunState> run;
};
// The pair partners' log (its kind and its lists of message lines) and the history entries;
// `lines` alone (a pair's start) is one list of the log and no entries.
struct AppEventPairHistory {
    std::vector<std::string> lines;
    uint8_t log_kind = 0;
    std::vector<std::vector<std::string>> log;
    std::vector<std::pair<std::string, std::string>> entries;
    // The pair turn's mid-turn questions with their answers, oldest first.
    std::vector<std::pair<std::string, std::string>> asks;
};
struct AppEventPairState {
    uint8_t state = 0;
    std::optional<std::string> snapshot;
    std::vector<std::string> history; // the history messages the partners start from
};
struct AppEventResize {
    uint16_t cols = 0;
    uint16_t rows = 0;
};
// What the session's git thread or its GitHub worker found (held by a pointer: the report owns its
// parts alone).
struct AppEventGitReport {
    std::shared_ptr<tools::git::GitReport> report;
};

// Names the command-line side used before the channel had all its kinds.
using AppEventAgyModels = AppEventModelCatalogStale;
using AppEventCodexAccount = AppEventModelListFetched;
using AppEventMemoryChanged = AppEventMemoryListed;
using AppEventDreamPass = AppEventDreamResult;

} // namespace quarnel::session
