// transcript/history_replay.cpp: the model's side goes through the live stream's own appliers
// (text, thinking, tool start and end), so a replayed call looks exactly as it did live; the
// person's side is matched byte for byte against the frames' fixed wording.
#include "transcript/history_replay.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "agent/advice/opinion_frames.h"
#include "agent/harness_notes.h"
#include "agent/journal/records/commit_record.h"
#include "ai/side_slot.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "lean/answer_checks.h"
#include "render/transcript_log.h"
#include "session/app_event_parts.h"
#include "text/white_space.h"
#include "transcript/answer_finish.h"
#include "transcript/followups_record.h"
#include "transcript/letter_lines.h"
#include "transcript/letters.h"
#include "transcript/prompt_echo.h"
#include "transcript/stream_apply.h"
#include "transcript/stream_lines.h"
#include "transcript/turn_signature_line.h"
#include "turn/call_finish.h"

namespace quarnel::transcript {

namespace {

constexpr size_t COUNCIL_MIN_BYTES = 96;
constexpr std::string_view TODO_OPEN = "<todo>";
constexpr std::string_view TODO_CLOSE = "</todo>";
constexpr std::string_view PEER_FROM = " from ";
// Older histories wrote the claim as ", typed by its person"; both read as the claim it is.
constexpr std::string_view PEER_TYPED = "typed by its person";
constexpr std::string_view PEER_RE = ", re ";

// Every tool result of a message, by the call it answers.
const ai::ToolResultBlock* result_for(const ai::ChatMessage* next, std::string_view id)
{
    if (!next || next->role != ai::Role::User)
        return nullptr;
    for (const ai::ContentBlock& block : next->blocks)
        if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && result->tool_use_id == id)
            return result;
    return nullptr;
}

void replay_model_message(app::AppState& state, const ai::ChatMessage& message, const ai::ChatMessage* next,
                          app::Instant now)
{
    const auto feed = [&](uint8_t kind, std::string_view text) {
        session::TurnStreamUpdate update;
        update.kind = kind;
        update.text = std::string(text);
        stream_event_apply(state, std::move(update), now);
    };
    bool streamed = false;
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            if (!text->text.empty()) {
                feed(session::TURN_STREAM_TEXT, text->text);
                streamed = true;
            }
        } else if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block)) {
            if (!thinking->text.empty()) {
                feed(session::TURN_STREAM_THINKING, thinking->text);
                streamed = true;
            }
        } else if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
            if (streamed) {
                live_answer_close(state);
                streamed = false;
            }
            session::TurnStreamUpdate start;
            start.kind = session::TURN_STREAM_TOOL_START;
            start.id = use->id;
            start.name = use->name;
            start.text = use->arguments;
            stream_event_apply(state, std::move(start), now);
            // A call whose result is missing is shown without one.
            const ai::ToolResultBlock* result = result_for(next, use->id);
            if (!result)
                continue;
            session::TurnStreamUpdate done;
            done.kind = session::TURN_STREAM_TOOL_DONE;
            done.id = use->id;
            done.name = use->name;
            done.text = result->content;
            // A letter refused as a cleared copy is an error entry, whatever flag it was stored with.
            done.is_error = result->is_error || (use->name == "send_message" && letter_refusal_text(result->content));
            // The reason, head and line count the live call's end carried, read from its result, so
            // that the call is drawn again as it was: a command's exit code and first lines, a read's count.
            if (done.is_error) {
                done.reason = turn::call_error_reason(result->content);
            } else {
                done.detail = turn::call_result_head(result->content);
                done.lines = turn::call_result_line_count(result->content);
            }
            stream_event_apply(state, std::move(done), now);
        }
    }
    if (streamed)
        live_answer_close(state);
}

// The sender of a letter's header: after the first " from ", up to a space, "(", ",", ";" or "]".
std::string letter_sender(std::string_view header)
{
    const size_t from = header.find(PEER_FROM);
    if (from == std::string_view::npos)
        return {};
    const std::string_view rest = header.substr(from + PEER_FROM.size());
    return std::string(rest.substr(0, rest.find_first_of(" (,;]")));
}

