#pragma once

// The window's action callbacks and the replaceable handlers they run.

#include <map>
#include <utility>

#include <QtQml/qqmlregistration.h>
#include <QMetaMethod>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace kelvaro {

// One replaceable handler per signal of an object: setting a handler for a signal drops the
// one set before. The window's action and title-bar callbacks use it.
class HandlerSlots {
 public:
  HandlerSlots() = default;
  HandlerSlots(const HandlerSlots&) = delete;
  HandlerSlots& operator=(const HandlerSlots&) = delete;
  ~HandlerSlots() { clear(); }

  template <class Object, class Signal, class Handler>
  void set(Object* sender, Signal signal, Handler&& handler) {
    const int index = QMetaMethod::fromSignal(signal).methodIndex();
    auto& connection = connections_[index];
    QObject::disconnect(connection);
    connection = QObject::connect(sender, signal, sender, std::forward<Handler>(handler),
                                  Qt::DirectConnection);
  }

  void clear() {
    for (auto& [index, connection] : connections_) QObject::disconnect(connection);
    connections_.clear();
  }

 private:
  std::map<int, QMetaObject::Connection> connections_;
};

// The window's action callbacks. Elements of the window emit them on the UI thread; the
// controller sets one handler on each (set_handler), which runs synchronously. Without a
// handler an emission does nothing.
class UiActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The actions of the engine's window (QML singleton factory).
  static UiActions* create(QQmlEngine* qml_engine, QJSEngine* js_engine);

  // Replaces the handler of one callback: set_handler(&UiActions::retry, [&] { ... }).
  template <class Signal, class Handler>
  void set_handler(Signal signal, Handler&& handler) {
    handlers_.set(this, signal, std::forward<Handler>(handler));
  }

 signals:
  void choose_folder();
  void cancel_job();
  void choose_channel(int row);
  void check_again();
  void close_window();
  void install(bool start_menu_shortcut, bool desktop_shortcut);
  void launch_app();
  void confirm_change_folder();
  void open_install_folder();
  void start_uninstall();
  void open_url(const QString& url);
  void retry();
  void set_language(int row);  // 0 Russian, 1 English
  void skip_anyway();
  void skip_update();
  void accept_update();
  void uninstall(bool delete_all_data);
  void verify_integrity();

 private:
  friend class SharedGlobals;
  // No default constructor: Qt would build its own instance instead of calling create().
  explicit UiActions(QObject* parent) : QObject(parent) {}

  HandlerSlots handlers_;
};

}  // namespace kelvaro
