// tui/recap_thread.cpp: the recap's own thread while a turn runs.
#include "tui/recap_thread.h"
#include "app/app_state.h"
#include "app/app_effect.h"

#include "platform/thread_start.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/worker/session_job.h"
#include "session/worker/side_jobs.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::tui {

namespace {

bool blank(std::string_view text)
{
    return text::trim_unicode_white_space(text).empty();
}

// What the thread owns: a share of the registry, its own sender, the session's name for the
// model and copies of the effect's texts.
struct RecapWork {
    std::shared_ptr<ProviderRegistry> providers;
    session::AppEventSender events;
    std::string model;
    std::string account;
    RecapAsk ask;
};

session::AppEventSideJobResult recap_result(const RecapWork& work)
{
    session::AppEventSideJobResult result;
    result.job_kind = uint8_t(session::SessionJobKind::Recap);
    result.answer.request = work.ask.number;
    const auto failed = [&](std::string text) {
        result.answer.failed = true;
        result.answer.text = std::move(text);
        return result;
    };
    Result<session::TextConnection> opened = [&] {
        // Held for the look-up only: the request runs without it.
        const std::lock_guard hold(work.providers->lock);
        if (!work.providers->connect)
            return Result<session::TextConnection>(std::unexpected(Error::not_available("the session's model")));
        return work.providers->connect(work.model + "@" + work.account, work.account);
    }();
    if (!opened)
        return failed(opened.error().message());
    if (!opened->handle)
        return failed(Error::not_available("the session's model").message());
    std::expected<agent::Recap, std::string> recap =
        recap_request_run(*opened->handle, opened->model, opened->account_label, work.ask, work.providers->closing);
    if (!recap)
        return failed(std::move(recap.error()));
    result.answer.text = std::move(recap->body);
    result.answer.items.push_back(std::move(recap->headline));
    return result;
}

} // namespace

std::optional<RecapAsk> recap_ask_of(const app::AppEffect& effect)
{
    const auto* recap = std::get_if<app::EFFECT_START_RECAP>(&effect);
    if (!recap)
        return std::nullopt;
    RecapAsk ask;
    const std::vector<std::string>& texts = recap->texts;
    if (texts.size() > 0)
        ask.focus = texts[0];
    if (texts.size() > 1)
        ask.language = texts[1];
    if (texts.size() > 2)
        ask.context_text = texts[2];
    if (texts.size() > 3)
        ask.requests.assign(texts.begin() + 3, texts.end());
    ask.number = recap->numbers.empty() ? 0 : uint64_t(recap->numbers[0]);
    return ask;
}

std::expected<agent::Recap, std::string> recap_request_run(agent::SessionProvider& provider,
                                                           std::string_view model, std::string_view account,
                                                           const RecapAsk& ask, const ai::http::SharedFlag& stop)
{
    // The conversation itself is the worker's, busy with the turn: the recap is written from what
    // the UI holds of it.
    if (blank(ask.context_text) && ask.requests.empty())
        return std::unexpected(std::string(state::translate_ui_text(session::TEXT_RECAP_NOTHING)));
    agent::RecapInput input;
    input.user_messages = ask.requests;
    input.fallback_language = ask.language;
    input.focus = ask.focus;
    input.session_text = ask.context_text;
    return agent::recap_request(provider, model, account, input, stop);
}

bool spawn_recap_thread(const RecapServices& services, const app::AppState& state, const app::AppEffect& effect)
{
    std::optional<RecapAsk> ask = recap_ask_of(effect);
    if (!ask || state.turn_running == 0 || state.current_model.empty() || state.current_account.empty() ||
        !services.providers || !services.events)
        return false;
    RecapWork work{services.providers, services.events->clone(), state.current_model, state.current_account,
                   std::move(*ask)};
    auto body = [work = std::move(work)]() mutable {
        session::AppEventSideJobResult result = recap_result(work);
        // A UI that has gone drops the post.
        (void)work.events.post(std::move(result));
    };
    const RecapThreadStart& start = services.thread_start;
    Result<void> started =
        start ? start(RECAP_THREAD_NAME, std::move(body))
              : platform::thread_start_detached(RECAP_THREAD_NAME, platform::BACKGROUND_THREAD_STACK, std::move(body));
    return started.has_value();
}

} // namespace quarnel::tui
