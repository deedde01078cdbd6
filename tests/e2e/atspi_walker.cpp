// A screen-reader client that never stops reading, for the tests that run several beside a
// window in use. Again and again it walks the whole accessibility tree of one process's
// application and asks each node for everything a reader asks of it (role, name, description,
// states, attributes, value, text, extents, actions, parent and children), every answer fresh
// from the application. Like a reader, it keeps the nodes it met and asks them again later
// (each walk begins with the nodes of the walk before, which may be gone by then), and it
// listens to the events readers listen to and looks at the nodes they name. At SIGTERM it
// prints "walks N nodes M events E" and exits 0.
//   atspi-walker PID

#include <atspi/atspi.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

volatile sig_atomic_t stop = 0;

// Errors are part of the work (nodes vanish while they are read): each one is dropped.
struct Call {
  GError* error = nullptr;
  GError** out() { return &error; }
  ~Call() {
    if (error != nullptr) g_error_free(error);
  }
};

void unref(gpointer object) {
  if (object != nullptr) g_object_unref(object);
}

void read_value(AtspiAccessible* node) {
  AtspiValue* value = atspi_accessible_get_value_iface(node);
  if (value == nullptr) return;
  Call current, minimum, maximum, step;
  atspi_value_get_current_value(value, current.out());
  atspi_value_get_minimum_value(value, minimum.out());
  atspi_value_get_maximum_value(value, maximum.out());
  atspi_value_get_minimum_increment(value, step.out());
  unref(value);
}

void read_text(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return;
  Call count, all, caret, run;
  const int n = atspi_text_get_character_count(text, count.out());
  g_free(atspi_text_get_text(text, 0, -1, all.out()));
  atspi_text_get_caret_offset(text, caret.out());
  for (AtspiTextGranularity granularity :
       {ATSPI_TEXT_GRANULARITY_WORD, ATSPI_TEXT_GRANULARITY_LINE}) {
    Call call;
    if (AtspiTextRange* range =
            atspi_text_get_string_at_offset(text, n / 2, granularity, call.out())) {
      g_free(range->content);
      g_free(range);
    }
  }
  gint start = 0, end = 0;
  if (GHashTable* attributes =
          atspi_text_get_attribute_run(text, 0, FALSE, &start, &end, run.out())) {
    g_hash_table_unref(attributes);
  }
  unref(text);
}

void read_extents(AtspiAccessible* node) {
  AtspiComponent* component = atspi_accessible_get_component_iface(node);
  if (component == nullptr) return;
  for (AtspiCoordType type : {ATSPI_COORD_TYPE_SCREEN, ATSPI_COORD_TYPE_WINDOW}) {
    Call call;
    g_free(atspi_component_get_extents(component, type, call.out()));
  }
  unref(component);
}

void read_actions(AtspiAccessible* node) {
  AtspiAction* action = atspi_accessible_get_action_iface(node);
  if (action == nullptr) return;
  Call count;
  const int n = atspi_action_get_n_actions(action, count.out());
  for (int i = 0; i < n; ++i) {
    Call name, description, keys;
    g_free(atspi_action_get_action_name(action, i, name.out()));
    g_free(atspi_action_get_action_description(action, i, description.out()));
    g_free(atspi_action_get_key_binding(action, i, keys.out()));
  }
  unref(action);
}

// What a reader asks first of a node it comes back to or an event names.
void glance(AtspiAccessible* node) {
  Call role, name;
  atspi_accessible_get_role(node, role.out());
  g_free(atspi_accessible_get_name(node, name.out()));
  unref(atspi_accessible_get_state_set(node));
}

// One node as a reader reads it.
void read_node(AtspiAccessible* node) {
  {
    Call role, role_name, name, description, attributes, index, parent;
    atspi_accessible_get_role(node, role.out());
    g_free(atspi_accessible_get_role_name(node, role_name.out()));
    g_free(atspi_accessible_get_name(node, name.out()));
    g_free(atspi_accessible_get_description(node, description.out()));
    if (GHashTable* table = atspi_accessible_get_attributes(node, attributes.out()))
      g_hash_table_unref(table);
    atspi_accessible_get_index_in_parent(node, index.out());
    unref(atspi_accessible_get_parent(node, parent.out()));
    unref(atspi_accessible_get_state_set(node));
    if (GArray* interfaces = atspi_accessible_get_interfaces(node)) g_array_free(interfaces, TRUE);
  }
  read_value(node);
  read_text(node);
  read_extents(node);
  read_actions(node);
}

// The events a screen reader listens to; the application sends only those someone listens to.
constexpr const char* reader_events[] = {"object:children-changed",
                                         "object:state-changed",
                                         "object:property-change",
                                         "object:text-changed",
                                         "object:selection-changed",
                                         "object:active-descendant-changed",
                                         "focus:",
                                         "window:"};

void on_event(AtspiEvent* event, void* count) {
  ++*static_cast<long*>(count);
  if (event->source != nullptr) glance(event->source);
  if (G_VALUE_HOLDS_OBJECT(&event->any_data)) {
    if (auto* child = ATSPI_ACCESSIBLE(g_value_get_object(&event->any_data))) glance(child);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Reads the node, the events that came meanwhile and then its children, keeping every node
// in `met`.
void walk(AtspiAccessible* node, std::vector<AtspiAccessible*>& met) {
  if (stop) return;
  read_node(node);
  met.push_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  Call count;
  const int children = atspi_accessible_get_child_count(node, count.out());
  for (int i = 0; i < children && !stop; ++i) {
    Call call;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, call.out());
    if (child == nullptr) continue;
    walk(child, met);
    unref(child);
  }
}

// The application of the process, once it is on the bus.
AtspiAccessible* find_application(long pid) {
  while (!stop) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && found == nullptr; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (app != nullptr && atspi_accessible_get_process_id(app, nullptr) == pid) {
        found = app;
      } else {
        unref(app);
      }
    }
    unref(desktop);
    if (found != nullptr) {
      atspi_accessible_set_cache_mask(found, ATSPI_CACHE_NONE);
      return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: atspi-walker PID\n", stderr);
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  struct sigaction on_term {};
  on_term.sa_handler = [](int) { stop = 1; };
  sigaction(SIGTERM, &on_term, nullptr);
  // libatspi warns of every node that vanished under a read; here that is expected.
  g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  atspi_init();
  long events = 0;
  AtspiEventListener* listener = atspi_event_listener_new(on_event, &events, nullptr);
  for (const char* type : reader_events) atspi_event_listener_register(listener, type, nullptr);

  long walks = 0, nodes = 0;
  if (AtspiAccessible* app = find_application(pid)) {
    std::vector<AtspiAccessible*> before, met;
    while (!stop) {
      for (AtspiAccessible* node : before) {
        if (!stop) glance(node);
        unref(node);
      }
      before.clear();
      atspi_accessible_clear_cache(app);
      walk(app, met);
      nodes += static_cast<long>(met.size());
      ++walks;
      // An application that is gone or not answering leaves nothing to walk.
      if (met.size() <= 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::swap(before, met);
    }
    for (AtspiAccessible* node : before) unref(node);
    unref(app);
  }
  for (const char* type : reader_events) atspi_event_listener_deregister(listener, type, nullptr);
  unref(listener);
  std::printf("walks %ld nodes %ld events %ld\n", walks, nodes, events);
  return 0;
}
