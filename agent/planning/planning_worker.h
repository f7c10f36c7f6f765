// agent/planning/planning_worker.h: the planning worker's jobs (commit messages, pull-request
// texts, next-message predictions, terminal titles, note cards), its one-entry provider cache and
// one pass over the jobs drained from its queue, which asks the model through the side channel
// and hands each result to the poster. A pass runs on the worker thread; the prediction flag is
// raised from the forwarding thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/planning/note_card.h"
#include "agent/planning/side_channel.h"
#include "ai/effort.h"
#include "ai/http/deadline.h"

namespace quarnel::agent {

inline constexpr std::string_view TEXT_COMMIT_ANSWERED_NOTHING = "the model answered with nothing";

// One job. A commit or pull-request job carries `material`; a note-card job `work`; a title job
// has `title` set; any other is a prediction.
struct PlanningJob {
    std::string model_ref; // MODEL@ACCOUNT, the key of the provider cache
    std::string typed;
    std::vector<std::string> earlier; // the person's earlier messages, at most the last 12
    std::string recent;
    std::string aim;
    std::string last_task;
    std::optional<std::string> material;
    bool pull_request = false;
    std::optional<std::string> work;
    std::optional<std::string> fallback_model_ref;
    uint64_t card_serial = 0;
    int32_t serial = 0;
    bool explain = false;
    bool title = false;
    ai::EffortLevel effort = ai::EffortLevel::Off;
};

enum class PlanningJobKind : uint8_t { Commit = 0, NoteCard = 1, Title = 2, Prediction = 3 };
PlanningJobKind planning_job_kind(const PlanningJob& job);

// What the factory makes of a model reference: the resolved model name, the connection and the
// account address it resolved to.
struct ProvidedModel {
    std::string model;
    std::unique_ptr<SessionProvider> provider;
    std::string account;
};
// Called under the factory's own lock by whoever holds it; the failure is one line.
using ProviderFactory = std::function<std::expected<ProvidedModel, std::string>(std::string_view model_ref)>;

struct ProviderCacheEntry {
    std::string key;
    std::string model;
    std::unique_ptr<SessionProvider> provider;
};
using ProviderCache = std::optional<ProviderCacheEntry>;

// The entry for `model_ref`: the cached one when its key is that reference byte for byte, else a
// new one from the factory (the old entry and its connection released first); on failure the
// cache stays empty and the factory's text comes back.
std::expected<ProviderCacheEntry*, std::string> provider_cache_get(ProviderCache& cache, const ProviderFactory& factory,
                                                                   std::string_view model_ref);

// The results of a pass, as the UI receives them.
struct PlanningNotice {
    std::string text;
};
struct PlanningTitle {
    std::string title; // may be empty
};
struct PlanningNoteCardReady {
    NoteCardDigest card;
    uint64_t card_serial = 0;
};
struct PlanningNoteCardFailed {
    uint64_t card_serial = 0;
};
struct PlanningCommitText {
    bool failed = false;
    std::string text; // the message, or the failure
    int32_t serial = 0;
    bool pull_request = false;
};
struct PlanningPrediction {
    std::string completion; // may be empty
    int32_t serial = 0;
};
using PlanningResult = std::variant<PlanningNotice, PlanningTitle, PlanningNoteCardReady, PlanningNoteCardFailed,
                                    PlanningCommitText, PlanningPrediction>;
// Hands one result to the UI; false when the UI has gone.
using PlanningPost = std::function<bool(PlanningResult)>;

// What the worker keeps from pass to pass, and the two cancel flags its connections are given:
// `prediction_pending` (raised when a newer prediction waits) for predictions, `own_cancel` for
// everything else.
struct PlanningWorkerState {
    ProviderFactory factory;
    ProviderCache cache;
    bool last_prediction_failed = false;
    ai::http::SharedFlag prediction_pending = std::make_shared<std::atomic<bool>>(false);
    ai::http::SharedFlag own_cancel = std::make_shared<std::atomic<bool>>(false);
};

// The jobs of a pass in the order they run: every commit and pull-request job in arrival order,
// then the last prediction, the last title and the last note card; earlier ones of those kinds
// are dropped without a result.
std::vector<PlanningJob> planning_pass_order(std::vector<PlanningJob> jobs);

// Runs the jobs of one pass; false when a post failed (the UI has gone and the worker ends).
bool planning_pass_run(PlanningWorkerState& worker, std::vector<PlanningJob> jobs, const PlanningPost& post);

} // namespace quarnel::agent
