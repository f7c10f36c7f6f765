// tui/checkout_startup.cpp: the checkout occupancy check at start and the "Working copy" question.
#include "tui/checkout_startup.h"
#include "app/app_effect.h"

#include <bit>
#include <chrono>

#include "app/apply_event.h"
#include "app/notices.h"
#include "keys/inquiry_state.h"
#include "keys/occupancy_question.h"
#include "session/app_event.h"
#include "session/run/checkout/side_services.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "tui/frame_step.h"
#include "tui/main_loop.h"
#include "tui/startup_pumps.h"
#include "state/git/repo_discover.h"
#include "keys/line_editor.h"
#include "keys/move_restart_check.h"
#include "platform/thread_start.h"
#include "app/worktree_move.h"
#include "tools/git/worktrees.h"
#include "app/worktree_move_state.h"

#include <mutex>
#include <string>

namespace quarnel::tui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds STARTUP_TICK{16};

// What the occupancy check found.
struct CheckoutAnswer {
    bool in_repository = false;
    Result<state::OccupancySlot> slot = std::unexpected(Error(ErrorKind::Io, ""));
};

CheckoutAnswer checkout_check(const std::filesystem::path& dir)
{
    CheckoutAnswer answer;
    Result<std::optional<state::RepoLocation>> dirs = state::git_repo_discover(dir);
    if (dirs && !*dirs)
        return answer;
    answer.in_repository = true;
    if (!dirs) {
        answer.slot = std::unexpected(dirs.error());
        return answer;
    }
    answer.slot = state::session_occupancy_take((*dirs)->git_dir, false, 0);
    return answer;
}

bool startup_russian()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

enum class AskEnd : uint8_t { Answered, Cancelled };

struct Asked {
    AskEnd end = AskEnd::Cancelled;
    app::InquiryReply reply;
};

Result<void> startup_draw(UiContext& ui, int output_fd)
{
    ui.dirty = true;
    return tui_frame_step(ui, output_fd, Clock::now());
}

// Input that came while the question is open goes to it at once; false on Ctrl+C or Ctrl+D.
bool startup_input_to_window(UiContext& ui, const std::string& bytes)
{
    if (bytes.empty() || bytes == "\x03" || bytes == "\x04")
        return false;
    console::input_feed_bytes(ui.app.input_decoder, bytes);
    for (;;) {
        const console::InputEvent event = console::input_decode(ui.app.input_decoder);
        if (event.kind == console::InputKind::Pending)
            return true;
        if (event.kind == console::InputKind::Key && (event.key.is_ctrl('c') || event.key.is_ctrl('d')))
            return false;
        session::AppEventInputEvent one{event, std::string(event.text)};
        one.event.text = {};
        (void)app::app_apply_event_now(ui.app, std::move(one));
        ui.dirty = true;
    }
}

// Opens the question and keeps the screen alive until it is answered.
Result<Asked> startup_ask(UiContext& ui, int output_fd, const std::shared_ptr<session::AppEventChannel>& events,
                          std::vector<session::AppEvent>& collected, const std::string& message, bool in_use)
{
    Asked asked;
    // Input typed before the question opened is kept for the session.
    if (!startup_pump_events(ui.app.input_decoder, events, collected))
        return asked;
    std::shared_ptr<app::InquiryReplyCell> reply = keys::occupancy_inquiry(*ui.app.state, message, in_use);
    QUARNEL_TRY(startup_draw(ui, output_fd));
    for (;;) {
        if (std::optional<app::InquiryReply> answer = reply->wait_until(Clock::now())) {
            keys::inquiry_take(*ui.app.state);
            asked.end = AskEnd::Answered;
            asked.reply = std::move(*answer);
            return asked;
        }
        std::optional<session::AppEvent> event = events->pop_until(Clock::now() + STARTUP_TICK);
        if (!event) {
            // A lone Esc whose sequence never went on is the Esc key.
            if (console::input_lone_esc_wait(ui.app.input_decoder)) {
                console::InputEvent esc;
                esc.kind = console::InputKind::Key;
                esc.key = console::input_take_lone_esc(ui.app.input_decoder);
                (void)app::app_apply_event_now(ui.app, session::AppEventInputEvent{esc, {}});
                ui.dirty = true;
            }
        } else if (auto* bytes = std::get_if<session::AppEventInputBytes>(&*event)) {
            if (!startup_input_to_window(ui, bytes->bytes)) {
                keys::inquiry_take(*ui.app.state);
                return asked;
            }
        } else if (auto* resize = std::get_if<session::AppEventResize>(&*event)) {
            tui_resize(ui, resize->cols, resize->rows);
        } else {
            collected.push_back(std::move(*event));
        }
        if (ui.dirty)
            QUARNEL_TRY(startup_draw(ui, output_fd));
    }
}

