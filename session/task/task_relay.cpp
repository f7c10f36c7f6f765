/*
 * Carries a subagent's permission question to the parent's asker and the answer back as one line
 * of text, and reads those lines in the child. In the parent, a relay thread asks through the
 * slot, encodes the answer and puts it on the run's queue. In the child, the prompt must be read
 * first: bytes read past its line feed are left in `g_rest`, where the reader thread picks them up
 * before its own first read. From then on a line that parses as an answer goes to the answer
 * queue, and other text becomes a letter.
 */
#include "session/task/task_relay.h"

#include "agent/permissions/checker_domain.h"
#include "platform/file.h"
#include "platform/thread_start.h"
#include "session/oneshot/task_asker.h"
#include "session/task/task_driver.h"
#include "session/task/task_queue.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "turn/worker_closures.h"

#include <array>
#include <mutex>
#include <vector>

namespace quarnel::session {

namespace {

constexpr size_t RELAY_STACK = 256u << 10;
constexpr size_t READ_CHUNK = 8192;
// A control line longer than this is skipped whole, never kept.
constexpr size_t CONTROL_LINE_MAX = 1u << 20;
// The task's own first line may be long: a prompt with pasted files.
constexpr size_t PROMPT_LINE_MAX = 64u << 20;

// What the prompt's reading took from stdin past its line, for the reader that follows.
std::mutex g_rest_lock;
std::string g_rest;

std::string take_rest()
{
    const std::lock_guard hold(g_rest_lock);
    return std::exchange(g_rest, {});
}

std::string_view answer_word(agent::PermissionAnswer::Kind kind)
{
    using Kind = agent::PermissionAnswer::Kind;
    switch (kind) {
    case Kind::AllowAlways:
        return "remember";
    case Kind::Deny:
        return "deny";
    case Kind::Allow:
    case Kind::AllowAuto:
    case Kind::AllowYolo:
        break;
    }
    return "allow";
}

} // namespace

std::string line_field_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

std::string task_input_unescape(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash takes the next character with it: the four characters a, backslash, n, b
        // come out as a, line feed, b. Two backslashes give one, and the second is not looked at
        // again, so a doubled backslash before an n stays a backslash and an n.
        if (text[i] != '\\' || i + 1 == text.size()) {
            if (text[i] != '\\')
                out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    }
    return out;
}

std::string task_answer_line(uint64_t id, const agent::PermissionAnswer& answer)
{
    std::string line = "\\a" + std::to_string(id) + "\t" + std::string(answer_word(answer.kind)) + "\t";
    if (answer.kind == agent::PermissionAnswer::Kind::Deny)
        line += line_field_escape(answer.text);
    line.push_back('\n');
    return line;
}

std::optional<TaskAnswerLine> task_answer_line_parse(std::string_view line)
{
    if (!line.starts_with("\\a"))
        return std::nullopt;
    std::string_view rest = line.substr(2);
    std::array<std::string_view, 3> fields{};
    size_t count = 0;
    // Splitting stops after two tabs, because `line_field_escape` leaves tabs alone and a reason
    // may hold some. For id 7 denied with "no", a tab and "way", the fields are 7, deny and the
    // whole reason.
    while (count < 2) {
        const size_t tab = rest.find('\t');
        if (tab == std::string_view::npos)
            break;
        fields[count++] = rest.substr(0, tab);
        rest.remove_prefix(tab + 1);
    }
    fields[count++] = rest;
    // If the id does not parse, the line is no answer, and `task_answer_read_line` then takes it
    // as a letter.
    const std::optional<uint64_t> id = task_env_number(fields[0]);
    if (!id)
        return std::nullopt;
    TaskAnswerLine answer{*id, {}};
    // Only the two exact words grant anything. An unknown word or a missing one ends as a denial,
    // so a damaged word cannot allow a call.
    if (count >= 2 && fields[1] == "allow")
        answer.answer = {agent::PermissionAnswer::Kind::Allow, {}};
    else if (count >= 2 && fields[1] == "remember")
        answer.answer = {agent::PermissionAnswer::Kind::AllowAlways, {}};
    else
        answer.answer = agent::PermissionAnswer::deny(count == 3 ? task_input_unescape(fields[2]) : std::string());
    return answer;
}

agent::PermissionQuestion task_question_permission(const agent::TaskQuestion& question)
{
    agent::PermissionQuestion out;
    out.id = question.id.value_or("");
    out.name = question.tool;
    out.summary = question.summary.value_or("");
    out.arguments = question.args.value_or("");
    out.rule = question.rule.value_or("");
    out.why = question.why.value_or("");
    out.note = question.scratch.value_or("");
    // The index comes from the child, so one past the table leaves the domain at its default.
    if (question.domain && *question.domain < agent::CHECKER_DOMAINS.size())
        out.domain = agent::CHECKER_DOMAINS[*question.domain];
    out.once = question.once;
    return out;
}

agent::PermissionAnswer subagent_asker_ask(agent::SharedAskerSlot& slot, const agent::PermissionQuestion& question,
                                           const agent::InterruptedTest& interrupted)
{
    agent::PermissionQuestion copy = question;
    copy.summary = std::string(SUBAGENT_ASKS) + question.summary;
    // A child never switches its parent's mode: only allow, remember and deny go back.
    copy.offer_auto = false;
    copy.offer_yolo = false;
    agent::PermissionAnswer answer = agent::shared_asker_ask(slot, copy, interrupted);
    if (answer.kind == agent::PermissionAnswer::Kind::AllowAuto || answer.kind == agent::PermissionAnswer::Kind::AllowYolo)
        answer = {agent::PermissionAnswer::Kind::Allow, {}};
    return answer;
}

std::shared_ptr<agent::SharedAskerSlot> subagent_asker_slot(std::shared_ptr<agent::SharedAskerSlot> parent)
{
    auto slot = std::make_shared<agent::SharedAskerSlot>();
    agent::permit_install_asker(*slot, std::make_unique<SubagentAsker>(std::move(parent)));
    return slot;
}

bool task_ask_relay_start(std::shared_ptr<agent::SharedAskerSlot> parent, const agent::TaskQuestion& question,
                          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<TaskEventQueue> queue,
                          size_t index, std::shared_ptr<std::atomic<uint32_t>> open)
{
    // `fetch_add` gives the count before this relay: with 7 open it returns 7 and the relay goes
    // on, with 8 it returns 8 and the addition is undone. Adding first keeps two callers from both
    // taking the last place.
    if (open->fetch_add(1) >= TASK_RELAYS_MAX) {
        open->fetch_sub(1);
        return false;
    }
    // The kernel's thread names hold 15 bytes: "quarnel-taskask".
    const bool started =
        platform::thread_start_detached(
            "quarnel-taskask", RELAY_STACK,
            [parent = std::move(parent), asked = task_question_permission(question), id = question.ask,
             stop = std::move(stop), queue = std::move(queue), index, open]() mutable {
                // The question was converted while the caller still held it, so this thread does
                // not reach back to the caller's object. A raised `stop` ends the wait for an
                // answer early.
                const agent::PermissionAnswer answer =
                    subagent_asker_ask(*parent, asked, turn::turn_stopped_check(stop));
                parent.reset();
                // A loop that is gone drops the answer; the child's asker then gives up by itself.
                (void)queue->send({index, std::nullopt, task_answer_line(id, answer)});
                open->fetch_sub(1);
            })
            .has_value();
    // The lambda never ran, so the place it would have given back is released here; `open` is
    // copied into the lambda, not moved, to stay usable on this path.
    if (!started)
        open->fetch_sub(1);
    return started;
}

std::optional<std::string> task_prompt_line_read(int fd)
{
    std::string line;
    std::array<char, READ_CHUNK> buffer{};
    for (;;) {
        const Result<size_t> got = platform::read_some(fd, buffer);
        if (!got || *got == 0)
            return std::nullopt;
        const std::string_view chunk(buffer.data(), *got);
        const size_t feed = chunk.find('\n');
        if (feed == std::string_view::npos) {
            if (line.size() + chunk.size() > PROMPT_LINE_MAX)
                return std::nullopt;
            line.append(chunk);
            continue;
        }
        line.append(chunk.substr(0, feed));
        {
            const std::lock_guard hold(g_rest_lock);
            g_rest.assign(chunk.substr(feed + 1));
        }
        const std::string prompt = task_input_unescape(line);
        const std::string_view valid = prompt;
        // Checked on the joined line, not on each chunk, since a read may split a character of
        // several bytes.
        if (!text::utf8_is_valid(valid))
            return std::string(text::trim_unicode_white_space(text::utf8_lossy(valid)));
        return std::string(text::trim_unicode_white_space(valid));
    }
}

void task_answer_read_line(std::string_view raw, agent::SideInbox* inbox, TaskAnswerQueue* answers)
{
    const std::string line = text::utf8_is_valid(raw) ? std::string(raw) : text::utf8_lossy(raw);
    // Answers are tried first, and one that arrives with no answer queue is dropped, not kept as a
    // letter. An escaped letter that begins with a backslash and an a is told apart by its doubled
    // backslash.
    if (std::optional<TaskAnswerLine> answer = task_answer_line_parse(line)) {
        if (answers)
            answers->push(answer->id, std::move(answer->answer));
        return;
    }
    std::string letter = task_input_unescape(line);
    if (inbox && !text::trim_unicode_white_space(letter).empty())
        agent::side_inbox_push(*inbox, {agent::SideItem::Kind::PeerLetter, "the person", std::move(letter)});
}

Result<void> task_answer_read_start(std::shared_ptr<agent::SideInbox> inbox, ai::http::SharedFlag,
                                    std::shared_ptr<TaskAnswerQueue> answers)
{
    return platform::thread_start_detached("task-answers", RELAY_STACK, [inbox, answers] {
        std::string line = take_rest();
        bool skipping = false;
        std::array<char, READ_CHUNK> buffer{};
        const auto take_lines = [&] {
            size_t feed = 0;
            while ((feed = line.find('\n')) != std::string::npos) {
                if (!skipping)
                    task_answer_read_line(std::string_view(line).substr(0, feed + 1), inbox.get(), answers.get());
                skipping = false;
                line.erase(0, feed + 1);
            }
            // What is left here has no line feed yet. Past the bound it is dropped and `skipping`
            // stays set until the next feed, so the tail of that line is not mistaken for a line
            // of its own.
            if (line.size() > CONTROL_LINE_MAX) {
                skipping = true;
                line.clear();
            }
        };
        // The leftover may already hold whole lines; going straight to the read would leave them
        // lying until more input came.
        take_lines();
        for (;;) {
            const Result<size_t> got = platform::read_some(0, buffer);
            if (!got || *got == 0)
                break;
            line.append(buffer.data(), *got);
            take_lines();
        }
        // Input that ends without a line feed still counts as a last line.
        if (!skipping && !line.empty())
            task_answer_read_line(line, inbox.get(), answers.get());
        if (answers)
            answers->reader_gone();
    });
}

} // namespace quarnel::session
