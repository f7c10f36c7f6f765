/*
 * Asks a model to judge a group of proposed tool calls and turns its streamed answer into one
 * reply entry for each call. The judge first settles which session answers, then builds the
 * instruction text and state document, takes the connection's lock if there is one, and sends a
 * single request in the connection's dialect. Both streaming paths feed one stream state, whose
 * joined text is searched for verdicts that are matched to calls by positional id. Checker
 * sessions built from a reference are kept in a locked map for the whole process. A failed
 * exchange gives an error text, while an unanswered call only lacks a verdict.
 */
#include "agent/permissions/checker_exchange.h"

#include "agent/dialect_turn.h"
#include "agent/exchange/interactions_turn.h"
#include "agent/permissions/checker_document.h"
#include "agent/permissions/checker_option_picker.h"
#include "agent/permissions/checker_text.h"
#include "agent/permissions/project_hosts.h"
#include "agent/planning/side_request.h"
#include "agent/request_assembly.h"
#include "agent/request_body.h"
#include "agent/request_parts.h"
#include "agent/session_provider.h"
#include "ai/stream/side_request.h"
#include "ai/stream_blocks.h"
#include "json/reader.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <chrono>
#include <map>
#include <mutex>
#include <variant>

namespace quarnel::agent {

namespace {

using namespace std::chrono_literals;

// Bounds the wait for the response head on the path that sends a written body; the whole exchange
// there is bounded separately by the limit below.
constexpr std::chrono::nanoseconds CHECKER_HEAD_LIMIT = 5s;
constexpr std::chrono::nanoseconds CHECKER_EXCHANGE_LIMIT = 20s;

// Only the first "{}" is replaced, and a pattern without one comes back unchanged, so a value that
// itself contains "{}" is not expanded again.
std::string with_placeholder(std::string_view pattern, std::string_view value)
{
    std::string out(pattern);
    if (const size_t at = out.find("{}"); at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

// Gives the reader's callbacks an error to return when the JSON is well formed but has the wrong
// shape, for example "verdicts" holding a string instead of an array.
json::JsonResult<void> stop_reading(const json::JsonReader& reader)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
}

// One element of "verdicts"; a complete one is appended.
json::JsonResult<void> read_verdict_object(json::JsonReader& reader, std::vector<NamedVerdict>& into)
{
    // Empty means missing or not a string. A repeated key overwrites the earlier value, and a
    // repeated key with a non-string value clears it again.
    std::optional<std::string> id;
    std::optional<std::string> decision;
    std::optional<std::string> reason;
    auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const bool is_id = json::json_key_equals(key, "id");
        const bool is_decision = json::json_key_equals(key, "decision");
        const bool is_reason = json::json_key_equals(key, "reason");
        if (!is_id && !is_decision && !is_reason)
            return json::json_skip_value(reader);
        auto value = json_read_optional_string(reader);
        if (!value)
            return std::unexpected(value.error());
        if (is_id)
            id = std::move(*value);
        else if (is_decision)
            decision = std::move(*value);
        else
            reason = std::move(*value);
        return {};
    });
    if (!read)
        return read;
    // An incomplete or oddly worded element is dropped without an error, so the elements after it
    // are still read. The comparison is exact: "Allow" or "denied" gives no verdict, and the call
    // is left undecided rather than guessed.
    if (!id || !decision || (*decision != "allow" && *decision != "deny"))
        return {};
    // A missing reason is allowed and becomes empty text. With no newline, find gives npos and
    // substr keeps the whole string.
    std::string_view first_line = reason ? std::string_view(*reason) : std::string_view();
    first_line = first_line.substr(0, first_line.find('\n'));
    into.push_back({std::move(*id),
                    CheckerVerdict{*decision == "allow", std::string(text::trim_unicode_white_space(first_line))}});
    return {};
}

// The sink needs a listener, but nobody watches a checker's answer arrive; the text is taken from
// the stream state once the exchange has ended.
void ignore_delta(void*, const ai::TurnDelta&) {}

// One object serves every caller and lives until the process ends, so a reference to it cannot
// dangle during a judgement.
NullSessionProvider& null_provider()
{
    static NullSessionProvider provider;
    return provider;
}

} // namespace

// A value of another type is consumed and reported as an empty optional, which leaves the reader
// at the next member; only broken JSON becomes an error. Callers therefore have to tell three
// results apart: error, no string, string.
json::JsonResult<std::optional<std::string>> json_read_optional_string(json::JsonReader& reader)
{
    if (reader.peek() != '"') {
        auto skipped = json::json_skip_value(reader);
        if (!skipped)
            return std::unexpected(skipped.error());
        return std::optional<std::string>();
    }
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return std::optional<std::string>(json::json_raw_text(*raw));
}

