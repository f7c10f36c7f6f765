/*
 * Replays a session's journal rows in order and rebuilds which blocks of context each model
 * request carried, for how long, and what they cost. `record` turns rows into blocks, requests and
 * turns. A fold ends the live blocks and puts a summary in their place, while a clearing is
 * inferred from a fall in the reported input. `finish` then estimates the fixed prefix, fills in
 * inputs that were not reported and prices the requests, in that order, since each step needs the
 * one before.
 */
#include "agent/sessions/spend/spend_replay.h"

#include "agent/memory/recall/memory_block.h"
#include "json/reader.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <utility>
#include <algorithm>
#include <cmath>
#include <map>

namespace quarnel::agent {

namespace {

constexpr size_t PREVIEW_CHARS = 60;
constexpr size_t MODELS_MAX = 65536;
constexpr size_t CLEARING_KEEPS_NEWEST = 3;
constexpr uint64_t CLEARING_MIN_SIZE = 120;
constexpr uint64_t CLEARING_MIN_DROP = 1000;
constexpr uint64_t CLEARED_SIZE = 96;
constexpr uint64_t ATTACHMENT_TEXT_EXTRA = 64;
constexpr uint64_t PAGE_BYTES = 8000;
constexpr std::string_view CLEARED_MARK = "(cleared) ";

// The string value of a top-level key of a JSON object; none when it is absent or no string.
std::optional<std::string> spend_json_string(std::string_view json, std::string_view wanted)
{
    // Walks the top level only. Broken JSON gives what was found up to there, and of a repeated
    // key the last string wins.
    json::JsonReader reader(json);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    std::optional<std::string> found;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return found;
        if (json::json_key_equals(**key, wanted) && reader.peek() == '"') {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return found;
            found = json::json_raw_text(*raw);
            continue;
        }
        if (!json::json_skip_value(reader))
            return found;
    }
}

// The call's target: the first of these argument keys whose value is a string.
std::string spend_call_target(std::string_view arguments)
{
    for (const std::string_view key : {"path", "command", "pattern", "url", "query", "description", "id"})
        if (const std::optional<std::string> value = spend_json_string(arguments, key))
            return text_preview_line(*value);
    return {};
}

struct SpendCallSeen {
    std::string name;
    std::string target;
    std::string arguments;
};

// State while the rows go by. Live blocks are kept as indexes into `blocks`, which only grows, so
// an index stays valid when the vector reallocates. `m_live_bytes` must equal the sum of their
// sizes; `enter`, `leave` and `fold` keep the two in step.
class SpendReplay {
public:
    explicit SpendReplay(const SpendPricing& pricing) { m_spend.pricing = pricing; }

    void record(const BranchUsageRow& row);
    SessionSpend finish();

private:
    void set_model(const std::string& model);
    void record_request(const BranchUsageRow& row);
    void add_block(const ai::ContentBlock& block, ai::Role role);
    void fold(const std::string& summary);
    void memory_recalls_add(std::string_view text);
    void enter(ContextBlock block, bool live = true);
    void leave(size_t index, uint64_t at);

