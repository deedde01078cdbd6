// What a screen reader meets in the built updater's window under a private X server and its
// own session bus: the tree of accessible nodes the window publishes on the accessibility bus,
// where its focus goes as the pages change, the progress it reports and what an open layer
// leaves to be read, in both languages, read through libatspi as a reader reads them.

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "tests/e2e/atspi_reader.h"
#include "tests/e2e/window_fixture.h"
#include "window/ui_texts.h"

namespace kelvaro::test {
namespace {

// The text with its placeholder filled.
std::string fill(std::string text, const std::string& value) {
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The tree as text, for the failures' messages.
std::string describe(const std::vector<AccessibleNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    out += fmt::format("{:{}}{} '{}' '{}'{}{}{}{}", "", 2 * n.depth, n.role, n.name, n.description,
                       n.showing ? " showing" : "", n.sensitive ? " sensitive" : "",
                       n.focusable ? " focusable" : "", n.focused ? " focused" : "");
    if (n.value) out += fmt::format(" value {}/{}/{}", *n.value, *n.minimum, *n.maximum);
    if (n.text) out += fmt::format(" text '{}'", *n.text);
    out += "\n";
  }
  return out;
}

// The nodes that say they show, below the window's frame.
std::vector<AccessibleNode> showing(const std::vector<AccessibleNode>& nodes) {
  std::vector<AccessibleNode> out;
  std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(out),
               [](const AccessibleNode& n) { return n.showing && n.depth > 0; });
  return out;
}

// The subtree below the first node of that role and name (the node itself excluded).
std::vector<AccessibleNode> below(const std::vector<AccessibleNode>& nodes, const std::string& role,
                                  const std::string& name) {
  std::vector<AccessibleNode> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].role != role || nodes[i].name != name) continue;
    for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
      out.push_back(nodes[j]);
    break;
  }
  return out;
}

