// agent/swarm/swarm_scheduler.cpp: planning and launching member turns and checks, taking their
// results back, and the pause watcher.
#include "agent/swarm/swarm_scheduler.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "agent/swarm/member_prompt.h"
#include "agent/swarm/member_worktree.h"
#include "agent/swarm/swarm_posts.h"
#include "agent/swarm/swarm_vitals.h"
#include "platform/thread_start.h"
#include "state/lang/lang.h"
#include "state/zone/zone.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The hub outlives its threads: each holds a reference.
std::shared_ptr<SwarmHub> hub_ref(SwarmHub& hub)
{
    // Null when no shared_ptr owns the hub. `swarm_launch` turns that into a failed member start,
    // and `pause_watch_ensure` then starts no watcher.
    std::shared_ptr<SwarmHub> ref = hub.weak_from_this().lock();
    return ref;
}

// A turn, check or watcher carries the generation it was planned under. Once hub.generation moves
// on, this test turns false, so its stop probe fires and its late results are not written into the
// newer swarm.
bool generation_current(const SwarmHub& hub, uint64_t generation) { return hub.generation.load() == generation; }

// Call with the hub lock held, once for each turn or check that `swarm_plan_next` counted. The
// test keeps the count from going below zero.
void in_flight_down(SwarmHub& hub)
{
    if (hub.in_flight > 0)
        --hub.in_flight;
}

// Skips killed records, because a name can occur again after a kill: with members {a Killed, a
// Working} it returns the second. The pointer goes into swarm.members, so use it only under the
// lock and before that vector changes.
SwarmMemberRecord* first_live(SwarmState& swarm, std::string_view name)
{
    for (SwarmMemberRecord& member : swarm.members)
        if (member.name == name && member.state != MemberState::Killed)
            return &member;
    return nullptr;
}

std::string tr(std::string_view english, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english, values);
}

// Body of a member's thread. Whatever the runner returns goes to `swarm_member_finished`, which
// lowers in_flight and plans what follows, so this path must not return early. The sink holds
// `turn` by reference and is valid only until this function ends.
void member_thread_main(SwarmHub& hub, const MemberTurn& turn, uint64_t generation)
{
    const SwarmStopProbe stop = [&hub, generation] { return !generation_current(hub, generation); };
    const MemberProgressSink sink = [&hub, &turn, generation](const MemberProgress& progress) {
        member_progress_sink(hub, turn.name, generation, progress);
    };
    MemberTurnResult result;
    if (hub.runner && *hub.runner) {
        result = (*hub.runner)(turn, stop, sink);
    } else {
        // With no runner the turn still ends as Failed rather than vanishing, so the member leaves
        // its turn and the lead is told why.
        result.outcome = MemberTurnOutcome::Failed;
        result.text = Error::not_available("the swarm's member runner").message();
    }
    swarm_member_finished(hub, turn.name, result, generation);
}

