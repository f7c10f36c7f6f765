// The web page client: the destination rule, redirects, header stripping and the resolver
// thread, against a local HTTP server.
#include "tests/support/answer_host.h"
#include "tests/tools/web/host_resolver.h"
#include "tools/web/web_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include <condition_variable>
#include <thread>

namespace quarnel::tools::web {
using test::AnswerHost;
using test::HostAnswer;
using test::HostRequest;
namespace {

using platform::SocketAddress;

// The parse result is dereferenced unchecked, so `ip` must be a valid literal. The port is the
// same for each row and plays no part in the outcome.
SocketAddress address(std::string_view ip) { return *SocketAddress::from_literal(ip, 443); }

TEST(WebClientRules, SpecialDestinations)
{
    const std::pair<std::string_view, bool> cases[] = {
        {"10.0.0.1", true},       {"127.0.0.1", true},      {"0.1.2.3", true},       {"169.254.1.1", true},
        {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.15.0.1", false},   {"172.32.0.1", false},
        {"192.168.1.5", true},    {"100.64.0.1", true},     {"100.128.0.1", false},  {"192.0.0.1", true},
        {"192.0.2.1", true},      {"198.18.0.1", true},     {"198.51.100.1", true},  {"203.0.113.9", true},
        {"224.0.0.1", true},      {"255.255.255.255", true}, {"8.8.8.8", false},     {"93.184.216.34", false},
        {"::1", true},            {"::", true},             {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false},
        {"fe80::1", true},        {"fc00::1", true},        {"ff02::1", true},       {"2002::1", true},
        {"2001:db8::1", true},    {"2001:100::1", true},    {"2001:4860::8888", false}, {"2606:4700::1111", false},
        {"3ffe::1", false},       {"3fff::1", true},  {"4000::1", true},       {"64:ff9b::1", true},
    };
    for (const auto& [ip, special] : cases)
        EXPECT_EQ(web_address_is_special(address(ip)), special) << ip;
}

TEST(WebClientRules, CredentialHeadersDoNotSurviveARedirect)
{
    // The mixed spellings matter: header names compare without regard to case, so a lookup by
    // exact text would let "AUTHORIZATION" through.
    for (const std::string_view name : {"Cookie", "AUTHORIZATION", "x-api-key", "X-Goog-Api-Key", "x-subscription-token"})
        EXPECT_FALSE(web_header_survives_redirect(name)) << name;
    for (const std::string_view name : {"accept", "x-keep", "content-type"})
        EXPECT_TRUE(web_header_survives_redirect(name)) << name;
}

TEST(WebClientRules, RedirectTargets)
{
    struct Case {
        std::string_view current;
        bool tls;
        std::string_view location;
        // nullopt means the redirect is refused.
        std::optional<std::string> target;
    };
    // A relative path replaces what follows the last slash, and its dots are kept: "/a/c" with
    // "../b" gives "/a/../b". "?q=1" replaces only the query. Hosts come out in lower case and the
    // default port 443 is dropped. Going from https down to http is refused, while http to http or
    // up to https is allowed. An empty location gives the current address back.
    const Case cases[] = {
        {"https://h.example/a/c", true, "../b", "https://h.example/a/../b"},
        {"https://h.example/p?x", true, "?q=1", "https://h.example/p?q=1"},
        {"https://h.example/p", true, "//Other.example/z", "https://other.example/z"},
        {"https://h.example/p", true, "/abs", "https://h.example/abs"},
        {"https://h.example/p", true, "http://h.example/", std::nullopt},
        {"http://h.example/p", false, "http://x.example/", "http://x.example/"},
        {"http://h.example/p", false, "https://x.example:443/", "https://x.example/"},
        {"https://h.example/p", true, "next?u=http://a.example", std::nullopt},
        {"https://h.example/dir/", true, "", "https://h.example/dir/"},
        {"https://h.example/p", true, "ftp://h.example/", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web_redirect_target(c.current, c.tls, c.location), c.target) << c.location;
}

TEST(WebClientRules, TransportFailuresAreClassified)
{
    using ai::http::TransportError;
    // The five network errors differ only in their message, and so do the two bad_answer ones, so
    // the kind is read from the text. Rewording a message in the transport can change what the
    // client reports, and these rows are what notices.
    const std::pair<TransportError, WebFetchError> cases[] = {
        {TransportError::bad_address("x"), WebFetchError::InvalidUrl},
        {TransportError::network("HTTP request cancelled"), WebFetchError::Cancelled},
        {TransportError::network("connect: timed out"), WebFetchError::TimedOut},
        {TransportError::network("TLS handshake: certificate verify failed"), WebFetchError::TlsFailed},
        {TransportError::network("connect 1.2.3.4: Connection refused"), WebFetchError::ConnectFailed},
        {TransportError::network("reset by peer"), WebFetchError::NetworkError},
        {TransportError::bad_answer("a body over 8388608 bytes"), WebFetchError::TooLarge},
        {TransportError::bad_answer("bad status line"), WebFetchError::InvalidResponse},
        {TransportError::too_large("x"), WebFetchError::TooLarge},
        {TransportError::http_status(500, "x"), WebFetchError::InvalidResponse},
    };
    for (const auto& [error, kind] : cases)
        EXPECT_EQ(web_transport_error_kind(error), kind) << error.text;
}

// Loopback passes the private refusal for the test's own server; host names of the test resolve
// to loopback, or to the addresses a test gives them.
class WebClientLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag and the resolver are both process-wide, so tests of this fixture cannot run
        // side by side in one process.
        web_loopback_allowed.store(true);
        test::host_resolver_set([](std::string_view host, uint16_t port) -> Result<std::vector<SocketAddress>> {
            if (host == "private.test")
                return std::vector<SocketAddress>{*SocketAddress::from_literal("192.168.1.5", port)};
            // Forty copies of an allowed address: only the length of the answer can make this name
            // fail.
            if (host == "many.test")
                return std::vector<SocketAddress>(40, *SocketAddress::from_literal("127.0.0.1", port));
            if (host == "none.test")
                return std::unexpected(Error::invalid("no such host"));
            // Other names lead to loopback on the port asked for, which lets a test give its local
            // server a second host name.
            return std::vector<SocketAddress>{*SocketAddress::from_literal("127.0.0.1", port)};
        });
    }
    void TearDown() override
    {
        // Left set, these would let later tests in the same process reach loopback and would send
        // their lookups to this resolver.
        web_loopback_allowed.store(false);
        test::host_resolver_set(nullptr);
    }

    static std::expected<WebResponse, WebFetchError> get(std::string_view url, const ai::http::HeaderList& headers = {},
                                                         RefusePrivate refuse = RefusePrivate::Yes,
                                                         std::string_view method = "GET")
    {
        // The null is the place of the cancel flag. The deadline of 20 seconds only bounds a hung
        // test; cases about time build their own request.
        return web_client_request(WebRequest{method, url, headers, {}, nullptr,
                                             std::chrono::steady_clock::now() + std::chrono::seconds(20), refuse});
    }
};

HostAnswer redirect_to(std::string location) { return HostAnswer{302, "text/plain", "", {{"location", std::move(location)}}}; }

TEST_F(WebClientLive, FollowsRedirectsAndReturnsAnyFinalStatus)
{
    // "/nolocation" is a redirect status without a location header, and "/post" leads to a page
    // that would answer, so a refusal there is about the method and not the target.
    std::map<std::string, HostAnswer> routes = {
        {"/page", HostAnswer{200, "text/html", "<p>hi</p>"}},
        {"/missing", HostAnswer{404, "text/plain", "gone"}},
        {"/post", redirect_to("/page")},
        {"/nolocation", HostAnswer{302, "text/plain", ""}},
    };
    // /c0 to /c4 each point to the next, so /c0 reaches /c5 after five redirects.
    for (int i = 0; i < 5; ++i)
        routes["/c" + std::to_string(i)] = redirect_to("/c" + std::to_string(i + 1));
    routes["/c5"] = HostAnswer{200, "text/plain", "five"};
    // /d0 to /d5 make six redirects, one more than the /c chain. Together the two chains pin the
    // limit at five. /d6 has no route because the client is expected to stop short of needing it.
    for (int i = 0; i < 6; ++i)
        routes["/d" + std::to_string(i)] = redirect_to("/d" + std::to_string(i + 1));
    AnswerHost host(routes);
    EXPECT_EQ(get(host.url("/page"))->body, "<p>hi</p>");
    // An error status is still an answer: the result holds a value with status 404, not a
    // WebFetchError.
    EXPECT_EQ(get(host.url("/missing"))->status, 404);
    EXPECT_EQ(get(host.url("/c0"))->body, "five");
    // The answer names the address it came from, after the redirects.
    EXPECT_EQ(get(host.url("/page"))->url, host.url("/page"));
    EXPECT_EQ(get(host.url("/c0"))->url, host.url("/c5"));
    EXPECT_EQ(get(host.url("/d0")).error(), WebFetchError::TooManyRedirects);
    // A POST is not repeated at the new address, nor turned into a GET.
    EXPECT_EQ(get(host.url("/post"), {}, RefusePrivate::Yes, "POST").error(), WebFetchError::RedirectRefused);
    // Unlike the 404 above, a redirect status with nowhere to go is an error and is not handed
    // back as a final answer.
    EXPECT_EQ(get(host.url("/nolocation")).error(), WebFetchError::RedirectRefused);
}

TEST_F(WebClientLive, PrivateDestinationsAreRefusedAfterResolutionAndOnRedirects)
{
    AnswerHost host(std::map<std::string, HostAnswer>{{"/to-private", redirect_to("http://10.0.0.1/x")},
                                                      {"/to-name", redirect_to("http://private.test/x")}});
    EXPECT_EQ(get("http://10.0.0.1/").error(), WebFetchError::PrivateDestination);
    EXPECT_EQ(get("http://private.test/").error(), WebFetchError::PrivateDestination);
    EXPECT_EQ(get("http://[::ffff:10.1.2.3]/").error(), WebFetchError::PrivateDestination);
    EXPECT_EQ(get(host.url("/to-private")).error(), WebFetchError::PrivateDestination);
    EXPECT_EQ(get(host.url("/to-name")).error(), WebFetchError::PrivateDestination);
    // All forty addresses are loopback, which the fixture allows, so this is the limit on the
    // answer's length and not the private rule. It is reported like a name that does not exist.
    EXPECT_EQ(get("http://many.test/").error(), WebFetchError::DnsFailed);
    EXPECT_EQ(get("http://none.test/").error(), WebFetchError::DnsFailed);
    EXPECT_EQ(get("ftp://a.example/").error(), WebFetchError::InvalidUrl);
    // Without the test's allowance loopback is refused like any private address.
    web_loopback_allowed.store(false);
    // The same error as before, for another reason: now the server's own loopback address is
    // refused and its redirect is not reached.
    EXPECT_EQ(get(host.url("/to-private")).error(), WebFetchError::PrivateDestination);
    // Nothing has to listen on port 1, since the refusal is expected in place of a connection
    // error.
    EXPECT_EQ(get("http://[::1]:1/").error(), WebFetchError::PrivateDestination);
}

TEST_F(WebClientLive, ARedirectToAnotherOriginDropsCredentials)
{
    // The far side is this machine under another name (the test's resolver), so another origin.
    AnswerHost far(std::vector<HostAnswer>{HostAnswer{200, "text/plain", "far"}});
    // The prefix is 17 characters long, and what follows it in the bare address is the port
    // number.
    const std::string far_port = far.url("").substr(std::string("http://127.0.0.1:").size());
    AnswerHost near(std::map<std::string, HostAnswer>{{"/first", redirect_to("http://other.test:" + far_port + "/hop")}});
    // X-Keep is the control: it must arrive, which shows that the credentials were picked out and
    // the list was not simply dropped.
    const ai::http::HeaderList headers = {{"Authorization", "Bearer k"}, {"Cookie", "c=1"}, {"X-Api-Key", "k"},
                                          {"x-goog-api-key", "k"},       {"X-Subscription-Token", "k"}, {"X-Keep", "yes"}};
    const auto response = get(near.url("/first"), headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "far");
    const std::vector<HostRequest>& seen = far.requests();
    // Fatal, because the checks below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/hop");
    EXPECT_EQ(seen[0].header("x-keep"), "yes");
    // An absent header reads as an empty string here.
    for (const char* name : {"authorization", "cookie", "x-api-key", "x-goog-api-key", "x-subscription-token"})
        EXPECT_EQ(seen[0].header(name), "") << name;
    // The first server did get the key, so the stripping belongs to the redirect and not to the
    // first request.
    EXPECT_EQ(near.requests().at(0).header("authorization"), "Bearer k");
}

// A resolver that holds lookups of "slow.test" until the test lets them go. Shared with the
// resolver thread, which may still answer a lookup a test gave up on after the test ended.
struct HeldResolver {
    std::mutex mutex;
    std::condition_variable cond;
    // Lookups of "slow.test" that have reached the resolver, guarded by `mutex`. Those still
    // waiting in the client's queue are not counted.
    int entered = 0;
    // Stays true once set, so lookups that arrive after the release pass straight through.
    bool released = false;

