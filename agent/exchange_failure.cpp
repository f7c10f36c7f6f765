/*
 * Turns a failed exchange into what the session can learn or repair from it, and brings an answer
 * into the history. turn_failure_recover leads the failure through three steps: a context window
 * stated in the text is recorded in the background, refused attachments lose their bytes, and a
 * missing model gets a list of those the account has. The later steps append to the failure text,
 * which turn_error_text can then put into its shown form. The steps share the agent's history and
 * its per-turn scratch state.
 */
#include "agent/exchange_failure.h"

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/providers.h"
#include "ai/http/message.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/overflow_words.h"
#include "agent/dialect_turn.h"
#include "agent/run/loop_opening.h"
#include "agent/run/answer_finish.h"
#include "agent/run/turn_services.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "json/text.h"
#include "platform/background_writes.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <thread>

namespace quarnel::agent {

namespace {

constexpr uint64_t SMALLEST_LEARNED_WINDOW = 1000;
constexpr size_t MODELS_LISTED = 8;
constexpr std::string_view TEXT_MODEL_NOT_SEEN = "the key of {} does not see {}; it sees: {} — /model picks another";

// Lower case, as mentions_media lowers the text first. The word file counts only in backticks or
// single quotes, so "file not found" is not taken for an attachment refusal.
constexpr auto MEDIA_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 10>{"image", "document", "pdf",         "vision", "multimodal",
                                            "media", "mime",     "inline_data", "`file`", "'file'"};
});

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text the failure shows: a coded failure as "provider error CODE: MESSAGE".
std::string failure_display(const TurnError& failure)
{
    if (failure.kind == TurnErrorKind::ProviderCoded)
        return "provider error " + failure.code + ": " + failure.text;
    return failure.text;
}

bool exchange_failure(const TurnError& failure)
{
    return failure.kind == TurnErrorKind::ProviderText || failure.kind == TurnErrorKind::ProviderCoded;
}

// A block whose bytes were already dropped no longer counts, so a repeated refusal does not find
// the same attachment again.
bool holds_attachment_bytes(const ai::ChatMessage& message)
{
    return std::ranges::any_of(message.blocks, [](const ai::ContentBlock& block) {
        if (const auto* image = std::get_if<ai::ImageBlock>(&block))
            return image->bytes != nullptr;
        const auto* document = std::get_if<ai::DocumentBlock>(&block);
        return document && document->bytes != nullptr;
    });
}

// The blocks stay in place with their names and lose just the bytes, so the message keeps its
// shape. Adds to `done` rather than resetting it, which lets the caller gather several messages
// into one result.
void drop_bytes(ai::ChatMessage& message, AttachmentsRefused& done)
{
    for (ai::ContentBlock& block : message.blocks) {
        if (auto* image = std::get_if<ai::ImageBlock>(&block); image && image->bytes) {
            image->bytes.reset();
            done.names.push_back(image->name);
            done.dropped = true;
        } else if (auto* document = std::get_if<ai::DocumentBlock>(&block); document && document->bytes) {
            document->bytes.reset();
            done.names.push_back(document->name);
            done.dropped = true;
        }
    }
}

// How far a refusal may strip attachments. LastUser stops at the newest user message; Whole goes
// on to the entire history, but only when that message holds no bytes.
enum class Reach : uint8_t { None, LastUser, Whole };

// A text that names media justifies the whole history. A vague refusal does so too, except on a
// custom endpoint whose model takes images, where it reaches the newest user message alone.
Reach media_reach(std::string_view message, bool custom_endpoint_special)
{
    if (mentions_media(message))
        return Reach::Whole;
    return custom_endpoint_special ? Reach::LastUser : Reach::Whole;
}

