// tui/checkout_startup.cpp: the checkout occupancy check at start and the "Working copy" question.
#include "tui/checkout_startup.h"

#include <bit>
#include <chrono>

#include "app/apply_event.h"
#include "app/notices.h"
#include "keys/inquiry_state.h"
#include "keys/occupancy_question.h"
#include "session/run/checkout/side_services.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "tui/frame_step.h"
#include "tui/main_loop.h"
#include "tui/startup_pumps.h"
#include "state/git/repo_discover.h"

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

} // namespace

Result<StartupResult> worktree_startup(UiContext& ui, int output_fd,
                                       const std::shared_ptr<session::AppEventChannel>& events,
                                       const std::filesystem::path& dir)
{
    app::AppState& state = *ui.app.state;
    StartupResult result;
    for (;;) {
        CheckoutAnswer answer = checkout_check(dir);
        if (!answer.in_repository)
            return result;
        if (answer.slot && answer.slot->others == 0) {
            result.occupancy = std::move(*answer.slot);
            return result;
        }
        const bool in_use = answer.slot.has_value();
        std::string message;
        if (in_use)
            keys::occupancy_in_use_message(message, startup_russian(), answer.slot->others);
        else
            keys::occupancy_unverified_message(message, startup_russian(), answer.slot.error().message());
        if (in_use)
            result.occupancy = std::move(*answer.slot);

        for (;;) {
            const Asked asked = QUARNEL_TRY(startup_ask(ui, output_fd, events, result.collected, message, in_use));
            const bool submitted =
                asked.end == AskEnd::Answered && asked.reply.kind == app::InquiryOutcomeKind::Submitted;
            if (!submitted) {
                result.go_on = false;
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
            // A fresh worktree, from HEAD or named: the session would move there and restart.
            app::app_push_notice_translated(
                state, app::notice_text("The worktree was not created: {}",
                                        {app::ui_text("creating a worktree for the session is not available yet")}));
        }
    }
}

} // namespace quarnel::tui
