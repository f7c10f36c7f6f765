#include "agent/planning/todo_apply.h"

#include "agent/planning/todo_edits.h"

#include <algorithm>
#include "agent/planning/todo_say.h"

namespace quarnel::agent {

namespace {

using Reply = std::expected<std::string, std::string>;

// Used both for "no entry took this old step" and for "this entry or new step has no old one";
// real indexes start at 0.
constexpr int NONE = -1;

// What number reuse does to an old step: Reused is the finished step whose number goes to new
// work, Gone a step folded under it that leaves with it, Detached an open step of the person's
// that stays but loses its heading.
enum class OldMark : uint8_t { None, Reused, Gone, Detached };

// What one call gathers for its reply, in the order gathered.
struct Gathered {
    std::vector<uint32_t> new_numbers;
    std::vector<uint32_t> kept_words;
    std::vector<uint32_t> dropped_open;
    std::vector<uint32_t> model_chosen;
    std::vector<std::string> kept_unlisted;
    std::vector<std::string> kept_done;
    std::vector<std::string> kept_blocked;
    std::vector<std::string> not_readded;
    std::vector<std::string> set_back;
};

// One call's working state over the old steps and the new list.
struct Rewrite {
    // These three refer to the list's own vectors, so the list must keep its old steps, marks and
    // edits until the passes are over.
    const std::vector<TodoStep>& old;
    const std::vector<uint8_t>& marks;
    const std::vector<TodoPersonEdit>& edits;
    // `taken_by` and `claim` mirror each other; a change to one needs the matching change to the
    // other.
    std::vector<int> taken_by;  // per old step: the entry that took it
    std::vector<OldMark> mark;  // per old step
    std::vector<int> claim;     // per entry: the old step it took
    // `steps`, `after_sent` and `origin` run in parallel, so a push or insert has to go to all
    // three at the same place.
    std::vector<TodoStep> steps;
    std::vector<bool> after_sent;
    std::vector<int> origin;    // per new step: the old step it came from
    Gathered said;
};

// True when `text` is the wording the person has since replaced. The model is then repeating old
// words, and the person's are to stay.
bool reworded_from(const std::vector<TodoPersonEdit>& edits, uint32_t id, const std::string& text)
{
    return std::any_of(edits.begin(), edits.end(), [&](const TodoPersonEdit& edit) {
        return edit.kind == TodoPersonEdit::Kind::Reworded && edit.id == id && edit.text == text;
    });
}

void list_clear(TodoList& list)
{
    // Clearing an empty list leaves the revision as it is, yet still opens a new epoch.
    if (!list.steps.empty())
        ++list.revision;
    list.steps.clear();
    list.pending_usage = {};
    list.pending_ms = 0;
    list.person_marks.clear();
    list.person_edits.clear();
    list.snapshot.clear();
    list.number_epochs.clear();
    list.next_id = 0;
    list.person_changed = false;
    list.show_list = false;
    ++list.epoch;
    list.fresh_epoch = list.epoch;
}

// A finished list the model replaces with new work is set aside whole.
bool fresh_start_due(const TodoList& list, const std::vector<TodoItem>& items)
{
    if (list.steps.empty())
        return false;
    for (const TodoStep& step : list.steps)
        if (step.state != TodoState::Done)
            return false;
    for (const TodoItem& item : items) {
        // A number, or the exact text of an old step, shows that the call still speaks about the
        // old list, so it is edited and not set aside.
        if (item.id)
            return false;
        for (const TodoStep& step : list.steps)
            if (item.text == step.text)
                return false;
    }
    return true;
}

std::optional<size_t> old_with_id(const std::vector<TodoStep>& steps, uint32_t id)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].id == id)
            return i;
    return std::nullopt;
}

std::vector<uint32_t> ids_of(const std::vector<TodoStep>& steps)
{
    std::vector<uint32_t> ids;
    for (const TodoStep& step : steps)
        ids.push_back(step.id);
    return ids;
}

