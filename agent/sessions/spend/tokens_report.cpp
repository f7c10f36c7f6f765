/*
 * Turns the measured spend of one session into a plain-text report in English or Russian, together
 * with the label, dollar and percent helpers it is built from. The report function first sums the
 * usage of the requests, then appends its sections in a fixed order to one string: totals, cost,
 * cache causes, context waste, input by group, heaviest blocks, files read, the turn table and the
 * saving estimates. Prices are resolved request by request, so a session that changed models is
 * charged at each model's own rates. The tokens and dollars of a context block come from running
 * sums held in the spend, which must already be filled and in step with its request list. The
 * spend is taken by const reference and is not changed.
 */
#include "agent/sessions/spend/tokens_report.h"

#include "agent/journal/signature.h"
#include "agent/sessions/spend/audit_report.h"
#include "agent/sessions/spend/audit_scan.h"
#include "agent/sessions/spend/saving_measures.h"
#include "agent/turn_signature.h"
#include "ai/usage.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <numeric>

namespace quarnel::agent {

namespace {

// Returns one of its two arguments as a view, without copying. The callers here pass string
// literals, which outlive any use of the result; a temporary string passed here would leave the
// view dangling.
std::string_view tokens_twin(bool russian, std::string_view english, std::string_view ru) { return russian ? ru : english; }

// The values are views, often into temporary strings made inside the same call. Those temporaries
// live until the end of the full expression, so the filled text has to be returned as a string of
// its own.
std::string tokens_fill(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    return state::fill_placeholders(pattern, values);
}

// A value padded to `width` characters, left- or right-aligned; longer values are not cut.
std::string tokens_pad(std::string_view value, size_t width, bool left)
{
    // Width is counted in UTF-8 characters and not in bytes, because a Cyrillic letter takes two
    // bytes and the Russian columns would otherwise come out too narrow.
    const size_t chars = text::utf8_char_count(value);
    if (chars >= width)
        return std::string(value);
    const std::string spaces(width - chars, ' ');
    return left ? std::string(value) + spaces : spaces + std::string(value);
}
std::string tokens_r(std::string_view value, size_t width) { return tokens_pad(value, width, false); }
std::string tokens_l(std::string_view value, size_t width) { return tokens_pad(value, width, true); }

// The shortest decimal form of a rate.
std::string tokens_rate(double value)
{
    char out[64];
    // Digits are added until the text parses back to the same double: 2.5 gives "2" with one
    // digit, which differs, then "2.5" with two. Seventeen significant digits are enough to
    // restore any finite double, so the loop needs no further fallback.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(out, sizeof out, "%.*g", precision, value);
        if (std::strtod(out, nullptr) == value)
            break;
    }
    return out;
}

// Finds the tariff of one request: the entry of its own model if that entry is filled and has a
// price, else the session's pricing, else null. An index past the end of the model list also falls
// back to the session. The pointer refers into the spend and lives no longer than it does, and
// callers must handle null as an unpriced request.
const SpendPricing* tokens_price_of(const SessionSpend& spend, const SpendRequest& request)
{
    if (request.model_index < spend.model_prices.size()) {
        const std::optional<SpendPricing>& entry = spend.model_prices[request.model_index];
        if (entry && entry->has_price)
            return &*entry;
    }
    return spend.pricing.has_price ? &spend.pricing : nullptr;
}

bool tokens_same_price(const SpendPricing& a, const SpendPricing& b)
{
    // The comparison is exact, and a difference in any one of the five rates makes it another
    // tariff, even when the input and output prices agree.
    return a.input_per_million == b.input_per_million && a.output_per_million == b.output_per_million &&
           a.write_5m_factor == b.write_5m_factor && a.write_1h_factor == b.write_1h_factor &&
           a.read_factor == b.read_factor;
}

// Adds up the output side only; the input side is in session_cost_dollars, and the report adds the
// two. Requests without a price add nothing. For example, 200,000 output tokens at 15 a million
// add 3 dollars.
double tokens_output_dollars(const SessionSpend& spend)
{
    double dollars = 0;
    for (const SpendRequest& request : spend.requests)
        if (const SpendPricing* price = tokens_price_of(spend, request))
            dollars += double(request.usage.output) * price->output_per_million / 1'000'000;
    return dollars;
}

// Tokens a block cost over all the requests that carried it, found by one subtraction of running
// sums instead of a walk over the requests. The sums need one more entry than there are requests,
// since the end index may equal the request count.
double tokens_block_tokens(const SessionSpend& spend, const ContextBlock& block)
{
    // A block is carried from entered_at up to but not including left_at, both counted from zero.
    // left_at may lie past the last request, so it is clamped: with 4 requests, a block entered at
    // 2 and leaving at 9 is charged for requests 2 and 3, as sums[4] - sums[2].
    const uint64_t end = std::min<uint64_t>(block.left_at, spend.requests.size());
    // A block that no request carried costs nothing. The check also covers an entry index at or
    // past the request count, which would otherwise index beyond the sums.
    if (block.entered_at >= end)
        return 0;
    return double(block.size) * (spend.token_share_sums[end] - spend.token_share_sums[block.entered_at]);
}
// The same range and clamping as tokens_block_tokens, over the cost sums. The two must treat the
// range alike, or the token and dollar columns of a row would describe different requests.
double tokens_block_dollars(const SessionSpend& spend, const ContextBlock& block)
{
    const uint64_t end = std::min<uint64_t>(block.left_at, spend.requests.size());
    if (block.entered_at >= end)
        return 0;
    return double(block.size) * (spend.token_cost_sums[end] - spend.token_cost_sums[block.entered_at]);
}

std::string tokens_count(double value) { return format_token_count(value); }

} // namespace

