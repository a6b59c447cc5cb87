/*
 * Tests the channel built by make_channel, which returns a connected Sender and Receiver. The
 * tests cover delivery order, when the receiving end reads Closed rather than Empty, how copies
 * and moves of Sender count toward keeping the channel open, and what send reports once the
 * Receiver is gone. Several tests run a producer or the receiver on its own thread and join it, so
 * a missed wake-up or a channel that never closes shows up as a hang.
 */
#include "channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pltrader {
namespace {

TEST(Channel, DeliversInSendingOrderAcrossThreads) {
  auto [tx, rx] = make_channel<int>();
  constexpr int kCount = 20000;
  // tx is moved into the lambda, so the producer thread holds the only sender. When the thread's
  // lambda is destroyed, the channel closes, and that is what ends the recv loop below.
  std::thread producer([tx = std::move(tx)]() {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tx.send(i));
  });
  std::vector<int> got;
  while (auto item = rx.recv()) got.push_back(*item);  // ends when the producer's sender is gone
  // The join can only come after the loop: the loop exits only once the thread has finished and
  // its sender has been destroyed.
  producer.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
  // Once every item is drained and no sender remains, try_recv must say Closed, not Empty.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx.send("b"));
  // The copy keeps the channel open after tx is reset, so the first try_recv still runs against an
  // open channel.
  Sender<std::string> copy = tx;
  tx.reset();
  // Items sent before the senders went are still delivered, then the channel reads Closed.
  auto first = rx.try_recv();
  ASSERT_EQ(first.status, RecvStatus::Item);
  EXPECT_EQ(*first.item, "a");
  // Dropping the last sender while "b" is still queued must not discard it. Closed is reported
  // only after the queue is empty.
  copy.reset();
  auto second = rx.try_recv();
  ASSERT_EQ(second.status, RecvStatus::Item);
  EXPECT_EQ(*second.item, "b");
  auto closed = rx.try_recv();
  EXPECT_EQ(closed.status, RecvStatus::Closed);
  EXPECT_FALSE(closed.item);
  // On a closed channel recv returns an empty optional instead of blocking.
  EXPECT_FALSE(rx.recv());
}

TEST(Channel, ClosedOnlyAfterTheLastSender) {
  auto [tx, rx] = make_channel<int>();
  // Each of the five copies counts as a live sender. The loop checks before each reset, so on the
  // last pass (i = 4) one copy is still alive and the channel must still read Empty.
  std::vector<Sender<int>> senders(5, tx);
  tx.reset();
  for (size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty) << i;
    senders[i].reset();
  }
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, MovedSendersDoNotCountTwice) {
  auto [tx, rx] = make_channel<int>();
  // A move hands the sender's place to the target without adding one. If the moved-from objects
  // still counted, resetting `assigned` alone would leave the channel Empty rather than Closed.
  Sender<int> moved = std::move(tx);
  Sender<int> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  assigned.reset();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  // Sending a shared_ptr lets the test see, through use_count, when the channel's queued copy is
  // destroyed.
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(queued));
  EXPECT_TRUE(tx.receiver_alive());
  // The receiver is moved into another thread and dropped there, so the sender observes the drop
  // across threads.
  std::thread dropper([rx = std::move(rx)]() mutable { rx.reset(); });
  dropper.join();
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(std::make_shared<int>(2)));
  // Whatever was still queued is released with the receiver.
  EXPECT_EQ(queued.use_count(), 1);
}

TEST(Channel, ManySendersKeepEachSendersOrder) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  constexpr int kSenders = 8;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  threads.reserve(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    // Each thread captures its own copy of tx, and tx itself is reset below. The channel therefore
    // closes only when the last thread's copy is destroyed.
    threads.emplace_back([s, sender = tx]() {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({s, i}));
    });
  }
  tx.reset();
  std::vector<int> next(kSenders, 0);
  int total = 0;
  while (auto item = rx.recv()) {
    // Items from different senders may interleave, but each sender's items must arrive in order.
    // For example, sender 3's item 2 is accepted only after its items 0 and 1 have been seen.
    ASSERT_EQ(item->second, next[item->first]) << "sender " << item->first;
    ++next[item->first];
    ++total;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kSenders * kEach);
}

TEST(Channel, BlockingRecvWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<bool> started{false};
  // result starts at 42, so finding nullopt afterwards proves recv returned and its value was
  // stored.
  std::optional<int> result = 42;
  std::thread receiver([&, rx = std::move(rx)]() mutable {
    started = true;
    result = rx.recv();
  });
  while (!started) std::this_thread::yield();
  tx.reset();
  receiver.join();  // would hang if the close did not wake the receiver
  EXPECT_EQ(result, std::nullopt);
}

TEST(Channel, BlockingRecvWakesForAnItem) {
  auto [tx, rx] = make_channel<int>();
  std::optional<int> result;
  // The receiver may block before the send or find the item already queued; both must deliver 7.
  std::thread receiver([&, rx = std::move(rx)]() mutable { result = rx.recv(); });
  ASSERT_TRUE(tx.send(7));
  receiver.join();
  EXPECT_EQ(result, 7);
}

TEST(Channel, RecvForGivesEmptyItemOrClosed) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).status, RecvStatus::Empty);
  ASSERT_TRUE(tx.send(3));
  auto got = rx.recv_for(std::chrono::milliseconds(1));
  ASSERT_EQ(got.status, RecvStatus::Item);
  EXPECT_EQ(*got.item, 3);
  tx.reset();
  // With no sender left and nothing queued, recv_for reports Closed rather than Empty.
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(10)).status, RecvStatus::Closed);
}

TEST(Channel, DefaultEndsAreClosed) {
  // Default-constructed ends belong to no channel and behave as closed.
  Sender<int> tx;
  Receiver<int> rx;
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
  EXPECT_FALSE(rx.recv());
}

TEST(Channel, MoveOnlyItems) {
  // A move-only item type requires send and try_recv to move items rather than copy them.
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  ASSERT_TRUE(tx.send(std::make_unique<int>(5)));
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, RecvStatus::Item);
  EXPECT_EQ(**got.item, 5);
}

}  // namespace
}  // namespace pltrader