// Wakes members whose quota pause has run out. One pass either naps or wakes whoever is due and
// launches their turns, until no timed pause is left, the swarm is finished or gone, or the
// generation has changed.
void pause_watch_loop(SwarmHub& hub, uint64_t generation)
{
    for (;;) {
        std::optional<SwarmPlan> plan;
        uint64_t sleep_ms = 0;
        {
            const std::lock_guard guard(hub.lock);
            const bool go_on = hub.swarm && generation_current(hub, generation) && !hub.swarm->finished &&
                               !paused_with_until(hub.swarm->members).empty();
            if (!go_on) {
                // The mark is cleared under the same lock that found nothing to wait for, so a
                // pause recorded later finds no watcher and `pause_watch_ensure` starts a new one.
                // A mark set for another generation belongs to another watcher and stays.
                if (hub.pause_watch == generation)
                    hub.pause_watch.reset();
                return;
            }
            const std::vector<std::pair<std::string, uint64_t>> due = paused_with_until(hub.swarm->members);
            uint64_t first = UINT64_MAX;
            for (const auto& [name, until] : due)
                first = std::min(first, until);
            const uint64_t now = swarm_now_ms();
            if (now < first) {
                // Naps last at most a second, so a finished swarm, a new generation or an earlier
                // pause is noticed soon. A pause ending in 45 s is waited out in 1000 ms steps,
                // one ending in 300 ms in a single nap.
                sleep_ms = std::min<uint64_t>(first - now, 1000);
            } else {
                for (const auto& [name, until] : due) {
                    // The branch runs as soon as the earliest pause is over; members with later
                    // times keep waiting for another pass.
                    if (until > now)
                        continue;
                    SwarmMemberRecord* member = live_member(*hub.swarm, name);
                    if (!member)
                        continue;
                    member->until = 0;
                    member->until_text.clear();
                    // Marks the coming turn as an automatic retry. If that turn hits the quota
                    // again, `swarm_member_finished` sets no new time, so a pause leads to one
                    // retry by itself and not to an endless row of them.
                    member->by_itself = true;
                    member->state = MemberState::Working;
                    member_state_notice(*hub.swarm, name, MemberState::Working);
                }
                // Planned under the lock that set the members to Working, so their turns are
                // counted in in_flight before another thread can look at the swarm.
                plan = swarm_plan_next(hub);
            }
        }
        // The lock is released by now, for the nap as well as for the launch. sleep_ms is zero
        // only when a pause was due, since otherwise first - now is at least 1.
        if (sleep_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        else
            swarm_launch(hub, std::move(plan));
    }
}

// Runs one site's check; its outcome code for the vitals and the run.
CommandRun check_site_run(SwarmHub& hub, const CheckJob& job, const CheckSite& site, uint64_t position)
{
    {
        // The lock covers only the progress record, not the command below, which may run for long.
        // The swarm can therefore change meanwhile, and the second block tests the generation and
        // looks the owner up again.
        const std::lock_guard guard(hub.lock);
        if (hub.swarm && generation_current(hub, job.generation)) {
            const uint64_t now = swarm_now_ms();
            hub.swarm->check_progress =
                CheckProgress{site.owner, now, std::min<uint64_t>(position, job.sites.size()), job.sites.size()};
            if (site.owner)
                if (SwarmMemberRecord* owner = newest_member(*hub.swarm, *site.owner))
                    vitals_check_started()(member_vitals_entry(hub.swarm->vitals, owner->name, owner->incarnation), now);
        }
        hub.change_count.fetch_add(1);
    }
    swarm_hub_notify(hub);
    const SwarmStopProbe stop = [&hub, generation = job.generation] { return !generation_current(hub, generation); };
    static const SwarmCheckRunner none;
    const CommandRun run = member_check_run(hub.check_runner ? *hub.check_runner : none, job.command, site.dir, stop);
    // Only a site with an owner has a member's vitals to write to. The session's tree may be
    // shared by several members, so its result is carried by the returned run alone.
    if (site.owner) {
        const std::lock_guard guard(hub.lock);
        if (hub.swarm && generation_current(hub, job.generation))
            if (SwarmMemberRecord* owner = newest_member(*hub.swarm, *site.owner))
                vitals_check_result(run, site.dir)(member_vitals_entry(hub.swarm->vitals, owner->name, owner->incarnation),
                                                   swarm_now_ms());
    }
    return run;
}

} // namespace

// Starts whatever is ready now. Takes the lock itself, and releases it before the launch, which
// may need it again.
void swarm_kick(SwarmHub& hub)
{
    std::optional<SwarmPlan> plan;
    {
        const std::lock_guard guard(hub.lock);
        plan = swarm_plan_next(hub);
    }
    swarm_launch(hub, std::move(plan));
}

