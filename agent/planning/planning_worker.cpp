// agent/planning/planning_worker.cpp: one pass of the planning worker.
#include "agent/planning/planning_worker.h"

#include <chrono>

#include "agent/planning/planning_answers.h"
#include "agent/planning/planning_prompts.h"
#include "agent/planning/prompt_blocks.h"
#include "agent/session_provider.h"
#include "text/number_format.h"
#include "text/packed_texts.h"

namespace quarnel::agent {

namespace {

// Runs a batch of queued jobs against a model and passes what comes of them to a poster.
// planning_pass_run puts the batch in order, picks the runner for each job by its kind and stops
// at the first post that fails. A runner takes a connection, usually from the one-entry cache
// behind provider_cache_get, sets a cancel flag on it, builds an input and sends a side-channel
// request. The flag has to be set before each request, because one cached connection serves jobs
// that answer to different flags. PlanningWorkerState carries the cache and the last prediction
// failure from pass to pass.
constexpr SideChannelLimits WORKER_COMMIT_LIMITS{1024, 4096, 90};
constexpr SideChannelLimits WORKER_SUGGEST_LIMITS{PREDICTION_PLAIN_TOKENS, 1024, 8};

using Clock = std::chrono::steady_clock;

// The connections whose chat completions continue an assistant prefill. DeepSeek does only once
// its prefix-completion mode is switched on, which no connection here offers, so it takes the
// plain way.
constexpr auto WORKER_PREFILL_PROVIDERS = text::pack_texts([] {
    return std::to_array<std::string_view>({"mistral", "moonshot", "moonshot-cn"});
});

bool worker_takes_prefill(std::string_view provider)
{
    for (std::string_view name : WORKER_PREFILL_PROVIDERS)
        if (provider == name)
            return true;
    return false;
}

// Meant for an entry fetched with this job's reference: the model name comes from the entry but
// the provider name from the job, and the two must belong together.
SuggestContext worker_cached_context(const ProviderCacheEntry& entry, const PlanningJob& job)
{
    SuggestContext context;
    context.model = entry.model;
    context.provider = model_ref_account_provider(job.model_ref);
    context.aim = job.aim;
    context.last_task = job.last_task;
    context.effort = job.effort;
    return context;
}

// "{S} s" with one decimal.
std::string worker_seconds_text(Clock::duration elapsed)
{
    // Adding 50 ms before dividing by 100 rounds to the nearest tenth: 1249 ms gives 12 and "1.2
    // s", 1250 ms gives 13 and "1.3 s".
    const auto tenths = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 50) / 100;
    std::string out;
    text::push_decimal(tenths / 10, out);
    out += '.';
    text::push_decimal(tenths % 10, out);
    out += " s";
    return out;
}

// Failures travel inside the result: a missing connection, a failed request and a blank answer
// each set `failed` and put the reason in `text`, so the job yields one result whatever happens.
PlanningCommitText worker_commit_text_run(PlanningWorkerState& worker, const PlanningJob& job)
{
    PlanningCommitText result;
    result.serial = job.serial;
    result.pull_request = job.pull_request;
    auto entry = provider_cache_get(worker.cache, worker.factory, job.model_ref);
    if (!entry) {
        result.failed = true;
        result.text = std::move(entry.error());
        return result;
    }
    // Its own flag: a newer prediction must not stop this request.
    (*entry)->provider->set_cancel_flag(worker.own_cancel);
    std::string input = commit_input_build(job.aim, job.last_task, job.recent, job.material.value_or(std::string()));
    auto answer = side_channel_request(*(*entry)->provider, worker_cached_context(**entry, job),
                                       job.pull_request ? PULL_REQUEST_PROMPT : COMMIT_PROMPT, std::move(input),
                                       WORKER_COMMIT_LIMITS);
    if (!answer) {
        result.failed = true;
        result.text = std::move(answer.error());
    } else if (prompt_trimmed(*answer).empty()) {
        result.failed = true;
        result.text = std::string(TEXT_COMMIT_ANSWERED_NOTHING);
    } else {
        result.text = std::move(*answer);
    }
    return result;
}

// What one prediction request came to: the answer as received and its completion, or a failure.
struct PredictionOutcome {
    std::expected<std::string, std::string> answer;
    std::string completion;
};

// Tries a prefilled request first where typed text, wire dialect and provider allow it, then a
// plain one. Each answer has its own reader, since the prefilled one must be read against the
// prefill that was sent.
PredictionOutcome worker_prediction_ask(PlanningWorkerState& worker, const PlanningJob& job, ProviderCacheEntry& entry)
{
    SessionProvider& provider = *entry.provider;
    // Set on every call, since a commit or title job may have left `own_cancel` on this same
    // cached connection.
    provider.set_cancel_flag(worker.prediction_pending);
    std::string input = suggest_input_build(job.typed, job.earlier, job.recent, job.aim, job.last_task);
    if (!prompt_trimmed(job.typed).empty() && provider.wire_dialect() == ai::WireDialect::ChatCompletions &&
        worker_takes_prefill(model_ref_account_provider(job.model_ref))) {
        const std::string prefill = std::string(PREDICTION_PREFILL_HEAD) + job.typed;
        // A separate context, so that switching effort off stays with the prefilled request and
        // the plain one keeps the job's effort.
        SuggestContext context = worker_cached_context(entry, job);
        context.effort = ai::EffortLevel::Off;
        // `input` is copied here, not moved, because the plain request below still needs it if
        // this one fails.
        auto answer = side_channel_request(provider, context, NEXT_MESSAGE_PROMPT, input, WORKER_SUGGEST_LIMITS,
                                           std::string_view(prefill));
        // A refused prefill is not reported: the plain way asks again.
        if (answer) {
            std::string completion = prediction_prefill_completion(*answer, prefill, job.typed);
            return {std::move(answer), std::move(completion)};
        }
    }
    auto answer = side_channel_request(provider, worker_cached_context(entry, job), NEXT_MESSAGE_PROMPT, std::move(input),
                                       WORKER_SUGGEST_LIMITS);
    if (!answer)
        return {std::move(answer), {}};
    std::string completion = prediction_plain_completion(*answer, job.typed);
    return {std::move(answer), std::move(completion)};
}

// Closes with a prediction carrying the job's serial, empty when there is nothing to offer, unless
// a notice before it could not be posted. The return value tells of the posts, not of the request:
// a failed request still gives true while the posts succeed.
bool worker_prediction_run(PlanningWorkerState& worker, const PlanningJob& job, const PlanningPost& post)
{
    const Clock::time_point started = Clock::now();
    PredictionOutcome outcome;
    auto entry = provider_cache_get(worker.cache, worker.factory, job.model_ref);
    if (entry)
        outcome = worker_prediction_ask(worker, job, **entry);
    else
        outcome.answer = std::unexpected(std::move(entry.error()));
    // Serves every path without a completion. The stale path below returns before
    // `last_prediction_failed` is touched, so a request stopped by a newer prediction does not
    // count as a failure.
    const PlanningPrediction empty{{}, job.serial};
    // A newer prediction waits: this one is stale whatever it answered.
    if (worker.prediction_pending->load())
        return post(empty);
    const std::string seconds = worker_seconds_text(Clock::now() - started);
    if (!outcome.answer) {
        // A run of failures is announced once: with fail, fail, success, fail, the first and the
        // last give a notice. A job with `explain` set gets one for each failure.
        const bool quiet = !job.explain && worker.last_prediction_failed;
        worker.last_prediction_failed = true;
        if (!quiet && !post(PlanningNotice{"suggestions: " + outcome.answer.error() + " (" + seconds + ")"}))
            return false;
        return post(empty);
    }
    worker.last_prediction_failed = false;
    if (job.explain && outcome.completion.empty()) {
        const std::string model = worker.cache ? worker.cache->model : std::string();
        const std::string reason = prediction_empty_reason(*outcome.answer, job.typed, job.effort);
        if (!post(PlanningNotice{"suggestions: " + model + ": " + reason + " (" + seconds + ")"}))
            return false;
        return post(empty);
    }
    return post(PlanningPrediction{std::move(outcome.completion), job.serial});
}

// With no connection or no answer nothing is posted, and true lets the pass go on. False comes
// only from a failed post.
bool worker_title_run(PlanningWorkerState& worker, const PlanningJob& job, const PlanningPost& post)
{
    auto entry = provider_cache_get(worker.cache, worker.factory, job.model_ref);
    if (!entry)
        return true;
    (*entry)->provider->set_cancel_flag(worker.own_cancel);
    std::string input = suggest_input_build({}, job.earlier, job.recent, job.aim, job.last_task);
    auto answer = side_channel_request(*(*entry)->provider, worker_cached_context(**entry, job), TITLE_PROMPT,
                                       std::move(input), WORKER_SUGGEST_LIMITS);
    if (!answer)
        return true;
    return post(PlanningTitle{planning_title_clean(*answer)});
}

// A card from a throw-away provider, so that the cached one of predictions and titles stays.
std::expected<NoteCardDigest, std::string> note_card_fresh_provider(PlanningWorkerState& worker,
                                                                    const PlanningJob& job, std::string_view model_ref)
{
    if (!worker.factory)
        return std::unexpected(std::string("the planning models: not available yet"));
    auto made = worker.factory(model_ref);
    if (!made)
        return std::unexpected(std::move(made.error()));
    made->provider->set_cancel_flag(worker.own_cancel);
    SuggestContext context;
    context.model = made->model;
    context.provider = made->account.substr(0, made->account.find('/'));
    context.aim = job.aim;
    context.last_task = job.last_task;
    context.effort = job.effort;
    return note_card_request(*made->provider, context, job.work.value_or(std::string()));
}

bool worker_note_card_run(PlanningWorkerState& worker, const PlanningJob& job, const PlanningPost& post)
{
    std::expected<NoteCardDigest, std::string> card;
    // With no fallback, a card for a model other than the cached one gets its own connection. With
    // a fallback named, the first try goes through the cache and may replace its entry, while the
    // second leaves the cache alone.
    if (!job.fallback_model_ref && (!worker.cache || worker.cache->key != job.model_ref)) {
        card = note_card_fresh_provider(worker, job, job.model_ref);
    } else {
        auto entry = provider_cache_get(worker.cache, worker.factory, job.model_ref);
        if (entry) {
            (*entry)->provider->set_cancel_flag(worker.own_cancel);
            card = note_card_request(*(*entry)->provider, worker_cached_context(**entry, job), job.work.value_or(std::string()));
        } else {
            card = std::unexpected(std::move(entry.error()));
        }
        // Covers both a missing connection and a failed request; the first error is overwritten by
        // the outcome of the second try.
        if (!card && job.fallback_model_ref)
            card = note_card_fresh_provider(worker, job, *job.fallback_model_ref);
    }
    if (!card)
        return post(PlanningNoteCardFailed{job.card_serial});
    return post(PlanningNoteCardReady{std::move(*card), job.card_serial});
}

} // namespace

