#pragma once

// What a job that changes the install folder tells its caller as it goes, and how the caller
// stops it: one object for the progress, the phase and the cancel request.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kelvaro {

// The stage of an update or repair job.
enum class Phase : std::uint8_t {
  Preparing = 0,
  Downloading = 1,
  Assembling = 2,
  Applying = 3,
  Finishing = 4,
};

// Does nothing and never cancels; a caller overrides what it watches.
class UpdateObserver {
 public:
  UpdateObserver() = default;
  UpdateObserver(const UpdateObserver&) = delete;
  UpdateObserver& operator=(const UpdateObserver&) = delete;
  virtual ~UpdateObserver() = default;

  // After every finished chunk, with (done compressed bytes, total compressed bytes), possibly
  // from several download threads at once: an override serialises itself.
  virtual void progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
  // On the job's thread with each phase as it is entered.
  virtual void phase(Phase /*phase*/) {}
  // Asked between chunks and while waiting for the application: true ends the job.
  virtual bool cancelled() const { return false; }
  // A download stops with a test fault once this many chunks are done (the command line's
  // test hook); none in every other run.
  virtual std::optional<std::uint64_t> abort_after_chunks() const { return std::nullopt; }
};

// The observer of a run nobody watches.
inline UpdateObserver& quiet_observer() {
  static UpdateObserver quiet;
  return quiet;
}

// The window's cancel request, shared by reference between the window and its jobs.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace kelvaro
