// A back end's notices come out in the order queued, also when other threads post them while the
// session drains the queue; its status slot holds one text, taken once.
#include "ai/provider/backend_notices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarnel::ai::provider;

TEST(BackendNotices, QueueInOrderAndStatusTakenOnce)
{
    BackendNotices notices;
    EXPECT_FALSE(notice_queue_pop(*notices.queue));
    EXPECT_FALSE(backend_status_text(notices));
    notice_queue_push(*notices.queue, "a");
    notice_queue_push(*notices.queue, "b");
    notices.status = "old";
    notices.status = "new";
    EXPECT_EQ(notice_queue_pop(*notices.queue), "a");
    EXPECT_EQ(notice_queue_pop(*notices.queue), "b");
    EXPECT_FALSE(notice_queue_pop(*notices.queue));
    EXPECT_EQ(backend_status_text(notices), "new");
    EXPECT_FALSE(backend_status_text(notices));
}

TEST(BackendNotices, TextsPostedFromOtherThreadsArriveOnceEachInTheirThreadsOrder)
{
    NoticeQueue queue;
    constexpr int PER_THREAD = 500;
    std::vector<std::thread> posters;
    for (char name : {'x', 'y'})
        posters.emplace_back([&queue, name] {
            for (int i = 0; i < PER_THREAD; ++i)
                notice_queue_push(queue, std::string(1, name) + std::to_string(i));
        });
    std::map<char, std::vector<int>> seen;
    const auto drain = [&] {
        while (std::optional<std::string> text = notice_queue_pop(queue))
            seen[text->front()].push_back(std::stoi(text->substr(1)));
    };
    // Drained while the posters run, for at most ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen['x'].size() + seen['y'].size() < 2 * PER_THREAD && std::chrono::steady_clock::now() < until)
        drain();
    for (std::thread& poster : posters)
        poster.join();
    drain();
    std::vector<int> expected(PER_THREAD);
    for (int i = 0; i < PER_THREAD; ++i)
        expected[i] = i;
    EXPECT_EQ(seen['x'], expected);
    EXPECT_EQ(seen['y'], expected);
}

} // namespace
