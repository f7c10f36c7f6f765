// turn/run/app_channel.h: the app channel a turn's worker posts through to the front end, and
// the records its posts carry (a switch's labels, a question for the person). Apart from
// worker_shared.h so that the front end's event header does not take in the whole turn run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::turn {

// The label record a switch applies to the agent.
struct TargetLabels {
    std::string model;
    std::string account;
    std::string label; // MODEL@ACCOUNT
    std::optional<std::string> composite; // the composite the pair belongs to, by its marked label
};

// One question for the person: an id, a text and options of a label with a description.
struct QuestionOption {
    std::string label;
    std::string description;
};
struct Question {
    std::string id;
    std::string text;
    std::vector<QuestionOption> options;
};

// The events the worker posts to the front end. Every post answers false when the app is gone.
class AppChannel {
public:
    virtual ~AppChannel() = default;
    virtual bool notice(std::string_view text) = 0;
    // The session moved to another account (`tried`: the labels tried in this turn).
    virtual bool account_switched(const TargetLabels& labels, std::string_view notice,
                                  const std::vector<std::string>& tried) = 0;
    // The fallback chain moved the session to another entry: the selection becomes the entry's
    // composite (`labels.composite`), and none for a plain entry clears it.
    virtual bool fallback_switched(const TargetLabels& labels, std::string_view notice) = 0;
    virtual bool model_switched(const TargetLabels& labels) = 0;
    virtual bool catalog_refreshed(std::string_view account) = 0;
    // The turn waits for a limit's reset until `deadline_ms` (Unix milliseconds).
    virtual bool turn_wait(uint64_t deadline_ms, std::string_view notice) = 0;
    // The turn waits before trying again after a network failure (the failure's text).
    virtual bool turn_retry(std::string_view failure) = 0;
    virtual bool compaction_done(std::string_view report) = 0;
    // A pair turn's texts and its mid-turn questions with their answers.
    virtual bool pair_update(const std::vector<std::string>& texts,
                             const std::vector<std::pair<std::string, std::string>>& asks) = 0;
    // Asks and waits for the answer under the question's deadline: the option chosen, none when
    // nobody answered or the app is gone.
    virtual std::optional<size_t> ask(const Question& question) = 0;
};

} // namespace quarnel::turn
