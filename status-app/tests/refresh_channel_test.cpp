/*
 * Tests the refresh channel that make_refresh_channel returns as a sender and receiver pair.
 * Requests that pile up wake the receiver once. Every copy of the sender feeds the same receiver.
 * The receiver reports Closed only after the last sender is destroyed and nothing is left queued,
 * and send returns false once the receiver is gone. A wait of zero seconds checks without
 * blocking, and the hour-long waits can end only through a wake.
 */
#include "mirel/app/refresh_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mirel::app {
namespace {

using namespace std::chrono_literals;

TEST(RefreshChannel, RequestsThatPileUpAreTakenAsOne) {
  auto [sender, receiver] = make_refresh_channel();
  EXPECT_TRUE(sender.send());
  EXPECT_TRUE(sender.send());
  EXPECT_TRUE(sender.send());
  EXPECT_EQ(receiver.wait_for(0s), RefreshWake::Request);
  EXPECT_EQ(receiver.wait_for(0s), RefreshWake::Timeout);
}

TEST(RefreshChannel, EveryCopyOfTheSenderReachesTheReceiver) {
  auto [sender, receiver] = make_refresh_channel();
  const RefreshSender copy = sender;
  EXPECT_TRUE(copy.send());
  EXPECT_EQ(receiver.wait_for(0s), RefreshWake::Request);
}

TEST(RefreshChannel, ClosesOnlyOnceTheLastSenderIsGoneAndNothingIsQueued) {
  auto [sender, receiver] = make_refresh_channel();
  std::optional<RefreshSender> copy(sender);
  copy->send();
  { RefreshSender gone = std::move(sender); }
  EXPECT_EQ(receiver.wait_for(0s), RefreshWake::Request);
  EXPECT_EQ(receiver.wait_for(0s), RefreshWake::Timeout);  // one sender is left
  copy.reset();
  EXPECT_EQ(receiver.wait_for(0s), RefreshWake::Closed);
}

TEST(RefreshChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_refresh_channel();
  { RefreshReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send());
}

TEST(RefreshChannel, AWaitingReceiverWakesForARequestFromAnotherThread) {
  auto [sender, receiver] = make_refresh_channel();
  // Capturing by copy gives the thread its own sender, so the channel stays open while it sends.
  std::thread other([s = sender] { s.send(); });
  // The wait ends with the request, long before its time-out.
  EXPECT_EQ(receiver.wait_for(1h), RefreshWake::Request);
  other.join();
}

TEST(RefreshChannel, AWaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [sender, receiver] = make_refresh_channel();
  std::thread other([s = std::move(sender)]() mutable { RefreshSender gone = std::move(s); });
  EXPECT_EQ(receiver.wait_for(1h), RefreshWake::Closed);
  other.join();
}

}  // namespace
}  // namespace mirel::app
