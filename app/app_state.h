// app/app_state.h: the terminal UI's one state record (AppState) and the records it holds (the
// run loop's record around it, AppCtx, is app/app_ctx.h). Only the UI thread touches it; other
// threads post session::AppEvent values instead.
//
// A record that may be absent is an OptionalBox (app/state_box.h) rather than a std::optional:
// every file of the UI parses this header, and GCC instantiates a std::optional of each record
// there, about a sixth of the header's cost, whether or not the file touches the record.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/goals/goal_run_state.h"
#include "agent/journal/records/goal_state.h"
#include "agent/planning/next_step.h"
#include "agent/ratchet/rsi_run.h"
#include "agent/run/todo_clock.h"
#include "agent/permissions/decision.h"
#include "ai/effort.h"
#include "ai/usage.h"
#include "app/live_turn_state.h"
#include "app/app_theme.h"
#include "app/fwd.h"
#include "app/state_box.h"
#include "app/turn_job.h"
#include "app/input_keys_state.h"
#include "app/line_editor_state.h"
#include "app/permission_card.h"
#include "app/picker_window_state.h"
#include "app/inquiry_state.h"
#include "app/setup_wizard_state.h"
#include "app/sheet_state.h"
#include "app/theme/theme_picker_state.h"
#include "app/models/account_form.h"
#include "render/theme/theme.h"
#include "app/auto_turn_state.h"
#include "app/status_facts.h"
#include "app/restart_state.h"
#include "render/transcript_log.h"
#include "render/value_formats.h"
#include "session/ui_records.h" // not session/app_event.h: most users of the state handle no event
#include "state/settings/settings.h"

namespace quarnel::tools {
struct CodeIndexService;
class ScheduleService;
struct Refusal;
}
namespace quarnel::state {
struct RemotePeerTable;
struct PeerPresence;
}