std::string_view block_class_label(BlockClass block_class, bool ru)
{
    switch (block_class) {
    case BlockClass::Summary: return tokens_twin(ru, "summary", "сводка");
    case BlockClass::YourMessages: return tokens_twin(ru, "your messages", "сообщения");
    case BlockClass::Answers: return tokens_twin(ru, "answers", "ответы");
    case BlockClass::Thinking: return tokens_twin(ru, "thinking", "рассуждения");
    case BlockClass::ToolCalls: return tokens_twin(ru, "tool calls", "вызовы");
    case BlockClass::ToolResults: return tokens_twin(ru, "tool results", "результаты");
    case BlockClass::Attachments: return tokens_twin(ru, "attachments", "вложения");
    }
    // Reached only by a value that matches no enumerator. The switch has no default, so compilers
    // that check enum switches can point out a class added without a label.
    return "?";
}

std::string_view cache_cause_label(CacheCause cause, bool ru)
{
    switch (cause) {
    case CacheCause::First: return tokens_twin(ru, "first", "первый");
    case CacheCause::Cold: return tokens_twin(ru, "cold", "холодный");
    case CacheCause::Clear: return tokens_twin(ru, "clear", "очистка");
    case CacheCause::Fold: return tokens_twin(ru, "fold", "сжатие");
    case CacheCause::Switch: return tokens_twin(ru, "switch", "смена");
    case CacheCause::Normal: return tokens_twin(ru, "normal", "обычные");
    }
    return "?";
}

// Callers pass the English noun forms for both languages; choose_plural_form gets the language
// flag along with the number and picks the word.
std::string count_with_noun(uint64_t n, std::string_view singular, std::string_view plural, bool russian)
{
    return std::to_string(n) + " " + std::string(state::choose_plural_form(russian, n, singular, plural));
}

// Dollars of the input side: plain input, cache writes and cache reads, each weighted by its
// factor of the input price. Output and separately recorded charges are not included. Requests
// without a price are skipped, so the sum covers the priced part of a mixed session.
double session_cost_dollars(const SessionSpend& spend)
{
    double dollars = 0;
    for (const SpendRequest& request : spend.requests) {
        const SpendPricing* p = tokens_price_of(spend, request);
        if (!p)
            continue;
        const uint64_t in = request.usage.input;
        // The cache figures are nested parts of the input, and each is clamped to what is left so
        // that the unsigned subtractions cannot wrap. Input 1000, read 600, written 300 with 100
        // of it for 1h splits into 600 read, 100 plain, 200 written at the 5m factor and 100 at
        // the 1h factor.
        const uint64_t read = std::min(request.usage.cache_read, in);
        const uint64_t rest = in - read;
        const uint64_t write = std::min(request.usage.cache_write, rest);
        const uint64_t write1h = std::min(request.usage.cache_write_1h, write);
        dollars += (double(rest - write) + double(write - write1h) * p->write_5m_factor +
                    double(write1h) * p->write_1h_factor + double(read) * p->read_factor) *
                   p->input_per_million / 1'000'000;
    }
    return dollars;
}