    SessionSpend m_spend;
    std::vector<size_t> m_live;
    uint64_t m_live_bytes = 0;
    std::map<std::string, SpendCallSeen> m_calls;
    std::map<std::string, uint32_t> m_memory_seen;
    uint16_t m_model_index = 0;
    bool m_after_fold = false;
};

// A block enters at the index of the next request, the first that can carry it. One that is not
// live leaves at that same index: it is listed, but no request carries it.
void SpendReplay::enter(ContextBlock block, bool live)
{
    block.entered_at = m_spend.requests.size();
    block.turn = m_spend.user_turns;
    if (live) {
        block.left_at = SPEND_STILL_LIVE;
        m_live.push_back(m_spend.blocks.size());
        m_live_bytes += block.size;
    } else {
        block.left_at = block.entered_at;
    }
    m_spend.blocks.push_back(std::move(block));
}

void SpendReplay::leave(size_t index, uint64_t at)
{
    m_spend.blocks[index].left_at = at;
    m_live_bytes -= std::min(m_live_bytes, m_spend.blocks[index].size);
    std::erase(m_live, index);
}

void SpendReplay::set_model(const std::string& model)
{
    m_spend.model = model;
    // Index 0 is the empty name, used for requests made before a model is known.
    if (m_spend.models.empty())
        m_spend.models.emplace_back();
    const auto found = std::ranges::find(m_spend.models, model);
    if (found != m_spend.models.end()) {
        m_model_index = static_cast<uint16_t>(found - m_spend.models.begin());
    } else if (m_spend.models.size() < MODELS_MAX) {
        // The size limit keeps the index within 16 bits; with a full table the previous index
        // stays.
        m_model_index = static_cast<uint16_t>(m_spend.models.size());
        m_spend.models.push_back(model);
    }
}

// Before the request is stored, infers a clearing of old tool results from a reported input well
// under the previous one, if enough old results are live to account for the fall.
void SpendReplay::record_request(const BranchUsageRow& row)
{
    const uint64_t index = m_spend.requests.size();
    const uint64_t in = row.usage ? row.usage->input : 0;
    // Both inputs must be reported ones to be compared, and after a fold the fall has its own
    // explanation.
    if (in > 0 && !m_spend.requests.empty() && m_spend.requests.back().counted && !m_after_fold) {
        const uint64_t previous = m_spend.requests.back().usage.input;
        const uint64_t drop = previous > in ? previous - in : 0;
        std::vector<size_t> results;
        for (const size_t live : m_live)
            if (m_spend.blocks[live].block_class == BlockClass::ToolResults)
                results.push_back(live);
        std::vector<size_t> candidates;
        uint64_t candidate_bytes = 0;
        const size_t older = results.size() > CLEARING_KEEPS_NEWEST ? results.size() - CLEARING_KEEPS_NEWEST : 0;
        for (size_t i = 0; i < older; ++i) {
            const ContextBlock& block = m_spend.blocks[results[i]];
            if (block.name != "task" && block.size > CLEARING_MIN_SIZE) {
                candidates.push_back(results[i]);
                candidate_bytes += block.size;
            }
        }
        const double freed = 0.25 * double(candidate_bytes);
        // At 0.25 tokens a byte the old results must explain at least half of the fall: from
        // 50,000 to 42,000 it is 8,000, so they need 16,000 bytes.
        if (drop >= CLEARING_MIN_DROP && freed >= 0.5 * double(drop)) {
            ++m_spend.clearings;
            for (const size_t candidate : candidates) {
                // The old block leaves and its placeholder enters at the same index, so this
                // request already counts 96 bytes instead of the full result. At that size the
                // placeholder is too small to be cleared again.
                leave(candidate, index);
                ContextBlock cleared;
                cleared.block_class = BlockClass::ToolResults;
                cleared.name = m_spend.blocks[candidate].name;
                cleared.target = std::string(CLEARED_MARK) + m_spend.blocks[candidate].target;
                cleared.size = CLEARED_SIZE;
                enter(std::move(cleared));
            }
        }
    }
    SpendRequest request;
    if (row.usage)
        request.usage = *row.usage;
    request.cache = row.cache;
    request.context_bytes = m_live_bytes;
    request.user_turns = m_spend.user_turns;
    request.time_ms = row.record.time;
    request.model_index = m_model_index;
    // Without a reported input the request stays uncounted, and `finish` estimates its input.
    request.counted = in != 0;
    request.after_fold = std::exchange(m_after_fold, false);
    request.cause = row.cause;
    m_spend.requests.push_back(std::move(request));
}

// The requests made so far keep the old blocks; from the next one on the summary stands in their
// place.
void SpendReplay::fold(const std::string& summary)
{
    const uint64_t now = m_spend.requests.size();
    for (const size_t live : m_live)
        m_spend.blocks[live].left_at = now;
    m_live.clear();
    m_live_bytes = 0;
    ++m_spend.folds;
    m_after_fold = true;
    ContextBlock block;
    block.block_class = BlockClass::Summary;
    block.target = text_preview_line(summary);
    block.size = summary.size();
    enter(std::move(block));
}

void SpendReplay::memory_recalls_add(std::string_view text)
{
    const MemoryRecallCounts counts = memory_recalls_count(text, m_memory_seen);
    m_spend.memory_recalls = ai::saturating_add(m_spend.memory_recalls, counts.recalls);
    m_spend.memory_dupes = ai::saturating_add(m_spend.memory_dupes, counts.dupes);
    m_spend.memory_revised = ai::saturating_add(m_spend.memory_revised, counts.revised);
}

void SpendReplay::add_block(const ai::ContentBlock& content, ai::Role role)
{
    ContextBlock block;
    const BlockClass text_class = role == ai::Role::Assistant ? BlockClass::Answers : BlockClass::YourMessages;
    if (const auto* text = std::get_if<ai::TextBlock>(&content)) {
        block.block_class = text_class;
        block.size = text->text.size();
        block.target = text_preview_line(text->text);
    } else if (const auto* raw = std::get_if<ai::RawJsonBlock>(&content)) {
        block.block_class = text_class;
        block.size = raw->display_text.size();
        block.target = text_preview_line(raw->display_text);
    } else if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&content)) {
        block.block_class = BlockClass::Thinking;
        block.size = thinking->text.size();
        block.target = text_preview_line(thinking->text);
        // Without `keep_thinking` the block is listed but not live, so it adds nothing to the
        // context bytes.
        enter(std::move(block), m_spend.pricing.keep_thinking);
        return;
    } else if (const auto* call = std::get_if<ai::ToolUseBlock>(&content)) {
        block.block_class = BlockClass::ToolCalls;
        block.name = call->name;
        block.target = spend_call_target(call->arguments);
        block.size = call->name.size() + call->arguments.size();
        // Kept for the result, which refers to its call by id.
        m_calls[call->id] = SpendCallSeen{call->name, block.target, call->arguments};
    } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&content)) {
        block.block_class = BlockClass::ToolResults;
        const auto seen = m_calls.find(result->tool_use_id);
        const SpendCallSeen none;
        const SpendCallSeen& call = seen != m_calls.end() ? seen->second : none;
        block.name = call.name;
        block.target = call.target;
        // Name and raw arguments together; equal keys mean the same call made again. A result
        // whose call was not seen has no name, target or arguments.
        block.key = call.name + "\n" + call.arguments;
        block.size = result->content.size();
        if (block.size > OVERSIZED_RESULT_BYTES) {
            ++m_spend.oversized_results;
            m_spend.oversized_bytes += block.size;
        }
    } else if (const auto* image = std::get_if<ai::ImageBlock>(&content)) {
        block.block_class = BlockClass::Attachments;
        block.target = image->name;
        if (image->width != 0 && image->height != 0) {
            const uint64_t area = uint64_t(image->width) * image->height;
            // Estimated as one token for 750 pixels, from 1 to 1,600 tokens, at four bytes a
            // token: 1,500 by 1,000 pixels give 2,000, cut to 1,600, so 6,400 bytes.
            block.size = 4 * std::min<uint64_t>(std::max<uint64_t>(area / 750, 1), 1600);
        } else {
            block.size = image->name.size() + ATTACHMENT_TEXT_EXTRA;
        }
    } else if (const auto* document = std::get_if<ai::DocumentBlock>(&content)) {
        block.block_class = BlockClass::Attachments;
        block.target = document->name;
        block.size = document->pages != 0 ? uint64_t(document->pages) * PAGE_BYTES : document->name.size() + ATTACHMENT_TEXT_EXTRA;
    } else {
        return;
    }
    enter(std::move(block));
}