namespace quarnel::app {

// The parts the state keeps in boxes (their own headers hold them).
struct AdviceRequests;
struct BooksWindow;
struct CommandMenu;
struct CommandsPickerState;
struct ConfirmWindowsState;
struct ErrandUiState;
struct FollowUpsView;
struct FrameState;
struct GitJobsState;
struct GitWindow;
struct GoalViewState;
struct JobView;
struct LinearBoard;
struct LinearRunState;
struct ModelsState;
struct MemoryWindow;
struct PairRecord;
struct PaletteState;
struct RecallState;
struct RoleWindowsState;
struct RunningKeysState;
struct ScheduleRunner;
struct ScheduleWindowState;
struct SessionStats;
struct ShipRun;
struct SidePanelState;
struct SideQuestionState;
struct SkillsWindow;
struct SlashState;
struct StreamState;
struct SubagentsState;
struct SwarmBoardState;
struct TodoWindow;
struct WorktreeMoveState;

// ---- notices ----

// One highlight span of a notice: the line, and start and end counted in characters.
struct NoticeSpan {
    uint64_t line = 0;
    uint64_t start = 0;
    uint64_t end = 0;
};

// The style of one notice.
struct NoticeStyle {
    bool highlight = false;
    uint8_t style = 6; // index into the theme's 25 styles
    std::vector<NoticeSpan> spans; // at most two
};

inline constexpr uint8_t STYLE_NOTICE = 6;
inline constexpr uint8_t STYLE_WARNING = 14;
inline constexpr uint8_t STYLE_HIGHLIGHT = 5;


// Themes built for palettes other than the configured one, with the configuration they were
// built from (a change of overrides, background, colour-off or depth empties it).
struct ThemeCache {
    std::vector<std::pair<std::string, Theme>> entries; // palette name, theme
    render::ThemeConfig built_for;
    // The key of the theme the frame applied last (the wanted name and the background), so that
    // an unchanged theme costs one comparison a frame.
    bool applied_valid = false;
    std::string applied_name;
    bool applied_light = false;
};

// How the model is named in the UI: its name (the base name on the antigravity account), the
// account text (antigravity only), the title, the label and the label's width in cells.
struct ModelTitle {
    std::string name;
    std::string account;
    std::string title;
    std::string label;
    uint64_t label_width = 0;
};

struct LastNotice {
    std::string text;
    uint64_t end = 0; // absolute transcript position after it
};

struct DeferredNotice {
    std::string text;
    NoticeStyle style;
    uint8_t status_kind = 0;
};

// ---- input box ----

struct InputChip {
    std::string placeholder;
    std::string text;
    uint8_t kind = 0;
};
// The input stashed aside (by a restart or a side job), restored once the box is free.
struct InputStash {
    std::string text;
    size_t cursor = 0;
    std::vector<InputChip> chips;
    std::vector<std::pair<std::string, uint8_t>> extra_parts;
    // Its files came back with a continued session and are not looked at yet: the first input
    // event reads them.
    bool files_unread = false;
};
// A pull-request comment, or a reply in a review thread, being written in the prompt; the
// repository windows start it and show what it answers as its context lines.
struct PrComposer {
    uint64_t number = 0;
    // A reply: the two texts that name the review thread; a comment on the pull request: none.
    std::optional<std::pair<std::string, std::string>> thread;
};
struct PrComposerLine {
    uint8_t style = 0; // index into the theme's styles
    std::string text;  // from the repository host: made safe when drawn
};

// ---- transcript bookkeeping ----

// A job shown in the transcript: a `!` command, a history fold (title "≡") and the like.
struct JobRecord {
    std::string title;
    std::string log;
    std::optional<Instant> started;
    bool finished = false;
    std::optional<int> exit_code;
    std::string output;
    // A job that reports its usage (a subagent's, a council seat's): its number, the usage so
    // far and the status line of its tokens and cost.
    std::optional<uint64_t> job_number;
    ai::Usage usage;
    std::string status_text;
};

// One subagent task as the task rows show it: its name and model, the numbers of its last usage
// line (input, output, the fourth), whether it reported, the usage record it had before, its cost.
struct TaskRow {
    std::string name;
    std::string model;
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t fourth = 0;
    bool reported = false;
    std::string previous_usage;
    uint64_t cost = 0; // picodollars
};
struct TaskRows {
    std::vector<TaskRow> rows;
    std::optional<TaskRow> main; // the main task's record
    uint64_t cost_total = 0;     // picodollars, saturating
    bool cost_unknown = false;   // some task's cost could not be worked out
};

// A letter of another session accepted and not yet read by a turn.
struct PeerLetter {
    std::string id;
    std::string sender;
    bool typed_by_person = false; // the sender says its person wrote it (nothing proves it)
    std::optional<std::string> reply_to;
    std::string text;
};

// A pending attachment as the input box, `/attach` and the sent message's echo show it
// (app/attachment_chips.h builds it).
struct AttachmentChip {
    std::string path;
    std::string chip_label; // "▤ shot.png · image 1280×720 · 2.4 MB"
    std::string echo_label; // "▤ shot.png (image 1280×720, 2.4 MB)"
};

struct QueuedMessage {
    std::string text;
    std::vector<std::string> attachments; // display names
    // Present when the message was already turned into a turn request.
    OptionalBox<TurnJob> prepared;
};

// ---- windows and pending work ----

// How long an idle session waits after an installed update before it restarts itself.
inline constexpr std::chrono::seconds IDLE_RESTART_DELAY{3};

struct UpdateBanner {
    std::string version_label;
    std::string line;
    uint8_t kind = 0; // 0 installed, 1 a release is out, 2 a release was not installed
    std::optional<std::string> installed_version;
    std::optional<std::string> restart_done_version;
    std::optional<Instant> idle_restart_at;
    // The build a restart into failed or was refused (its short label), handed over by the
    // restart that went on in this build instead.
    std::optional<std::string> failed_target;
    bool installed_expected = false;
    bool installed_other = false;
};

// What the Composites page knows of an account a source may ask (a CompositeMemberAccount row's
// sub): whether its back end has the source's model at all, and the open pause that covers it
// (the limit registry's window kind, 4 for none, and its end).
struct MemberAccountCheck {
    uint64_t sub = 0;
    bool no_model = false;
    uint8_t pause_kind = 4;
    uint64_t pause_until = 0;
};

struct SettingsWindow {
    bool open = false;
    // The open section (0 Models … 11 Skills), the section list's focus and cursor (12: its
    // Save entry), the selected row of the sections other than Models (Models selects among the
    // model rows) and the first row shown.
    uint8_t section = 0;
    bool sections_focus = false;
    uint8_t section_cursor = 0;
    size_t selected = 0;
    size_t first_row = 0;
    uint64_t height = 0; // the rows the frame gave the window last
    // The frame had no room for it and shows the one "make the window larger" line instead: only
    // Esc acts then, as no row the keys would move or choose is in sight.
    bool too_small = false;
    // The keys page (F1) stands in place of the page while open, shown from its line `keys_first`.
    bool keys_page = false;
    size_t keys_first = 0;
    // The role a model is being chosen for in Models, and the role whose row the Roles section
    // shows again once the choice is made.
    std::optional<uint16_t> role_picker;
    std::optional<uint16_t> pending_role_row;
    std::string status_line;
    uint8_t status_kind = 0;
    std::optional<std::string> pending_prompt;
    bool switching = false;
    ThemePickerState theme_picker;
    uint32_t accounts_asked = 0; // the accounts whose balances were asked for all at once
    uint32_t accounts_answered = 0;
    // The account the window asked the provider about, and an errand's answer shown as its
    // detail with the Unix seconds it was fetched.
    std::optional<std::string> asked_account;
    std::string detail;
    uint64_t detail_at = 0;
    // The search typed into the preference pages (Models keeps its own filter), the card's focus
    // and its cursor among the card's lines; the preference being edited there with its edit
    // text, and the preference whose refusal the card shows with that message (49: none).
    std::string search;
    bool card_focus = false;
    size_t card_cursor = 0;
    uint8_t pref_editing = 49;
    std::string edit_text;
    uint8_t pref_error_id = 49;
    std::string pref_error;
    // The card's Name line is being typed (into `edit_text`): the person's own name for the
    // selected account.
    bool account_name_input = false;
    // The other installation the import action reads ("WSL" when there is one), and the checker
    // domains the person's permissions.toml switches off for this project, as of the last rebuild
    // from the host.
    std::string import_label;
    uint8_t unchecked_domains = 0;
    OptionalBox<AccountForm> account_form; // the account form over the page (absent: closed)
    // The Composites section's one-line input (sharing `edit_text`): which one is open, the
    // composite it renames or whose source it edits, and that source; the composite a pending
    // removal question names, with whether its "yes" is highlighted.
    uint8_t composite_input = 0; // COMPOSITE_INPUT_*
    size_t composite_target = 0;
    size_t source_target = 0;
    std::optional<std::string> composite_removal;
    size_t composite_removal_index = 0; // the composite asked about: names may repeat in the file
    bool removal_yes = false;
    // The model a pending "remove" question names: its account and its name in that account's list.
    std::optional<std::pair<std::string, std::string>> model_removal;
    // The account a pending sign-out question names (its "yes" highlight is `removal_yes`).
    std::optional<std::string> account_sign_out;
    // The account a pending question of its card names, and which one it is
    // (ACCOUNT_QUESTION_*; its "yes" highlight is `removal_yes`).
    std::optional<std::string> account_question;
    uint8_t account_question_kind = 0;
    // The Composites grid: the column keys move in (the composite's index), the first composite
    // shown, and per composite the row offset it returns to and the rows its column skips at
    // its top.
    size_t composite_column = 0;
    size_t column_scroll = 0;
    std::vector<size_t> column_rows;
    std::vector<size_t> column_scrolls;
    // What the limit registry knew of the accounts when the Accounts or Composites page was last
    // drawn (app/models/settings_usage.h): the Unix seconds of the snapshot, the names the pools
    // refer to, and a status per such name followed by one per credential row.
    uint64_t usage_at = 0;
    std::vector<std::string> usage_names;
    std::vector<MemberAccountCheck> member_checks;
    // The member sources (composite << 32 | source) none of whose accounts can run their model.
    std::vector<uint64_t> members_unserved;
    // Set when the window opens: the UI loop takes the machine's accounts afresh for its rows.
    bool accounts_load_due = false;
    std::vector<render::AccountUsageGauge> usage_statuses;
};
// The card's account questions: cursor-agent's sign-in replaces the account's own; the
// account's history moves to Google.
inline constexpr uint8_t ACCOUNT_QUESTION_REPLACE = 0;
inline constexpr uint8_t ACCOUNT_QUESTION_STORE_AT_GOOGLE = 1;
inline constexpr uint8_t COMPOSITE_INPUT_CLOSED = 0;
inline constexpr uint8_t COMPOSITE_INPUT_NEW = 1;
inline constexpr uint8_t COMPOSITE_INPUT_RENAME = 2;
inline constexpr uint8_t COMPOSITE_INPUT_SOURCE_MODEL = 3;

struct AccountsPanel {
    std::vector<std::string> composites; // the rows' account names
    std::optional<std::string> selected_label;
    bool switcher_ready = false; // an account switcher is set up
};

struct SheetWindow {
    bool open = false;
    uint8_t kind = 0;
    std::string text;
};

// The UI's record of an RSI run.
struct RsiSlot {
    uint8_t state = 0; // 0 idle ... 7 paused (see rsi_progress.h)
    std::optional<session::RsiPlan> plan;
    std::optional<session::RsiRunState> run;
    std::string task;                         // the task of `/rsi TASK`
    std::string refinement;                   // what the person added to the plan, each time
    std::optional<agent::RsiOptions> options; // the drafted ratchet plan waiting for Start
    std::string answer;                       // the model's words in the RSI turn that runs
    uint64_t cost_mark = 0;                   // the session's cost when the iteration turn began
    bool turn_out = false;                    // an RSI turn (the plan or an iteration) runs
    // The RSI turn ended and is not settled yet: whether it answered, and whether the person
    // stopped it.
    std::optional<bool> turn_answered;
    bool turn_stopped = false;
    // The cancel flag of the baseline or evaluation the worker measures (Esc, `/stop`).
    std::shared_ptr<std::atomic<bool>> cancel;
};

struct PendingPermission {
    agent::PermissionQuestion question;
    std::shared_ptr<session::PermissionReplyCell> reply;
    PermissionCard card; // built when the question becomes the one shown
};

// The limits of a self-paced run, shared with the command that sets them.
struct RunLimits {
    std::mutex lock;
    uint32_t max_steps = 0; // 0 = no limit
    uint32_t max_cents = 0; // 0 = no limit
};

// The auto-turn loop's record.
struct LoopRecord {
    bool idle_mark = false;
    bool run_active = false;
    std::optional<std::string> stop_text;
    uint64_t cost_base = 0;
    uint32_t steps = 0;
    std::shared_ptr<RunLimits> limits = std::make_shared<RunLimits>();
};

struct PendingRefusal {
    std::string text;
    std::string account;
};

// The values held for the next goal while none is set. `check` and `final_check`: given as a
// command, or as none for off; not given when the outer optional is empty.
struct GoalHeldValues {
    std::optional<std::optional<std::string>> check;
    std::optional<std::optional<std::string>> final_check;
    std::optional<bool> audit;
    std::optional<agent::GoalCeilings> ceilings;
};
struct GoalUiState {
    std::optional<agent::GoalView> active;
    // The engine's own counters of the goal it runs (vetoes, the judge's and the queue's time,
    // the peer it waits for), as it last published them; none before its first turn.
    std::optional<agent::GoalSummary> engine;
    GoalHeldValues held;
    uint64_t cost_mark = 0;          // the session's cost counter when the goal began
    bool paused_by_auto_off = false; // `/auto off` paused the goal; `/auto on` resumes it
    // The snapshot waiting to be published: nothing, no goal (inner none), or the goal's view.
    std::optional<std::optional<agent::GoalView>> snapshot;
    // A goal tied to a pull request waits on its checks (no goal turn starts meanwhile), and a
    // reading of the repository came since it began waiting; `status_line` says what it waits on.
    bool checks_wait = false;
    bool fresh_reading = false;
    std::string status_line;
    // The failure text of the UI's last turn of the model when it failed (none: it ended
    // otherwise, or the person stopped it): a goal turn that ends without being weighed is
    // settled by it as a failure, not as an interruption.
    std::optional<std::string> last_turn_failure;
    // A new number each time a goal is set afresh or cleared (a revision keeps it): a goal turn's
    // weighing settles only into the goal the turn ran for.
    uint32_t generation = 0;
};

// The ultra cycle's phase, held in `UltraCycle::phase`.
enum UltraPhase : uint8_t { ULTRA_OFF = 0, ULTRA_ASKING = 1, ULTRA_APPROVING = 2, ULTRA_WORKING = 3, ULTRA_JUDGING = 4 };

// A prompt the cycle left for its next turn, with the text sent beside it.
struct UltraPrompt {
    std::string text;
    std::optional<std::string> second;
    bool from_person = false; // the text is the person's own words (a clarification), else a note
};

// The ultra cycle (interview, agreed goal, work, repair), the one record of it: the turn-end step
// changes it, the status line and the cards read it, and the session's journal keeps its state
// (brought back by a continued session). UI thread only.
struct UltraCycle {
    std::string name;                          // what the side panel and status line call the cycle
    std::string task;                          // the agreed goal once working starts
    std::string answer;                        // the model's final answer of the turn, taken at its end
    std::optional<std::string> proposed_goal;  // the goal waiting for the person's card
    std::optional<std::string> artifact;       // the `.quarnel/deep/` artifact of a `/deep` cycle
    std::optional<std::vector<std::string>> plan_list;
    OptionalBox<UltraPrompt> pending_prompt; // the cycle's next turn, for the next-turn step
    std::optional<Instant> started_at;
    std::optional<Instant> ended_at;           // a normal end, from which running jobs are looked at
    std::optional<Instant> phase_at;           // when judging began
    uint32_t answers_in_turn = 0;
    uint32_t continuations = 0;
    uint32_t repair_rounds = 0;
    std::array<uint8_t, 3> flags{};            // the journal's small, no-edit, waiting and in-line bits
    bool question_dismissed = false;
    bool deep = false;
    bool artifact_checked = false;
    bool retry_sent = false;
    bool shorten_asked = false;
    bool turn_in_flight = false;
    bool dirty = false;                        // to be handed to the session's journal
    bool phase_reported = false;
    uint8_t phase = ULTRA_OFF;                 // an UltraPhase
};

struct ModelAccount {
    std::string model;
    std::string account;
};

// The code index's proposal of exclusion rules before its first build (1 to 5 rule texts), with
// the service and its record of the offer, by which the service tells whether an answer still
// applies.
struct IndexExclusionOffer {
    std::vector<std::string> rules;
    std::weak_ptr<tools::CodeIndexService> service;
    std::shared_ptr<const tools::Refusal> record;
};

// A deep-research request held while its depth is asked: what the person typed and attached, so
// that both go back to the prompt when it does not start.
struct DeepResearchWait {
    std::string text;
    std::vector<std::string> attachments;
    // The request kept back: the problem as the model reads it, the transcript echo, the
    // artifact's slug, and whether the web may be used (agent::DeepWeb's byte).
    std::string problem;
    std::string echo;
    std::string artifact;
    uint8_t web = 0;
    bool resuming = false;    // it continues an existing artifact
    bool command_ran = false; // a queued command ran while the request was held
};

// ---- worker results, questions, roles and lists ----

// The key a request's result must carry to be taken: a word of the app and a generation.
struct RequestKey {
    uint64_t app = 0;
    uint64_t generation = 0;
    bool operator==(const RequestKey&) const = default;
};

// The model's draft of a role from the person's description: the job's number (its generation),
// whether it runs, its answer or error, and the clarification being typed in the review.
struct RoleDraftJob {
    uint64_t number = 0;
    std::string from_text;
    std::optional<std::string> proposal;
    std::string clarification;
    std::optional<std::string> error;
    bool worker_held = true;
    bool held = false; // put aside while a question is shown: the review comes back later
    std::string model_label; // MODEL@ACCOUNT (or the model alone) when the draft was made
    OptionalBox<LineEditor> clarify; // present while the person types what should change
    std::shared_ptr<std::atomic<bool>> cancel; // shared with the worker's job
};
// The role machinery's record. `draft_text` none means no draft.
struct RoleRecord {
    std::optional<std::string> role_text;
    std::optional<std::string> previous_role_text;
    std::optional<std::string> draft_text;
    std::optional<std::string> draft_request;
    uint32_t drafts_pending = 0;
    std::optional<RoleDraftJob> draft_job;
    uint64_t draft_generation = 0; // grows with every draft job started
};

// Drops the draft; a job still running is told to stop.
inline void role_draft_drop(RoleRecord& role)
{
    if (role.draft_job && role.draft_job->cancel)
        role.draft_job->cancel->store(true);
    role.draft_job.reset();
}

// The next-step card: the proposal of a next step, or why there is none.
struct NextStepCard {
    RequestKey key;
    bool worker_held = true; // the request is in flight
    std::optional<std::string> proposal;
    std::optional<std::string> error_text;
    bool show_later = false;
    std::optional<std::string> focus;
    std::vector<std::string> previous; // steps offered before in this /next, oldest first, at most six
    std::optional<agent::NextStepAnswer> result;
    agent::NextStepContext request; // what the worker is asked with
    std::shared_ptr<std::atomic<bool>> cancel; // raised when the card is replaced or closed
};

// A model question waiting behind the open bottom view, with its origin byte.
struct QueuedQuestion {
    session::AppEventModelQuestion question;
    uint8_t origin = 0;
};

// A Markdown card for the drovik terminal's notes column: a question of the model, a /note, a
// digest of the work.
struct NoteCard {
    std::string title; // at most 72 characters
    std::string brief; // at most 140 characters
    std::vector<std::string> options;
    std::string text;
    bool bridge_flag = false; // a status card, which a newer one withdraws
    bool routine = false;     // a routine digest: it may update the routine card still shown
    bool operator==(const NoteCard&) const = default;
};

// A card's distillation by a model, asked of the planning worker: the request waiting to go, and
// the card that stands in when the answer does not come.
struct NoteDistillRequest {
    uint64_t id = 0;
    std::string model_ref;
    std::optional<std::string> fallback_model_ref;
    std::string brief;
};
struct PendingDistill {
    uint64_t id = 0;
    OptionalBox<NoteCard> fallback;
    bool fresh = false; // a Reset goes before the card
    std::string charts;
};

// What the notes bridge takes from the app on the next frame: a card, or a Reset (the cards it
// still holds back are dropped and the next card starts afresh).
struct NotesOutboxItem {
    bool reset = false;
    NoteCard card; // when not a reset
    bool operator==(const NotesOutboxItem&) const = default;
};

// The bottom view's variants used here; 0 is none.
inline constexpr uint8_t BOTTOM_VIEW_NONE = 0;
inline constexpr uint8_t BOTTOM_VIEW_CONFIRM = 2;
inline constexpr uint8_t BOTTOM_VIEW_QUESTION = 3;

// Sheet kinds that make room for a question.
inline constexpr uint8_t SHEET_CONTEXT = 3;
inline constexpr uint8_t SHEET_TRANSCRIPT = 4;
// The one live line of a job the model keeps polling without progress: built by every recognised
// poll, committed to the transcript when the job's state is drawn.
struct JobPollFeed {
    std::string text;
    std::string last_output; // the last new text shown for this job
    uint32_t job = 0;
    uint32_t polls = 0; // saturating
};

inline constexpr uint8_t SHEET_NEXT_STEP = 13;

// The report of an installed build behind the update line.
struct InstalledReport {
    std::string version;
    std::optional<std::string> running_version;
    std::optional<std::string> note;
};

// Where the prompt area drew its pieces, for the cursor and the click handlers; rebuilt every
// frame except the first visible input position.
struct PromptAreaLayout {
    uint64_t wrap_width = 1;
    bool line_above = false;
    bool rules_shown = false;
    std::optional<uint64_t> input_top_line;
    uint64_t first_visible = 0; // byte offset of the first input row shown, kept between frames
    uint64_t rows_drawn = 0;
    uint64_t cursor_row = 0;
    uint64_t cursor_column = 0;
    std::optional<std::pair<uint64_t, uint64_t>> commands_button; // input row, column
    uint8_t picker_selection = 10; // 10: the commands picker is closed
    std::string rule_below; // cached with its width and the theme's fingerprint
    uint64_t rule_below_width = 0;
    uint64_t rule_below_fingerprint = 0;
    std::vector<std::pair<size_t, size_t>> row_scratch; // the input's visual rows, reused
};

struct AppState {
    // Made, moved and destroyed in app_state_build.cpp: the boxed parts are complete there. The
    // program holds one state and never copies it; a copy would cost that file 30 CPU-seconds of
    // the optimised build.
    AppState();
    AppState(const AppState&) = delete;
    AppState(AppState&&);
    AppState& operator=(const AppState&) = delete;
    AppState& operator=(AppState&&);
    ~AppState();