// The first match wins, so `material` outranks `work` and `work` outranks `title`. Presence
// decides, not content: an empty `material` still makes a commit job.
PlanningJobKind planning_job_kind(const PlanningJob& job)
{
    if (job.material)
        return PlanningJobKind::Commit;
    if (job.work)
        return PlanningJobKind::NoteCard;
    if (job.title)
        return PlanningJobKind::Title;
    return PlanningJobKind::Prediction;
}

// The pointer leads into `cache` itself and holds only until the entry is replaced or reset, so it
// must not be kept across another lookup.
std::expected<ProviderCacheEntry*, std::string> provider_cache_get(ProviderCache& cache, const ProviderFactory& factory,
                                                                   std::string_view model_ref)
{
    if (cache && cache->key == model_ref)
        return &*cache;
    cache.reset();
    if (!factory)
        return std::unexpected(std::string("the planning models: not available yet"));
    auto made = factory(model_ref);
    if (!made)
        return std::unexpected(std::move(made.error()));
    if (!made->provider)
        return std::unexpected(std::string("the planning models: not available yet"));
    cache = ProviderCacheEntry{std::string(model_ref), std::move(made->model), std::move(made->provider)};
    return &*cache;
}

// Later jobs overwrite earlier ones in the three optionals, while commits are appended as they
// come. With C for commit, P for prediction and T for title, arrivals P1, C1, T1, P2, C2 run as
// C1, C2, P2, T1.
std::vector<PlanningJob> planning_pass_order(std::vector<PlanningJob> jobs)
{
    std::vector<PlanningJob> order;
    std::optional<PlanningJob> prediction;
    std::optional<PlanningJob> title;
    std::optional<PlanningJob> card;
    for (PlanningJob& job : jobs) {
        switch (planning_job_kind(job)) {
        case PlanningJobKind::Commit: order.push_back(std::move(job)); break;
        case PlanningJobKind::Prediction: prediction = std::move(job); break;
        case PlanningJobKind::Title: title = std::move(job); break;
        case PlanningJobKind::NoteCard: card = std::move(job); break;
        }
    }
    for (std::optional<PlanningJob>* last : {&prediction, &title, &card})
        if (*last)
            order.push_back(std::move(**last));
    return order;
}

bool planning_pass_run(PlanningWorkerState& worker, std::vector<PlanningJob> jobs, const PlanningPost& post)
{
    for (const PlanningJob& job : planning_pass_order(std::move(jobs))) {
        bool posted = true;
        switch (planning_job_kind(job)) {
        case PlanningJobKind::Commit: posted = post(worker_commit_text_run(worker, job)); break;
        case PlanningJobKind::Prediction: posted = worker_prediction_run(worker, job, post); break;
        case PlanningJobKind::Title: posted = worker_title_run(worker, job, post); break;
        case PlanningJobKind::NoteCard: posted = worker_note_card_run(worker, job, post); break;
        }
        // The jobs still waiting are dropped, as there is no one left to receive their results.
        if (!posted)
            return false;
    }
    return true;
}

} // namespace quarnel::agent