// Adds exactly one answer for each call, in batch order, so a caller can pair them by index. A
// call without a verdict keeps the default kind of CheckerAnswer; allowed and reason are filled in
// only together with the Verdict kind.
CheckerReply checker_reply_for(std::span<const CheckerCall> calls, std::span<const NamedVerdict> verdicts, const ai::Usage& usage)
{
    CheckerReply reply;
    reply.usage = usage;
    for (const std::optional<CheckerVerdict>& verdict : checker_verdicts_for_calls(calls.size(), verdicts)) {
        CheckerAnswer answer;
        if (verdict) {
            answer.kind = CheckerAnswer::Kind::Verdict;
            answer.allowed = verdict->allow;
            answer.reason = verdict->reason;
        }
        reply.answers.push_back(std::move(answer));
    }
    return reply;
}

// Cutting at the outer braces lets a model wrap its JSON in prose or a code fence: from 'Sure:
// {"verdicts":[]} Done' only the object is parsed. Without a pair of braces in the right order the
// result is empty, which later reads as no verdict for the calls.
std::vector<NamedVerdict> checker_read_verdicts(std::string_view answer)
{
    std::vector<NamedVerdict> verdicts;
    const size_t first = answer.find('{');
    const size_t last = answer.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first)
        return verdicts;
    // The parse result is dropped on purpose: elements are appended as they complete, so an answer
    // cut off inside its third object still yields the first two.
    json::JsonReader reader(answer.substr(first, last - first + 1));
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!json::json_key_equals(key, "verdicts"))
            return json::json_skip_value(reader);
        if (reader.peek() != '[')
            return stop_reading(reader);
        if (auto begun = json::json_begin_array(reader); !begun)
            return begun;
        while (true) {
            auto more = json::json_array_has_next(reader);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                return {};
            if (reader.peek() != '{')
                return stop_reading(reader);
            if (auto element = read_verdict_object(reader, verdicts); !element)
                return element;
        }
    });
    return verdicts;
}

// The ids come from the position in the batch and not from the model's own call ids. With two
// calls and verdicts for c2, c2 and c9, the first entry stays empty, the second takes the earlier
// c2, and c9 is ignored.
std::vector<std::optional<CheckerVerdict>> checker_verdicts_for_calls(size_t call_count,
                                                                      std::span<const NamedVerdict> verdicts)
{
    std::vector<std::optional<CheckerVerdict>> out(call_count);
    for (size_t i = 0; i < call_count; ++i) {
        const std::string id = checker_position_id(i);
        for (const NamedVerdict& verdict : verdicts)
            if (verdict.id == id) {
                out[i] = verdict.verdict;
                break;
            }
    }
    return out;
}

// The path /work/app gives "quarnel-app-checker". With a trailing slash, /work/app/ has an empty
// filename and gets the general key. Two directories with the same last component share a key, as
// the rest of the path is left out.
std::string checker_cache_key(const std::filesystem::path& working_dir)
{
    const std::string last = working_dir.filename().native();
    if (last.empty() || !text::utf8_is_valid(last))
        return "quarnel-checker";
    return "quarnel-" + last + "-checker";
}

// An error recorded in the stream wins over any text that arrived before it, so a partial answer
// is not read for verdicts.
std::expected<ExchangeAnswer, std::string> exchange_answer_from_stream(ai::TurnStreamState& state)
{
    if (state.error)
        return std::unexpected(state.error->first + ": " + state.error->second);
    ExchangeAnswer answer;
    answer.usage = state.usage;
    const ai::ChatMessage message = ai::turn_stream_into_blocks(state);
    for (const ai::ContentBlock& block : message.blocks) {
        // Thinking text is joined with the visible text, so verdicts that a model writes into its
        // thinking are found as well.
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            answer.text += text->text;
        else if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
            answer.text += thinking->text;
        else if (const auto* item = std::get_if<ai::RawJsonBlock>(&block))
            answer.text += item->display_text; // an OpenAI Responses message arrives as its item
    }
    return answer;
}

std::expected<ai::RequestControls, std::string> checker_request_controls(SessionProvider& provider, ai::WireDialect dialect,
                                                                        std::string_view model,
                                                                        std::optional<ai::EffortLevel> effort)
{
    // A checker with no level of its own asks for none: its small output is for the verdicts.
    return side_request_controls(provider.model_capabilities(model), dialect, model, effort.value_or(ai::EffortLevel::Off),
                                 CHECKER_MAX_OUTPUT);
}

// Read at the moment a checker has to be built, so installing a connector later makes a reference
// that failed for lack of one work from the next group on.
platform::Installed<CheckerConnector> CHECKER_CONNECTOR;