void side_conversation_show(app::AppState& state, std::string_view block)
{
    std::string_view body = block.substr(ai::BTW_BLOCK_HEADER.size());
    if (body.starts_with('\n'))
        body.remove_prefix(1);
    if (body.ends_with(ai::BTW_BLOCK_CLOSE))
        body.remove_suffix(ai::BTW_BLOCK_CLOSE.size());
    std::string text;
    // The block's escapes turned back.
    for (size_t i = 0; i < body.size(); ++i) {
        if (body.substr(i).starts_with("<\\/")) {
            text += "</";
            i += 2;
        } else if (body.substr(i).starts_with("<\\btw")) {
            text += "<btw";
            i += 4;
        } else {
            text += body[i];
        }
    }
    render::output_log_push(state.output_log, render::TranscriptItemKind::SideResult, text);
    transcript_push_blank(state);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = text::trim_unicode_white_space(std::string_view(text).substr(begin, end - begin));
        if (!line.empty())
            fold_line_push(state, FoldStyle{STYLE_DIM, "  "}, line);
        if (end == text.size())
            break;
        begin = end + 1;
    }
}

void replay_person_text(app::AppState& state, std::string_view text)
{
    // A side conversation at the head of a message; the person's own words may follow it.
    if (const auto split = ai::btw_split_block(text)) {
        side_conversation_show(state, split->first);
        if (!split->second.empty())
            replay_person_text(state, split->second);
        return;
    }
    ReplayText shown = replay_text_classify(text);
    switch (shown.frame) {
    case ReplayFrame::Council:
    case ReplayFrame::Advisor:
        signed_answer_render(state, shown.label, shown.body, std::nullopt);
        return;
    case ReplayFrame::Todo:
        return;
    case ReplayFrame::Letter: {
        LetterReceived letter;
        letter.sender = std::move(shown.label);
        letter.typed_by_person = shown.typed_by_person;
        letter.reply_to = std::move(shown.reply_to);
        letter.text = std::move(shown.body);
        letter_in_render(state, letter);
        return;
    }
    case ReplayFrame::SideConversation:
        side_conversation_show(state, text);
        return;
    case ReplayFrame::Notice:
        app::app_push_notice_translated(state, shown.body);
        return;
    case ReplayFrame::Person:
        if (!text::trim_unicode_white_space(text).empty())
            prompt_echo(state, text);
        return;
    }
}

// A commit the session made, as a dim line: "committed", its short hash, subject and file count.
void commit_entry_replay(app::AppState& state, const agent::JournalCommit& commit)
{
    app::NoticeStyle style;
    style.style = STYLE_DIM;
    app::app_push_notice(state, agent::commit_summary_line(commit), style, 0);
}

} // namespace

