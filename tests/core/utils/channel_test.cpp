/*
 * Checks the queue's contract with integer messages: first in, first out, no sends after close,
 * and what a receiver gets from an empty queue. Two tests stay on one thread; the other two start
 * threads whose timing varies, so they assert only results that hold in any interleaving.
 */
#include "core/utils/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace kestrova::utils {
namespace {

TEST(Channel, KeepsSendOrderAndNeverBlocksOnTryRecv) {
    Channel<int> ch;
    EXPECT_EQ(ch.try_recv(), std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ch.send(i));
    EXPECT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch.try_recv(), 0);
    EXPECT_EQ(ch.try_recv(), 1);
    EXPECT_EQ(ch.try_recv(), 2);
    EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(Channel, CloseRefusesSendsButKeepsWhatWasQueued) {
    Channel<int> ch;
    ch.send(7);
    ch.close();
    EXPECT_TRUE(ch.closed());
    EXPECT_FALSE(ch.send(8));
    EXPECT_EQ(ch.recv(), 7);
    EXPECT_EQ(ch.recv(), std::nullopt);  // closed and drained: does not block
}

TEST(Channel, ManyProducersDeliverEveryMessageToABlockedReceiver) {
    Channel<int> ch;
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&ch, t] {
            for (int i = 0; i < kEach; ++i) ch.send(t * kEach + i);
        });
    }
    std::set<int> seen;
    // Producer t sends t * 1000 + i, so dividing by kEach recovers the sender: 2345 is producer
    // 2's message 345. Starting at -1 lets the very first message, 0, pass the comparison.
    std::vector<int> last(kThreads, -1);
    for (int n = 0; n < kThreads * kEach; ++n) {
        const std::optional<int> v = ch.recv();
        ASSERT_TRUE(v);
        seen.insert(*v);
        // Each producer's messages arrive in the order it sent them.
        EXPECT_LT(last[*v / kEach], *v);
        last[*v / kEach] = *v;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(ch.recv_for(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(Channel, CloseWakesABlockedReceiver) {
    Channel<int> ch;
    // The close may land before or after recv() starts to wait; both orders must end in nullopt.
    std::thread closer([&] { ch.close(); });
    EXPECT_EQ(ch.recv(), std::nullopt);
    closer.join();
}

}  // namespace
}  // namespace kestrova::utils