// An entry merged with the old step it took; the new step takes the old one's number and `by`.
void merge(Rewrite& rw, const TodoItem& item, size_t at)
{
    const TodoStep& old = rw.old[at];
    // Source for the fields the entry leaves out; swapped for a blank step below when the number
    // goes to new work.
    TodoStep base = old;
    TodoStep step;
    const bool keep_words = reworded_from(rw.edits, old.id, item.text);
    if (keep_words) {
        step.text = old.text;
        rw.said.kept_words.push_back(old.id);
    } else {
        step.text = item.text.empty() ? old.text : item.text;
    }
    TodoState requested = item.state.value_or(old.state);
    // The model may reopen a finished step only if `by` is unset. With `by` set it counts as
    // checked by the person, and the other branch puts it back to Done.
    if (!keep_words && old.state == TodoState::Done && !old.by && item.state && *item.state != TodoState::Done) {
        step.state = *item.state;
        if (!item.text.empty() && item.text != old.text) {
            // The number is reused for new work: nothing of the finished step comes along.
            base = TodoStep{};
            // The heading is the one thing kept, so the new work stays folded where the finished
            // step was.
            base.under = old.under;
            rw.said.model_chosen.push_back(old.id);
        }
    } else {
        step.state = requested;
        if (old.state == TodoState::Done && old.by && step.state != TodoState::Done) {
            step.state = TodoState::Done;
            rw.said.kept_done.push_back(step.text);
        }
    }
    const uint8_t person = at < rw.marks.size() ? rw.marks[at] : 0;
    const bool open = requested == TodoState::Todo || requested == TodoState::Doing;
    if ((open && (person & TODO_MARK_BLOCKED) != 0) ||
        (requested == TodoState::Blocked && (person & TODO_MARK_UNBLOCKED) != 0)) {
        step.state = old.state;
        rw.said.kept_blocked.push_back(step.text);
    }
    // An empty list that was sent clears the waits, while an absent one keeps those of `base`.
    step.after = item.after ? *item.after : base.after;
    step.kind = item.kind ? item.kind : base.kind;
    step.agent = item.agent ? item.agent : base.agent;
    step.model = item.model ? item.model : base.model;
    step.effort = item.effort ? item.effort : base.effort;
    step.usage = base.usage;
    step.started = base.started;
    step.spent_ms = base.spent_ms;
    step.under = rw.mark[at] == OldMark::Detached ? 0 : base.under;
    // Number and `by` come from the old step itself, not from `base`, which may be blank by now.
    step.id = old.id;
    step.by = old.by;
    rw.steps.push_back(std::move(step));
    rw.after_sent.push_back(item.after.has_value());
    rw.origin.push_back(int(at));
}