// False for a message of tool results alone, which continues the turn instead of starting one.
bool spend_has_words(const ai::ChatMessage& message)
{
    return std::ranges::any_of(message.blocks,
                               [](const ai::ContentBlock& block) { return !std::holds_alternative<ai::ToolResultBlock>(block); });
}

void SpendReplay::record(const BranchUsageRow& row)
{
    const SessionRecord& record = row.record;
    if (const auto* meta = std::get_if<MetaRecord>(&record.body)) {
        if (m_spend.model.empty())
            set_model(meta->model);
    } else if (const auto* message = std::get_if<ai::ChatMessage>(&record.body)) {
        if (message->role == ai::Role::Assistant) {
            // First the request, then its blocks: the answer enters the context of the next
            // request, not of the one that produced it.
            record_request(row);
        } else if (spend_has_words(*message)) {
            ++m_spend.user_turns;
        }
        for (const ai::ContentBlock& block : message->blocks) {
            // Memory injected into the person's messages; a compaction's kept copies are not
            // injected again.
            if (message->role == ai::Role::User) {
                if (const auto* text = std::get_if<ai::TextBlock>(&block))
                    memory_recalls_add(text->text);
                else if (const auto* raw = std::get_if<ai::RawJsonBlock>(&block))
                    memory_recalls_add(raw->display_text);
            }
            add_block(block, message->role);
        }
    } else if (const auto* summary = std::get_if<SummaryRecord>(&record.body)) {
        fold(summary->text);
    } else if (const auto* snapshot = std::get_if<CompactSnapshot>(&record.body)) {
        // Kept messages go back into the context as blocks only; they start no turn and make no
        // request.
        for (const SessionRecord& entry : snapshot->entries) {
            if (const auto* kept = std::get_if<ai::ChatMessage>(&entry.body))
                for (const ai::ContentBlock& block : kept->blocks)
                    add_block(block, kept->role);
            else if (const auto* folded = std::get_if<SummaryRecord>(&entry.body))
                fold(folded->text);
            else if (const auto* model = std::get_if<ModelRecord>(&entry.body))
                set_model(model->model);
        }
    } else if (const auto* model = std::get_if<ModelRecord>(&record.body)) {
        set_model(model->model);
    } else if (record.kind == SessionRecordKind::Head) {
        if (!row.usage)
            return;
        // Usage without a message of its own joins the last request of the same turn; with no
        // request in this turn yet it becomes one.
        if (!m_spend.requests.empty() && m_spend.requests.back().user_turns == m_spend.user_turns) {
            SpendRequest& previous = m_spend.requests.back();
            ai::usage_add(previous.usage, *row.usage);
            if (row.usage->input != 0)
                previous.counted = true;
            if (previous.cause == CacheCause::Normal)
                previous.cause = row.cause;
            if (!previous.cache.paused_ms)
                previous.cache.paused_ms = row.cache.paused_ms;
            if (!previous.cache.sys_hash)
                previous.cache.sys_hash = row.cache.sys_hash;
        } else {
            record_request(row);
        }
    } else if (record.kind == SessionRecordKind::Signed) {
        if (const auto* value = std::get_if<StateRecord>(&record.body))
            if (spend_json_string(value->value, "of") == "fold")
                m_spend.fold_signatures.push_back(record);
    }
}

