#pragma once

// The status lines of the splash check and of the window flows the application started.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"

namespace kelvaro {

// One status line of the splash check and of the window flows started by the application.
struct StatusEvent {
  struct Checking {};
  struct NoUpdate {
    std::optional<std::uint64_t> installed;
  };
  struct UpdateAvailable {
    std::uint64_t build = 0;
    std::string version;
    std::uint64_t download = 0;
    bool critical = false;
  };
  struct WindowShown {};
  struct Accepted {};
  struct Skipped {};
  struct Error {
    std::string message;
  };
  std::variant<Checking, NoUpdate, UpdateAvailable, WindowShown, Accepted, Skipped, Error> value;
};

// The compact JSON object of the event: "event" first, then the variant's keys in order.
Result<std::string> status_event_json(const StatusEvent& event);

// Writes the event as one line on standard output under the output lock and flushes it.
// A line that cannot be serialised or written is dropped.
void emit_status_event(const StatusEvent& event);

}  // namespace kelvaro
