/*
 * Estimates what a session would have saved with part of its context left out. The clearing,
 * reread and thinking simulations mark the request at which blocks would leave, the bash cap trims
 * blocks from their start, and the fold works on whole request inputs. Bytes become tokens and
 * dollars through the prefix sums that `spend_price_requests` fills, so it must have run before.
 * Dropping a block also breaks the cache behind it; that cost goes into `rewrite_dollars` and is
 * not subtracted from `dollars`.
 */
#include "agent/sessions/spend/saving_measures.h"

#include "agent/sessions/spend/audit_report.h"
#include "state/lang/lang.h"

#include <map>

namespace quarnel::agent {

namespace {

constexpr uint64_t MEASURE_NOTE_BYTES = 60;
constexpr uint64_t MEASURE_KEPT_NEWEST = 3;
constexpr uint64_t MEASURE_MIN_SIZE = 120;

bool measure_carried(const ContextBlock& block) { return block.entered_at < block.left_at; }
bool measure_carried_at(const ContextBlock& block, uint64_t r) { return block.entered_at <= r && r < block.left_at; }

double measure_share_at(const SessionSpend& spend, uint64_t r) { return r < spend.token_share.size() ? spend.token_share[r] : 0.0; }

// The series index of a block's end, within the requests.
uint64_t measure_end_of(const SessionSpend& spend, const ContextBlock& block)
{
    return std::min<uint64_t>(block.left_at, spend.requests.size());
}

// Tokens behind a dropped block are written to the cache again instead of read from it, so only
// the difference of the two factors is charged: 10,000 tokens at 3 dollars a million with factors
// 1.25 and 0.1 cost 0.0345 dollars.
double measure_rewrite(const SessionSpend& spend, double tokens)
{
    const SpendPricing& p = spend.pricing;
    if (!p.has_price)
        return 0;
    return tokens * p.input_per_million * (p.write_5m_factor - p.read_factor) / 1'000'000;
}

// Σ size of the blocks after `after` carried at r and not dropped.
double measure_later_bytes(const SessionSpend& spend, const std::vector<MeasureMark>& marks, size_t after, uint64_t r)
{
    double bytes = 0;
    for (size_t k = after + 1; k < spend.blocks.size(); ++k)
        if (!marks[k].dropped && measure_carried_at(spend.blocks[k], r))
            bytes += double(spend.blocks[k].size);
    return bytes;
}

std::string measure_twin(bool russian, std::string_view english, std::string_view ru) { return std::string(russian ? ru : english); }

} // namespace

std::string format_size(uint64_t bytes, bool russian)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (russian ? " Б" : " B");
    return std::to_string(bytes / 1024) + (russian ? " КиБ" : " KiB");
}

std::pair<double, double> measure_dropped_savings(const SessionSpend& spend, const std::vector<MeasureMark>& marks,
                                                  uint64_t note_bytes)
{
    double tokens = 0;
    double dollars = 0;
    for (size_t k = 0; k < spend.blocks.size() && k < marks.size(); ++k) {
        const ContextBlock& block = spend.blocks[k];
        const uint64_t end = measure_end_of(spend, block);
        if (!marks[k].dropped || marks[k].from >= end)
            continue;
        const double kept = double(block.size > note_bytes ? block.size - note_bytes : 0);
        tokens += kept * (spend.token_share_sums[end] - spend.token_share_sums[marks[k].from]);
        dollars += kept * (spend.token_cost_sums[end] - spend.token_cost_sums[marks[k].from]);
    }
    return {tokens, dollars};
}

