#include "bridge/outgoing_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellumcord;

namespace {

QueueLimits limits(size_t maxQueued, size_t frameBacklog)
{
    QueueLimits result;
    result.maxQueuedBytes = maxQueued;
    result.frameBacklogBytes = frameBacklog;
    return result;
}

std::string bytes(size_t count, char fill = 'x')
{
    return std::string(count, fill);
}

// Everything the queue hands out, in order, as the writer would put it on the wire.
std::vector<std::string> drain(OutgoingQueue& queue)
{
    std::vector<std::string> out;
    while (auto data = queue.startWrite()) {
        out.push_back(*data);
        queue.written();
    }
    return out;
}

TEST(OutgoingQueue, KeepsMessagesInOrderAndCountsTheirBytes)
{
    OutgoingQueue queue(limits(1000, 500));
    ASSERT_TRUE(queue.push("a"));
    ASSERT_TRUE(queue.push("bb"));
    queue.pushFrame("web-1", "fff");
    EXPECT_EQ(queue.bytes(), 6u);
    EXPECT_EQ(drain(queue), (std::vector<std::string> { "a", "bb", "fff" }));
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_EQ(queue.peakBytes(), 6u);
}

TEST(OutgoingQueue, ABroadcastIsOneBufferInEveryQueue)
{
    OutgoingQueue first(limits(1000, 500));
    OutgoingQueue second(limits(1000, 500));
    auto message = std::make_shared<const std::string>("to all");
    ASSERT_TRUE(first.push(message));
    ASSERT_TRUE(second.push(message));
    EXPECT_EQ(first.startWrite().get(), message.get());
    EXPECT_EQ(second.startWrite().get(), message.get());
    EXPECT_EQ(first.bytes() + second.bytes(), 12u); // Each queue counts what its client still has to read.
}

TEST(OutgoingQueue, OneMessageIsOnTheWireAtATime)
{
    OutgoingQueue queue(limits(1000, 500));
    ASSERT_TRUE(queue.push("first"));
    ASSERT_TRUE(queue.push("second"));
    auto onWire = queue.startWrite();
    ASSERT_TRUE(onWire);
    EXPECT_EQ(*onWire, "first");
    EXPECT_EQ(queue.startWrite(), nullptr);
    EXPECT_EQ(queue.bytes(), 11u); // Counted until written.
    queue.written();
    EXPECT_EQ(*queue.startWrite(), "second");
}

TEST(OutgoingQueue, ANewerFrameReplacesTheWaitingOneButNotTheOneOnTheWire)
{
    OutgoingQueue queue(limits(1000, 500));
    queue.pushFrame("web-1", "old");
    auto onWire = queue.startWrite();
    queue.pushFrame("web-1", "mid");
    queue.pushFrame("android-1", "droid");
    queue.pushFrame("web-1", "newest");
    EXPECT_EQ(*onWire, "old");
    queue.written();
    EXPECT_EQ(drain(queue), (std::vector<std::string> { "newest", "droid" }));
}

// A client that is behind: frames give way, other messages fill up to the bound and no further.
struct Backlog {
    const char* name;
    size_t maxQueued;
    size_t frameBacklog;
    std::vector<std::pair<char, size_t>> pushes; // 'm' a message that must arrive, 'f' a frame of its own device
    bool lastPushAccepted;
    size_t bytesAfter;
    size_t framesAfter;
};

class OutgoingQueueBacklog : public ::testing::TestWithParam<Backlog> { };

TEST_P(OutgoingQueueBacklog, HoldsTheBound)
{
    const auto& c = GetParam();
    OutgoingQueue queue(limits(c.maxQueued, c.frameBacklog));
    bool accepted = true;
    int device = 0;
    for (auto [kind, size] : c.pushes) {
        if (kind == 'f')
            queue.pushFrame("device-" + std::to_string(device++), bytes(size));
        else
            accepted = queue.push(bytes(size));
    }
    EXPECT_EQ(accepted, c.lastPushAccepted);
    EXPECT_EQ(queue.bytes(), c.bytesAfter);
    EXPECT_EQ(queue.frames(), c.framesAfter);
    EXPECT_LE(queue.peakBytes(), std::max(c.maxQueued, c.pushes.front().second));
}

INSTANTIATE_TEST_SUITE_P(Table, OutgoingQueueBacklog,
    ::testing::Values(Backlog { "MessagesUpToTheBound", 100, 50, { { 'm', 40 }, { 'm', 60 } }, true, 100, 0 },
        Backlog { "OneByteMoreIsRefused", 100, 50, { { 'm', 40 }, { 'm', 60 }, { 'm', 1 } }, false, 100, 0 },
        Backlog { "FramesStopAtTheirBacklog", 1000, 50, { { 'f', 30 }, { 'f', 30 }, { 'f', 10 } }, true, 40, 2 },
        Backlog { "FramesNeverPassTheBoundEither", 50, 500, { { 'f', 30 }, { 'f', 30 } }, true, 30, 1 },
        Backlog { "AFirstFrameIsQueuedWhateverItsSize", 50, 20, { { 'f', 80 } }, true, 80, 1 },
        Backlog { "WaitingFramesMakeRoomForAMessage", 100, 100, { { 'm', 10 }, { 'f', 40 }, { 'f', 40 }, { 'm', 60 } }, true, 70, 0 },
        Backlog { "FramesGoneAndStillNoRoom", 100, 100, { { 'm', 50 }, { 'f', 40 }, { 'm', 60 } }, false, 50, 0 },
        Backlog { "AMessageBiggerThanTheBoundPassesAnEmptyQueue", 100, 50, { { 'm', 300 } }, true, 300, 0 },
        Backlog { "ButNotAQueueThatHoldsSomething", 100, 50, { { 'm', 1 }, { 'm', 300 } }, false, 1, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutgoingQueue, TheFrameOnTheWireIsNotDroppedToMakeRoom)
{
    OutgoingQueue queue(limits(100, 100));
    queue.pushFrame("web-1", bytes(60, 'f'));
    auto onWire = queue.startWrite();
    EXPECT_FALSE(queue.push(bytes(50)));
    EXPECT_EQ(queue.bytes(), 60u);
    EXPECT_EQ(*onWire, bytes(60, 'f'));
    queue.written();
    EXPECT_TRUE(queue.push(bytes(50)));
}

TEST(OutgoingQueue, ClearGivesBackEverythingItHeld)
{
    OutgoingQueue queue(limits(1000, 500));
    auto message = std::make_shared<const std::string>(bytes(300));
    std::weak_ptr<const std::string> held = message;
    ASSERT_TRUE(queue.push(std::move(message)));
    queue.pushFrame("ios-1", bytes(200));
    queue.startWrite();
    EXPECT_EQ(queue.clear(), 500u);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.startWrite(), nullptr);
    EXPECT_TRUE(queue.push("again"));
    EXPECT_EQ(drain(queue), (std::vector<std::string> { "again" }));
}

} // namespace