    // ---- input box ----
    LineEditor input; // the one home of the input line: text, cursor, undo, pastes, history
    InputKeysState input_keys; // app/input_keys_state.h
    std::vector<std::string> attachments; // paths, in the order added
    mutable std::vector<AttachmentChip> attachment_chips; // by path; app/attachment_chips.h keeps it
    std::optional<Instant> last_input_at;
    bool input_after_idle = false;
    OptionalBox<InputStash> stash;
    OptionalBox<PrComposer> pr_composer;
    std::vector<PrComposerLine> pr_composer_lines;

    // ---- transcript ----
    std::vector<std::string> transcript;
    uint64_t transcript_dropped = 0;
    OptionalBox<LastNotice> last_notice;
    std::vector<DeferredNotice> deferred_notices;
    std::string live_answer;
    Theme theme = theme_default();
    render::ThemeConfig theme_config; // what the start-up theme was built from, for rebuilds
    Theme theme_plain = render::theme_build({.no_colour = true}); // every escape empty
    ThemeCache theme_cache;
    OptionalBox<Theme> theme_drawn; // the theme the screen was last drawn with, after a switch
    render::TranscriptLog output_log;
    bool tail_is_turn_block = false;
    bool transcript_started = false;

    // ---- terminal and layout ----
    uint16_t term_cols = 80;
    uint16_t term_rows = 24;
    uint16_t content_width = 80;
    bool side_panel_on = false;
    std::array<uint64_t, 4> side_panel_widths{34, 31, 16, 8};
    // The side panel's scroll, its line count, its rows on screen and its heading rows.
    uint64_t side_panel_scroll = 0;
    uint64_t side_panel_lines = 0;
    uint64_t side_panel_rows = 0;
    uint64_t side_panel_head = 0;
    std::vector<std::string> side_panel_content;
    StateBox<SidePanelState> side_panel; // the panel's targets, selection, cache, clock and usage store
    uint64_t stream_wrap_width = 80;
    uint64_t transcript_scroll = 0;
    uint8_t bottom_view = 0; // 0 none
    uint64_t bottom_view_scroll = 0;