// Steps 5 to 7: entries claim old steps by number; reused numbers take their folded steps along.
std::optional<std::string> claims_by_number(Rewrite& rw, const std::vector<TodoItem>& items)
{
    for (size_t k = 0; k < items.size(); ++k) {
        if (!items[k].id)
            continue;
        // Checked before the claim is recorded, so no old step can end up with two entries.
        for (size_t j = 0; j < k; ++j)
            if (items[j].id == items[k].id)
                return todo_detail::say("#{} is sent twice: a number is one step's", *items[k].id);
        // A number that names no old step is no error yet; entries_place decides about it.
        if (const std::optional<size_t> at = old_with_id(rw.old, *items[k].id)) {
            rw.claim[k] = int(*at);
            rw.taken_by[*at] = int(k);
        }
    }
    std::vector<uint32_t> reused;
    for (size_t k = 0; k < items.size(); ++k) {
        if (rw.claim[k] == NONE)
            continue;
        const TodoStep& old = rw.old[size_t(rw.claim[k])];
        const TodoItem& item = items[k];
        // This has to stay the same test as the one in merge that blanks `base`. If the two drift
        // apart, a number could pass to new work while the steps folded under the finished one
        // stay behind.
        if (old.state == TodoState::Done && !old.by && item.state && *item.state != TodoState::Done &&
            !item.text.empty() && item.text != old.text && !reworded_from(rw.edits, old.id, item.text)) {
            rw.mark[size_t(rw.claim[k])] = OldMark::Reused;
            reused.push_back(old.id);
        }
    }
    if (!reused.empty())
        for (size_t i = 0; i < rw.old.size(); ++i) {
            const TodoStep& step = rw.old[i];
            // Steps already marked are passed over, so a folded step that is itself Reused stays
            // so. Say #3 is reused: a finished #4 under it becomes Gone, and the person's open #5
            // under it Detached.
            if (rw.mark[i] != OldMark::None || step.under == 0 ||
                std::find(reused.begin(), reused.end(), step.under) == reused.end())
                continue;
            rw.mark[i] = step.by && step.state != TodoState::Done ? OldMark::Detached : OldMark::Gone;
        }
    // A separate loop, because an entry may name a folded step before the entry that reuses its
    // heading. Such an entry loses its claim: with a text it goes on as a new step, without one
    // there is nothing left to show.
    for (size_t k = 0; k < items.size(); ++k) {
        if (rw.claim[k] == NONE || rw.mark[size_t(rw.claim[k])] != OldMark::Gone)
            continue;
        const TodoStep& old = rw.old[size_t(rw.claim[k])];
        if (items[k].text.empty())
            return todo_detail::say("step {}: #{} went with #{}, whose number is another step's now; a new step needs its text",
                               k + 1, old.id, old.under);
        rw.taken_by[size_t(rw.claim[k])] = NONE;
        rw.claim[k] = NONE;
    }
    return std::nullopt;
}

// Step 8: every entry in order, merged, dropped as removed by the person, or a new step.
std::optional<std::string> entries_place(Rewrite& rw, std::vector<TodoItem>& items, std::vector<uint32_t>& used,
                                         uint32_t& start)
{
    for (size_t k = 0; k < items.size(); ++k) {
        TodoItem& item = items[k];
        // Unnumbered entries find their step by exact text. The first untaken match wins, so two
        // old steps with the same text go to two such entries in order.
        if (rw.claim[k] == NONE && !item.id)
            for (size_t i = 0; i < rw.old.size(); ++i)
                if (rw.taken_by[i] == NONE && rw.mark[i] != OldMark::Gone && rw.old[i].text == item.text) {
                    rw.claim[k] = int(i);
                    rw.taken_by[i] = int(k);
                    break;
                }
        if (rw.claim[k] != NONE) {
            merge(rw, item, size_t(rw.claim[k]));
            continue;
        }
        // Looked up only once no old step could be claimed, so a text that is back on the list is
        // merged and not taken for a removed one.
        const TodoPersonEdit* removed = nullptr;
        for (const TodoPersonEdit& edit : rw.edits)
            if ((!item.id && edit.text == item.text) ||
                (item.id && edit.kind == TodoPersonEdit::Kind::Removed && edit.id == *item.id)) {
                removed = &edit;
                break;
            }
        if (removed) {
            rw.said.not_readded.push_back(item.text.empty() ? removed->text : item.text);
            continue;
        }
        // A new step has no old text to fall back on, so the call is refused and the model is told
        // which numbers exist.
        if (item.text.empty()) {
            std::string error = todo_detail::say("step {}: there is no #{} in the list; a new step needs its text", k + 1,
                                            item.id.value_or(0));
            todo_existing_note(error, ids_of(rw.old));
            return error;
        }
        TodoStep step;
        if (item.id) {
            step.id = *item.id;
            rw.said.model_chosen.push_back(step.id);
        } else {
            step.id = todo_id_take(used, start);
            rw.said.new_numbers.push_back(step.id);
        }
        step.text = std::move(item.text);
        step.after = item.after.value_or(std::vector<uint32_t>{});
        step.kind = std::move(item.kind);
        step.agent = std::move(item.agent);
        step.model = std::move(item.model);
        step.effort = item.effort;
        step.state = item.state.value_or(TodoState::Todo);
        rw.steps.push_back(std::move(step));
        rw.after_sent.push_back(item.after.has_value());
        rw.origin.push_back(NONE);
    }
    return std::nullopt;
}