class ScreenReader : public AccessibleWindowSession,
                     public ::testing::WithParamInterface<const char*> {
 protected:
  bool russian() const { return std::string(GetParam()) == "ru"; }

  // The window's text in the test's language.
  std::string tr(std::string_view english) const {
    for (const TextPair& pair : ui_text_pairs) {
      if (pair.english == english) return std::string(russian() ? pair.russian : pair.english);
    }
    ADD_FAILURE() << "no such text: " << english;
    return {};
  }
  std::string tr(TextId id) const {
    return std::string(ui_text(id, russian() ? Language::Russian : Language::English));
  }

  // Presses keys (xdotool's names) in the window, as the keyboard does.
  void keys(const std::vector<std::string>& names) {
    ASSERT_FALSE(window_.empty());
    std::vector<std::string> args = {"windowfocus", "--sync", window_, "key", "--delay", "100"};
    args.insert(args.end(), names.begin(), names.end());
    const auto r = tool("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Starts the updater in the test's language, finds its window and its application on the
  // bus, and gives the window the keyboard (there is no window manager to do it).
  void open(std::optional<Child>& child) {
    child.emplace(box_.start(dev({"--lang", GetParam()})));
    ASSERT_FALSE(find_window(*child).empty());
    ASSERT_TRUE(reader_.find_application(window_pid())) << "no accessible application";
    const auto r = tool("/usr/bin/xdotool", {"windowfocus", "--sync", window_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // An update of 24 MB that do not compress, its chunks each held back `delay_ms`: the download
  // takes seconds and the bar moves in steps. A test that only needs the download going holds
  // the chunks longer, so that a loaded machine does not end it first.
  void offer_slow_update(int delay_ms = 700) {
    ASSERT_NO_FATAL_FAILURE(install_build_1_offer_build_2(24 << 20));
    auto slow = parse_fault_rule(fmt::format("delay={}", delay_ms));
    ASSERT_TRUE(slow.has_value()) << slow.error();
    server_->set_fault("chunks/*", *slow);
  }

  // Waits until the focus is on the named control and gives that node.
  AccessibleNode focus_on(const std::string& name) {
    const auto node = reader_.wait_focus(name);
    if (!node) ADD_FAILURE() << "no focus on '" << name << "'; tree:\n" << describe(reader_.tree());
    return node.value_or(AccessibleNode{});
  }

  void offer_two_notes();

  AtspiReader reader_;
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, ScreenReader, ::testing::Values("en", "ru"));

// The offer, Return, the progress page of a slow download, the done page, Tab and Return: by
// the keys alone, each page takes the focus on its main control, which says what the page is;
// the notes' bodies are text and the bar reports its value as it moves.
TEST_P(ScreenReader, KeysAloneTakeTheOfferThroughTheDownloadToTheDonePage) {
  ASSERT_NO_FATAL_FAILURE(offer_slow_update());
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(open(child));

  const auto offer = focus_on(tr("Update"));
  EXPECT_EQ(offer.role, "push button");
  const std::string size_line = fill(tr("Download size: {}"), "");
  EXPECT_THAT(offer.description,
              ::testing::StartsWith(tr("Update available") + "\n1.0.0 → 1.1.0\n" + size_line));
  EXPECT_TRUE(offer.sensitive);
  // The notes' bodies as text in the list: the list items' words, without the markup.
  const auto notes = below(reader_.tree(), "list", tr("WHAT'S NEW"));
  const std::string body = russian() ? "Новое: чаты" : "New: chats open at once\n--safe";
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const AccessibleNode& n) {
    return n.role == "label" && n.name == body && n.showing;
  })) << describe(notes);
  // Text is no Tab stop, and the few notes fit: no scroll bar shows.
  for (const auto& n : reader_.tree()) {
    if (n.role == "label") {
      EXPECT_FALSE(n.focusable) << n.name;
    }
  }
  for (const auto& n : notes) {
    if (n.role == "scroll bar") {
      EXPECT_FALSE(n.showing) << describe(notes);
    }
  }

  ASSERT_NO_FATAL_FAILURE(keys({"Return"}));
  const auto cancel = focus_on(tr("Cancel"));
  EXPECT_EQ(cancel.role, "push button");
  EXPECT_EQ(cancel.description, tr(TextId::Downloading));
  // The bar on its way: its name, its range, and the figures line as its description.
  const auto bar = reader_.wait_for([&](const AccessibleNode& n) {
    return n.role == "progress bar" && n.value.value_or(0) > 0 && !n.description.empty();
  });
  ASSERT_TRUE(bar.has_value()) << describe(reader_.tree());
  EXPECT_EQ(bar->name, tr("Download progress"));
  EXPECT_EQ(*bar->minimum, 0);
  EXPECT_EQ(*bar->maximum, 100);
  EXPECT_LT(*bar->value, 100);
  EXPECT_THAT(bar->description, ::testing::HasSubstr(" / "));

  const auto launch = focus_on(tr("Launch Kelvaro"));
  EXPECT_EQ(launch.role, "push button");
  EXPECT_EQ(launch.description, fill(tr("Done: Kelvaro {}"), "1.1.0"));
  // The moves were reported to the reader as they came, in order. The bar moves in whole per
  // cent; a value read once the bar was gone has come back from libatspi with no error and no
  // value at all (a subnormal number such as 4.65e-310, memory it never wrote), so only whole
  // per cents count.
  std::vector<double> values;
  std::copy_if(reader_.value_events().begin(), reader_.value_events().end(),
               std::back_inserter(values),
               [](double v) { return v >= 0 && v <= 100 && v == std::floor(v); });
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0; }))
      << values.size() << " value changes";
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);

  ASSERT_NO_FATAL_FAILURE(keys({"Tab"}));
  EXPECT_EQ(focus_on(tr("Close")).role, "push button");
  ASSERT_NO_FATAL_FAILURE(keys({"Return"}));
  EXPECT_EQ(child->wait().exit_code, 0);
}

// The menu opened during a slow download: its Verify and Remove, dimmed while the job runs,
// are disabled to the reader as well, and the menu's Close is not.
TEST_P(ScreenReader, ControlsDimmedDuringADownloadAreDisabled) {
  // The download lasts half a minute: it must still run when the menu has closed again.
  ASSERT_NO_FATAL_FAILURE(offer_slow_update(5000));
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(open(child));
  focus_on(tr("Update"));
  ASSERT_NO_FATAL_FAILURE(keys({"Return"}));
  focus_on(tr("Cancel"));

  click(489, 20);
  const auto close = focus_on(tr("Close"));
  EXPECT_TRUE(close.enabled && close.sensitive);
  const auto tree = reader_.tree();
  for (const std::string& name : {tr("Verify integrity"), tr("Remove Kelvaro…")}) {
    const auto control = std::find_if(tree.begin(), tree.end(), [&](const AccessibleNode& n) {
      return n.role == "push button" && n.name == name && n.showing;
    });
    ASSERT_NE(control, tree.end()) << name << "\n" << describe(tree);
    EXPECT_FALSE(control->enabled) << name;
    EXPECT_FALSE(control->sensitive) << name;
  }
  ASSERT_NO_FATAL_FAILURE(keys({"Escape"}));
  focus_on(tr("Cancel"));
}

