/*
 * Turns a provider's refusal of a request into an observation in the capability cache. The spawn
 * functions build a report from the agent's connection identity and resolved controls, add what
 * the caller knows was sent, and hand it to a detached thread. There a recorder asks the matching
 * decision function whether the report proves anything, and writes only if it does. The thread
 * works on its own copies, so it does not touch the agent's state after the start.
 */
#include "agent/refusal_recording.h"

#include "accounts/capability/provider_refusal.h"
#include "agent/agent_state.h"
#include "agent/dialect_turn.h"
#include "platform/background_writes.h"

#include <thread>

namespace quarnel::agent {

namespace {

using Kind = ai::capability::CapabilityObservation::Kind;

// These two statuses say the request itself was rejected; others, such as 401 or 429, concern
// credentials or rate limits and prove nothing about a parameter.
bool confirmed(const RefusalReport& report) { return report.status == 400 || report.status == 422; }

// Fills the fields common to every kind; the effort word or the output count is added by the
// decision function that needs it.
accounts::ObservationRequest observation_of(const RefusalReport& report, Kind kind)
{
    accounts::ObservationRequest request;
    request.scope = report.scope;
    request.kind = kind;
    request.observed_clock = report.observed_clock;
    return request;
}

std::string record(const std::filesystem::path& config_dir, const std::optional<accounts::ObservationRequest>& request,
                   std::string_view what)
{
    // A report that proves nothing ends here, before the cache is touched.
    if (!request)
        return "not a confirmed refusal of emitted " + std::string(what);
    const auto outcome = accounts::capability_observation_record(config_dir, *request);
    if (!outcome)
        return outcome.error().message();
    return *outcome == accounts::ObservationOutcome::Recorded ? "recorded" : "already present";
}

} // namespace

// The status is the only check, since the report has no field for a verbosity that was sent;
// calling this already implies that verbosity is what was refused.
std::optional<accounts::ObservationRequest> refusal_verbosity_observation(const RefusalReport& report)
{
    if (!confirmed(report))
        return std::nullopt;
    return observation_of(report, Kind::RefusedVerbosity);
}

std::optional<accounts::ObservationRequest> refusal_effort_observation(const RefusalReport& report)
{
    // The effort in the controls must be the one that was sent. With "high" in the controls and
    // "medium" on the wire, the refusal is not recorded.
    if (!confirmed(report) || !report.observed_effort || *report.observed_effort != report.sent_effort)
        return std::nullopt;
    // An error that blames another parameter, or another value, says nothing about this word.
    if ((report.refused_param && !accounts::refusal_is_effort(*report.refused_param)) ||
        (report.refused_value && *report.refused_value != report.sent_effort))
        return std::nullopt;
    accounts::ObservationRequest request = observation_of(report, Kind::RefusedEffort);
    request.word = report.sent_effort;
    return request;
}

// A stated limit counts only if it is above zero and below what was sent, and if the sent number
// was the explicit cap of the controls. With 64000 sent and capped, a stated 32000 is recorded as
// the ceiling; a stated 64000 is not, as it would not explain the refusal.
std::optional<accounts::ObservationRequest> refusal_output_observation(const RefusalReport& report)
{
    if (!confirmed(report) || report.stated_output == 0 || report.stated_output >= report.sent_output ||
        !report.output_explicit || report.controls_output != report.sent_output)
        return std::nullopt;
    accounts::ObservationRequest request = observation_of(report, Kind::OutputCeiling);
    request.count = report.stated_output;
    return request;
}

std::string refusal_record_verbosity(const std::filesystem::path& config_dir, const RefusalReport& report)
{
    return record(config_dir, refusal_verbosity_observation(report), "verbosity");
}

std::string refusal_record_effort(const std::filesystem::path& config_dir, const RefusalReport& report)
{
    return record(config_dir, refusal_effort_observation(report), "effort");
}

std::string refusal_record_output(const std::filesystem::path& config_dir, const RefusalReport& report)
{
    return record(config_dir, refusal_output_observation(report), "output");
}

namespace {

// The report of a refusal, when the agent holds a connection identity, resolved controls and a
// configuration directory and the failure is the provider's HTTP failure.
std::optional<RefusalReport> refusal_report_of(const AgentState& agent, const TurnError& failure)
{
    const ExchangeObservations& obs = agent.observations;
    if (!obs.identity || !obs.request || !agent.catalog_dir || failure.kind != TurnErrorKind::ProviderText)
        return std::nullopt;
    // A failure without a readable status yields no report, so the default status of RefusalReport
    // is never relied on here.
    const std::optional<uint16_t> status = provider_answer_status(failure.text);
    if (!status)
        return std::nullopt;
    RefusalReport report;
    report.scope = *obs.identity;
    report.status = *status;
    const accounts::EffectiveControls& controls = obs.request->controls.effective;
    report.observed_effort = controls.native_effort;
    report.output_explicit = controls.output_cap.has_value();
    report.controls_output = controls.output_cap.value_or(0);
    // An error body that cannot be parsed leaves both fields empty, and the effort decision then
    // has no contrary evidence to weigh.
    if (std::optional<accounts::ProviderRefusal> refusal = accounts::provider_refusal_parse(failure.text)) {
        report.refused_param = std::move(refusal->param);
        report.refused_value = std::move(refusal->value);
    }
    return report;
}

// The cache serialises its writers; the exchange does not wait for this one, and its outcome is
// dropped. The mark lets a process about to exit wait for the write: a one-shot run that ends
// right after the retried request lost the refusal, and its next run provoked it again.
void refusal_writer_start(const std::filesystem::path& dir, RefusalReport report,
                          std::string (*writer)(const std::filesystem::path&, const RefusalReport&))
{
    // The mark is created in the capture list, on the calling thread, so it exists before this
    // function returns; created inside the body, it could come too late for a process that is
    // already exiting. The directory and the report are held by value because the detached thread
    // may outlive the caller's objects.
    std::thread([pending = platform::BackgroundWrite(), dir, report = std::move(report), writer] {
        (void)writer(dir, report);
    }).detach();
}

} // namespace

void refusal_record_spawn(const AgentState& agent, const TurnError& failure)
{
    // A report exists only if the agent has a catalog directory, which makes the dereference below
    // valid; the other two starters depend on the same check.
    if (std::optional<RefusalReport> report = refusal_report_of(agent, failure))
        refusal_writer_start(*agent.catalog_dir, std::move(*report), &refusal_record_verbosity);
}

void refusal_record_effort_spawn(const AgentState& agent, const TurnError& failure, std::string_view sent)
{
    std::optional<RefusalReport> report = refusal_report_of(agent, failure);
    if (!report)
        return;
    // The view is copied into the report before the thread starts, since the text behind it may be
    // gone by the time the recorder runs.
    report->sent_effort = std::string(sent);
    refusal_writer_start(*agent.catalog_dir, std::move(*report), &refusal_record_effort);
}

void refusal_record_output_spawn(const AgentState& agent, const TurnError& failure, uint64_t sent, uint64_t stated)
{
    std::optional<RefusalReport> report = refusal_report_of(agent, failure);
    if (!report)
        return;
    // Both numbers come from the caller; the report so far holds only the cap from the controls,
    // which the output decision compares with the sent one.
    report->sent_output = sent;
    report->stated_output = stated;
    refusal_writer_start(*agent.catalog_dir, std::move(*report), &refusal_record_output);
}

} // namespace quarnel::agent