bool in_new(const Rewrite& rw, size_t old_index)
{
    return std::find(rw.origin.begin(), rw.origin.end(), int(old_index)) != rw.origin.end();
}

// Step 10: the old steps no entry took stay when they follow their heading or are the person's
// open work; each goes right after the nearest earlier old step that is in the new list.
void unlisted_keep(Rewrite& rw)
{
    // Goes through the old steps in order, so a heading put back here is already in `origin` when
    // the steps folded under it come up.
    for (size_t i = 0; i < rw.old.size(); ++i) {
        if (rw.taken_by[i] != NONE)
            continue;
        const TodoStep& step = rw.old[i];
        bool follows = false;
        // Marked steps do not follow: after a reuse, the number in `under` belongs to other work.
        if (step.under != 0 && rw.mark[i] == OldMark::None)
            for (size_t j = 0; j < i && !follows; ++j)
                follows = rw.old[j].id == step.under && in_new(rw, j);
        // Finished steps of the person do not count here; they stay only if they follow their
        // heading.
        const bool persons = step.by && step.state != TodoState::Done;
        if (!follows && !persons)
            continue;
        size_t place = 0;
        // Searches backwards for the nearest earlier neighbour. With old steps A, B, C and a new
        // list C, A, the missing B goes right behind A, at place 2. If no earlier step survived,
        // it goes to the front.
        for (size_t j = i; j-- > 0;) {
            const auto at = std::find(rw.origin.begin(), rw.origin.end(), int(j));
            if (at != rw.origin.end()) {
                place = size_t(at - rw.origin.begin()) + 1;
                break;
            }
        }
        TodoStep kept = step;
        // The old heading's number now names another step, so the link must be cut or the step
        // would fold under unrelated work.
        if (rw.mark[i] == OldMark::Detached)
            kept.under = 0;
        rw.said.kept_unlisted.push_back(kept.text);
        rw.steps.insert(rw.steps.begin() + ptrdiff_t(place), std::move(kept));
        rw.after_sent.insert(rw.after_sent.begin() + ptrdiff_t(place), false);
        rw.origin.insert(rw.origin.begin() + ptrdiff_t(place), int(i));
    }
}

// Steps 11 and 12: waits that name no step, the step itself or a loop.
std::optional<std::string> waits_check(Rewrite& rw)
{
    const std::vector<uint32_t> ids = ids_of(rw.steps);
    const auto known = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    for (size_t s = 0; s < rw.steps.size(); ++s) {
        TodoStep& step = rw.steps[s];
        todo_after_dedupe(step.after);
        const auto bad = [&](uint32_t id) { return id == step.id || !known(id); };
        // Waits that were not sent are inherited and may point at steps that have just left, so
        // bad ones are removed quietly. Waits the model sent itself are refused instead, so that
        // it can correct them.
        if (!rw.after_sent[s]) {
            std::erase_if(step.after, bad);
            continue;
        }
        for (const uint32_t id : step.after) {
            if (id == step.id)
                return todo_detail::say("#{} cannot be after itself", step.id);
            if (!known(id)) {
                std::string error = todo_detail::say("#{} is after #{}, and the list has no #{}", step.id, id, id);
                todo_existing_note(error, ids);
                return error;
            }
        }
    }
    // Comes last, when each remaining wait is known to name another step of the list.
    if (const std::optional<std::vector<uint32_t>> loop = todo_find_wait_loop(rw.steps)) {
        std::string error = "after makes a loop, no step of it could start: #" + std::to_string(loop->front());
        for (size_t i = 1; i < loop->size(); ++i)
            error += " after #" + std::to_string((*loop)[i]);
        return error;
    }
    return std::nullopt;
}

