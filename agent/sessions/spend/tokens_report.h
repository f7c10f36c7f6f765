// agent/sessions/spend/tokens_report.h: where one session's input tokens went and what they
// cost: totals and price, the causes that broke the prompt cache, the blocks of context by the
// requests that carried them, files read, a row per turn or request, and what ten measures would
// have saved. In the interface language. Pure, any thread.
#pragma once

#include "agent/sessions/spend/spend_replay.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

std::string_view block_class_label(BlockClass block_class, bool russian);
std::string_view cache_cause_label(CacheCause cause, bool russian);
// "3 requests"; Russian plural forms from the message tables.
std::string count_with_noun(uint64_t n, std::string_view singular, std::string_view plural, bool russian);

// The input-side dollars of the priced requests.
double session_cost_dollars(const SessionSpend& spend);
// "" when nothing is priced, "<$0.01", else "$1.23".
std::string format_dollars(const SessionSpend& spend, double amount);
// "12.5%", or "—" when `whole` is 0.
std::string format_percent(double part, double whole);

std::string session_tokens_report(const SessionSpend& spend, uint64_t top, bool per_step);
// The same with the Russian labels chosen explicitly.
std::string session_tokens_report_in(const SessionSpend& spend, uint64_t top, bool per_step, bool russian);

} // namespace quarnel::agent