    // ---- turn ----
    uint8_t turn_running = 0; // 0 idle, 1 running, 2 stopping
    StateBox<AdviceRequests> advice;    // the council requests waiting for their answers
    std::optional<Instant> activity_started_at;
    std::optional<Instant> turn_began_at; // when the last turn started; kept after its end
    std::deque<QueuedMessage> queued_messages;
    std::vector<PeerLetter> letters_waiting; // by id; a turn that reads one shows it
    TaskRows tasks; // the subagent tasks' rows with their totals
    std::vector<JobRecord> running_jobs;
    std::vector<JobRecord> spare_jobs;
    std::vector<JobPollFeed> job_poll_feeds; // at most one per job, in creation order
    std::string attention_text = "turn finished";
    bool bell_due = false;             // the person is needed: signal with the next draw
    bool turn_done_notice_due = false; // as a desktop notification of a turn's end
    OptionalBox<PendingPermission> pending_permission;
    LiveTurnState live; // notes, tool calls, fold, steering, stop banner of the running turn
    StateBox<SubagentsState> subagents; // the crew record, the subagents' outcomes and edits (app/subagent_state.h)
    StateBox<GitJobsState> git_jobs; // the git action thread's job queue (app/git_jobs.h)
    StateBox<GitWindow> git_window;  // the repository window (app/git_window.h)
    StateBox<StreamState> stream; // the transcript stream's live turn (app/stream_state.h)
    bool recap_running = false;
    uint64_t recap_request = 0;
    bool followups_running = false;
    bool planning_running = false; // the third busy flag
    bool side_job_running = false;
    std::shared_ptr<void> side_job_cancel;
    std::shared_ptr<void> side_job_result;
    std::optional<Instant> busy_since;
    // A named phase of the running turn with its own clock (the goal's check or judge after the
    // answer): its English word, and when it began; none outside a phase.
    std::string phase_word;
    std::optional<Instant> phase_since;
    bool context_sheet_live = false;
    uint64_t session_cost = 0; // units of 10^-12 dollars
    ai::Usage turn_usage_totals;  // the running turn's exchanges; the turn's end moves it into the sums
    ai::Usage session_usage_sums; // the finished turns of this session
    StateBox<SessionStats> session_stats; // the signed turns' counters (app/session_stats.h)
    uint64_t usage_in = 0;
    uint64_t usage_out = 0;
    uint64_t history_tokens = 0;
    uint64_t pending_tokens = 0;
    OptionalBox<session::ContextFigures> context_record;
    uint64_t context_record_extra = 0;
    LoopRecord loop;
    uint64_t session_change_count = 0;