namespace {

// A checker session built by the connector, shared by every session of the process that assigns
// the same reference; `in_use` keeps two judging threads from using its connection at once.
struct BuiltChecker {
    OpenModelSession session;
    // A shared pointer, because a BuiltChecker is handed out by copy and a mutex cannot be copied;
    // copies taken from the map all lock the same one.
    std::shared_ptr<std::mutex> in_use = std::make_shared<std::mutex>();
};

// Guards g_built and is also held while the connector runs. The connector must not ask for a
// checker by reference itself, since this mutex is not recursive and the thread would wait for
// itself.
std::mutex g_built_lock;
// Keyed by the full reference text, so two spellings of one model are two entries. Entries are
// added and not removed, which keeps their connections open for the life of the process.
std::map<std::string, BuiltChecker, std::less<>> g_built;

std::expected<BuiltChecker, std::string> built_checker(const ModelSlot& checker)
{
    const std::string reference = checker.reference.value_or(std::string());
    // A session already held by the slot is used as it is, without the lock, the map or the
    // connector.
    if (checker.open_session && checker.open_session->model)
        return BuiltChecker{*checker.open_session};
    // The builder runs under the lock, so one checker is never built twice.
    const std::lock_guard guard(g_built_lock);
    if (auto found = g_built.find(reference); found != g_built.end())
        return found->second;
    const CheckerConnector connector = CHECKER_CONNECTOR.get();
    if (!connector)
        return std::unexpected(with_placeholder(TEXT_CHECKER_NO_CONNECTION, reference));
    auto opened = connector(reference);
    if (!opened)
        return std::unexpected("checker " + reference + ": " + opened.error());
    // A connector can succeed and still bring no model; that counts as a failure, so whatever is
    // stored in the map has a provider to call.
    if (!opened->model)
        return std::unexpected(with_placeholder(TEXT_CHECKER_NO_CONNECTION, reference));
    // Only successes are stored. After a failed build the next group tries the connector again
    // instead of repeating an old error.
    return g_built.emplace(reference, BuiltChecker{std::move(*opened)}).first->second;
}

} // namespace

std::expected<OpenModelSession, std::string> checker_open_connection(const ModelSlot& checker)
{
    auto built = built_checker(checker);
    if (!built)
        return std::unexpected(std::move(built.error()));
    return built->session;
}

