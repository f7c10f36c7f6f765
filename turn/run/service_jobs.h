// turn/run/service_jobs.h: the jobs the interactive session runs for its host beside the turns:
// an account's usage report through the usage cache, a peek at what the cache holds, a model's
// list prices as one line, and adding an account with a key. Each job answers a text and a flag.
// Any thread (a job runs on a worker of its own).
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::turn {

struct JobAnswer {
    bool flag = false; // failed; for a price line: no list price
    std::string text;
    bool operator==(const JobAnswer&) const = default;
};

// The account's sign-in identity text for the usage line; none when it has none.
using IdentityText = std::function<std::optional<std::string>(std::string_view account)>;

struct UsageJobRequest {
    std::string account;
    std::optional<std::filesystem::path> cache_dir;
    uint64_t max_age_s = 0;
    std::function<JobAnswer()> report; // produces the report (its flag: failed)
    IdentityText identity;             // none: the usage line stays as it is
};

// A fresh cached report, else the job's report (stored when it carries a usage line).
JobAnswer usage_job_cached(const UsageJobRequest& request);
// The account's report as produced by the account usage report of the sign-in service.
JobAnswer usage_report_job(const UsageJobRequest& request);

// Adds "\te=" and the identity (control characters as spaces) to the usage line of a report that
// has a "t=" field and no "e=" field.
std::string usage_line_identity_add(std::string report, std::string_view account, const IdentityText& identity);

// "{label}\t{input}\t{output}\t{cached}" from the account's catalog row or the cheapest listing,
// else "{label}\tno list price" with the flag set.
JobAnswer model_price_line(std::string_view account, std::string_view model, std::string_view label,
                           const std::optional<std::filesystem::path>& config_dir);

} // namespace quarnel::turn