// The required update skipped by the keys: the dialog is an alert named by its title with its
// message, its Update focused, and nothing beneath it shows; Escape gives the page back. The
// menu is a dialog with the about text.
TEST_P(ScreenReader, DialogsAndTheMenuHideWhatLiesBeneath) {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  make_source(2);
  publish(2, "1.1.0", true);
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(open(child));
  focus_on(tr("Update"));

  ASSERT_NO_FATAL_FAILURE(keys({"shift+Tab", "Return"}));  // Skip, pressed
  const auto update = focus_on(tr("Update"));
  const auto tree = reader_.tree();
  const auto alert = std::find_if(tree.begin(), tree.end(),
                                  [](const AccessibleNode& n) { return n.role == "alert"; });
  ASSERT_NE(alert, tree.end()) << describe(tree);
  EXPECT_EQ(alert->name, tr("Required update"));
  EXPECT_EQ(alert->description,
            tr("This is a required update — without it Kelvaro may work unreliably."));
  const auto inside = below(tree, "alert", alert->name);
  EXPECT_TRUE(std::any_of(inside.begin(), inside.end(),
                          [](const AccessibleNode& n) { return n.focused; }));
  // Only the alert and what it holds show.
  auto shown = showing(tree);
  EXPECT_EQ(shown.size(), 1 + showing(inside).size()) << describe(shown);
  ASSERT_NO_FATAL_FAILURE(keys({"Escape"}));
  focus_on(tr("Skip"));

  // The menu, opened by the pointer.
  click(489, 20);
  focus_on(tr("Close"));
  const auto with_menu = reader_.tree();
  const auto menu = std::find_if(with_menu.begin(), with_menu.end(), [](const AccessibleNode& n) {
    return n.role == "dialog" && n.showing;
  });
  ASSERT_NE(menu, with_menu.end()) << describe(with_menu);
  EXPECT_EQ(menu->name, tr("Kelvaro Updater"));
  EXPECT_EQ(menu->description, fill(tr("Version {}"), "0.2.0") + "\n" +
                                   tr("Installer and updater for Kelvaro."));
  EXPECT_EQ(showing(with_menu).size(), 1 + showing(below(with_menu, "dialog", menu->name)).size())
      << describe(showing(with_menu));
  ASSERT_NO_FATAL_FAILURE(keys({"Escape"}));

}

// Build 1 installed, builds 2 and 3 published with notes in both languages: the newest
// short with a link, the one before long enough to run below the list, with a link at its end.
void ScreenReader::offer_two_notes() {
  make_bare_install();
  make_source(1);
  publish(1, "1.0.0");
  ASSERT_EQ(box_.run(dev({"--apply"})).exit_code, 0);
  std::string lines_ru, lines_en;
  for (int line = 1; line <= 8; ++line) {
    lines_ru += "- строка изменений " + std::to_string(line) + "\n";
    lines_en += "- a line of changes " + std::to_string(line) + "\n";
  }
  const auto publish_with = [&](int build, const char* version, const char* date,
                                ReleaseNotes notes) {
    make_source(build);
    ReleaseOptions options;
    options.build = static_cast<std::uint64_t>(build);
    options.version = version;
    options.date = date;
    options.notes = std::move(notes);
    auto published = publish_release(source(), tree(), options, *key_);
    ASSERT_TRUE(published.has_value()) << published.error();
  };
  publish_with(2, "1.1.0", "2026-02-01",
               {{"Исправления старта", "Start-up fixes"},
                {lines_ru + "\nСм. [старую заметку](https://kelvaro.app/old).",
                 lines_en + "\nSee the [old note](https://kelvaro.app/old)."}});
  publish_with(3, "1.2.0", "2026-03-01",
               {{"Быстрее", "Faster"},
                {"Чаты **открываются** сразу. [Сайт](https://kelvaro.app/new)",
                 "Chats **open** at once. See the [site](https://kelvaro.app/new)"}});
}