ReplayText replay_text_classify(std::string_view text)
{
    using namespace agent;
    ReplayText out;
    out.body = std::string(text);
    if (text.starts_with(harness_open::COUNCIL) && text.size() >= COUNCIL_MIN_BYTES &&
        text.find(harness_wrap::COUNCIL) != std::string_view::npos) {
        out.frame = ReplayFrame::Council;
        out.label = "council";
        std::string_view body = text.substr(0, text.find(harness_wrap::COUNCIL));
        out.body = std::string(text::trim_unicode_white_space(body));
        return out;
    }
    if (const std::optional<AdviceMessage> advice = advice_message_parse(text)) {
        out.frame = ReplayFrame::Advisor;
        out.label = "advisor " + std::string(advice->model);
        out.body = std::string(advice->answer);
        return out;
    }
    if (text.starts_with(harness_open::ADVICE) && text.ends_with(harness_wrap::ADVICE)) {
        const std::string_view head = text.substr(harness_open::ADVICE.size());
        const size_t close = head.find(']');
        if (close != std::string_view::npos) {
            out.frame = ReplayFrame::Advisor;
            out.label = "advisor " + std::string(head.substr(0, close));
            const std::string_view body = head.substr(close + 1, head.size() - close - 1 - harness_wrap::ADVICE.size());
            out.body = std::string(text::trim_unicode_white_space(body));
            return out;
        }
    }
    if (text.starts_with(TODO_OPEN) && text.ends_with(TODO_CLOSE) && text.size() >= TODO_OPEN.size() + TODO_CLOSE.size()) {
        out.frame = ReplayFrame::Todo;
        return out;
    }
    if (text.starts_with(harness_open::PEER_MESSAGE)) {
        std::string_view letter = text;
        for (const std::string_view note : {harness_wrap::PEER_GUARDED, harness_wrap::PEER_YOLO})
            if (letter.ends_with(note)) {
                letter.remove_suffix(note.size());
                break;
            }
        const size_t feed = letter.find('\n');
        const std::string_view header = letter.substr(0, feed);
        out.frame = ReplayFrame::Letter;
        out.label = letter_sender(header);
        out.typed_by_person = header.find(PEER_TYPED) != std::string_view::npos;
        if (const size_t re = header.find(PEER_RE); re != std::string_view::npos) {
            const std::string_view rest = header.substr(re + PEER_RE.size());
            out.reply_to = std::string(rest.substr(0, rest.find_first_of(";]")));
        }
        out.body = feed == std::string_view::npos ? std::string() : std::string(letter.substr(feed + 1));
        return out;
    }
    if (text.starts_with(ai::BTW_BLOCK_HEADER) && text.size() > ai::BTW_BLOCK_HEADER.size() &&
        text[ai::BTW_BLOCK_HEADER.size()] == '\n' && text.ends_with(ai::BTW_BLOCK_CLOSE)) {
        out.frame = ReplayFrame::SideConversation;
        return out;
    }
    if (is_harness_input(text)) {
        out.frame = ReplayFrame::Notice;
        return out;
    }
    return out;
}

void history_replay(app::AppState& state, const session::SessionHistory& history)
{
    const app::Instant now = std::chrono::steady_clock::now();
    const bool had_turn = state.stream->turn_started_at.has_value();
    std::vector<const ai::ChatMessage*> messages;
    for (const std::vector<ai::ChatMessage>& group : history.groups)
        for (const ai::ChatMessage& message : group)
            messages.push_back(&message);
    // The commits and proof results stand where they were made, the signatures of the turns under
    // them, and the follow-up lists the session offered where they were offered, with what came of
    // them: at a turn's end its answer's check comes before its signature, and the signature
    // before the list offered at its end, as they did live.
    size_t next_commit = 0;
    size_t next_lean = 0;
    size_t next_signature = 0;
    size_t next_offer = 0;
    const auto offers_before = [&](size_t position) {
        for (; next_commit < history.commits.size() && history.commits[next_commit].position <= position; ++next_commit)
            commit_entry_replay(state, history.commits[next_commit].commit);
        for (; next_lean < history.lean_results.size() && history.lean_results[next_lean].position <= position;
             ++next_lean)
            lean_verdict_show(state, lean::lean_verdict_shown_text(history.lean_results[next_lean].record));
        for (; next_signature < history.signatures.size() && history.signatures[next_signature].position <= position;
             ++next_signature)
            turn_signature_replay(state, history.signatures[next_signature].signature);
        for (; next_offer < history.offers.size() && history.offers[next_offer].position <= position; ++next_offer) {
            const session::ReplayedOffer& offer = history.offers[next_offer];
            followups_item_render(state, offer.prompts, followups_kind_word(offer.kind, offer.n, offer.edited));
        }
    };
    for (size_t i = 0; i < messages.size(); ++i) {
        offers_before(i);
        const ai::ChatMessage& message = *messages[i];
        if (message.role == ai::Role::User) {
            for (const ai::ContentBlock& block : message.blocks)
                if (const auto* text = std::get_if<ai::TextBlock>(&block))
                    replay_person_text(state, text->text);
            continue;
        }
        replay_model_message(state, message, i + 1 < messages.size() ? messages[i + 1] : nullptr, now);
    }
    offers_before(SIZE_MAX);
    for (const session::PeerFrame& frame : history.frames)
        signed_answer_render(state, frame.sender, frame.text, std::nullopt);
    // What was replayed is no running turn: its calls and sums do not carry into the next one.
    if (!had_turn) {
        state.stream->turn_started_at.reset();
        state.stream->pending_tool_calls.clear();
    }
}

} // namespace quarnel::transcript