// Walks the requests in order, so that what was cleared earlier already lowers the input compared
// with the threshold at later ones.
SavingEstimate measure_clear_old_results(const SessionSpend& spend, uint64_t threshold, bool russian)
{
    SavingEstimate estimate;
    estimate.label = state::fill_placeholders(
        measure_twin(russian, "clear old tool results past {} input, the newest {} kept",
             "очистить старые результаты инструментов после {} входа, новейшие {} оставить"),
        {format_token_count(double(threshold)), std::to_string(MEASURE_KEPT_NEWEST)});
    std::vector<size_t> candidates;
    for (size_t k = 0; k < spend.blocks.size(); ++k) {
        const ContextBlock& block = spend.blocks[k];
        // The 96-byte placeholders that the replay enters for cleared results fall under the size
        // limit, so they are not cleared again here.
        if (block.block_class == BlockClass::ToolResults && block.name != "task" && block.size > MEASURE_MIN_SIZE &&
            measure_carried(block))
            candidates.push_back(k);
    }
    std::vector<MeasureMark> marks(spend.blocks.size());
    for (uint64_t r = 0; r < spend.requests.size(); ++r) {
        const double s = measure_share_at(spend, r);
        std::vector<size_t> carried;
        double dropped_bytes = 0;
        for (const size_t k : candidates)
            if (measure_carried_at(spend.blocks[k], r)) {
                carried.push_back(k);
                if (marks[k].dropped)
                    dropped_bytes += double(spend.blocks[k].size);
            }
        if (!(double(threshold) < double(spend.requests[r].usage.input) - dropped_bytes * s))
            continue;
        std::vector<size_t> drop;
        // Results already dropped are counted too, but they are the oldest. Five carried results
        // leave two eligible.
        const size_t eligible = carried.size() > MEASURE_KEPT_NEWEST ? carried.size() - MEASURE_KEPT_NEWEST : 0;
        double drop_bytes = 0;
        for (size_t i = 0; i < eligible; ++i)
            if (!marks[carried[i]].dropped) {
                drop.push_back(carried[i]);
                drop_bytes += double(spend.blocks[carried[i]].size);
            }
        // A clearing must free at least a quarter of the threshold: at 50,000 that is 12,500
        // tokens, or 50,000 bytes at 0.25 tokens a byte. Otherwise the results wait for a later
        // request, when more may have gathered.
        if (drop.empty() || 0.25 * double(threshold) > s * drop_bytes)
            continue;
        // Marked before the rewrite is priced, so that results dropped together are not charged as
        // rewritten.
        for (const size_t k : drop)
            marks[k] = {true, r};
        estimate.rewrite_dollars += measure_rewrite(spend, s * measure_later_bytes(spend, marks, drop.front(), r));
    }
    std::tie(estimate.tokens, estimate.dollars) = measure_dropped_savings(spend, marks, MEASURE_NOTE_BYTES);
    return estimate;
}

// Pairs each read with the first later read of the same target that covers it. The earlier block
// leaves at the request where the later one enters, provided it is still carried then.
SavingEstimate measure_reread(const SessionSpend& spend, bool russian)
{
    SavingEstimate estimate;
    estimate.label = measure_twin(russian, "a file read again whole: the earlier read gives way to a note",
                          "файл прочитан заново целиком: прежнее чтение заменяется заметкой");
    std::vector<MeasureMark> marks(spend.blocks.size());
    const auto is_read = [](const ContextBlock& b) { return b.block_class == BlockClass::ToolResults && b.name == "read"; };
    for (size_t k = 0; k < spend.blocks.size(); ++k) {
        const ContextBlock& block = spend.blocks[k];
        if (!is_read(block))
            continue;
        for (size_t later = k + 1; later < spend.blocks.size(); ++later) {
            const ContextBlock& again = spend.blocks[later];
            if (!is_read(again) || again.target != block.target)
                continue;
            // The key holds the raw arguments, so a call that names neither argument counts as
            // reading the whole file; a partial read replaces only a read with identical
            // arguments.
            const bool whole = again.key.find("\"offset\"") == std::string::npos &&
                               again.key.find("\"limit\"") == std::string::npos;
            if (!whole && again.key != block.key)
                continue;
            if (again.entered_at < block.left_at) {
                const uint64_t r = again.entered_at;
                marks[k] = {true, r};
                estimate.rewrite_dollars += measure_rewrite(spend, measure_share_at(spend, r) * measure_later_bytes(spend, marks, k, r));
            }
            break;
        }
    }
    std::tie(estimate.tokens, estimate.dollars) = measure_dropped_savings(spend, marks, MEASURE_NOTE_BYTES);
    return estimate;
}