    // ---- model, account, effort and settings (the model rules add their fields here) ----
    std::string current_model;
    std::string current_account;
    // The model labels the resumed session's journal keeps (none: none, or not resumed).
    std::optional<session::ModelLabels> stored_labels;
    // Why the session has no model at hand (its provider is unavailable); while set, no turn is
    // sent and the reason is shown instead.
    std::optional<std::string> unavailable_provider_note;
    // Peer letters waiting for the next request: their ids (a letter is taken once) and the texts
    // the model reads, in the order they came.
    std::vector<std::string> peer_letter_ids;
    std::vector<std::string> peer_letters_queued;
    // Of the letters waiting, what the automatic turns weigh: each one's id and sending time (Unix
    // milliseconds), in the order they came; emptied with the queue.
    struct LetterWake {
        std::string id;
        uint64_t at_ms = 0;
        std::string from;  // the sender's name; empty for a held letter let in
        std::string words; // the letter's own words, without the frame the model reads
    };
    std::vector<LetterWake> peer_letters_waking;
    // The letters the running turn carries: a turn that answers them with nothing, or refuses
    // them, tells their senders that a person is needed.
    std::vector<LetterWake> letters_in_turn;
    struct PeerReply {
        std::string to;
        std::string text;
        std::string reply_to; // the letter answered
    };
    std::vector<PeerReply> peer_replies_due; // sent by the run loop after the turn's end
    // Letters held for the person (from another person's deck): the model reads them only after
    // `/peers let`. Each keeps the text the model reads and its id, under which the letter waits to
    // be shown once a turn reads it (empty for a letter without one).
    struct HeldLetter {
        std::string text;
        std::string id;
    };
    std::vector<HeldLetter> peer_letters_held;
    // The peers the relay reaches, as its threads last reported them; none without a relay.
    std::shared_ptr<const state::RemotePeerTable> peer_table;
    // This machine's other sessions as the watcher last listed them; none before its first list.
    std::shared_ptr<const std::vector<state::PeerPresence>> peer_list;
    ModelTitle model_title;
    ai::EffortLevel effort_level = ai::EffortLevel::Medium;
    uint64_t context_window = 0;
    bool context_window_known = false;
    uint8_t switches_in_flight = 0;
    OptionalBox<ModelAccount> previous_selection;
    std::string switch_back_model;
    std::string switch_back_account;
    state::Settings settings;
    bool settings_unsaved = false;
    bool session_not_written = false; // opened with --no-session: a restart would lose it
    bool settings_edit_noted = false;
    OptionalBox<PendingRefusal> pending_refusal;
    std::optional<std::string> sign_in_wait_account;
    uint8_t sign_in_repeat = 0; // 1: the offer for sign_in_wait_account is a sign-in again
    bool sign_in_after_turn = false; // a sign-in was asked for while a turn ran: it starts at the turn's end
    SettingsWindow accounts_window;
    AccountsPanel accounts_panel;
    StateBox<ModelsState> models; // app/models/models_state.h
    // ---- end of the model block ----

