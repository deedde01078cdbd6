// The worker's job channel: order, closing when the senders are gone, dropping after the
// receiver is gone.

#include "app/jobs.h"

#include <thread>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(JobChannel, JobsArriveInOrderAcrossSenders) {
  auto [sender, receiver] = JobChannel::create();
  JobChannel::Sender clone = sender;
  sender.send({Job::ChooseChannel{2}});
  clone.send({Job::OpenUrl{"https://kelvaro.app"}});
  sender.send({Job::Install{true, false}});
  EXPECT_EQ(receiver.sent_count(), 3u);
  auto first = receiver.receive();
  ASSERT_TRUE(first && std::holds_alternative<Job::ChooseChannel>(first->value));
  EXPECT_EQ(std::get<Job::ChooseChannel>(first->value).row, 2);
  EXPECT_EQ(receiver.last_number(), 1u);  // numbered from 1 in the order they were sent
  auto second = receiver.receive();
  ASSERT_TRUE(second && std::holds_alternative<Job::OpenUrl>(second->value));
  EXPECT_EQ(std::get<Job::OpenUrl>(second->value).url, "https://kelvaro.app");
  auto third = receiver.receive();
  ASSERT_TRUE(third && std::holds_alternative<Job::Install>(third->value));
  EXPECT_TRUE(std::get<Job::Install>(third->value).start_menu_shortcut);
  EXPECT_FALSE(std::get<Job::Install>(third->value).desktop_shortcut);
  EXPECT_EQ(receiver.last_number(), 3u);
}

TEST(JobChannel, TagsAreTheVariantIndex) {
  EXPECT_EQ(Job{Job::Boot{}}.value.index(), 0u);
  EXPECT_EQ(Job{Job::ResumeAccepted{}}.value.index(), 4u);
  EXPECT_EQ(Job{Job::Install{}}.value.index(), 9u);
  EXPECT_EQ(Job{Job::OpenInstallFolder{}}.value.index(), 16u);
}

TEST(JobChannel, ClosesForTheReceiverOnceEverySenderIsGoneAndTheQueueIsEmpty) {
  auto [sender, receiver] = JobChannel::create();
  std::optional<JobChannel::Sender> clone(sender);
  sender.send({Job::Skip{}});
  { auto gone = std::move(sender); }
  std::thread waiter([&receiver] {
    EXPECT_TRUE(receiver.receive().has_value());   // the queued job still arrives
    EXPECT_FALSE(receiver.receive().has_value());  // then the channel ends
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clone.reset();
  waiter.join();
}

TEST(JobChannel, SendAfterTheReceiverIsGoneIsDropped) {
  auto [sender, receiver] = JobChannel::create();
  { auto gone = std::move(receiver); }
  sender.send({Job::Retry{}});  // nothing to see, nothing to crash
}

}  // namespace
}  // namespace kelvaro::test