// Call with the hub lock held, and always hand the result to `swarm_launch`: members are already
// marked in_turn and in_flight already raised, so a dropped plan would leave them waiting for
// turns that never run. No swarm gives nullopt; a finished one gives an empty plan.
std::optional<SwarmPlan> swarm_plan_next(SwarmHub& hub)
{
    if (!hub.swarm)
        return std::nullopt;
    SwarmState& swarm = *hub.swarm;
    SwarmPlan plan;
    plan.generation = hub.generation.load();
    const uint64_t in_flight = hub.in_flight;
    if (swarm.finished)
        return plan;
    std::vector<size_t> started;
    for (size_t i = 0; i < swarm.members.size(); ++i) {
        SwarmMemberRecord& member = swarm.members[i];
        // in_turn keeps a member to one turn at a time. Posts that arrive during the turn stay in
        // its inbox, and `swarm_member_finished` keeps it Working for them.
        if (member.state != MemberState::Working || member.in_turn || member.held)
            continue;
        // Emptying the inbox here means later posts count as unread. The lead's quiet replies join
        // the same list, which is sorted and freed of repeats: inbox {4, 9} with replies {6, 9}
        // reads as {4, 6, 9}.
        std::vector<uint64_t> reading = std::exchange(member.inbox, {});
        reading.insert(reading.end(), member.lead_replies.begin(), member.lead_replies.end());
        member.lead_replies.clear();
        std::sort(reading.begin(), reading.end());
        reading.erase(std::unique(reading.begin(), reading.end()), reading.end());
        // Built before the turn count and roster_seen move on below, so the prompt is made from
        // what the member had seen up to its last turn.
        std::string prompt = member_prompt_build(swarm, member, reading);
        member.in_turn = true;
        // Kept on the member until the turn ends, so that a failed or quota-stopped turn can put
        // these posts back into the inbox.
        member.reading = reading;
        ++member.turns;
        const uint64_t seen_before = member.roster_seen;
        // The old position in the roster log is saved for the same reason: a turn that fails
        // returns to it, and the roster changes count as unseen again.
        member.roster_seen_before = seen_before;
        member.roster_seen = swarm.roster_log.size();
        // A turn that brings neither posts nor roster news leaves no read record on the board.
        if (!member.reading.empty() || member.roster_seen != seen_before)
            swarm_board_write(swarm, board_line_read(member.name, member.reading));
        MemberTurn turn;
        turn.name = member.name;
        turn.model = member.model;
        turn.journal = member_journal_path(swarm.run_dir, member.name, member.incarnation);
        turn.prompt = std::move(prompt);
        if (member.worktree)
            turn.worktree = member.worktree->dir;
        plan.turns.push_back(std::move(turn));
        started.push_back(i);
    }
    // Counts starts by name alone, so a member made again under an old name adds to the same
    // tally, while its vitals below are kept per incarnation.
    for (const MemberTurn& turn : plan.turns) {
        auto entry = std::find_if(swarm.runs_tally.begin(), swarm.runs_tally.end(),
                                  [&](const auto& tally) { return tally.first == turn.name; });
        if (entry != swarm.runs_tally.end())
            ++entry->second;
        else
            swarm.runs_tally.emplace_back(turn.name, 1);
    }
    const uint64_t now = swarm_now_ms();
    for (size_t i : started) {
        const SwarmMemberRecord& member = swarm.members[i];
        MemberVitals& vitals = member_vitals_entry(swarm.vitals, member.name, member.incarnation);
        vitals.run_started = now;
        vitals.activity.clear();
        vitals.message.clear();
        vitals_log_push(vitals, now, tr("\u25b6 run {}", {std::to_string(member.turns)}));
    }
    // One check runs at a time. A claim made while one is running stays pending, and the plan made
    // when that check finishes picks it up.
    if (swarm.pending_claim && swarm.check_command && !swarm.check_running) {
        swarm.check_running = true;
        plan.check = CheckJob{*swarm.check_command, *swarm.pending_claim, check_sites_build(swarm, hub.session_dir),
                              plan.generation};
    }
    // Looks for a stalled swarm. in_flight was read before this plan added to it, so zero means
    // that no turn or check is still out that could bring new work.
    if (plan.turns.empty() && !plan.check && in_flight == 0) {
        size_t live = 0, waiting = 0, paused = 0;
        bool busy = false;
        for (const SwarmMemberRecord& member : swarm.members) {
            if (member.state == MemberState::Killed)
                continue;
            ++live;
            busy = busy || member.state == MemberState::Working || member.in_turn;
            waiting += member.state == MemberState::Waiting;
            paused += member.state == MemberState::Paused;
        }
        // The lead is told only if someone is alive, nobody works, it has no unread posts, its own
        // turn is not running and no claim is pending. The flag keeps the notice from repeating at
        // each later plan.
        if (live > 0 && !busy && swarm.lead_inbox.empty() && !swarm.lead_busy && !swarm.pending_claim &&
            !swarm.quiet_notice_sent) {
            swarm.quiet_notice_sent = true;
            post_submit(swarm, "monitor", {"lead"},
                        state::fill_placeholders("Every member is quiet ({} waiting, {} paused) and the work is not done: "
                                                 "nobody was asked to go on. Post to a member with swarm_post, or end "
                                                 "the swarm.",
                                                 {std::to_string(waiting), std::to_string(paused)}),
                        now);
        }
    }
    // Raised here under the lock, not when the threads start, so a plan made in between does not
    // take the swarm for quiet. Two turns and a check add 3, and each finish takes 1 off.
    hub.in_flight += plan.turns.size() + (plan.check ? 1 : 0);
    hub.change_count.fetch_add(1);
    return plan;
}