    // ---- todo list ----
    // The session's shared list (none until the session gives it), the step numbers the todo
    // window's rows show, and the list's signature with its changed mark.
    std::shared_ptr<agent::TodoList> todo_list;
    std::vector<uint32_t> todo_rows;
    StateBox<TodoWindow> todo_window; // app/todo_window_state.h
    StateBox<MemoryWindow> memory_window; // app/memory_window_state.h
    StateBox<BooksWindow> books_window;   // app/books_window_state.h
    StateBox<SkillsWindow> skills_window; // app/skills_window_state.h
    uint64_t todo_signature = 0;
    bool todo_changed = false;

    // ---- standing goal and work cycle ----
    GoalUiState goal_state;
    UltraCycle cycle_state;
    // The plan a cycle that ended done left behind; dropped when a cycle ends any other way.
    std::optional<std::vector<std::string>> pending_plan_list;
    StateBox<GoalViewState> goal_view; // the goal's display snapshot, status words, staged values (goal_view_state.h)

    // ---- prompt area ----
    PromptAreaLayout prompt_area;
    StateBox<FrameState> frame; // the frame composer's lines, cursor and caches (app/frame_state.h)
    StateBox<CommandsPickerState> commands_picker; // the picker's rows and where they stand (commands_picker_state.h)
    std::string pending_confirmation; // a yes/no question shown above the input
    uint64_t hint_counter = 0; // raised by each message echoed into the transcript
    bool ship_tip_pending = false;
    bool ship_tip_shown = false;