// No rewrite is charged: the output would be short from its first request on, so nothing cached
// changes. Only the bytes over the cap count, 4,000 for a result of 20,384 bytes at a cap of
// 16,384.
SavingEstimate measure_cap_bash_output(const SessionSpend& spend, uint64_t cap, bool russian)
{
    SavingEstimate estimate;
    estimate.label = state::fill_placeholders(
        measure_twin(russian, "cap the output of bash at {} (rest to a file)", "ограничить вывод bash до {} (остальное в файл)"),
        {format_size(cap, russian)});
    for (const ContextBlock& block : spend.blocks) {
        if (block.block_class != BlockClass::ToolResults || (block.name != "bash" && block.name != "job_output") ||
            block.size <= cap || !measure_carried(block))
            continue;
        const uint64_t end = measure_end_of(spend, block);
        if (block.entered_at >= end)
            continue;
        const double over = double(block.size - cap);
        estimate.tokens += over * (spend.token_share_sums[end] - spend.token_share_sums[block.entered_at]);
        estimate.dollars += over * (spend.token_cost_sums[end] - spend.token_cost_sums[block.entered_at]);
    }
    return estimate;
}

SavingEstimate measure_thinking(const SessionSpend& spend, bool russian)
{
    SavingEstimate estimate;
    estimate.label =
        measure_twin(russian, "leave out the thinking of the turns before", "не передавать рассуждения предыдущих ходов");
    std::vector<MeasureMark> marks(spend.blocks.size());
    std::map<uint64_t, size_t> first_at; // request -> first block dropped there
    for (size_t k = 0; k < spend.blocks.size(); ++k) {
        const ContextBlock& block = spend.blocks[k];
        if (block.block_class != BlockClass::Thinking || !measure_carried(block))
            continue;
        for (uint64_t r = block.entered_at; r < spend.requests.size(); ++r)
            if (spend.requests[r].user_turns > block.turn) {
                if (r < block.left_at) {
                    marks[k] = {true, r};
                    first_at.emplace(r, k);
                }
                break;
            }
    }
    // One charge for a request, counted from the earliest block dropped there: a charge for each
    // block would count the same rewritten bytes several times.
    for (const auto& [r, k] : first_at)
        estimate.rewrite_dollars += measure_rewrite(spend, measure_share_at(spend, r) * measure_later_bytes(spend, marks, k, r));
    std::tie(estimate.tokens, estimate.dollars) = measure_dropped_savings(spend, marks, 0);
    return estimate;
}

// `removed` holds the tokens the simulated folds have taken out so far, and `e` is the input
// without them. With a threshold of 100,000, a prefix of 20,000 and an input of 120,000, a fold
// removes 90,000 and leaves the prefix plus 10,000; a next input of 125,000 then counts as 35,000
// and folds nothing.
SavingEstimate measure_fold_threshold(const SessionSpend& spend, uint64_t threshold, bool russian)
{
    SavingEstimate estimate;
    estimate.label = state::fill_placeholders(measure_twin(russian, "fold when the input passes {}", "сворачивать, когда вход превысит {}"),
                                              {format_token_count(double(threshold))});
    const SpendPricing& p = spend.pricing;
    // Price of one fold on top of its input: 10,000 tokens written to the cache and 2,000 of
    // output.
    const double overhead =
        p.has_price ? (p.input_per_million * p.write_5m_factor * 10000 + p.output_per_million * 2000) / 1'000'000 : 0;
    double removed = 0;
    for (size_t i = 0; i < spend.requests.size(); ++i) {
        const SpendRequest& request = spend.requests[i];
        const double price = i < spend.token_price.size() ? spend.token_price[i] : 0.0;
        // The session's own fold already shrank this input, so the simulated savings end here.
        if (request.after_fold)
            removed = 0;
        const double e = double(request.usage.input) - removed;
        const double g = e - double(spend.fixed_prefix) - 10000;
        if (e > double(threshold) && g > 0) {
            estimate.rewrite_dollars += e * price + overhead;
            removed += g;
        }
        estimate.tokens += removed;
        estimate.dollars += price * removed;
    }
    return estimate;
}

std::vector<SavingEstimate> saving_estimates(const SessionSpend& spend, bool russian)
{
    // Thresholds are input tokens, caps are bytes. The tiers of one measure count the same
    // context, so their savings must not be added up.
    return {measure_clear_old_results(spend, 100000, russian), measure_clear_old_results(spend, 50000, russian),
            measure_clear_old_results(spend, 30000, russian),  measure_reread(spend, russian),
            measure_cap_bash_output(spend, 16384, russian),    measure_cap_bash_output(spend, 8192, russian),
            measure_thinking(spend, russian),                  measure_fold_threshold(spend, 200000, russian),
            measure_fold_threshold(spend, 100000, russian),    measure_fold_threshold(spend, 50000, russian)};
}

} // namespace quarnel::agent