// The one chosen row of a single answer, when exactly one is chosen.
std::optional<unsigned> startup_single_choice(const app::InquiryReply& reply)
{
    if (reply.answers.empty() || std::popcount(unsigned(reply.answers.front().chosen)) != 1)
        return std::nullopt;
    return unsigned(std::countr_zero(unsigned(reply.answers.front().chosen)));
}

// Typed input is dropped for the list of earlier sessions; terminal replies stay.
void startup_drop_typed(std::vector<session::AppEvent>& collected)
{
    std::erase_if(collected, [](const session::AppEvent& event) {
        const auto* one = std::get_if<session::AppEventInputEvent>(&event);
        return one && (one->event.kind == console::InputKind::Key || one->event.kind == console::InputKind::Paste);
    });
}

bool input_buffered(const console::InputDecoder& decoder) { return decoder.pos < decoder.buf.size(); }

// What the worktree worker hands back: the made worktree, or why there is none.
using WorktreeAnswer = std::expected<tools::git::FreshWorktree, std::string>;

struct WorktreeSlot {
    std::mutex lock;
    std::optional<WorktreeAnswer> answer;
    bool ended = false;
};

// Waits for the worktree worker, collecting every event unapplied (resizes too) and drawing
// nothing; Ctrl+C or Ctrl+D mark the start-up cancelled, but the worker is waited for all the
// same: it cannot be interrupted.
WorktreeAnswer startup_make_worktree(UiContext& ui, const std::shared_ptr<session::AppEventChannel>& events,
                                     std::vector<session::AppEvent>& collected, const std::filesystem::path& dir,
                                     std::optional<std::string> name, bool& cancelled)
{
    auto slot = std::make_shared<WorktreeSlot>();
    platform::JoinableThread worker = platform::tui_spawn_thread([slot, dir, name = std::move(name)] {
        WorktreeAnswer answer = tools::git::session_worktree_create(tools::git::system_process_runner(), dir, name);
        const std::lock_guard hold(slot->lock);
        slot->answer = std::move(answer);
        slot->ended = true;
    });
    for (;;) {
        {
            const std::lock_guard hold(slot->lock);
            if (slot->ended)
                break;
        }
        if (!startup_pump_events(ui.app.input_decoder, events, collected))
            cancelled = true;
        std::this_thread::sleep_for(STARTUP_TICK);
    }
    worker.join();
    if (!startup_pump_events(ui.app.input_decoder, events, collected))
        cancelled = true;
    const std::lock_guard hold(slot->lock);
    return slot->answer ? std::move(*slot->answer) : WorktreeAnswer(std::unexpected("worktree worker stopped without an answer"));
}