// Call without the hub lock. A start that fails goes through the same finish function as a real
// end, which takes the lock, lowers in_flight, and plans and launches again from inside this call.
// That does not loop on one member, because a Failed turn leaves it Waiting and not Working.
void swarm_launch(SwarmHub& hub, std::optional<SwarmPlan> plan)
{
    if (!plan)
        return;
    if (plan->check) {
        std::shared_ptr<SwarmHub> ref = hub_ref(hub);
        CheckJob job = *plan->check;
        Result<void> started = platform::thread_start_detached("quarnel-swarm-check", platform::THREAD_STACK_USUAL, [ref, job] {
            check_thread_main(*ref, job);
        });
        if (!started || !ref) {
            // Has no owner, names or exit code, so the claim fails with -1 on the board and only
            // its author is addressed.
            CheckFailure failure;
            failure.output = "the check did not start: " +
                             (started ? std::string("the hub is not shared") : started.error().message());
            swarm_check_finished(hub, plan->check->claim, {failure}, plan->generation);
        }
    }
    for (MemberTurn& turn : plan->turns) {
        std::shared_ptr<SwarmHub> ref = hub_ref(hub);
        // Copied first, because the turn is moved into the thread's closure and the failure path
        // below still needs the name.
        const std::string name = turn.name;
        Result<void> started = ref ? platform::thread_start_detached("quarnel-swarm", platform::THREAD_STACK_USUAL,
                                                                     [ref, turn = std::move(turn), generation = plan->generation] {
                                                                         member_thread_main(*ref, turn, generation);
                                                                     })
                                   : Result<void>(std::unexpected(Error::not_available("a shared swarm hub")));
        if (!started)
            swarm_member_finished(hub, name, {MemberTurnOutcome::Failed, started.error().message()}, plan->generation);
    }
    swarm_hub_notify(hub);
}

void member_progress_sink(SwarmHub& hub, std::string_view name, uint64_t generation, const MemberProgress& progress)
{
    {
        const std::lock_guard guard(hub.lock);
        // A turn can outlive its swarm for a while; its progress must not reach the vitals of a
        // member with the same name in the next one.
        if (!hub.swarm || !generation_current(hub, generation))
            return;
        SwarmMemberRecord* member = newest_member(*hub.swarm, name);
        if (!member)
            return;
        MemberVitals& vitals = member_vitals_entry(hub.swarm->vitals, member->name, member->incarnation);
        const uint64_t now = swarm_now_ms();
        switch (progress.kind) {
        case MemberProgress::Kind::Activity:
            vitals_log_push(vitals, now, progress.text);
            vitals.activity = first_line_clip(progress.text);
            break;
        case MemberProgress::Kind::Usage:
            // Sums stop at UINT64_MAX instead of wrapping round to a small number. A report
            // without a cost marks the total as unknown, and what was added before stays.
            vitals.tokens = vitals.tokens > UINT64_MAX - progress.tokens ? UINT64_MAX : vitals.tokens + progress.tokens;
            if (progress.cost)
                vitals.cost = vitals.cost > UINT64_MAX - *progress.cost ? UINT64_MAX : vitals.cost + *progress.cost;
            else
                vitals.cost_unknown = true;
            break;
        case MemberProgress::Kind::Error:
            vitals_log_push(vitals, now, "\u2717 " + progress.text);
            break;
        case MemberProgress::Kind::Retry:
            vitals.message = tr("retry {}", {progress.text});
            vitals_log_push(vitals, now, "\u21bb " + vitals.message);
            break;
        }
        hub.change_count.fetch_add(1);
    }
    swarm_hub_notify(hub);
}

