/*
 * Turns a status event into one line of JSON and passes it to the shared output writer. std::visit
 * selects the EventToJson overload for the alternative held, so a new alternative without an
 * overload does not compile. The ordered JSON type keeps keys as inserted, which makes the order
 * of the assignments part of the output.
 */
#include "app/status_event.h"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/stdout_line.h"

namespace kelvaro {
namespace {

using Json = nlohmann::ordered_json;

struct EventToJson {
  Json operator()(const StatusEvent::Checking&) const { return {{"event", "checking"}}; }
  Json operator()(const StatusEvent::NoUpdate& e) const {
    Json j = {{"event", "no-update"}};
    // The key is written even without an installation, as "installed":null, so a reader finds it
    // in each no-update line.
    j["installed"] = e.installed ? Json(*e.installed) : Json(nullptr);
    return j;
  }
  Json operator()(const StatusEvent::UpdateAvailable& e) const {
    Json j = {{"event", "update-available"}};
    j["build"] = e.build;
    j["version"] = e.version;
    j["download"] = e.download;
    j["critical"] = e.critical;
    return j;
  }
  Json operator()(const StatusEvent::WindowShown&) const { return {{"event", "window-shown"}}; }
  Json operator()(const StatusEvent::Accepted&) const { return {{"event", "accepted"}}; }
  Json operator()(const StatusEvent::Skipped&) const { return {{"event", "skipped"}}; }
  Json operator()(const StatusEvent::Error& e) const {
    Json j = {{"event", "error"}};
    j["message"] = e.message;
    return j;
  }
};

}  // namespace

Result<std::string> status_event_json(const StatusEvent& event) {
  try {
    // Indent -1 keeps the object on one line, and line breaks inside a message are escaped. The
    // strict handler throws on invalid UTF-8, which becomes the failure below.
    return std::visit(EventToJson{}, event.value)
        .dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

void emit_status_event(const StatusEvent& event) {
  auto text = status_event_json(event);
  if (!text) return;
  write_stdout_line(*text);
}

}  // namespace kelvaro
