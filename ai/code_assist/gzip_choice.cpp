#include "ai/code_assist/gzip_choice.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "ai/gzip.h"
#include "text/packed_texts.h"

namespace quarnel::ai::code_assist {

namespace {

// Texts of a 400 answer that blame the compressed body.
constexpr auto REFUSAL_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"gzip", "content-encoding", "decompress", "invalid json"};
});

struct RefusingHosts {
    std::mutex lock;
    std::vector<std::string> hosts; // lower-case, no repeats
};

// Made on first use, kept for the life of the process.
RefusingHosts& refusing_hosts()
{
    static RefusingHosts hosts;
    return hosts;
}


} // namespace

void gzip_refusing_hosts_add(std::string_view host)
{
    std::string lower = http::ascii_lower(host);
    RefusingHosts& list = refusing_hosts();
    std::lock_guard guard(list.lock);
    if (std::find(list.hosts.begin(), list.hosts.end(), lower) == list.hosts.end())
        list.hosts.push_back(std::move(lower));
}

bool gzip_refusing_hosts_contains(std::string_view host)
{
    const std::string lower = http::ascii_lower(host);
    RefusingHosts& list = refusing_hosts();
    std::lock_guard guard(list.lock);
    return std::find(list.hosts.begin(), list.hosts.end(), lower) != list.hosts.end();
}

std::optional<GzipBody> code_assist_gzip_choice(std::string_view host, const http::HeaderList& headers,
                                                std::string_view body)
{
    if (body.size() < GZIP_MIN_BODY_BYTES || gzip_refusing_hosts_contains(host) ||
        http::header_find(headers, "content-encoding"))
        return std::nullopt;
    GzipBody out{gzip_compress(body), headers};
    if (out.body.size() >= body.size())
        return std::nullopt;
    out.headers.emplace_back("content-encoding", "gzip");
    return out;
}

bool code_assist_is_gzip_refusal(const http::TransportError& error, bool event_seen)
{
    if (error.kind != http::TransportErrorKind::HttpStatus || event_seen)
        return false;
    if (error.status == 415 || error.status == 501)
        return true;
    if (error.status != 400)
        return false;
    const std::string lower = http::ascii_lower(error.text);
    return std::any_of(REFUSAL_WORDS.begin(), REFUSAL_WORDS.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

} // namespace quarnel::ai::code_assist