uint64_t spend_to_u64(double value)
{
    // Written as a negation so that NaN gives 0 as well; the upper check comes before the cast,
    // which is undefined for values out of range.
    if (!(value > 0))
        return 0;
    if (value >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

SessionSpend SpendReplay::finish()
{
    const uint64_t count = m_spend.requests.size();
    // Blocks still live, and those entered after the last request, end at the request count, so
    // `left_at` can index the prefix sums.
    for (ContextBlock& block : m_spend.blocks)
        block.left_at = std::min(block.left_at, count);

    std::vector<std::pair<double, double>> points;
    for (const SpendRequest& request : m_spend.requests)
        if (request.counted)
            points.emplace_back(double(request.context_bytes), double(request.usage.input));
    if (!points.empty()) {
        // First estimate of the tokens sent beside the journaled context: the smallest input left
        // after taking off 0.25 tokens a byte of context, not below 0.
        double d = std::numeric_limits<double>::infinity();
        double f = std::numeric_limits<double>::infinity();
        for (const auto& [x, y] : points) {
            d = std::min(d, y - 0.25 * x);
            f = std::min(f, y);
        }
        d = std::max(0.0, d);
        // With three or more points a least-squares line replaces it if the slope is a plausible
        // rate of tokens a byte. Inputs of 15,000, 20,000 and 25,000 at 20,000, 40,000 and 60,000
        // bytes give a slope of 0.25 and an intercept of 10,000.
        if (points.size() >= 3) {
            double mean_x = 0;
            double mean_y = 0;
            for (const auto& [x, y] : points) {
                mean_x += x;
                mean_y += y;
            }
            mean_x /= double(points.size());
            mean_y /= double(points.size());
            double sxx = 0;
            double sxy = 0;
            for (const auto& [x, y] : points) {
                sxx += (x - mean_x) * (x - mean_x);
                sxy += (x - mean_x) * (y - mean_y);
            }
            if (sxx > 0) {
                const double slope = sxy / sxx;
                const double intercept = mean_y - slope * mean_x;
                if (slope >= 0.05 && slope <= 1 && intercept >= 0)
                    d = std::min(f, intercept);
            }
        }
        m_spend.fixed_prefix = spend_to_u64(d);
    }

    uint64_t previous = 0;
    for (SpendRequest& request : m_spend.requests) {
        if (request.counted) {
            previous = request.usage.input;
            continue;
        }
        // With a prefix of 10,000 and 40,000 bytes the estimate is 20,000; after an input of
        // 18,000, that much counts as read from the cache and 2,000 as new. After a fold nothing
        // counts as read.
        const uint64_t estimate = m_spend.fixed_prefix + spend_to_u64(0.25 * double(request.context_bytes));
        request.usage.input = estimate;
        request.usage.cache_read = request.after_fold ? 0 : std::min(previous, estimate);
        previous = estimate;
    }
    spend_price_requests(m_spend);
    return std::move(m_spend);
}

} // namespace

// `seen` lives across the calls for a session and holds the last revision of each key. Revisions
// 3, 3 and 4 of one entry give three recalls, one dupe and one revised; a repeat with revision 0
// counts as a dupe.
MemoryRecallCounts memory_recalls_count(std::string_view text, std::map<std::string, uint32_t>& seen)
{
    MemoryRecallCounts counts;
    for (const MemoryBlockEntry& entry : memory_block_parse(text)) {
        ++counts.recalls;
        const auto [known, fresh] = seen.try_emplace(entry.key, entry.revision);
        if (!fresh) {
            if (entry.revision != 0 && entry.revision != known->second)
                ++counts.revised;
            else
                ++counts.dupes;
            known->second = entry.revision;
        }
    }
    return counts;
}

std::string text_preview_line(std::string_view text)
{
    for (std::string_view line : text::split_at(text, '\n')) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        if (line.empty())
            continue;
        size_t at = 0;
        size_t chars = 0;
        while (at < line.size() && chars < PREVIEW_CHARS) {
            // At least one byte each time, so the loop ends even if a decode gives length 0.
            at += std::max<size_t>(1, text::utf8_decode_at(line, at).length);
            ++chars;
        }
        if (at >= line.size())
            return std::string(line);
        return std::string(line.substr(0, at)) + "\u2026";
    }
    return {};
}