// The notes by the keys alone: each note one list item that says its version and date and
// holds its words as text, in order; Down and End move the reader from note to note; a link
// scrolled out of the list is not showing, and shows once the list brings it into view.
TEST_P(ScreenReader, TheKeysMoveThroughTheNotesWhichSayTheirWords) {
  ASSERT_NO_FATAL_FAILURE(offer_two_notes());
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(open(child));
  focus_on(tr("Update"));

  const std::vector<std::string> names = {"1.2.0, 2026-03-01", "1.1.0, 2026-02-01",
                                          "1.0.0, 2026-01-01"};
  const std::string newest_words =
      russian() ? "Чаты открываются сразу. Сайт" : "Chats open at once. See the site";
  const auto link_shows = [&](const std::vector<AccessibleNode>& notes, const std::string& name) {
    const auto link = std::find_if(notes.begin(), notes.end(), [&](const AccessibleNode& n) {
      return n.role == "link" && n.name == name;
    });
    EXPECT_NE(link, notes.end()) << name << "\n" << describe(notes);
    return link != notes.end() && link->showing;
  };
  const std::string site = russian() ? "Сайт" : "site";
  const std::string old_note = russian() ? "старую заметку" : "old note";
  {
    const auto notes = below(reader_.tree(), "list", tr("WHAT'S NEW"));
    std::vector<std::string> items;
    for (const auto& n : notes) {
      if (n.role == "list item") items.push_back(n.name);
      // Every text gives its words to a review.
      if (n.role == "label") {
        EXPECT_EQ(n.text, n.name) << describe(notes);
      }
    }
    EXPECT_EQ(items, names) << describe(notes);
    const auto newest = below(notes, "list item", names[0]);
    std::vector<std::string> texts;
    for (const auto& n : newest) {
      if (n.role == "label") texts.push_back(n.text.value_or(""));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"1.2.0", "2026-03-01",
                                               russian() ? "Быстрее" : "Faster", newest_words}))
        << describe(newest);
    EXPECT_TRUE(link_shows(notes, site));
    EXPECT_FALSE(link_shows(notes, old_note));
  }

  ASSERT_NO_FATAL_FAILURE(keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"}));
  EXPECT_EQ(focus_on(tr("WHAT'S NEW")).role, "list");
  ASSERT_NO_FATAL_FAILURE(keys({"Down"}));
  const auto newest = focus_on(names[0]);
  EXPECT_EQ(newest.role, "list item");
  EXPECT_EQ(newest.description, (russian() ? "Быстрее\n" : "Faster\n") + newest_words);
  ASSERT_NO_FATAL_FAILURE(keys({"Down"}));
  EXPECT_THAT(focus_on(names[1]).description,
              ::testing::EndsWith(russian() ? "См. старую заметку." : "See the old note."));
  ASSERT_NO_FATAL_FAILURE(keys({"End"}));
  EXPECT_EQ(focus_on(names[2]).description, russian() ? "Исправления" : "Fixes");
  const auto notes = below(reader_.tree(), "list", tr("WHAT'S NEW"));
  EXPECT_FALSE(link_shows(notes, site));
  EXPECT_TRUE(link_shows(notes, old_note));
}

// A feed that cannot be fetched at start-up: the error page opens with Retry focused, which
// says what went wrong, whenever the end of the check reaches the window.
TEST_P(ScreenReader, AnErrorAtStartUpFocusesRetry) {
  install_build_1_publish_build_2();
  auto refused = parse_fault_rule("drop");
  ASSERT_TRUE(refused.has_value()) << refused.error();
  server_->set_fault("stable/feed-linux-x64.json", *refused);
  std::optional<Child> child;
  ASSERT_NO_FATAL_FAILURE(open(child));
  const auto retry = focus_on(tr("Retry"));
  EXPECT_EQ(retry.role, "push button");
  EXPECT_TRUE(retry.sensitive);
  EXPECT_THAT(retry.description, ::testing::StartsWith(tr("Something went wrong")));
}

}  // namespace
}  // namespace kelvaro::test