    static std::shared_ptr<HeldResolver> install()
    {
        auto held = std::make_shared<HeldResolver>();
        // This replaces the fixture's resolver, so names such as "private.test" get plain loopback
        // from here until the next SetUp. The lambda holds its own reference to the state.
        test::host_resolver_set([held](std::string_view host, uint16_t port) -> Result<std::vector<SocketAddress>> {
            if (host == "slow.test") {
                std::unique_lock guard(held->mutex);
                ++held->entered;
                held->cond.notify_all();
                // The wait gives up the mutex, which lets await_entered and release take it. After
                // 20 seconds the lookup is answered even without a release, so a test that fails
                // early cannot block the resolver thread for good.
                held->cond.wait_for(guard, std::chrono::seconds(20), [&] { return held->released; });
            }
            return std::vector<SocketAddress>{*SocketAddress::from_literal("127.0.0.1", port)};
        });
        return held;
    }
    // Once this returns, the resolver thread is busy inside the held lookup, and later lookups
    // have to queue behind it.
    void await_entered()
    {
        std::unique_lock guard(mutex);
        ASSERT_TRUE(cond.wait_for(guard, std::chrono::seconds(20), [&] { return entered > 0; }));
    }
    void release()
    {
        std::lock_guard guard(mutex);
        released = true;
        cond.notify_all();
    }
};

// Waits until lookups left behind by a test have been answered: a fresh lookup is queued again.
void drain_resolver()
{
    // At most 200 tries with 10 milliseconds between them, about two seconds of sleeping in all.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The name resolves to loopback, where port 1 is expected to have no listener. The request
        // therefore ends in an error even after a good lookup, which is why error() is read below
        // without a check.
        const auto result = web_client_request(WebRequest{"GET", "http://drain.test:1/", {}, {}, nullptr,
                                                          std::chrono::steady_clock::now() + std::chrono::seconds(5),
                                                          RefusePrivate::No});
        // DnsFailed here means that the queue had no place. Another error, such as a refused
        // connection, means that the lookup was accepted, and it would wait its turn behind the
        // older ones.
        if (result.error() != WebFetchError::DnsFailed)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the resolver queue did not drain";
}

// The calls of one batch resolve one after another: with one lookup in progress, eight more wait
// their turn and all succeed; only a ninth waiting one fails at once.
TEST_F(WebClientLive, TheResolverQueueHoldsEightWaitingLookups)
{
    // Nine answers for ten callers, as one of them is refused before it connects.
    AnswerHost host(std::vector<HostAnswer>(9, HostAnswer{200, "text/plain", "ok"}));
    const std::string port = host.url("").substr(std::string("http://127.0.0.1:").size());
    std::shared_ptr<HeldResolver> held = HeldResolver::install();
    // The vector has its full size before a thread starts and each thread writes only its own
    // element, so no lock is needed. The outer optional tells a caller that stored nothing from
    // one that stored an error.
    std::vector<std::optional<std::expected<WebResponse, WebFetchError>>> results(10);
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    callers.emplace_back([&] { results[0] = get("http://slow.test:" + port + "/"); });
    // Without this wait the first lookup might still be queued when the others come, and it would
    // take one of the eight waiting places.
    held->await_entered();
    // Nine more while the first is held: eight wait their turn, one is refused before the
    // resolver moves on.
    for (size_t i = 1; i < results.size(); ++i)
        callers.emplace_back([&, i] {
            // `i` is captured by value because the loop goes on changing it while the threads
            // start.
            results[i] = get("http://slow.test:" + port + "/");
            if (!*results[i] && results[i]->error() == WebFetchError::DnsFailed)
                ++refused;
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The release has to come after the refusal: an earlier one could empty the queue so fast that
    // no caller finds it full. The time limit turns a missing refusal into a failed check and not
    // a hang.
    while (refused == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(refused.load(), 1) << "one lookup is refused while eight wait";
    held->release();
    // The results may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& caller : callers)
        caller.join();
    drain_resolver();
    size_t answered = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        if (result->has_value()) {
            EXPECT_EQ((*result)->body, "ok");
            ++answered;
        } else {
            // Which of the nine later callers is refused depends on scheduling, so the check
            // accepts the error at any index and counts the successes instead.
            EXPECT_EQ(result->error(), WebFetchError::DnsFailed);
        }
    }
    // One lookup in progress and eight waiting make nine; the tenth caller was refused.
    EXPECT_EQ(answered, 9u);
}

// A caller that gave up leaves no lookup behind to take a waiting place.
TEST_F(WebClientLive, AnAbandonedLookupFreesItsPlace)
{
    std::shared_ptr<HeldResolver> held = HeldResolver::install();
    std::thread busy([&] { (void)get("http://slow.test:1/"); });
    held->await_entered();
    // The calls run one after another, each giving up after 20 milliseconds. If a caller that left
    // kept its place, the eight places would be full after eight rounds and the ninth would see
    // DnsFailed where TimedOut is expected.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(web_client_request(WebRequest{"GET", "http://slow.test:1/", {}, {}, nullptr,
                                                std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                                RefusePrivate::No})
                      .error(),
                  WebFetchError::TimedOut); // past eight, a place kept by a caller gone would fail at once
    // Lets the busy caller finish now, so that the join does not have to sit out its time limit.
    held->release();
    busy.join();
    drain_resolver();
}

TEST_F(WebClientLive, CancellingEndsAWaitOnTheResolver)
{
    std::shared_ptr<HeldResolver> held = HeldResolver::install();
    std::thread busy([&] { (void)get("http://slow.test:1/"); });
    held->await_entered();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::expected<WebResponse, WebFetchError>> result;
    std::thread waiting([&] {
        result = web_client_request(WebRequest{"GET", "http://slow.test:1/", {}, {}, cancel,
                                               std::chrono::steady_clock::now() + std::chrono::seconds(20),
                                               RefusePrivate::Yes});
    });
    // The flag may be set before the request starts or while it waits on the lookup; both must end
    // as Cancelled.
    cancel->store(true);
    // Joined while the resolver is still held, so the result comes from the cancel and not from a
    // finished lookup.
    waiting.join();
    held->release();
    busy.join();
    drain_resolver();
    // Checked only after both joins: an early return past a thread that is still joinable would
    // end the program.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), WebFetchError::Cancelled);
}

} // namespace
} // namespace quarnel::tools::web
