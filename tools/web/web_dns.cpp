// tools/web/web_dns.cpp: the resolver thread and its queue of waiting lookups.
#include "tools/web/web_dns.h"

#include "platform/thread_start.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace quarnel::tools::web {
namespace {

constexpr auto DNS_WAIT_STEP = std::chrono::milliseconds(100);
constexpr size_t RESOLVER_STACK = 256 * 1024;
// Lookups that may wait besides the one in progress: the parallel calls of one batch of tools
// each wait their turn within their own deadline.
constexpr size_t QUEUE_ROOM = 8;

struct ReplySlot {
    std::mutex mutex;
    std::condition_variable cond;
    std::optional<Result<std::vector<platform::SocketAddress>>> reply;
    bool sender_alive = true; // the resolver may still answer
    bool open = true;         // the asking thread still waits
};

struct Lookup {
    std::string host;
    uint16_t port = 0;
    std::shared_ptr<ReplySlot> slot;
};

struct DnsQueue {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<Lookup> pending;
    bool open = true;
};

bool slot_waited_for(ReplySlot& slot)
{
    std::lock_guard guard(slot.mutex);
    return slot.open;
}

// A lookup whose caller gave up takes no place in the queue and is never resolved.
void drop_abandoned(DnsQueue& queue)
{
    std::erase_if(queue.pending, [](const Lookup& lookup) {
        return !slot_waited_for(*lookup.slot);
    });
}

void answer(ReplySlot& slot, std::optional<Result<std::vector<platform::SocketAddress>>> reply)
{
    std::lock_guard guard(slot.mutex);
    if (slot.open && reply)
        slot.reply = std::move(*reply);
    slot.sender_alive = false;
    slot.cond.notify_all();
}

void resolver_loop(DnsQueue& queue)
{
    for (;;) {
        Lookup lookup;
        {
            std::unique_lock guard(queue.mutex);
            queue.cond.wait(guard, [&] { return !queue.pending.empty() || !queue.open; });
            if (queue.pending.empty())
                return;
            lookup = std::move(queue.pending.front());
            queue.pending.pop_front();
        }
        if (!slot_waited_for(*lookup.slot))
            continue;
        answer(*lookup.slot, platform::resolve_host(lookup.host, lookup.port));
    }
}

// Made with its thread on first use; the queue stays open for the life of the process.
DnsQueue& dns_queue()
{
    static DnsQueue* queue = [] {
        auto* made = new DnsQueue();
        if (!platform::thread_start_detached("web-dns", RESOLVER_STACK, [made] { resolver_loop(*made); }))
            fatal("web DNS worker could not be started");
        return made;
    }();
    return *queue;
}

} // namespace

std::expected<std::vector<platform::SocketAddress>, WebFetchError>
web_dns_resolve(std::string_view host, uint16_t port, const CancelFlag& cancel, WebDeadline deadline)
{
    DnsQueue& queue = dns_queue();
    auto slot = std::make_shared<ReplySlot>();
    {
        std::lock_guard guard(queue.mutex);
        drop_abandoned(queue);
        if (!queue.open || queue.pending.size() >= QUEUE_ROOM)
            return std::unexpected(WebFetchError::DnsFailed);
        queue.pending.push_back(Lookup{std::string(host), port, slot});
        queue.cond.notify_one();
    }
    std::unique_lock guard(slot->mutex);
    const auto leave = [&](auto outcome) {
        slot->open = false;
        slot->reply.reset();
        return outcome;
    };
    for (;;) {
        if (slot->reply)
            break;
        if (!slot->sender_alive)
            return leave(std::unexpected(WebFetchError::DnsFailed));
        if (cancel && cancel->load())
            return leave(std::unexpected(WebFetchError::Cancelled));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return leave(std::unexpected(WebFetchError::TimedOut));
        slot->cond.wait_until(guard, std::min(deadline, now + DNS_WAIT_STEP));
    }
    Result<std::vector<platform::SocketAddress>> reply = std::move(*slot->reply);
    slot->open = false;
    slot->reply.reset();
    if (!reply || reply->empty() || reply->size() > WEB_DNS_MAX_ADDRESSES)
        return std::unexpected(WebFetchError::DnsFailed);
    return std::move(*reply);
}

} // namespace quarnel::tools::web
