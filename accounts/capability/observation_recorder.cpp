// accounts/capability/observation_recorder.cpp: the observation recorder.
#include "accounts/capability/observation_recorder.h"

#include <limits>

#include "ai/capability/rules.h"
#include "accounts/capability/cache_file.h"
#include "accounts/capability/capability_refresh.h"
#include "accounts/capability/catalog_commit.h"
#include "accounts/capability/validate.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "platform/file.h"

namespace quarnel::accounts {
namespace {

std::unexpected<Error> observation_fail(std::string_view message)
{
    return std::unexpected(Error::invalid(std::string(message)));
}

bool same_payload(const CapabilityObservation& held, const ObservationRequest& request)
{
    if (held.kind != request.kind)
        return false;
    switch (held.kind) {
    case CapabilityObservation::Kind::RefusedEffort:
        return held.word == request.word;
    case CapabilityObservation::Kind::OutputCeiling:
    case CapabilityObservation::Kind::AcceptedInput:
        return held.count == request.count;
    case CapabilityObservation::Kind::RefusedVerbosity:
        return true;
    }
    return false;
}

} // namespace

Result<ObservationOutcome> capability_observation_apply(CapabilityRecord& record, const ObservationRequest& request)
{
    if (!(request.scope == record.scope) || request.observed_clock > record.clock)
        return observation_fail("observation belongs to another scope or clock");
    switch (request.kind) {
    case CapabilityObservation::Kind::RefusedEffort:
        if (!ai::capability::is_safe_id(request.word))
            return observation_fail("invalid observed effort");
        break;
    case CapabilityObservation::Kind::OutputCeiling:
    case CapabilityObservation::Kind::AcceptedInput:
        if (request.count == 0)
            return observation_fail("zero observation");
        break;
    case CapabilityObservation::Kind::RefusedVerbosity:
        break;
    }
    for (const CapabilityObservation& held : record.observations)
        if (held.observed_clock == request.observed_clock && same_payload(held, request))
            return ObservationOutcome::AlreadyPresent;
    if (record.clock == std::numeric_limits<uint64_t>::max())
        return observation_fail("capability revision exhausted");
    record.clock += 1;
    CapabilityObservation observation;
    observation.observed_clock = request.observed_clock;
    observation.revision = record.clock;
    observation.kind = request.kind;
    if (request.kind == CapabilityObservation::Kind::RefusedEffort)
        observation.word = request.word;
    if (request.kind == CapabilityObservation::Kind::OutputCeiling ||
        request.kind == CapabilityObservation::Kind::AcceptedInput)
        observation.count = request.count;
    record.observations.push_back(std::move(observation));
    return ObservationOutcome::Recorded;
}

Result<ObservationOutcome> capability_observation_record(const std::filesystem::path& config_dir,
                                                         const ObservationRequest& request)
{
    QUARNEL_TRY(platform::create_directories(config_dir, 0700));
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(config_dir, CAPABILITY_CACHE_FILE, CAPABILITY_CACHE_LOCK_WAIT_SECONDS));
    CapabilityCacheRead read = QUARNEL_TRY(capability_cache_read(config_dir));
    if (read.status == CacheLoadStatus::UnknownVersion || read.status == CacheLoadStatus::Damaged)
        return observation_fail(CAPABILITY_CACHE_REFUSED);
    const CapabilityStore as_read = read.store;
    CapabilityStore& store = read.store;
    size_t index = 0;
    while (index < store.records.size() && !(store.records[index].scope == request.scope))
        ++index;
    if (index == store.records.size())
        store.records.push_back(QUARNEL_TRY(capability_record_from_adapter(request.scope)));
    QUARNEL_TRY(capability_source_declaration_check(store.records[index]));
    CapabilityRecord copy = store.records[index];
    const ObservationOutcome outcome = QUARNEL_TRY(capability_observation_apply(copy, request));
    store.records[index] = std::move(copy);
    if (capability_store_equal(store, as_read))
        return outcome;
    const std::string bytes = QUARNEL_TRY(capability_store_encode(store));
    QUARNEL_TRY(state::write_file_atomic(config_dir / CAPABILITY_CACHE_FILE, bytes));
    state::file_lock_release(std::move(lock));
    return outcome;
}

} // namespace quarnel::accounts