// Returns an empty string when neither the session nor any model has a price, so unpriced reports
// show blank money columns instead of zeros. The spend is passed for this check alone; the amount
// is formatted as given.
std::string format_dollars(const SessionSpend& spend, double amount)
{
    if (!spend.pricing.has_price &&
        std::ranges::all_of(spend.model_prices, [](const std::optional<SpendPricing>& p) { return !p || !p->has_price; }))
        return {};
    // Amounts that two decimals would round to $0.00 are shown as a bound instead, and that
    // includes an exact zero in a priced session.
    if (std::fabs(amount) < 0.005)
        return "<$0.01";
    char out[64];
    std::snprintf(out, sizeof out, "$%.2f", amount);
    return out;
}

std::string format_percent(double part, double whole)
{
    // Written as a negated comparison so that a NaN whole is caught along with zero and negative
    // ones, before the division.
    if (!(whole > 0))
        return "—";
    char out[64];
    std::snprintf(out, sizeof out, "%.1f%%", part * 100.0 / whole);
    return out;
}

// Takes the language from the current state and hands over to the variant with an explicit flag,
// which does all the work.
std::string session_tokens_report(const SessionSpend& spend, uint64_t top, bool per_step)
{
    return session_tokens_report_in(spend, top, per_step, state::lang_translates_now());
}

