#include "app/ui/ui_post.h"

#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>

namespace kelvaro {
namespace {

// One event loop per process, so one mailbox: the flag says whether the loop's application
// may still take calls.
struct Mailbox {
  std::mutex lock;
  bool open = false;
};

Mailbox& mailbox() {
  static Mailbox box;
  return box;
}

}  // namespace

void UiPoster::open() {
  std::lock_guard guard(mailbox().lock);
  mailbox().open = QCoreApplication::instance() != nullptr;
}

void UiPoster::close() {
  std::lock_guard guard(mailbox().lock);
  mailbox().open = false;
}

void UiPoster::post(std::function<void()> call) {
  std::unique_lock guard(mailbox().lock);
  if (!mailbox().open) {
    guard.unlock();
    return;  // `call` and what it carries go here, outside the lock
  }
  // Queued calls on the application object run on its thread, first in, first out.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

}  // namespace kelvaro