// Takes back one turn, whether it ran or failed to start. The worktree is copied under the lock,
// its diff taken without it, and then one locked block records the outcome, sends the posts and
// plans the next turns. Call without the lock.
void swarm_member_finished(SwarmHub& hub, const std::string& name, const MemberTurnResult& result, uint64_t generation)
{
    if (result.outcome == MemberTurnOutcome::QuotaHit)
        (void)state::zone_resolve();
    std::optional<MemberWorktree> worktree;
    {
        const std::lock_guard guard(hub.lock);
        if (hub.swarm && generation_current(hub, generation))
            if (SwarmMemberRecord* member = live_member(*hub.swarm, name); member && member->worktree)
                worktree = member->worktree;
    }
    std::optional<DiffStat> diff;
    // Measured outside the lock, so the other members' progress and finishes are not held up while
    // the tree is examined.
    if (worktree)
        diff = member_diff_stat(*worktree);
    std::optional<SwarmPlan> plan;
    {
        const std::lock_guard guard(hub.lock);
        // Comes before the generation test, because the turn is over even when its swarm is no
        // longer the current one.
        in_flight_down(hub);
        if (hub.swarm && generation_current(hub, generation)) {
            SwarmState& swarm = *hub.swarm;
            if (SwarmMemberRecord* member = live_member(swarm, name)) {
                const uint64_t now = swarm_now_ms();
                member->in_turn = false;
                MemberVitals& vitals = member_vitals_entry(swarm.vitals, member->name, member->incarnation);
                // Whole seconds, rounded down: 12,999 ms shows as 12. A missing start or a clock
                // that has not moved forward gives 0 instead of an unsigned wrap.
                const uint64_t elapsed = now > vitals.run_started && vitals.run_started != 0 ? (now - vitals.run_started) / 1000 : 0;
                vitals.run_started = 0;
                vitals.run_ended = now;
                vitals.activity.clear();
                vitals.message.clear();
                const std::string clipped = first_line_clip(result.text);
                switch (result.outcome) {
                case MemberTurnOutcome::Answered:
                    vitals_log_push(vitals, now, tr("\u25a0 answered in {} s, {} bytes",
                                                    {std::to_string(elapsed), std::to_string(result.text.size())}));
                    break;
                case MemberTurnOutcome::QuotaHit:
                    vitals.message = clipped;
                    vitals_log_push(vitals, now, tr("\u23f8 quota: {}", {clipped}));
                    break;
                case MemberTurnOutcome::Failed:
                    vitals.message = clipped;
                    vitals_log_push(vitals, now, tr("\u2717 failed: {}", {clipped}));
                    break;
                case MemberTurnOutcome::Stopped:
                    vitals_log_push(vitals, now, tr("\u25a0 stopped after {} s", {std::to_string(elapsed)}));
                    break;
                }
                const std::vector<uint64_t> reading = std::exchange(member->reading, {});
                const bool by_itself = std::exchange(member->by_itself, false);
                // A retry time is taken only from a quota stop that was not itself an automatic
                // retry. Zero means that no timer runs and the member waits for a post. by_itself
                // was cleared just above, so a later turn started by a post may earn a timer
                // again.
                member->until = result.outcome == MemberTurnOutcome::QuotaHit && !by_itself ? quota_retry_until(result.text, now) : 0;
                member->until_text = clock_hhmm(member->until);
                switch (result.outcome) {
                case MemberTurnOutcome::Answered:
                    // Posts that came in during the turn keep the member Working, and the plan at
                    // the end of this block starts its next turn at once.
                    member->state = member->inbox.empty() ? MemberState::Waiting : MemberState::Working;
                    break;
                case MemberTurnOutcome::QuotaHit:
                    member->state = MemberState::Paused;
                    break;
                case MemberTurnOutcome::Failed:
                    member->state = MemberState::Waiting;
                    break;
                case MemberTurnOutcome::Stopped:
                    member->state = MemberState::Killed;
                    member->lead_replies.clear();
                    swarm.roster_log.push_back({member->name, member->role, member->verifier, false});
                    break;
                }
                if (result.outcome == MemberTurnOutcome::Answered || result.outcome == MemberTurnOutcome::Stopped) {
                    // Working here means unread posts are waiting, and they must survive for that
                    // next turn. In effect only a stopped member's inbox is emptied.
                    if (member->state != MemberState::Working)
                        member->inbox.clear();
                    member->owes_answer = false;
                    const std::string member_name = member->name;
                    member_state_notice(swarm, member_name, member->state);
                    // The answer becomes a post without named addressees, so the names it
                    // mentions, or else the lead, receive it. This comes after the state change,
                    // so the board shows the member's new state first.
                    if (result.outcome == MemberTurnOutcome::Answered)
                        post_submit(swarm, member_name, {}, result.text, now);
                } else {
                    // The turn did not use its posts, so they go back ahead of the newer ones:
                    // reading {3, 5} with inbox {8} becomes {3, 5, 8}. The next turn then reads
                    // all of them.
                    std::vector<uint64_t> inbox = reading;
                    inbox.insert(inbox.end(), member->inbox.begin(), member->inbox.end());
                    member->inbox = std::move(inbox);
                    member->roster_seen = member->roster_seen_before;
                    // A first turn that came to nothing is not counted, so the retry is run 1
                    // again. Later turns keep their number.
                    if (member->turns == 1)
                        member->turns = 0;
                    const std::string member_name = member->name;
                    if (result.outcome == MemberTurnOutcome::Failed) {
                        // The board is told "failed" although the member's state is Waiting; there
                        // is no separate state for it here.
                        swarm_board_write(swarm, board_line_state(member_name, "failed", 0, false));
                        post_submit(swarm, "monitor", {"lead"},
                                    state::fill_placeholders("@{} failed: {}. It waits for a post.", {member_name, clipped}),
                                    now);
                    } else {
                        member_state_notice(swarm, member_name, MemberState::Paused);
                        const uint64_t until = member->until;
                        if (until != 0) {
                            // Rounded up, so the time told is not shorter than the pause: 1500 ms
                            // left gives (1500 + 999) / 1000 = 2 s.
                            const uint64_t seconds = until > now ? (until - now + 999) / 1000 : 0;
                            post_submit(swarm, "monitor", {"lead"},
                                        state::fill_placeholders(
                                            "@{} is paused: its provider's quota ran out ({}). It goes on by itself in {} "
                                            "s, with the same posts; a post to it wakes it sooner.",
                                            {member_name, clipped, std::to_string(seconds)}),
                                        now);
                        } else {
                            post_submit(swarm, "monitor", {"lead"},
                                        state::fill_placeholders("@{} is paused: its provider's quota ran out ({}). Nothing "
                                                                 "is retried; post to it when the quota is back.",
                                                                 {member_name, clipped}),
                                        now);
                        }
                    }
                }
                // Without a new diff the vitals keep the one they had.
                if (diff)
                    if (SwarmMemberRecord* newest = newest_member(swarm, name))
                        member_vitals_entry(swarm.vitals, newest->name, newest->incarnation).diff = diff;
            }
        }
        hub.change_count.fetch_add(1);
        // In the same locked block as the outcome, so members woken by the posts above are planned
        // together with this one.
        plan = swarm_plan_next(hub);
    }
    swarm_launch(hub, std::move(plan));
    // Needed after each finish, since this turn may have begun a timed pause. It takes the lock
    // itself and so stands outside the block.
    pause_watch_ensure(hub);
}

