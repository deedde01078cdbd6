#pragma once

// The window's jobs and the unbounded channel that carries them to the worker.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvaro {

// One unit of work for the window's worker thread; the variant index is the job's tag. Each
// job's type says whether the window shows itself busy while it runs (`marks_busy`): a job
// without the flag does not compile. The quick ones that change nothing shown (a language, a
// link or the folder opened) leave the window as it is.
struct Job {
  struct Boot {
    static constexpr bool marks_busy = true;
  };
  struct CheckAgain {
    static constexpr bool marks_busy = true;
  };
  struct VerifyIntegrity {
    static constexpr bool marks_busy = true;
  };
  struct AcceptUpdate {
    static constexpr bool marks_busy = true;
  };
  struct ResumeAccepted {
    static constexpr bool marks_busy = true;
  };
  struct Skip {
    static constexpr bool marks_busy = true;
  };
  struct ChooseChannel {
    static constexpr bool marks_busy = true;
    std::int32_t row = 0;
  };
  struct LaunchApp {
    static constexpr bool marks_busy = true;
  };
  struct Retry {
    static constexpr bool marks_busy = true;
  };
  struct Install {
    static constexpr bool marks_busy = true;
    bool start_menu_shortcut = false;
    bool desktop_shortcut = false;
  };
  struct ChooseFolder {
    static constexpr bool marks_busy = true;
  };
  struct ConfirmChangeFolder {
    static constexpr bool marks_busy = true;
  };
  struct Uninstall {
    static constexpr bool marks_busy = true;
    bool delete_all_data = false;
  };
  struct StartUninstall {
    static constexpr bool marks_busy = true;
  };
  struct SetLanguage {
    static constexpr bool marks_busy = false;
    std::int32_t row = 0;
  };
  struct OpenUrl {
    static constexpr bool marks_busy = false;
    std::string url;
  };
  struct OpenInstallFolder {
    static constexpr bool marks_busy = false;
  };

  std::variant<Boot, CheckAgain, VerifyIntegrity, AcceptUpdate, ResumeAccepted, Skip, ChooseChannel,
               LaunchApp, Retry, Install, ChooseFolder, ConfirmChangeFolder, Uninstall,
               StartUninstall, SetLanguage, OpenUrl, OpenInstallFolder>
      value;
};

// An unbounded FIFO of jobs with any number of senders and one receiver. Sending never
// blocks; the receiver sees the channel closed once every sender is gone and the queue is
// empty. A job sent after the receiver is gone is dropped.
class JobChannel {
  struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<std::uint64_t, Job>> jobs;  // with the number each was sent as
    std::uint64_t sent = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();

    void send(Job job) const;

   private:
    friend class JobChannel;
    explicit Sender(std::shared_ptr<Queue> queue);
    void release() noexcept;
    std::shared_ptr<Queue> queue_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();

    // Waits for the next job; none once the channel is closed.
    std::optional<Job> receive();
    // The number the last job received was sent as: jobs are numbered from 1 in send order.
    std::uint64_t last_number() const { return last_number_; }
    // How many jobs were sent so far.
    std::uint64_t sent_count() const;

   private:
    friend class JobChannel;
    explicit Receiver(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
    std::uint64_t last_number_ = 0;
  };

  static std::pair<Sender, Receiver> create();
};

}  // namespace kelvaro