std::string reply_build(const std::vector<TodoStep>& steps, const Gathered& said)
{
    size_t done = 0, blocked = 0;
    for (const TodoStep& step : steps) {
        done += step.state == TodoState::Done;
        blocked += step.state == TodoState::Blocked;
    }
    std::string out = todo_detail::say("ok: {} step{}", steps.size(), steps.size() == 1 ? "" : "s");
    if (done == steps.size())
        out += ", all done";
    else if (done > 0)
        out += todo_detail::say(", {} done", done);
    if (blocked > 0)
        out += todo_detail::say(", {} blocked", blocked);
    const auto state_of = [&](uint32_t id) -> std::optional<TodoState> {
        for (const TodoStep& step : steps)
            if (step.id == id)
                return step.state;
        return std::nullopt;
    };
    const auto doing = std::find_if(steps.begin(), steps.end(),
                                    [](const TodoStep& step) { return step.state == TodoState::Doing; });
    if (doing != steps.end()) {
        out += todo_detail::say(", doing #{} \u00ab{}\u00bb", doing->id, doing->text);
        // Only the first unfinished wait is named, to keep the reply short.
        for (const uint32_t id : doing->after)
            if (const std::optional<TodoState> state = state_of(id); state && *state != TodoState::Done) {
                out += todo_detail::say(" while #{} it is after is not done", id);
                break;
            }
    }
    const bool waits = std::any_of(steps.begin(), steps.end(), [](const TodoStep& step) { return !step.after.empty(); });
    if (waits) {
        std::vector<uint32_t> ready;
        for (const TodoStep& step : steps)
            if (step.state == TodoState::Todo &&
                std::all_of(step.after.begin(), step.after.end(), [&](uint32_t id) { return state_of(id) == TodoState::Done; }))
                ready.push_back(step.id);
        if (!ready.empty()) {
            out += "; ready: ";
            todo_id_ranges(out, ready);
        }
    }
    const auto numbers = [&](std::string_view head, const std::vector<uint32_t>& ids, std::string_view tail = {}) {
        if (ids.empty())
            return;
        out += head;
        todo_id_ranges(out, ids);
        out += tail;
    };
    const auto texts = [&](std::string_view head, const std::vector<std::string>& list) {
        if (list.empty())
            return;
        out += "; ";
        out += head;
        todo_quoted_texts(out, list);
    };
    numbers("; the new steps are ", said.new_numbers);
    numbers("; kept the person's words of ", said.kept_words);
    numbers("; dropped open ", said.dropped_open, " \u2014 send the full list or re-add with text");
    texts("kept the person's steps you did not list: ", said.kept_unlisted);
    texts("kept done, as the person checked them: ", said.kept_done);
    texts("kept blocked or unblocked, as the person just set them: ", said.kept_blocked);
    texts("not re-added, as the person removed them: ", said.not_readded);
    texts("set back to todo, one step is doing at a time: ", said.set_back);
    return out;
}

} // namespace

