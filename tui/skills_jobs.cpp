// tui/skills_jobs.cpp: the skills window's worker threads and slots.
#include "tui/skills_jobs.h"
#include "app/app_state.h"

#include <array>
#include <mutex>
#include <optional>

#include "platform/thread_start.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/host_services.h"
#include "state/lang/lang.h"
#include "app/skills_window_state.h"

namespace quarnel::tui {

namespace {

using session::AppEventSkillsUpdated;
using session::SkillsResultKind;

// `waiting` is filled only while `running` is true, so a slot that is not running has no thread
// that would pick up a queued job.
struct SkillsSlot {
    bool running = false;
    std::optional<std::pair<uint64_t, app::SkillsJob>> waiting;
};

// Held by shared_ptr from both the spawner and the thread bodies, so it outlives whichever goes
// first. The one mutex guards all three slots and is not held while a job runs.
struct SkillsSlots {
    std::mutex mutex;
    std::array<SkillsSlot, 3> slots;
};

// The result indexes `SkillsSlots::slots`, so it must stay below 3. List and Search share slot 0,
// which lets a newer search replace a waiting list and the reverse.
size_t sk_slot_of(const app::SkillsJob& job)
{
    switch (job.kind) {
    case app::SkillsJobKind::List:
    case app::SkillsJobKind::Search: return 0;
    case app::SkillsJobKind::Document: return 1;
    case app::SkillsJobKind::Changes: return 2;
    }
    return 0;
}

std::vector<session::SkillsPair> sk_pairs_of(const std::vector<agent::SkillChoice>& choices)
{
    std::vector<session::SkillsPair> out;
    for (const agent::SkillChoice& choice : choices)
        out.push_back({choice.source, choice.skill});
    return out;
}

std::vector<agent::SkillChoice> sk_choices_of(const std::vector<app::SkillPair>& pairs)
{
    std::vector<agent::SkillChoice> out;
    for (const auto& [source, id] : pairs)
        out.push_back({source, id});
    return out;
}

// Serves both the early and the final list; only `kind` tells them apart, as both carry the same
// request number.
AppEventSkillsUpdated sk_list_answer(uint64_t request, SkillsResultKind kind, const agent::SkillsListing& listing)
{
    AppEventSkillsUpdated answer;
    answer.kind = kind;
    answer.boxed = request;
    for (const agent::SkillsCatalogEntry& entry : listing.entries)
        // The merge leaves `official` telling whether the project holds the skill.
        answer.skills.push_back({entry.skill, entry.name, entry.source, entry.description, entry.label, entry.installs,
                                 entry.official});
    answer.installed = sk_pairs_of(listing.installed);
    answer.note = listing.notice;
    return answer;
}

// Copies the asked identity into the answer, so the receiver can tell which skill it belongs to
// even when the job failed.
void sk_identity_echo(AppEventSkillsUpdated& answer, const app::SkillIdentity& identity)
{
    answer.identity_kind = uint8_t(identity.kind);
    answer.source = identity.source;
    answer.id = identity.id;
}

// Any kind other than Installed or Local is opened as a catalog skill, including kinds added
// later.
agent::SkillDocumentSource sk_document_source(const app::SkillIdentity& identity)
{
    switch (identity.kind) {
    case app::SkillIdentityKind::Installed: return agent::SkillDocumentInstalled{{identity.source, identity.id}};
    case app::SkillIdentityKind::Local: return agent::SkillDocumentLocal{identity.id};
    default: return agent::SkillDocumentCatalog{{identity.source, identity.id}};
    }
}

// Thread body of one slot: runs its first job, then whatever was queued meanwhile, and ends when
// nothing waits. The shared pointers are taken by value so that the slots and the service live as
// long as the thread.
void sk_slot_run(std::shared_ptr<SkillsSlots> slots, std::shared_ptr<agent::SkillsService> service, SkillsPost post,
              size_t slot, uint64_t request, app::SkillsJob job)
{
    for (;;) {
        // Runs without the lock, so the spawner can queue a job while this one is still working.
        skills_job_run(*service, request, job, post);
        const std::lock_guard lock(slots->mutex);
        SkillsSlot& own = slots->slots[slot];
        // Finding nothing waiting and clearing `running` happen under one lock. Were they apart, a
        // job queued in between would wait for a thread that has already decided to end.
        if (!own.waiting) {
            own.running = false;
            return;
        }
        // Example for slot 0: request 5 runs while 6 and then 7 arrive; 7 has replaced 6, so this
        // takes 7 and 6 is never run.
        request = own.waiting->first;
        job = std::move(own.waiting->second);
        // A moved-from optional still counts as holding a value; without the reset the loop would
        // run the emptied job again and again.
        own.waiting.reset();
    }
}

} // namespace

// The text goes into `error` for lists and documents but into `message` for changes. The echoed
// request numbers and identity let the answer be matched to its job. `skills_job_run` also starts
// its successful changes answer from this.
AppEventSkillsUpdated skills_job_refusal(uint64_t request, const app::SkillsJob& job, std::string text)
{
    AppEventSkillsUpdated answer;
    switch (job.kind) {
    case app::SkillsJobKind::List:
    case app::SkillsJobKind::Search:
        answer.kind = SkillsResultKind::List;
        answer.boxed = request;
        answer.error = std::move(text);
        break;
    case app::SkillsJobKind::Document:
        answer.kind = SkillsResultKind::Document;
        sk_identity_echo(answer, job.identity);
        answer.card_request = job.card_request;
        answer.error = std::move(text);
        break;
    case app::SkillsJobKind::Changes:
        answer.kind = SkillsResultKind::ChangesDone;
        answer.boxed = request;
        sk_identity_echo(answer, job.changes.identity);
        answer.install = job.changes.install;
        answer.remove = job.changes.remove;
        answer.changes_request = job.changes.request;
        answer.message = std::move(text);
        break;
    }
    return answer;
}

// Each kind of job ends with one final post, whether it worked or failed; a list or search may
// post early lists before it. What `post` returns is ignored, so a job is not stopped by an answer
// that could not be delivered.
void skills_job_run(const agent::SkillsService& service, uint64_t request, const app::SkillsJob& job,
                    const SkillsPost& post)
{
    // Captures by reference, so it may be called only while this function is still running.
    auto early = [&](agent::SkillsListing listing) { post(sk_list_answer(request, SkillsResultKind::EarlyList, listing)); };
    switch (job.kind) {
    case app::SkillsJobKind::List:
    case app::SkillsJobKind::Search: {
        Result<agent::SkillsListing> listed = job.kind == app::SkillsJobKind::List
                                                  ? service.skills_catalog_lists_early(job.refresh, early)
                                                  : service.skills_catalog_search(job.query, early);
        post(listed ? sk_list_answer(request, SkillsResultKind::List, *listed)
                    : skills_job_refusal(request, job, listed.error().message()));
        return;
    }
    case app::SkillsJobKind::Document: {
        Result<agent::SkillDocument> document = service.skill_document_open(sk_document_source(job.identity));
        if (!document) {
            post(skills_job_refusal(request, job, document.error().message()));
            return;
        }
        AppEventSkillsUpdated answer;
        answer.kind = SkillsResultKind::Document;
        sk_identity_echo(answer, job.identity);
        answer.card_request = job.card_request;
        // The state follows the source the service returned, not the one asked for, so a document
        // asked for as a catalog skill can come back as an installed one.
        if (const auto* catalog = std::get_if<agent::SkillDocumentCatalog>(&document->source)) {
            answer.document_state = uint8_t(app::SkillDocumentState::NotInstalled);
            answer.document_source = catalog->choice.source;
            answer.document_id = catalog->choice.skill;
        } else if (const auto* installed = std::get_if<agent::SkillDocumentInstalled>(&document->source)) {
            answer.document_state = uint8_t(app::SkillDocumentState::Managed);
            answer.document_source = installed->choice.source;
            answer.document_id = installed->choice.skill;
        } else {
            answer.document_state = uint8_t(app::SkillDocumentState::Local);
            // A local skill has one name and no source and id pair: the name goes into
            // `document_source`, and `document_id` keeps its default.
            answer.document_source = std::get<agent::SkillDocumentLocal>(document->source).skill;
        }
        answer.document_name = std::move(document->title);
        answer.document_description = std::move(document->description);
        answer.document_text = std::move(document->text);
        answer.document_files = std::move(document->files);
        post(std::move(answer));
        return;
    }
    case app::SkillsJobKind::Changes: {
        const agent::SkillStoreOutcome outcome =
            service.skills_store_apply({sk_choices_of(job.changes.install), sk_choices_of(job.changes.remove)});
        // Built with an empty text just for its echoed fields; the message is then set from the
        // outcome, for success and failure alike.
        AppEventSkillsUpdated answer = skills_job_refusal(request, job, {});
        answer.message = outcome.message;
        // Without a list from the store, `installed_after` keeps its default value.
        if (outcome.installed)
            answer.installed_after = sk_pairs_of(*outcome.installed);
        answer.changed = outcome.changed;
        post(std::move(answer));
        return;
    }
    }
}

// The returned spawner starts a thread for an idle slot and otherwise only queues, so it does not
// wait for a running job.
app::SkillsJobSpawner skills_worker_make(std::shared_ptr<agent::SkillsService> service, SkillsPost post,
                                         SkillsThreadStart start)
{
    auto slots = std::make_shared<SkillsSlots>();
    return [slots, service = std::move(service), post = std::move(post), start = std::move(start)](
               uint64_t request, app::SkillsJob job) {
        const size_t slot = sk_slot_of(job);
        {
            const std::lock_guard lock(slots->mutex);
            SkillsSlot& own = slots->slots[slot];
            if (own.running) {
                // A waiting changes job is not replaced like the others, because that would
                // silently drop installs or removals the user asked for. With one running and one
                // waiting, the third gets this refusal.
                if (job.kind == app::SkillsJobKind::Changes && own.waiting) {
                    // Posted with the slots' mutex held, so `post` must not call the spawner again
                    // on this thread.
                    post(skills_job_refusal(request, job, std::string(state::translate_ui_text(
                                                              "skills changes are already queued; retry after they finish"))));
                    return;
                }
                // The newest request wins: one waiting before it gets no answer.
                own.waiting.emplace(request, std::move(job));
                return;
            }
            // Set under the lock before the thread exists, so that a call coming right after this
            // one queues its job instead of starting a second thread for the slot.
            own.running = true;
        }
        // The job itself is moved into the thread body, so the refusal after a failed start needs
        // its own copy.
        const app::SkillsJob kept = job;
        Result<void> started = start("quarnel-skills", [slots, service, post, slot, request, job = std::move(job)] {
            sk_slot_run(slots, service, post, slot, request, job);
        });
        if (!started) {
            {
                const std::lock_guard lock(slots->mutex);
                // Without this the slot would look busy for good, and later jobs would queue for a
                // thread that never started.
                slots->slots[slot].running = false;
            }
            post(skills_job_refusal(request, kept,
                                    std::string(state::translate_ui_text("cannot start skills worker")) + ": " +
                                        started.error().message()));
        }
    };
}

// The window is reset before the service is checked, so without a service it is left in its
// initial state, with no worker set here.
void skills_window_install(app::AppState& state, std::shared_ptr<agent::SkillsService> service,
                           std::function<void()> reload_skills)
{
    app::SkillsWindow& window = *state.skills_window;
    window = app::SkillsWindow{};
    if (!service)
        return;
    window.catalog_name = service->skills_catalog_name();
    window.reload_skills = std::move(reload_skills);
    // The sender is looked up at each post, not kept from installation; when there is none, the
    // answer is dropped and false returned.
    SkillsPost post = [](session::AppEventSkillsUpdated result) {
        const std::optional<session::AppEventSender> events = session::host_event_sender();
        return events && events->post(std::move(result));
    };
    SkillsThreadStart start = [](std::string_view name, std::move_only_function<void()> body) {
        // Nobody joins a detached thread, which is why its body must own what it uses.
        return platform::thread_start_detached(name, platform::BACKGROUND_THREAD_STACK, std::move(body));
    };
    window.worker = skills_worker_make(std::move(service), std::move(post), std::move(start));
    ++window.list_request;
}

} // namespace quarnel::tui
