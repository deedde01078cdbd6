/*
 * Carries jobs from sender handles to one receiver through a shared, mutex-guarded queue. Copying
 * a sender raises the sender count, while moving one leaves it unchanged. The receiver waits on
 * the condition variable until a job arrives or that count falls to zero.
 */
#include "app/jobs.h"

namespace kelvaro {

JobChannel::Sender::Sender(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
  std::lock_guard guard(queue_->lock);
  ++queue_->senders;
}

JobChannel::Sender::Sender(const Sender& other) : queue_(other.queue_) {
  if (!queue_) return;
  std::lock_guard guard(queue_->lock);
  ++queue_->senders;
}

JobChannel::Sender& JobChannel::Sender::operator=(const Sender& other) {
  // The copy is counted before the old queue is released, so reassigning between senders of one
  // queue never drops its count to zero.
  if (this != &other) *this = Sender(other);
  return *this;
}

JobChannel::Sender& JobChannel::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

JobChannel::Sender::~Sender() {
  release();
}

void JobChannel::Sender::release() noexcept {
  if (!queue_) return;
  {
    std::lock_guard guard(queue_->lock);
    --queue_->senders;
  }
  queue_->ready.notify_all();
  queue_.reset();
}

void JobChannel::Sender::send(Job job) const {
  if (!queue_) return;
  {
    std::lock_guard guard(queue_->lock);
    if (!queue_->receiver_alive) return;
    queue_->jobs.emplace_back(++queue_->sent, std::move(job));
  }
  queue_->ready.notify_one();
}

JobChannel::Receiver::~Receiver() {
  if (!queue_) return;
  // Declared before the guard, so the leftover jobs are destroyed after the mutex is unlocked.
  std::deque<std::pair<std::uint64_t, Job>> dropped;
  std::lock_guard guard(queue_->lock);
  queue_->receiver_alive = false;
  dropped.swap(queue_->jobs);
}

std::optional<Job> JobChannel::Receiver::receive() {
  std::unique_lock guard(queue_->lock);
  // Jobs still queued when the last sender goes are delivered before the end is reported.
  queue_->ready.wait(guard, [&] { return !queue_->jobs.empty() || queue_->senders == 0; });
  if (queue_->jobs.empty()) return std::nullopt;
  auto [number, job] = std::move(queue_->jobs.front());
  queue_->jobs.pop_front();
  last_number_ = number;
  return std::move(job);
}

std::uint64_t JobChannel::Receiver::sent_count() const {
  std::lock_guard guard(queue_->lock);
  // After three sends and one receive this gives 3 while last_number() gives 1.
  return queue_->sent;
}

std::pair<JobChannel::Sender, JobChannel::Receiver> JobChannel::create() {
  auto queue = std::make_shared<Queue>();
  return {Sender(queue), Receiver(queue)};
}

}  // namespace kelvaro