Reply todo_apply(TodoList& list, std::vector<TodoItem> items, TodoInstant now)
{
    if (items.empty()) {
        list_clear(list);
        return std::string("ok: the list is cleared");
    }
    // A fresh start is undone when the new list is refused: the finished list stays as it was.
    std::optional<TodoList> set_aside;
    if (fresh_start_due(list, items)) {
        // Each field this block changes is saved here and put back by `refuse`; a further one has
        // to be added in both places.
        set_aside.emplace();
        set_aside->epoch = list.epoch;
        set_aside->fresh_epoch = list.fresh_epoch;
        set_aside->next_id = list.next_id;
        set_aside->steps = std::move(list.steps);
        set_aside->person_marks = std::move(list.person_marks);
        set_aside->person_edits = std::move(list.person_edits);
        ++list.epoch;
        list.fresh_epoch = list.epoch;
        // The finished list's numbers belong to the previous epoch, so counting can begin at 1
        // again.
        list.next_id = 1;
        list.steps.clear();
        list.person_marks.clear();
        list.person_edits.clear();
    }
    // Without a fresh start the steps need no restoring, since the passes build their result in
    // `rw`.
    const auto refuse = [&](std::string error) -> Reply {
        if (set_aside) {
            list.epoch = set_aside->epoch;
            list.fresh_epoch = set_aside->fresh_epoch;
            list.next_id = set_aside->next_id;
            list.steps = std::move(set_aside->steps);
            list.person_marks = std::move(set_aside->person_marks);
            list.person_edits = std::move(set_aside->person_edits);
            // The snapshot below was taken from the emptied list, so it is taken again from the
            // restored steps.
            todo_snapshot_take(list);
        }
        return std::unexpected(std::move(error));
    };
    todo_clock_touch(list, now);
    todo_snapshot_take(list);
    // Gives each old step a mark, with 0 meaning the person set nothing on it.
    list.person_marks.resize(list.steps.size(), 0);

    Rewrite rw{list.steps, list.person_marks, list.person_edits, {}, {}, {}, {}, {}, {}, {}};
    rw.taken_by.assign(list.steps.size(), NONE);
    rw.mark.assign(list.steps.size(), OldMark::None);
    rw.claim.assign(items.size(), NONE);
    // Gathers the old numbers and those the entries name, later ones included, before a new number
    // is handed out, so that a new step does not get one the call uses elsewhere.
    std::vector<uint32_t> used = ids_of(list.steps);
    for (const TodoItem& item : items)
        if (item.id)
            used.push_back(*item.id);
    uint32_t start = todo_id_start(used, list.next_id);

    // Numbers are settled for the whole call before texts are compared; otherwise an unnumbered
    // entry could take a step that a later entry names.
    if (std::optional<std::string> error = claims_by_number(rw, items))
        return refuse(std::move(*error));
    if (std::optional<std::string> error = entries_place(rw, items, used, start))
        return refuse(std::move(*error));
    unlisted_keep(rw);
    if (std::optional<std::string> error = waits_check(rw))
        return refuse(std::move(*error));
    // One entry without a number is enough to skip this report; it is meant for calls that only
    // refer to existing numbers.
    if (std::all_of(items.begin(), items.end(), [](const TodoItem& item) { return item.id.has_value(); }))
        rw.said.dropped_open = todo_dropped_open(list.steps, rw.steps);
    if (!rw.said.model_chosen.empty()) {
        // Raised once per call, however many numbers changed their meaning; each of them is then
        // tied to this same epoch, replacing an earlier entry.
        ++list.epoch;
        for (const uint32_t id : rw.said.model_chosen) {
            auto at = std::find_if(list.number_epochs.begin(), list.number_epochs.end(),
                                   [&](const auto& entry) { return entry.first == id; });
            if (at != list.number_epochs.end())
                at->second = list.epoch;
            else
                list.number_epochs.emplace_back(id, list.epoch);
        }
    }
    bool doing_seen = false;
    for (TodoStep& step : rw.steps) {
        if (step.state != TodoState::Doing || step.under != 0)
            continue;
        if (doing_seen) {
            step.state = TodoState::Todo;
            rw.said.set_back.push_back(step.text);
        }
        doing_seen = true;
    }

    // Must come before the move below, while the list still holds the old steps, and after the
    // states are final. A call that changes nothing leaves the revision alone.
    if (!todo_steps_equal(rw.steps, list.steps))
        ++list.revision;
    list.next_id = start;
    list.steps = std::move(rw.steps);
    todo_charge(list, now);
    // The person's changes have now been weighed and told to the model. They are dropped only on
    // success, so after a refusal the next attempt still respects them.
    list.person_marks.assign(list.steps.size(), 0);
    list.person_edits.clear();
    list.person_changed = false;
    list.show_list = false;
    return reply_build(list.steps, rw.said);
}

} // namespace quarnel::agent