    // ---- flash line ----
    std::string flash_text;
    std::optional<Instant> flash_deadline;

    // ---- update banner ----
    UpdateBanner update_banner;

    // ---- windows and pending work ----
    SheetWindow sheet;
    OptionalBox<ShipRun> ship_run; // app/ship_run_state.h
    RsiSlot rsi_slot;
    PickerWindow rewind_picker;
    std::string session_title;
    uint64_t linear_epoch = 0;
    StateBox<LinearRunState> linear_run; // app/linear_run_state.h: the autopilot and the attached issue
    StateBox<LinearBoard> linear_board;  // app/linear_board_state.h: the Linear board window
    std::optional<uint64_t> session_started_at; // Unix milliseconds
    uint8_t accounts_return_section = 12;
    std::optional<std::string> working_dir; // read once (app/run_utils.h cached_working_dir)
    bool lean_check = false; // `/lean on`: the proof checker's tool offered all session; off: when Lean comes up

    // ---- worker results, questions, roles and lists ----
    std::vector<std::pair<std::string, std::string>> offered_tools;
    std::vector<std::string> name_list;
    StateBox<PairRecord> pair_state; // app/pair_record.h: the pair partners as the worker reports them
    RoleRecord role_state;
    StateBox<RoleWindowsState> role_windows; // role editor, templates list, review input (role_windows_state.h)
    OptionalBox<NextStepCard> open_question;
    RequestKey next_step_key;
    std::deque<PendingPermission> permission_queue; // behind pending_permission
    PermissionUiState permission_ui; // the asker's slot and the mode saved before yolo
    std::deque<QueuedQuestion> question_queue;
    uint8_t question_origin = 0;
    bool bottom_view_key_wait = false;
    // The terminal answered the notes handshake as drovik and the session is full-screen: notes
    // are available.
    bool drovik_fullscreen = false;
    std::vector<NotesOutboxItem> notes_outbox;
    std::optional<Instant> notes_last_card_at; // the last card made by hand or by digest
    std::optional<std::string> last_digest_goal; // the goal line of the last digest
    // The work the ending turn closed (a weighed goal that stopped running, a pair completed by
    // consensus): its text names the turn's digest, which takes it.
    std::optional<std::string> turn_closed_work;
    // A turn's end that waits for the cycles' step between turns (ultra, boost) and the choice of
    // what comes next: its failure, whether it ended normally, whether the person stopped it.
    struct TurnEndDue {
        std::optional<std::string> failure;
        bool succeeded = false;
        bool stopped = false;
    };
    OptionalBox<TurnEndDue> turn_end_due;
    uint64_t distill_seq = 0;                     // the id of the newest distillation request
    OptionalBox<NoteDistillRequest> note_distill_request;
    OptionalBox<PendingDistill> pending_distill;
    uint8_t auto_turn_mode = 0;
    bool auto_turn_parked = false;
    bool dream_running = false;
    bool dream_retry_due = false;
    // The idle memory pass: the idle start it was started or noted for (one a period), when the
    // last one started, and whether the project keeps a memory at all (app/idle_dream.h).
    std::optional<Instant> dream_marker;
    std::optional<Instant> dream_started_at;
    bool dream_memory_on = false;
    bool sign_in_offered = false;
    AutoTurnState auto_turns; // app/auto_turn_state.h: the run of automatic turns
    // The end of the ultra cycle whose running jobs were last handed to the model to review.
    std::optional<Instant> ultra_jobs_reported_at;
    uint32_t job_subagent_turns = 0; // turns for ended jobs and subagents since the person spoke
    std::vector<WouldRunRecord> would_run; // what `autonomy = "observe"` kept from starting
    std::vector<SubagentReport> subagent_reports; // background ends the model has not been told
    bool auto_turn_starting = false; // the turn being started is the automatic-turn decision's
    // The update line and the installed build's report behind it.
    std::string update_line;
    OptionalBox<InstalledReport> installed_report;
    std::optional<std::string> announced_version;
    std::optional<Instant> announce_at;
    uint32_t banner_counter = 0;
    bool banner_flag = false;
    SheetState sheet_view; // the text viewer window (screen/sheet_window)
    TranscriptSheetFill transcript_sheet_fill; // what the transcript sheet has taken of the output log
    StateBox<PaletteState> palette; // the command palette (screen/palette_window)
    StateBox<ConfirmWindowsState> confirm_windows; // confirmations and the effort table (screen/confirm_windows)
    StateBox<RecallState> recall; // the Ctrl+R search of earlier prompts (app/recall_state.h, screen/recall_window)
    OptionalBox<SetupWizardState> setup_wizard; // the first-run wizard's layout (screen/recall_window)
    // Set when the wizard was finished: the loop then rebuilds the accounts from the host.
    bool setup_finished = false;
    StateBox<SideQuestionState> side_question; // the /btw window (screen/side_question)
    StateBox<JobView> jobs_window;         // the background jobs window (screen/background_windows)
    StateBox<ScheduleWindowState> schedule_window; // the schedule window (screen/background_windows)
    // The session's scheduler handle: its list, shared with the schedule tools and the scheduler's
    // clock; none while schedules are off or the scheduler does not run in this session.
    std::shared_ptr<tools::ScheduleService> scheduler;
    StateBox<ScheduleRunner> schedule_runner; // the scheduler's UI side (app/scheduler.h)
    OptionalBox<Inquiry> inquiry; // the question window's slot (keys/inquiry_keys)
    OptionalBox<Inquiry> offer_waiting; // a ChoiceOffer that waits until the input is free
    // The session's code index service; none without a data directory.
    std::shared_ptr<tools::CodeIndexService> code_index;
    // The code index's proposed exclusions, shared with the index service.
    std::shared_ptr<IndexExclusionOffer> index_exclusion_offer;
    bool index_rebuilding = false; // the status line's index marker
    // The index's last status: phase (0 none or idle, 1 building, 2 ready, 3 failed), whether
    // files changed since the ready build, and the share done while building.
    uint8_t index_phase = 0;
    uint8_t index_files_changed = 0;
    uint32_t index_percent = 0;
    uint64_t index_built_at_ms = 0; // of the index last seen ready
    // A deep-research request that waits for its depth question's answer.
    OptionalBox<DeepResearchWait> deep_research_wait;
    StateBox<FollowUpsView> follow_ups; // follow-up choices above the input (screen/followup_choices)
    StateBox<SwarmBoardState> swarm_board; // the swarm board window (swarm_board_state.h)
    StateBox<WorktreeMoveState> worktree_move; // a move into a new worktree (worktree_move_state.h)
    StateBox<CommandMenu> command_menu; // the completion menu under the prompt (app/command_menu_state.h)
    StateBox<ErrandUiState> errands; // app/errand_state.h: usage table, pools, release check
    OptionalBox<RestartRequest> restart_request; // app/restart_state.h
    StatusFacts status; // the status line's and cost row's own facts and cache (app/status_facts.h)
    StateBox<RunningKeysState> running_keys; // app/running_keys_state.h: steering, boost, continue mark, restart offer
    StateBox<SlashState> slash; // app/slash_state.h: a queued command's echo, extension commands, skills
};

} // namespace quarnel::app