// Coded failures are judged by their code, plain ones by the status in their text. A size refusal
// ("request_too_large" or 413) needs no media word, while a general bad-request answer goes
// through media_reach.
Reach attachment_reach(const TurnError& failure, bool custom_endpoint_special)
{
    if (failure.kind == TurnErrorKind::ProviderCoded) {
        const std::string code = ai::http::ascii_lower(failure.code);
        if (code == "request_too_large")
            return Reach::Whole;
        if (code == "invalid_request_error" || code == "invalid_argument")
            return media_reach(failure.text, custom_endpoint_special);
        return Reach::None;
    }
    if (failure.kind != TurnErrorKind::ProviderText)
        return Reach::None;
    const std::optional<uint16_t> status = provider_answer_status(failure.text);
    if (status == 413)
        return Reach::Whole;
    if (status == 400 || status == 415 || status == 422)
        return media_reach(failure.text, custom_endpoint_special);
    // A 404 often means something other than attachments, so it needs a media word; without one
    // the attachments stay.
    if (status == 404 && mentions_media(failure.text))
        return Reach::Whole;
    return Reach::None;
}

} // namespace

bool mentions_media(std::string_view text)
{
    const std::string lower = ai::http::ascii_lower(text);
    return std::ranges::any_of(MEDIA_WORDS, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// Looks for the limit in three places: after "maximum context length is", right before "maximum
// context length", or after the last '>' ahead of a plain "maximum". From "210000 tokens > 200000
// maximum" the piece " 200000 " goes to the number parser, not the 210000 that was sent. The
// opening test keeps numbers in unrelated errors from being taken for a window.
std::optional<uint64_t> stated_context_window(std::string_view text)
{
    if (!provider_error_rate_or_overflow(text))
        return std::nullopt;
    const std::string lower = ai::http::ascii_lower(text);
    const std::string_view all = lower;
    std::optional<uint64_t> stated;
    constexpr std::string_view PHRASE = "maximum context length";
    if (const size_t at = all.find(PHRASE); at != std::string_view::npos) {
        std::string_view rest = all.substr(at + PHRASE.size());
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
        if (rest.starts_with("is")) {
            stated = parse_grouped_number(rest.substr(2));
        } else {
            std::string_view before = all.substr(0, at);
            while (!before.empty() && is_space(before.back()))
                before.remove_suffix(1);
            size_t start = before.size();
            // Steps back over digits and commas, so "the 131,072 maximum context length" yields
            // "131,072". With no number there the piece is empty.
            while (start > 0 && ((before[start - 1] >= '0' && before[start - 1] <= '9') || before[start - 1] == ','))
                --start;
            stated = parse_grouped_number(before.substr(start));
        }
    } else if (const size_t maximum = all.find("maximum"); maximum != std::string_view::npos) {
        const std::string_view before = all.substr(0, maximum);
        // The nearest '>' before the word is the one that belongs to the limit.
        const size_t gt = before.rfind('>');
        if (gt != std::string_view::npos) {
            size_t from = gt + 1;
            // Lets ">=" read like ">".
            while (from < before.size() && before[from] == '=')
                ++from;
            stated = parse_grouped_number(before.substr(from));
        }
    }
    // A figure under 1000 is more likely another number of the message than a window; 512 is
    // dropped, 1000 is kept.
    if (stated && *stated < SMALLEST_LEARNED_WINDOW)
        return std::nullopt;
    return stated;
}

void learn_context_window(const std::filesystem::path& config_dir, std::string_view account, std::string_view model,
                          uint64_t window)
{
    (void)accounts::catalog_record_window(config_dir, account, model, window);
}

// Drops bytes in stages. The newest user message is stripped first and older attachments stay; the
// whole history is stripped only if that message holds none and the reach allows it. After the
// first exchange the step acts only while the last message of the history is a user message with
// bytes, since otherwise the older attachments had already gone through an earlier request.
AttachmentsRefused attachments_refused_step(std::vector<ai::ChatMessage>& history, TurnError& failure,
                                            uint32_t exchange, bool custom_endpoint_special)
{
    AttachmentsRefused done;
    const bool last_user_holds = !history.empty() && history.back().role == ai::Role::User &&
                                 holds_attachment_bytes(history.back());
    if (exchange != 1 && !last_user_holds)
        return done;
    const Reach reach = attachment_reach(failure, custom_endpoint_special);
    if (reach == Reach::None)
        return done;
    std::optional<size_t> last_user;
    // Tests before it decrements, so the unsigned index neither wraps nor reads an empty history.
    for (size_t m = history.size(); m-- > 0;)
        if (history[m].role == ai::Role::User) {
            last_user = m;
            break;
        }
    if (last_user && holds_attachment_bytes(history[*last_user])) {
        drop_bytes(history[*last_user], done);
    } else if (reach == Reach::Whole) {
        for (ai::ChatMessage& message : history)
            drop_bytes(message, done);
    }
    // The hint is added only when something was removed, so an unrelated bad request keeps its
    // text.
    if (!done.names.empty()) {
        failure.text += '\n';
        failure.text += TEXT_ATTACHMENTS_NO_SIGHT;
    }
    return done;
}

// The phrases are sought anywhere in the text, but a code must equal one of them: the code
// "model_not_found" is enough even with an empty message.
bool model_not_found_failure(const TurnError& failure)
{
    if (!exchange_failure(failure))
        return false;
    const std::string lower = ai::http::ascii_lower(failure.text);
    for (std::string_view phrase : {"model_not_found", "model not found", "no such model"}) {
        if (lower.find(phrase) != std::string::npos)
            return true;
        if (failure.kind == TurnErrorKind::ProviderCoded && ai::http::ascii_lower(failure.code) == phrase)
            return true;
    }
    return false;
}

// Leaves out the model that failed, and gives none when no other remains, as there would be
// nothing to suggest. Eleven others are shown as eight names and " and 3 more".
std::optional<std::string> model_missing_help(std::string_view account, std::string_view model,
                                              std::span<const std::string> models)
{
    std::vector<std::string_view> others;
    for (const std::string& name : models)
        if (name != model)
            others.push_back(name);
    if (others.empty())
        return std::nullopt;
    std::string listed;
    for (size_t i = 0; i < others.size() && i < MODELS_LISTED; ++i) {
        if (i > 0)
            listed += ", ";
        listed += others[i];
    }
    if (others.size() > MODELS_LISTED)
        listed += " and " + std::to_string(others.size() - MODELS_LISTED) + " more";
    return state::translate_filled(TEXT_MODEL_NOT_SEEN, {account, model, listed});
}

// Takes the failure by value and returns it with any hints appended; failures that did not come
// from the provider exchange pass unchanged. The window is read first, while the text is still the
// provider's own and holds no added hints.
TurnError turn_failure_recover(AgentState& agent, TurnError failure, uint32_t exchange)
{
    if (!exchange_failure(failure))
        return failure;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    const std::string model(state::model_ref_split(agent.model).name);

    // Searches the displayed form, so the code of a coded failure takes part in the match. Without
    // a catalog directory there is nowhere to record the window.
    if (const std::optional<uint64_t> window = stated_context_window(failure_display(failure));
        window && agent.catalog_dir) {
        // The turn does not wait for the catalog to take the window (its writer serialises
        // itself); the mark lets a process about to exit wait for the write.
        std::shared_ptr<TurnServices> services = scratch.run.turn_services;
        // The thread shares ownership, so the services outlive the turn if the write is slow.
        if (!services)
            services = std::make_shared<TurnServices>();
        // Everything is captured by value because the detached thread may outlive the agent.
        // `pending` is made here, on the calling thread, so the mark stands before the new thread
        // gets to run.
        std::thread([pending = platform::BackgroundWrite(), services, dir = *agent.catalog_dir,
                     account = agent.account_text, model, n = *window] {
            (void)services->context_window_learn(dir, account, model, n);
        }).detach();
    }

    // A person's own endpoint serving a model that takes images is not blamed for the whole
    // history's attachments: only the newest message's are in reach.
    const bool custom_special = agent.custom_endpoint && accounts::model_accepts_images(agent.model);
    const AttachmentsRefused refused = attachments_refused_step(agent.history.edit_all(), failure, exchange, custom_special);
    // Set only when bytes were really removed; a refusal that found nothing to strip leaves the
    // history as it was.
    if (refused.dropped)
        scratch.assembly.cache.history_rewritten_a = true;
    if (!refused.names.empty()) {
        std::string names;
        for (const std::string& name : refused.names)
            names += (names.empty() ? "" : ", ") + name;
        scratch.run.pending_notices.push_back(state::translate_filled(TEXT_ATTACHMENTS_REFUSED, {names}));
    }

    if (model_not_found_failure(failure)) {
        std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(agent.catalog_dir);
        // An account the catalog knows no models of: once a session, the model list being
        // fetched beside the turn is waited for and read again.
        LoopRunState& run = scratch.run;
        if (accounts::catalog_account_models(catalog, agent.account_text).empty() && !run.model_missing_refreshed) {
            run.model_missing_refreshed = true;
            // Read before the join, so that a worker which was present leads to a second read of
            // the catalog even when the join returns false.
            const bool running = run.catalog_refresh_worker.has_value();
            if (catalog_refresh_join(agent, true) || running)
                catalog = accounts::models_catalog_read_or_empty(agent.catalog_dir);
        }
        // Looked up again here because `catalog` may have been replaced since the first lookup.
        const std::span<const std::string> models = accounts::catalog_account_models(catalog, agent.account_text);
        if (std::optional<std::string> help = model_missing_help(agent.account_text, model, models)) {
            failure.text += '\n';
            failure.text += *help;
        }
    }
    return failure;
}

// Returns whether the stored answer holds tool calls, which tells the caller if there is a batch
// to run. The answer is consumed, and one left without blocks is not stored at all.
bool agent_append_answer(AgentState& agent, ai::ChatMessage answer, uint8_t stop_reason)
{
    // An answer the user stopped has no stop reason, so its parts may be cut short. Text, raw
    // server blocks and signed thinking are kept; unsigned thinking and tool calls go, and with
    // them the result becomes false.
    if (stop_reason == ai::STOP_REASON_NONE && agent.stop && agent.stop->load())
        std::erase_if(answer.blocks, [](const ai::ContentBlock& block) {
            if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
                return thinking->signature.empty();
            return !std::holds_alternative<ai::TextBlock>(block) && !std::holds_alternative<ai::RawJsonBlock>(block);
        });
    // Provider stamps, call ids and well-formed arguments before the answer joins the history;
    // calls whose arguments were replaced are answered by the batch without running.
    answer_blocks_finish(agent, answer.blocks, stop_reason == static_cast<uint8_t>(ai::StopReason::MaxTokens));
    // Must come after the finishing step, which may change the blocks, and before the move that
    // empties `answer`.
    const bool calls = std::ranges::any_of(
        answer.blocks, [](const ai::ContentBlock& block) { return std::holds_alternative<ai::ToolUseBlock>(block); });
    if (answer.blocks.empty())
        return false;
    answer.role = ai::Role::Assistant;
    agent.history.push_back(std::move(answer));
    return calls;
}

// Puts the unreachable prefix before provider texts that don't explain themselves. Coded failures
// show their code instead, and failures of other kinds are shown as they are.
std::string turn_error_text(const TurnError& failure)
{
    if (failure.kind == TurnErrorKind::ProviderCoded)
        return "provider error " + failure.code + ": " + failure.text;
    if (failure.kind != TurnErrorKind::ProviderText)
        return failure.text;
    const std::string_view text = failure.text;
    // Texts that already say what went wrong stay as they are, among them one that already has the
    // prefix, which would otherwise get it twice. The English silence phrase is matched in either
    // case, the Russian one exactly as written, since ASCII lowering does not touch its letters.
    if (text.starts_with("the provider answered ") || text.starts_with("the working directory is gone")
        || text.starts_with("claude is too old") || text.starts_with(TEXT_PROVIDER_UNREACHABLE) || text.starts_with("agy-cli: ")
        || provider_error_rate_or_overflow(text) || text::ascii_lower(text).find("went silent twice in a row") != std::string::npos
        || text.find("дважды подряд замолчала") != std::string_view::npos)
        return failure.text;
    return std::string(TEXT_PROVIDER_UNREACHABLE) + failure.text;
}

} // namespace quarnel::agent