// An error return means that the exchange as a whole failed; a reply means that it ran, even if
// some or all calls got no verdict. The texts are prepared before the connection is locked, so
// another judging thread waits only for the exchange itself.
std::expected<CheckerReply, std::string> checker_judge_calls(const ModelSlot& checker,
                                                             std::span<const CheckerCall> calls,
                                                             const CheckerJudgeContext& context,
                                                             const std::shared_ptr<SessionProvider>& session_model)
{
    // Who answers: the assigned checker's own session, else the session's model.
    std::shared_ptr<SessionProvider> held;
    // Stays null when the session's own model answers, and then no lock is taken.
    std::shared_ptr<std::mutex> in_use;
    std::string model;
    std::string account;
    if (checker.reference && !checker.reference->empty()) {
        // A checker named on agy-cli is refused before anything is built for it.
        if (state::model_ref_split(*checker.reference, "").provider == "agy-cli")
            return std::unexpected(
                std::string(state::translate_message(state::lang_translates_now(), TEXT_CHECKER_AGY_CLI)));
        auto built = built_checker(checker);
        if (!built)
            return std::unexpected(std::move(built.error()));
        held = built->session.model;
        model = built->session.name;
        account = built->session.second_name;
        in_use = built->in_use;
    } else {
        // Without a turn in the context both views are empty, and so the reference that is split
        // is empty too.
        held = session_model;
        const std::string_view reference = context.turn ? std::string_view(context.turn->model_name) : std::string_view();
        const std::string_view in_force = context.turn ? std::string_view(context.turn->second_extra) : std::string_view();
        const state::ModelRefSplit split = state::model_ref_split(reference, in_force);
        model = std::string(split.model);
        account = std::string(split.account);
    }
    // With no session model the shared null provider takes its place, so the code below needs no
    // null checks.
    SessionProvider& provider = held ? *held : null_provider();
    // Tests the account that was actually resolved, which also covers the session's own model.
    // Only the part before the first "/" counts: "agy-cli/work" is refused like plain "agy-cli".
    if (account.substr(0, account.find('/')) == "agy-cli")
        return std::unexpected(
            std::string(state::translate_message(state::lang_translates_now(), TEXT_CHECKER_AGY_CLI)));

    const std::string project_text = checker_project_text(context.turn ? context.turn->first_extra : std::string());
    const std::string hosts_line = project_hosts_line(context.working_dir);
    const std::string system_text =
        checker_system_text(checker_instructions_text(context.unchecked_domains), project_text);
    const std::string document = checker_state_document(calls, context, hosts_line);

    // Declared outside the if so that the lock lasts until the function returns, through the
    // option picker branch and the error returns as well.
    std::unique_lock<std::mutex> using_connection;
    if (in_use)
        using_connection = std::unique_lock(*in_use);
    const ai::WireDialect dialect = provider.wire_dialect();
    // This dialect asks through a JSON form instead of a chat message, so it leaves before request
    // controls, history and stream state are set up.
    if (dialect == ai::WireDialect::OptionPicker)
        return checker_option_picker_judge(provider, model, project_text, document, calls, context.unchecked_domains);
    if (auto failure = provider.preflight())
        return std::unexpected(std::move(*failure));

    auto resolved = checker_request_controls(provider, dialect, model, checker.effort);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    // The request parts keep a pointer to this object, so it has to stay alive until the exchange
    // is over.
    const ai::RequestControls controls = std::move(*resolved);
    std::vector<ai::ChatMessage> history(1);
    history[0].role = ai::Role::User;
    history[0].blocks.push_back(ai::TextBlock{document});
    RequestParts parts;
    parts.controls = &controls;
    parts.model = model;
    parts.provider = account_provider(account);
    parts.system_prompt = system_text;
    parts.history = history;
    const std::string cache_key = checker_cache_key(context.working_dir);
    parts.prompt_cache_key = cache_key; // every checker request of a project shares the cached instructions

    ai::TurnStreamState state;
    state.repetition_check = false;
    ai::SideTextCounter counter;
    ai::StreamDecodeState decode;
    // Relies on the order of the enum: a dialect placed after DevinConnect is presented to the
    // sink as AnthropicMessages.
    const ai::WireDialect wire = dialect <= ai::WireDialect::DevinConnect ? dialect : ai::WireDialect::AnthropicMessages;
    ai::SideRequestSink sink{counter, state, ai::TurnListener{nullptr, ignore_delta}, wire};

    std::optional<std::string> failure;
    provider.apply_request_options(controls);
    if (dialect == ai::WireDialect::CursorAgent) {
        // Here the provider leads the turn and delivers decoded events. Wrapping each one as a
        // stream chunk brings both paths to the same state, so the code after the branch need not
        // know which one ran.
        auto forward = [&](const ai::StreamEvent& event) { ai::side_request_stream_sink(sink, ai::stream_chunk_event(event)); };
        // The call to lead_turn gets no time limit of its own, so the head limit is set to the
        // full 20 seconds instead of 5. It is taken off before the failure is looked at; otherwise
        // it would stay on a provider that the session may use for its own turns.
        provider.set_response_head_limit(CHECKER_EXCHANGE_LIMIT);
        failure = provider.lead_turn(parts, ai::stream_event_sink(forward));
        provider.set_response_head_limit(std::nullopt);
    } else {
        // Written before the head limit is set, so returning for a dialect without a body leaves
        // no limit behind.
        const std::optional<WrittenBody> body = request_body_write(parts, dialect);
        if (!body)
            return std::unexpected(std::string(TEXT_CHECKER_DIALECT_NOT_AVAILABLE));
        // The decode state lives outside the lambda because it has to carry over from one chunk to
        // the next.
        const ChunkSink chunks = [&](std::string_view chunk) {
            ai::side_request_stream_sink(sink, ai::stream_chunk_raw(decode, chunk));
        };
        provider.set_response_head_limit(CHECKER_HEAD_LIMIT);
        failure = provider.send_request(body->body, CHECKER_EXCHANGE_LIMIT, chunks);
        provider.set_response_head_limit(std::nullopt);
    }
    // A failed transfer discards whatever had already streamed, including complete verdicts.
    if (failure)
        return std::unexpected(std::move(*failure));
    // An Interactions answer counts only once the stream confirmed it.
    if (dialect == ai::WireDialect::GeminiInteractions && !state.error
        && decode.interactions.stop_reason == ai::STOP_REASON_NONE && state.stop_reason == ai::STOP_REASON_NONE)
        return std::unexpected(std::string(TEXT_INTERACTIONS_UNCONFIRMED));
    auto answer = exchange_answer_from_stream(state);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // An answer without usable verdicts is not an error here: its usage is still reported and the
    // calls come back undecided.
    const std::vector<NamedVerdict> verdicts = checker_read_verdicts(answer->text);
    return checker_reply_for(calls, verdicts, answer->usage);
}

// Replaces what CHECKER_JUDGE holds with this exchange, so it has to run before a batch is to be
// judged by a model.
void checker_judge_install()
{
    CheckerJudge judge;
    judge.judge_calls = checker_judge_calls;
    // Passes the domain's bit on as a plain number, the same numbering the unchecked mask uses, or
    // nothing when the reason names no domain.
    judge.reason_domain = [](std::string_view reason) -> std::optional<uint8_t> {
        if (auto bit = checker_domain_from_reason(reason))
            return uint8_t(*bit);
        return std::nullopt;
    };
    CHECKER_JUDGE.set(std::move(judge));
}

} // namespace quarnel::agent