// Builds the whole report. top limits the heaviest blocks and the files read, per_step switches
// the turn table to one row a request, and ru selects the language. An empty session is allowed:
// the divisions below are guarded for zero requests, zero input and zero output.
std::string session_tokens_report_in(const SessionSpend& spend, uint64_t top, bool per_step, bool ru)
{
    uint64_t IN = 0, CR = 0, CW = 0, CW1H = 0, OUT = 0;
    for (const SpendRequest& r : spend.requests) {
        IN = ai::saturating_add(IN, r.usage.input);
        CR = ai::saturating_add(CR, r.usage.cache_read);
        CW = ai::saturating_add(CW, r.usage.cache_write);
        CW1H = ai::saturating_add(CW1H, r.usage.cache_write_1h);
        OUT = ai::saturating_add(OUT, r.usage.output);
    }
    const double in_d = double(IN);
    std::string out;
    const auto line = [&out](std::string text) { out += text + "\n"; };

    // 1-2. Header and totals.
    line(tokens_fill(tokens_twin(ru, "{} · {} · {} · {} · old tool results cleared {}",
                                 "{} · {} · {} · {} · старые результаты инструментов очищены: {}"),
                     {spend.model.empty() ? "?" : spend.model,
                      count_with_noun(spend.requests.size(), "request", "requests", ru),
                      count_with_noun(spend.user_turns, "turn", "turns", ru), count_with_noun(spend.folds, "fold", "folds", ru),
                      count_with_noun(spend.clearings, "time", "times", ru)}));
    std::string writes = tokens_count(double(CW));
    // The 1h writes are a part of all writes, so the 5m share is the remainder: 1000 written with
    // 400 for 1h reads as 600 and 400. The clamp keeps the subtraction from wrapping if the 1h sum
    // is the larger one.
    if (CW1H != 0) {
        const uint64_t h = std::min(CW, CW1H);
        writes = tokens_fill("{} (5m {}, 1h {})", {tokens_count(double(CW)), tokens_count(double(CW - h)), tokens_count(double(h))});
    }
    // The dash stays when there was no output, which avoids a division by zero. Input 9000 and
    // output 300 give "30".
    char ratio[64] = "—";
    if (OUT > 0)
        std::snprintf(ratio, sizeof ratio, "%.0f", in_d / double(OUT));
    line(tokens_fill(tokens_twin(ru, "input {} (cache read {} {}, written {}) · output {} · {} input tokens a token of output",
                                 "вход {} (чтение кэша {} {}, запись {}) · выход {} · {} токенов входа на токен выхода"),
                     {tokens_count(in_d), tokens_count(double(CR)), format_percent(double(CR), in_d), writes,
                      tokens_count(double(OUT)), ratio}));

    // 3-4. Cost.
    double charges = 0;
    bool any_charge = false;
    // A recorded cost is tested for presence and not for its value, so a charge of zero still
    // makes the charges line appear. Dividing by 1e12 brings it to dollars: 2,500,000,000 becomes
    // 0.0025. The sum is part of the total printed in the cost line.
    for (const SpendRequest& r : spend.requests)
        if (r.usage.cost) {
            any_charge = true;
            charges += double(*r.usage.cost) / 1e12;
        }
    const double input_dollars = session_cost_dollars(spend);
    const double output_dollars = tokens_output_dollars(spend);
    const double total = input_dollars + output_dollars + charges;
    // Each priced request is compared with the first priced one, which is enough to tell whether
    // they all agree. Unpriced requests take no part.
    bool differ = false;
    const SpendPricing* first_price = nullptr;
    for (const SpendRequest& r : spend.requests) {
        const SpendPricing* p = tokens_price_of(spend, r);
        if (!p)
            continue;
        if (!first_price)
            first_price = p;
        else if (!tokens_same_price(*first_price, *p))
            differ = true;
    }
    // Holds the rates to print when the requests do not disagree. If nothing has a price it stays
    // empty and differ stays false, so neither form of the cost line is printed.
    std::optional<SpendPricing> single;
    if (spend.pricing.has_price) {
        if (!differ)
            single = spend.pricing;
    } else if (!differ) {
        for (const std::optional<SpendPricing>& entry : spend.model_prices)
            if (!(entry && !entry->has_price)) {
                if (entry)
                    single = *entry;
                break;
            }
    }
    // With several tariffs there is no one pair of rates to quote, so this form gives the amounts
    // alone.
    if (differ)
        line("~" + format_dollars(spend, total) + " " + std::string(state::translate_message(ru, "across models")) + ": " +
             std::string(state::translate_message(ru, "the input")) + " " + format_dollars(spend, input_dollars) + ", " +
             std::string(state::translate_message(ru, "the output")) + " " + format_dollars(spend, output_dollars));
    else if (single)
        line(tokens_fill(tokens_twin(ru, "~{} at ${}/{} a million in/out: the input {}, the output {}",
                                     "~{} по ${}/{} за миллион вход/выход: вход {}, выход {}"),
                         {format_dollars(spend, total), tokens_rate(single->input_per_million),
                          tokens_rate(single->output_per_million), format_dollars(spend, input_dollars),
                          format_dollars(spend, output_dollars)}));
    if (any_charge) {
        char charge[64];
        std::snprintf(charge, sizeof charge, "%.4f", charges);
        line(tokens_fill(tokens_twin(ru, "known non-token charges ${}", "известные платежи вне токенов ${}"), {charge}));
    }

    // 5-6. Average and uncounted requests.
    line(tokens_fill(tokens_twin(ru, "a request carries {} on average; the system prompt and the tools ≈{} of it",
                                 "запрос в среднем несёт {}; системный промпт и инструменты — около {} из них"),
                     {tokens_count(in_d / double(std::max<size_t>(spend.requests.size(), 1))),
                      tokens_count(double(spend.fixed_prefix))}));
    const size_t counted = size_t(std::ranges::count_if(spend.requests, [](const SpendRequest& r) { return r.counted; }));
    if (counted < spend.requests.size())
        line(tokens_fill(tokens_twin(ru,
                                     "{} of {} requests were not counted by the provider in the journal (written before "
                                     "27.09): estimated at 4 bytes a token, the cache warm",
                                     "{} из {} запросов провайдер не посчитал в журнале (записан до 27.09): оценка по 4 "
                                     "байта на токен, кэш считается тёплым"),
                         {std::to_string(spend.requests.size() - counted), std::to_string(spend.requests.size())}));

    // 7. Fold requests.
    for (const SessionRecord& record : spend.fold_signatures) {
        // Records of another kind, and below those whose JSON does not parse as a signature, are
        // passed over without ending the report.
        const auto* value = std::get_if<StateRecord>(&record.body);
        if (!value)
            continue;
        json::JsonReader reader(value->value);
        const JournalLineResult<TurnSignature> signature = turn_signature_read_json(reader);
        if (!signature)
            continue;
        std::string text = tokens_fill(tokens_twin(ru, "compact request: {}", "запрос сжатия: {}"),
                                       {turn_signature_format(*signature)});
        if (signature->request)
            text += tokens_fill(tokens_twin(ru, " · cache read {}, written {}", " · чтение кэша {}, запись {}"),
                                {tokens_count(double(signature->request->cache_read)),
                                 tokens_count(double(signature->request->cache_write))});
        if (!signature->cost)
            text += tokens_twin(ru, " · cost unknown", " · цена неизвестна");
        // This is free text from the journal, so it goes through the sanitizer, which appends
        // straight to the line being built.
        if (!signature->about.empty()) {
            text += " · ";
            text::push_sanitized_text(signature->about, text);
        }
        line(text);
    }

    // 8. Cache by cause.
    const std::vector<UnexplainedMiss> misses = spend_unexplained_misses(spend.requests);
    // The table is left out when every request is normal and no miss is unexplained, as it would
    // then be a single row repeating the totals.
    const bool abnormal =
        std::ranges::any_of(spend.requests, [](const SpendRequest& r) { return r.cause != CacheCause::Normal; });
    if (abnormal || !misses.empty()) {
        line(std::string(tokens_twin(ru, "\ncache by cause (why):", "\nкэш по причинам (why):")));
        // The list fixes the order of the rows and is kept by hand: a cause added to the enum but
        // not here would vanish from the table. Only counted requests enter, so estimated figures
        // do not blur the hit rates. A cause with 20000 input and 15000 read shows 75.0%.
        for (const CacheCause cause : {CacheCause::Normal, CacheCause::Clear, CacheCause::Switch, CacheCause::Cold,
                                       CacheCause::First, CacheCause::Fold}) {
            uint64_t n = 0, in = 0, cr = 0, cw = 0;
            for (const SpendRequest& r : spend.requests)
                if (r.counted && r.cause == cause) {
                    ++n;
                    in = ai::saturating_add(in, r.usage.input);
                    cr = ai::saturating_add(cr, r.usage.cache_read);
                    cw = ai::saturating_add(cw, r.usage.cache_write);
                }
            if (n == 0)
                continue;
            line("  " + tokens_l(cache_cause_label(cause, ru), 10) + " " + tokens_r(std::to_string(n), 4) + " " +
                 std::string(tokens_twin(ru, "reqs", "запр.")) + " · " + tokens_r(tokens_count(double(in)), 8) + " " +
                 std::string(tokens_twin(ru, "in", "вх.")) + " · " + tokens_r(format_percent(double(cr), double(in)), 5) +
                 " " + std::string(tokens_twin(ru, "hit", "кэш")) + " · " + tokens_r(tokens_count(double(cw)), 7) + " " +
                 std::string(tokens_twin(ru, "cw", "зап.")));
        }
        if (!misses.empty()) {
            uint64_t drops = 0, uncached = 0;
            for (const UnexplainedMiss& m : misses) {
                drops += m.prefix_drop ? 1 : 0;
                // Cache reads above the input count as no gap instead of wrapping to a huge
                // number. The sort below uses the same rule.
                uncached = ai::saturating_add(uncached, m.in > m.cr ? m.in - m.cr : 0);
            }
            line(tokens_fill(tokens_twin(ru, "  unexplained misses (no why, <50% hit): {} reqs ({} prefix drops), {} uncached tokens",
                                         "  необъяснённые промахи (без why, <50% кэша): {} запр. (сломов префикса: {}), {} без кэша"),
                             {std::to_string(misses.size()), std::to_string(drops), tokens_count(double(uncached))}));
            // Indices are sorted, not the misses themselves, so their original order stays intact.
            // The widest gaps come first and the stable sort keeps ties in order: gaps of 300, 900
            // and 900 give 1, 2, 0. Five are shown whatever top says.
            std::vector<size_t> order(misses.size());
            std::iota(order.begin(), order.end(), size_t(0));
            const auto gap = [&](size_t i) { return misses[i].in > misses[i].cr ? misses[i].in - misses[i].cr : 0; };
            std::ranges::stable_sort(order, [&](size_t a, size_t b) { return gap(a) > gap(b); });
            for (size_t i = 0; i < order.size() && i < 5; ++i) {
                const UnexplainedMiss& m = misses[order[i]];
                const std::string dt = m.seconds ? std::to_string(*m.seconds) + "s" : "—";
                // A shifted hash takes precedence over a prefix drop. A miss with both flags is
                // labelled as a hash shift here although it is also in the count of prefix drops
                // above.
                const std::string_view kind = m.sys_hash_shifted ? tokens_twin(ru, "sys_hash shifted", "сдвиг sys_hash")
                                              : m.prefix_drop    ? tokens_twin(ru, "prefix drop", "слом префикса")
                                                                 : tokens_twin(ru, "low hit", "низкий кэш");
                line(tokens_fill("    #{} ({} {}, dt {}, {} {}, {} {}, {})",
                                 {std::to_string(m.request), tokens_twin(ru, "turn", "ход"), std::to_string(m.user_turns), dt,
                                  tokens_count(double(m.in)), tokens_twin(ru, "in", "вх."),
                                  format_percent(double(m.cr), double(m.in)), tokens_twin(ru, "hit", "кэш"), kind}));
            }
        }
    }

    // 9. Context waste.
    if (spend.memory_dupes != 0 || spend.oversized_results != 0) {
        line(std::string(tokens_twin(ru, "\ncontext waste:", "\nпотери контекста:")));
        if (spend.memory_dupes != 0)
            line("  " + tokens_fill(tokens_twin(ru, "duplicate memory facts: {} of {} recalled again in this session",
                                                "дубликаты фактов памяти: {} из {} вставлены повторно в этой сессии"),
                                    {std::to_string(spend.memory_dupes), std::to_string(spend.memory_recalls)}));
        if (spend.oversized_results != 0)
            line("  " + tokens_fill(tokens_twin(ru, "oversized tool results (>32 KiB): {} ({} raw)",
                                                "крупные результаты инструментов (>32 КиБ): {} ({} сырых)"),
                                    {std::to_string(spend.oversized_results), format_size(spend.oversized_bytes, ru)}));
    }

    // 10. Where the input went.
    line(std::string(tokens_twin(ru, "\nwhere the input went (a block's tokens times the requests that carried it):",
                                 "\nкуда ушёл вход (токены блока на число запросов, что его несли):")));
    // The row layout shared by the fixed prefix and the block groups, so that their columns line
    // up. A label longer than 28 characters is not cut and pushes its row to the right.
    const auto row4 = [&](std::string_view label, const std::string& tokens, const std::string& pct, const std::string& usd) {
        return "  " + tokens_l(label, 28) + " " + tokens_r(tokens, 9) + " " + tokens_r(pct, 7) + " " + tokens_r(usd, 8);
    };
    {
        double t = 0, usd = 0;
        // The system prompt and tools are not in the block list, so their share is rebuilt here. A
        // request cannot carry more prefix than its whole input: with a prefix of 12000, inputs of
        // 10000 and 30000 add 10000 and 12000. token_price is indexed like the requests, and the
        // loop stops at the shorter of the two.
        for (size_t i = 0; i < spend.requests.size() && i < spend.token_price.size(); ++i) {
            const double part = double(std::min(spend.requests[i].usage.input, spend.fixed_prefix));
            t += part;
            usd += part * spend.token_price[i];
        }
        line(row4(tokens_twin(ru, "system prompt + tools", "промпт + инструменты"), tokens_count(t), format_percent(t, in_d),
                  format_dollars(spend, usd)));
    }
    struct Group {
        std::string label;
        uint64_t count = 0, size = 0;
        double tokens = 0, dollars = 0;
    };
    // Keyed by class and raw name, so one tool's calls and its results are separate rows, and
    // names that look alike once sanitized do not merge. Blocks without a name share one group per
    // class.
    std::map<std::pair<uint8_t, std::string>, Group> groups;
    for (const ContextBlock& block : spend.blocks) {
        Group& g = groups[{uint8_t(block.block_class), block.name}];
        // Names, answer excerpts and paths are the model's or the files' own text: they are shown
        // terminal-safe, as the fold requests' texts are.
        g.label = std::string(block_class_label(block.block_class, ru));
        if (!block.name.empty()) {
            g.label += ": ";
            text::push_sanitized_text(block.name, g.label);
        }
        ++g.count;
        g.size = ai::saturating_add(g.size, block.size);
        g.tokens += tokens_block_tokens(spend, block);
        g.dollars += tokens_block_dollars(spend, block);
    }
    std::vector<Group> ordered;
    // The groups are moved out, so the map must not be read after this loop. Its key order decides
    // between groups with equal tokens, because the sort that follows is stable.
    for (auto& [key, g] : groups)
        ordered.push_back(std::move(g));
    std::ranges::stable_sort(ordered, [](const Group& a, const Group& b) { return a.tokens > b.tokens; });
    // The average is per block and ignores how many requests carried it. It takes four bytes as a
    // token: 3 blocks of 6000 bytes in all average 2000 bytes, shown as 500 tokens.
    for (const Group& g : ordered)
        line(row4(g.label, tokens_count(g.tokens), format_percent(g.tokens, in_d), format_dollars(spend, g.dollars)) +
             "   " + std::to_string(g.count) + " × " +
             tokens_count(double(g.size) / double(std::max<uint64_t>(g.count, 1)) * 0.25) + " " +
             std::string(tokens_twin(ru, "avg", "сред.")));

    // 11. Heaviest blocks.
    line(std::string(tokens_twin(ru, "\nthe heaviest blocks (size × requests that carried it = tax):",
                                 "\nсамые тяжёлые блоки (размер × число несших запросов = налог):")));
    std::vector<size_t> heavy(spend.blocks.size());
    std::iota(heavy.begin(), heavy.end(), size_t(0));
    // Compares by the total over all carrying requests and not by size, so a small block carried
    // for long can outrank a large one that soon left.
    std::ranges::stable_sort(heavy, [&](size_t a, size_t b) {
        return tokens_block_tokens(spend, spend.blocks[a]) > tokens_block_tokens(spend, spend.blocks[b]);
    });
    for (size_t i = 0; i < heavy.size() && i < top; ++i) {
        const ContextBlock& b = spend.blocks[heavy[i]];
        const uint64_t end = std::min<uint64_t>(b.left_at, spend.requests.size());
        const uint64_t carried = end > b.entered_at ? end - b.entered_at : 0;
        const double tax = tokens_block_tokens(spend, b);
        std::string name;
        if (b.name.empty())
            name = block_class_label(b.block_class, ru);
        else
            text::push_sanitized_text(b.name, name);
        // The size is the estimate of four bytes a token while the tax comes from the running
        // sums, so the figures shown need not multiply out exactly. The number after # is the
        // first request that carried the block, counted from one.
        std::string row = "  " + tokens_l(name, 12) + " " + tokens_r(tokens_count(double(b.size) * 0.25), 6) + " × " +
                          tokens_l(std::to_string(carried), 4) + " = " + tokens_r(tokens_count(tax), 7) + " " +
                          tokens_r(format_percent(tax, in_d), 6) + " " +
                          tokens_r(format_dollars(spend, tokens_block_dollars(spend, b)), 7) + "  #" +
                          std::to_string(b.entered_at + 1) + " ";
        text::push_sanitized_text(b.target, row);
        line(row);
    }

    // 12. Files read.
    struct Read {
        std::string target;
        uint64_t reads = 0, size = 0;
        double tokens = 0;
    };
    // Keyed by the raw target, so two spellings of one path count as two files. Only results of
    // the tool named "read" are gathered.
    std::map<std::string, Read> reads;
    for (const ContextBlock& b : spend.blocks)
        if (b.block_class == BlockClass::ToolResults && b.name == "read") {
            Read& r = reads[b.target];
            r.target = b.target;
            ++r.reads;
            r.size = ai::saturating_add(r.size, b.size);
            r.tokens += tokens_block_tokens(spend, b);
        }
    if (!reads.empty()) {
        uint64_t again = 0;
        std::vector<Read> files;
        for (auto& [target, r] : reads) {
            // The first read of a file is not a repeat: files read 3 times and once add 2 and 0.
            // An entry is created together with its first count, so the subtraction cannot wrap.
            again += r.reads - 1;
            files.push_back(r);
        }
        line(tokens_fill(tokens_twin(ru, "\nfiles read ({} files, {} reads of a file read before):",
                                     "\nпрочитанные файлы ({} шт., повторных чтений: {}):"),
                         {std::to_string(files.size()), std::to_string(again)}));
        std::ranges::stable_sort(files, [](const Read& a, const Read& b) { return a.tokens > b.tokens; });
        for (size_t i = 0; i < files.size() && i < top; ++i) {
            std::string row = "  " + tokens_r(tokens_count(files[i].tokens), 9) + " " +
                              tokens_r(std::to_string(files[i].reads), 2) + "× " +
                              tokens_r(tokens_count(double(files[i].size) * 0.25), 6) + "  ";
            text::push_sanitized_text(files[i].target, row);
            line(row);
        }
    }

    // 13. Turn table.
    const auto cells = [](const std::vector<std::string>& c) {
        // Indexes seven cells without a check, so each caller must pass at least that many. The
        // header goes through the same function, which keeps it above its columns.
        return tokens_r(c[0], 5) + " " + tokens_r(c[1], 5) + " " + tokens_r(c[2], 9) + " " + tokens_r(c[3], 9) + " " +
               tokens_r(c[4], 8) + " " + tokens_r(c[5], 7) + " " + tokens_r(c[6], 9);
    };
    line("\n" + cells({std::string(per_step ? tokens_twin(ru, "step", "шаг") : tokens_twin(ru, "turn", "ход")),
                       std::string(tokens_twin(ru, "reqs", "запр.")), std::string(tokens_twin(ru, "input", "вход")),
                       std::string(tokens_twin(ru, "cache rd", "кэш чт.")), std::string(tokens_twin(ru, "written", "запись")),
                       std::string(tokens_twin(ru, "output", "выход")), std::string(tokens_twin(ru, "history", "история"))}));
    // Misses carry request numbers counted from one, while the flags are indexed from zero. Each
    // number must lie between one and the request count.
    std::vector<bool> missed(spend.requests.size(), false);
    for (const UnexplainedMiss& m : misses)
        missed[m.request - 1] = true;
    // Each pass gathers one row. By turn, it takes the run of neighbouring requests with the same
    // user_turns: 1, 1, 2 gives a row of two requests and a row of one. By step, the run is a
    // single request. The inner loop takes at least request i, so the outer one moves forward.
    for (size_t i = 0; i < spend.requests.size();) {
        const uint64_t key = per_step ? i + 1 : spend.requests[i].user_turns;
        size_t j = i;
        uint64_t in = 0, cr = 0, cw = 0, o = 0;
        while (j < spend.requests.size() && (per_step ? j == i : spend.requests[j].user_turns == key)) {
            in = ai::saturating_add(in, spend.requests[j].usage.input);
            cr = ai::saturating_add(cr, spend.requests[j].usage.cache_read);
            cw = ai::saturating_add(cw, spend.requests[j].usage.cache_write);
            o = ai::saturating_add(o, spend.requests[j].usage.output);
            ++j;
        }
        std::string label;
        if (per_step) {
            // A known cause wins over the miss mark. Labels exist only by step, since one turn may
            // hold requests with different causes.
            if (spend.requests[i].cause != CacheCause::Normal)
                label = "  " + std::string(cache_cause_label(spend.requests[i].cause, ru));
            else if (missed[i])
                label = "  miss!";
        }
        // The other columns are sums over the row, but history is the context of its last request:
        // summing it would count the same history again for each request.
        line(cells({std::to_string(key), std::to_string(j - i), tokens_count(double(in)), tokens_count(double(cr)),
                    tokens_count(double(cw)), tokens_count(double(o)),
                    tokens_count(double(spend.requests[j - 1].context_bytes) * 0.25)}) +
             label);
        i = j;
    }

    // 14. Measures.
    line(std::string(tokens_twin(ru, "\nwhat each measure would have saved on this session (estimate):",
                                 "\nсколько сэкономила бы каждая мера в этой сессии (оценка):")));
    for (const SavingEstimate& e : saving_estimates(spend, ru)) {
        // A rewrite cost of half a cent or less is left out, close to the point where
        // format_dollars would print only "<$0.01". In a session without prices the dollar text is
        // empty and just the leading space remains.
        const std::string money =
            e.rewrite_dollars > 0.005
                ? tokens_fill(tokens_twin(ru, " {} (the cache rewritten: +{})", " {} (кэш перезаписан: +{})"),
                              {format_dollars(spend, e.dollars), format_dollars(spend, e.rewrite_dollars)})
                : " " + format_dollars(spend, e.dollars);
        line("  \u2212" + tokens_r(tokens_count(e.tokens), 7) + " " + tokens_r(format_percent(e.tokens, in_d), 6) + money +
             "  " + e.label);
    }
    return out;
}

} // namespace quarnel::agent
