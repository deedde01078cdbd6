#pragma once
// The window as a screen reader meets it: the accessibility tree that an application
// publishes on the accessibility bus, read through libatspi, and the value changes it sends.

#include <atspi/atspi.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvaro::test {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, GObjectUnref>;

// One node of the tree as the reader sees it at one moment.
struct AccessibleNode {
  int depth = 0;
  std::string role;  // the role's name, as "push button"
  std::string name;
  std::string description;
  bool showing = false;
  bool enabled = false;
  bool sensitive = false;
  bool focusable = false;
  bool focused = false;
  std::optional<double> value, minimum, maximum;
  std::optional<std::string> text;
};

// Takes a string that libatspi hands over.
inline std::string take_string(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

class AtspiReader {
 public:
  AtspiReader() {
    atspi_init();
    listener_ = atspi_event_listener_new(
        [](AtspiEvent* event, void* self) {
          static_cast<AtspiReader*>(self)->on_event(event);
          g_boxed_free(ATSPI_TYPE_EVENT, event);
        },
        this, nullptr);
    atspi_event_listener_register(listener_, "object:property-change:accessible-value", nullptr);
  }
  ~AtspiReader() {
    atspi_event_listener_deregister(listener_, "object:property-change:accessible-value", nullptr);
    g_object_unref(listener_);
  }
  AtspiReader(const AtspiReader&) = delete;
  AtspiReader& operator=(const AtspiReader&) = delete;

  // The application of the process, waited for up to `limit`.
  bool find_application(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      AccessibleRef desktop(atspi_get_desktop(0));
      const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
      for (int i = 0; i < count; ++i) {
        AccessibleRef app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app != nullptr &&
            static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) {
          // Every read asks the application, never a copy that its events keep.
          atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
          app_ = std::move(app);
          return true;
        }
      }
      pump(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Every node below the application, depth first.
  std::vector<AccessibleNode> tree() {
    std::vector<AccessibleNode> out;
    if (app_ == nullptr) return out;
    atspi_accessible_clear_cache(app_.get());
    add_below(app_.get(), 0, out);
    return out;
  }

  // The first node of the tree that the predicate picks, once one shows up within `limit`.
  std::optional<AccessibleNode> wait_for(const std::function<bool(const AccessibleNode&)>& pick,
                                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& node : tree()) {
        if (pick(node)) return node;
      }
      pump(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // The focused node, once one matches (when given) within `limit`.
  std::optional<AccessibleNode> wait_focus(const std::string& name,
                                           std::chrono::seconds limit = std::chrono::seconds(30)) {
    return wait_for([&](const AccessibleNode& n) { return n.focused && n.name == name; }, limit);
  }

  std::optional<AccessibleNode> focused() {
    for (const auto& node : tree()) {
      if (node.focused) return node;
    }
    return std::nullopt;
  }

  // Runs the bus's events for a while.
  void pump(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The values that value-change events of the application's nodes carried, in order.
  const std::vector<double>& value_events() const { return value_events_; }

 private:
  void on_event(AtspiEvent* event) {
    if (event->source == nullptr || app_ == nullptr) return;
    if (atspi_accessible_get_process_id(event->source, nullptr) !=
        atspi_accessible_get_process_id(app_.get(), nullptr)) {
      return;
    }
    if (AtspiValue* value = atspi_accessible_get_value_iface(event->source)) {
      // Read when the event is handled: a node gone by then (the page replaced) answers with an
      // error and a value of 0, which is no value it ever had.
      GError* error = nullptr;
      const double current = atspi_value_get_current_value(value, &error);
      if (error == nullptr) {
        value_events_.push_back(current);
      } else {
        g_error_free(error);
      }
      g_object_unref(value);
    }
  }

  static void add_below(AtspiAccessible* node, int depth, std::vector<AccessibleNode>& out) {
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
      AccessibleRef child(atspi_accessible_get_child_at_index(node, i, nullptr));
      if (child == nullptr) continue;
      out.push_back(read(child.get(), depth));
      add_below(child.get(), depth + 1, out);
    }
  }

  static AccessibleNode read(AtspiAccessible* node, int depth) {
    AccessibleNode n;
    n.depth = depth;
    n.role = take_string(atspi_accessible_get_role_name(node, nullptr));
    n.name = take_string(atspi_accessible_get_name(node, nullptr));
    n.description = take_string(atspi_accessible_get_description(node, nullptr));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
      n.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      n.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
      n.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
      n.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
      n.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      g_object_unref(states);
    }
    if (AtspiValue* value = atspi_accessible_get_value_iface(node)) {
      n.value = atspi_value_get_current_value(value, nullptr);
      n.minimum = atspi_value_get_minimum_value(value, nullptr);
      n.maximum = atspi_value_get_maximum_value(value, nullptr);
      g_object_unref(value);
    }
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      n.text = take_string(atspi_text_get_text(text, 0, -1, nullptr));
      g_object_unref(text);
    }
    return n;
  }

  AtspiEventListener* listener_ = nullptr;
  AccessibleRef app_;
  std::vector<double> value_events_;
};

}  // namespace kelvaro::test