// Groups live members by the directory they work in, so a shared tree is checked once. With a and
// b in the session's tree and c in a worktree, the sites are {a, b} without owner and {c} owned by
// c. Verifiers add no site of their own.
std::vector<CheckSite> check_sites_build(const SwarmState& swarm, const fs::path& session_dir)
{
    std::vector<CheckSite> sites;
    for (const SwarmMemberRecord& member : swarm.members) {
        if (member.state == MemberState::Killed || member.verifier)
            continue;
        const fs::path dir = member.worktree ? member.worktree->dir : session_dir;
        auto site = std::find_if(sites.begin(), sites.end(), [&](const CheckSite& s) { return s.dir.compare(dir) == 0; });
        if (site != sites.end()) {
            site->names.push_back(member.name);
            continue;
        }
        CheckSite made;
        made.dir = dir;
        if (member.worktree)
            made.owner = member.name;
        made.names = {member.name};
        sites.push_back(std::move(made));
    }
    // With no live member besides verifiers the session's tree is still checked, so the list is
    // not empty.
    if (sites.empty())
        sites.push_back(CheckSite{session_dir, std::nullopt, {}});
    return sites;
}

// Body of the check's thread: runs the command site by site, stops at the first failure and
// reports once through `swarm_check_finished`. That report must come on every path, since it
// lowers in_flight and clears check_running.
void check_thread_main(SwarmHub& hub, const CheckJob& job)
{
    const fs::path session_dir = hub.session_dir;
    std::vector<CheckFailure> failures;
    uint64_t passed = 0;
    auto record = [&](const CheckSite& site, const CommandRun& run) {
        // Only exit code 0 passes. A run that was killed or timed out has no code and counts as a
        // failure.
        if (run.exit_code && *run.exit_code == 0) {
            ++passed;
            return false;
        }
        failures.push_back(CheckFailure{site.names, run.text, site.owner, run.exit_code});
        return true;
    };
    for (size_t i = 0; i < job.sites.size(); ++i) {
        const CheckSite& site = job.sites[i];
        if (site.owner) {
            std::optional<MemberWorktree> worktree;
            {
                const std::lock_guard guard(hub.lock);
                if (hub.swarm && generation_current(hub, job.generation))
                    if (SwarmMemberRecord* owner = first_live(*hub.swarm, *site.owner))
                        worktree = owner->worktree;
            }
            if (worktree) {
                const std::optional<DiffStat> diff = member_diff_stat(*worktree);
                // A worktree without changes is skipped and noted as NoChanges. When the diff
                // cannot be taken, the check runs all the same, so an unknown state is not treated
                // as unchanged.
                if (diff && diff->files == 0) {
                    const std::lock_guard guard(hub.lock);
                    if (hub.swarm && generation_current(hub, job.generation))
                        if (SwarmMemberRecord* owner = newest_member(*hub.swarm, *site.owner))
                            vitals_check_verdict(member_vitals_entry(hub.swarm->vitals, owner->name, owner->incarnation),
                                                 MemberCheckOutcome::NoChanges, 0, swarm_now_ms());
                    continue;
                }
            }
        }
        if (record(site, check_site_run(hub, job, site, i + 1)))
            break;
    }
    // Reached with nothing passed only when every site was skipped as unchanged. The session's
    // tree is then checked, so a claim cannot succeed without the command having run at least
    // once.
    if (failures.empty() && passed == 0) {
        const CheckSite session{session_dir, std::nullopt, {}};
        (void)record(session, check_site_run(hub, job, session, job.sites.size()));
    }
    swarm_check_finished(hub, job.claim, failures, job.generation);
}