// Input still held in the decoder is taken before the move: with 16 ms waits until the decoder
// is empty; false when Ctrl+C, Ctrl+D, a lone Esc, an empty read or a closed channel cancel.
Result<bool> startup_finish_input(UiContext& ui, int output_fd, const std::shared_ptr<session::AppEventChannel>& events,
                                  std::vector<session::AppEvent>& collected)
{
    if (!input_buffered(ui.app.input_decoder))
        return true;
    app::flash_for(*ui.app.state, app::ui_text("Finishing pending input before moving; Ctrl+C cancels startup"), Clock::now());
    QUARNEL_TRY(startup_draw(ui, output_fd));
    while (input_buffered(ui.app.input_decoder)) {
        std::optional<session::AppEvent> event = events->pop_until(Clock::now() + STARTUP_TICK);
        if (!event) {
            if (!events->has_senders() || console::input_lone_esc_wait(ui.app.input_decoder))
                return false;
            continue;
        }
        if (auto* bytes = std::get_if<session::AppEventInputBytes>(&*event)) {
            if (bytes->bytes.empty() || bytes->bytes == "\x03" || bytes->bytes == "\x04")
                return false;
            console::input_feed_bytes(ui.app.input_decoder, bytes->bytes);
            if (!startup_drain_input(ui.app.input_decoder, collected))
                return false;
        } else if (auto* resize = std::get_if<session::AppEventResize>(&*event)) {
            tui_resize(ui, resize->cols, resize->rows);
            QUARNEL_TRY(startup_draw(ui, output_fd));
        } else {
            collected.push_back(std::move(*event));
        }
    }
    return true;
}

// Typed input collected meanwhile goes into the input line, in order; an Enter is a line feed
// there, so nothing is sent.
void startup_replay_typed(app::AppState& state, std::vector<session::AppEvent>& collected)
{
    std::erase_if(collected, [&state](const session::AppEvent& event) {
        const auto* one = std::get_if<session::AppEventInputEvent>(&event);
        if (!one || (one->event.kind != console::InputKind::Key && one->event.kind != console::InputKind::Paste))
            return false;
        console::InputEvent typed = one->event;
        typed.text = one->text;
        if (typed.kind == console::InputKind::Key && typed.key.code == console::KeyCode::plain(console::KeyTag::Enter) && typed.key.mods == console::MOD_NONE) {
            state.input.text.insert(state.input.cursor, 1, '\n');
            ++state.input.cursor;
        } else {
            (void)keys::line_editor_handle_input(state.input, typed);
        }
        return true;
    });
}

enum class MadeEnd : uint8_t { Move, Ended, AskAgain };

// After the worktree worker: a cancel reports what became of the worktree; a failure is said and
// the question comes again; a made worktree takes the typed input and arms the move, which ends
// the start-up when it can run now.
Result<MadeEnd> startup_after_worktree(UiContext& ui, int output_fd, std::vector<session::AppEvent>& collected,
                                       const WorktreeAnswer& made, bool cancelled, const std::string& first)
{
    app::AppState& state = *ui.app.state;
    if (cancelled) {
        if (made)
            app::app_push_notice_translated(state, app::notice_text("Startup cancelled. The newly created worktree remains at {}.",
                                                                    {made->path}));
        else
            app::app_push_notice_translated(state, app::notice_text("Startup cancelled. Creating the worktree failed: {}",
                                                                    {made.error()}));
        QUARNEL_TRY(startup_draw(ui, output_fd));
        return MadeEnd::Ended;
    }
    if (!made) {
        // The creation is over: its flash no longer stands under the question asked again.
        state.flash_text.clear();
        app::app_push_notice_translated(state, app::notice_text("The worktree was not created: {}", {made.error()}));
        return MadeEnd::AskAgain;
    }
    startup_replay_typed(state, collected);
    app::WorktreeMade done{made->path, made->branch, false, made->based_on_local_head};
    if (done.from_local_head)
        app::flash_for(state, app::ui_text("based on local HEAD: origin could not be fetched or has no default branch"),
                       Clock::now());
    state.worktree_move->pending_worktree_prompt = first;
    state.worktree_move->pending_move_banner = app::worktree_move_notice();
    (void)app::worktree_outcome_apply(state, std::move(done), Clock::now());
    if (keys::worktree_move_check(state, Clock::now())) {
        app::RestartRequest request;
        request.into = state.worktree_move->pending_move->path.string();
        if (!state.worktree_move->pending_move->prompt_text.empty())
            request.first = state.worktree_move->pending_move->prompt_text;
        state.restart_request = std::move(request);
        return MadeEnd::Move;
    }
    app::app_push_notice_translated(
        state, app::ui_text("The worktree was created, but this session cannot move yet. Stay here or exit; no task has started."));
    return MadeEnd::AskAgain;
}

} // namespace