SessionSpend spend_replay_session(const std::vector<BranchUsageRow>& rows, const SpendPricing& pricing)
{
    SpendReplay replay(pricing);
    for (const BranchUsageRow& row : rows)
        replay.record(row);
    return replay.finish();
}

// Resets the series it fills, so it can run again after the prices or the prefix change.
void spend_price_requests(SessionSpend& spend)
{
    const size_t count = spend.requests.size();
    spend.token_share.assign(count, 0);
    spend.token_price.assign(count, 0);
    // One entry more than there are requests: the sum at b minus the sum at a covers requests a to
    // b - 1.
    spend.token_share_sums.assign(count + 1, 0);
    spend.token_cost_sums.assign(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        const SpendRequest& request = spend.requests[i];
        const uint64_t in = request.usage.input;
        const uint64_t dynamic = in > spend.fixed_prefix ? in - spend.fixed_prefix : 0;
        // Tokens beyond the prefix, spread evenly over the context bytes: an input of 30,000, a
        // prefix of 10,000 and 80,000 bytes give 0.25.
        spend.token_share[i] = request.context_bytes == 0 ? 0 : double(dynamic) / double(request.context_bytes);
        const SpendPricing* price = nullptr;
        // The price of the request's own model comes first, the session's second; without either
        // the token price stays 0.
        if (request.model_index < spend.model_prices.size() && spend.model_prices[request.model_index] &&
            spend.model_prices[request.model_index]->has_price)
            price = &*spend.model_prices[request.model_index];
        else if (spend.pricing.has_price)
            price = &spend.pricing;
        if (in != 0 && price) {
            // Each part is capped by what is left of the input, so the parts add up to it and no
            // subtraction wraps.
            const uint64_t read = std::min(request.usage.cache_read, in);
            const uint64_t rest = in - read;
            const uint64_t write = std::min(request.usage.cache_write, rest);
            const uint64_t write_1h = std::min(request.usage.cache_write_1h, write);
            const uint64_t plain = rest - write;
            // For 100,000 tokens, 80,000 of them read and 15,000 written at the 5-minute factor,
            // with 3 dollars a million and factors 0.1 and 1.25: 8,000 + 18,750 + 5,000 = 31,750
            // weighted tokens, or 0.09525 dollars.
            const double dollars = (double(plain) + double(write - write_1h) * price->write_5m_factor +
                                    double(write_1h) * price->write_1h_factor + double(read) * price->read_factor) *
                                   price->input_per_million / 1'000'000.0;
            spend.token_price[i] = dollars / double(in);
        }
        spend.token_share_sums[i + 1] = spend.token_share_sums[i] + spend.token_share[i];
        // Share times price is the cost of one context byte in one request.
        spend.token_cost_sums[i + 1] = spend.token_cost_sums[i] + spend.token_share[i] * spend.token_price[i];
    }
}

} // namespace quarnel::agent