// Settles the claim a check was run for: it ends the swarm or tells the author and the failing
// site's members. `swarm_launch` also calls it when the check's thread did not start. Call without
// the lock.
void swarm_check_finished(SwarmHub& hub, uint64_t claim, const std::vector<CheckFailure>& failures, uint64_t generation)
{
    std::optional<SwarmPlan> plan;
    {
        const std::lock_guard guard(hub.lock);
        in_flight_down(hub);
        if (hub.swarm && generation_current(hub, generation)) {
            SwarmState& swarm = *hub.swarm;
            const uint64_t now = swarm_now_ms();
            swarm.check_running = false;
            swarm.check_progress.reset();
            // A result counts only for the claim still pending. If post 9 replaced claim 7 during
            // the check, the result for 7 is dropped, 9 stays pending, and the plan below starts a
            // check for it.
            if (swarm.pending_claim == claim && !swarm.finished) {
                swarm.pending_claim.reset();
                // -1 stands on the board for a failure without an exit code.
                const int64_t exit = failures.empty() ? 0 : failures.front().exit_code.value_or(-1);
                swarm_board_write(swarm, board_line_checked(claim, failures.empty(), exit));
                if (failures.empty()) {
                    // A claim that passed is put into the lead's inbox here, and finished then
                    // makes `swarm_plan_next` return empty plans, so no further member turn
                    // starts.
                    swarm.lead_inbox.push_back(claim);
                    swarm.finished = true;
                    swarm_board_write(swarm, board_line_done());
                } else {
                    const auto post = std::find_if(swarm.posts.begin(), swarm.posts.end(),
                                                   [&](const SwarmPost& p) { return p.seq == claim; });
                    const std::string author = post != swarm.posts.end() ? post->from : std::string("lead");
                    std::string text = state::fill_placeholders(
                        "The swarm's check failed, so the DONE of post #{} does not stand: the work is not done. Fix "
                        "what it says, then ask @{} to look again.",
                        {std::to_string(claim), author});
                    // The author comes first, then the members of the failing site. If v claims
                    // DONE and the tree shared by a and b fails, the post goes to v, a and b.
                    std::vector<std::string> to = {author};
                    for (const CheckFailure& failure : failures) {
                        const std::string place =
                            failure.owner ? "@" + *failure.owner + "'s worktree" : std::string("the session's tree");
                        const std::string exit_text = failure.exit_code ? "exit " + std::to_string(*failure.exit_code)
                                                                        : "no exit code (killed, timed out or not started)";
                        text += state::fill_placeholders(
                            "\n\n`{}` in {}: {}. Its last lines:\n{}",
                            {swarm.check_command.value_or(""), place, exit_text,
                             std::string(text::trim_unicode_white_space_end(failure.output))});
                        to.insert(to.end(), failure.names.begin(), failure.names.end());
                    }
                    post_submit(swarm, "monitor", to, text, now);
                }
            }
        }
        hub.change_count.fetch_add(1);
        // Comes after the failure post, so members which that post woke get their turns from this
        // plan.
        plan = swarm_plan_next(hub);
    }
    swarm_launch(hub, std::move(plan));
}