Result<StartupResult> worktree_startup(UiContext& ui, int output_fd,
                                       const std::shared_ptr<session::AppEventChannel>& events,
                                       const std::filesystem::path& dir, const StartupHandoff& handoff)
{
    app::AppState& state = *ui.app.state;
    StartupResult result;
    const std::string& first = handoff.first;
    for (;;) {
        CheckoutAnswer answer = checkout_check(dir);
        if (!answer.in_repository)
            return result;
        if (answer.slot && (answer.slot->others == 0 || handoff.skip)) {
            result.occupancy = std::move(*answer.slot);
            return result;
        }
        const bool in_use = answer.slot.has_value();
        std::string message;
        if (in_use)
            keys::occupancy_in_use_message(message, startup_russian(), answer.slot->others);
        else
            keys::occupancy_unverified_message(message, startup_russian(), answer.slot.error().message());
        // What the person is told if they close the question without a choice.
        const std::string why =
            in_use ? std::to_string(answer.slot->others) + " other live quarnel session(s) use this working copy"
                   : "checkout occupancy could not be verified: " + answer.slot.error().message();
        if (in_use)
            result.occupancy = std::move(*answer.slot);

        for (;;) {
            const Asked asked = QUARNEL_TRY(startup_ask(ui, output_fd, events, result.collected, message, in_use));
            const bool submitted =
                asked.end == AskEnd::Answered && asked.reply.kind == app::InquiryOutcomeKind::Submitted;
            if (!submitted) {
                result.go_on = false;
                result.stopped =
                    "stopped before any task: the working-copy question was closed without a choice (" + why + ")";
                return result;
            }
            const std::optional<unsigned> row = startup_single_choice(asked.reply);
            if (!in_use) {
                if (row != 0u) {
                    result.go_on = false;
                    return result;
                }
                break; // the check runs again
            }
            const std::string_view name = asked.reply.answers.empty()
                                              ? std::string_view()
                                              : text::trim_unicode_white_space(asked.reply.answers.front().text);
            if (name.empty() && !row)
                continue; // neither a name nor a row: asked again
            if (name.empty() && *row == unsigned(keys::OccupancyChoice::Stay))
                return result;
            if (name.empty() && *row == unsigned(keys::OccupancyChoice::Resume)) {
                startup_drop_typed(result.collected);
                result.resume_list = true;
                return result;
            }
            if (name.empty() && *row == unsigned(keys::OccupancyChoice::Exit)) {
                result.go_on = false;
                return result;
            }
            // A fresh worktree, from HEAD or named: made on a worker while input is kept, then
            // the session moves there (it restarts in the worktree).
            app::flash_for(state, app::ui_text("Creating a fresh worktree; no task has started"), Clock::now());
            QUARNEL_TRY(startup_draw(ui, output_fd));
            bool cancelled = false;
            const WorktreeAnswer made = startup_make_worktree(
                ui, events, result.collected, dir.empty() ? std::filesystem::current_path() : dir,
                name.empty() ? std::nullopt : std::optional<std::string>(name), cancelled);
            if (const Result<bool> finished = QUARNEL_TRY(startup_finish_input(ui, output_fd, events, result.collected));
                !finished)
                cancelled = true;
            QUARNEL_TRY(startup_draw(ui, output_fd));
            const MadeEnd end = QUARNEL_TRY(startup_after_worktree(ui, output_fd, result.collected, made, cancelled, first));
            if (end != MadeEnd::AskAgain) {
                result.go_on = false;
                return result;
            }
        }
    }
}

} // namespace quarnel::tui