// Finds the wait in a provider's error text, in any letter case, as a time in ms; 0 means no
// automatic retry. "Retry-After: 30" at now_ms 1000000 gives 1030000.
uint64_t quota_retry_until(std::string_view error, uint64_t now_ms)
{
    std::string lower(error);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    constexpr std::string_view KEY = "retry-after";
    for (size_t at = lower.find(KEY); at != std::string::npos; at = lower.find(KEY, at + 1)) {
        size_t pos = at + KEY.size();
        while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '\t' || lower[pos] == ':' || lower[pos] == '='))
            ++pos;
        const size_t start = pos;
        while (pos < lower.size() && lower[pos] >= '0' && lower[pos] <= '9')
            ++pos;
        // No digits after the key, as when a date or a word follows, moves the search on to the
        // next mention. A number too large for 64 bits does the same.
        if (pos == start)
            continue;
        uint64_t value = 0;
        bool overflow = false;
        for (size_t i = start; i < pos && !overflow; ++i)
            overflow = __builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, uint64_t(lower[i] - '0'), &value);
        if (overflow)
            continue;
        // The first readable number decides. Up to an hour is waited out; 7200 gives 0, and the
        // member then stays paused until someone posts to it.
        return value <= 3600 ? now_ms + value * 1000 : 0;
    }
    return 0;
}

// Leaves out paused members whose until is 0, since those wait for a post and the watcher has
// nothing to time for them.
std::vector<std::pair<std::string, uint64_t>> paused_with_until(const std::vector<SwarmMemberRecord>& members)
{
    std::vector<std::pair<std::string, uint64_t>> due;
    for (const SwarmMemberRecord& member : members)
        if (member.state == MemberState::Paused && member.until != 0)
            due.emplace_back(member.name, member.until);
    return due;
}

// Starts a watcher if a timed pause exists and none runs for this generation, so it may be called
// after any finish. Takes the lock itself.
void pause_watch_ensure(SwarmHub& hub)
{
    const std::lock_guard guard(hub.lock);
    if (!hub.swarm || hub.swarm->finished || paused_with_until(hub.swarm->members).empty())
        return;
    const uint64_t generation = hub.generation.load();
    if (hub.pause_watch == generation)
        return;
    std::shared_ptr<SwarmHub> ref = hub_ref(hub);
    if (!ref)
        return;
    // Set before the thread starts and under the lock the loop takes first, so two callers cannot
    // start two watchers. A failed start clears it, so that a later call can try again.
    hub.pause_watch = generation;
    Result<void> started = platform::thread_start_detached("quarnel-swarm-pause", platform::THREAD_STACK_USUAL, [ref, generation] {
        pause_watch_loop(*ref, generation);
    });
    if (!started)
        hub.pause_watch.reset();
}

// While the lead is busy, `swarm_plan_next` holds back the notice that all members are quiet.
// Clearing the flag plans again, outside the lock, because that notice may now be due and no other
// event need come to trigger it.
void swarm_lead_busy_set(SwarmHub& hub, bool busy)
{
    {
        const std::lock_guard guard(hub.lock);
        if (hub.swarm)
            hub.swarm->lead_busy = busy;
    }
    if (!busy)
        swarm_kick(hub);
}

} // namespace quarnel::agent
