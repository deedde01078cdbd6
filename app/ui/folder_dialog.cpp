#include "app/ui/folder_dialog.h"

#include <future>
#include <memory>
#include <system_error>

#include <QFile>
#include <QFileDialog>
#include <QQuickWindow>
#include <QWindow>

#include "app/ui/closures.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace {

using Answer = std::promise<std::optional<QString>>;

// Opens the dialog without waiting for it; the answer is set once, when it closes.
void open_folder_dialog(UpdaterWindow& window, const QString& start,
                        std::shared_ptr<Answer> answer) {
  auto* dialog = new QFileDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  if (!start.isEmpty()) dialog->setDirectory(start);
  // A dialog without a parent widget still belongs to the updater's window.
  dialog->winId();
  if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(&window.window());
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty()) {
      answer->set_value(chosen.front());
    } else {
      answer->set_value(std::nullopt);
    }
  });
  dialog->open();
}

// The folder itself when it exists, else its nearest parent that does: a dialog told to start
// in a missing folder starts in the working folder instead.
std::filesystem::path nearest_existing_folder(const std::filesystem::path& folder) {
  std::filesystem::path at = folder.lexically_normal();
  while (!at.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(at, ec)) return at;
    if (!at.has_relative_path()) break;
    at = at.has_filename() ? at.parent_path() : at.parent_path().parent_path();
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> choose_folder(const WindowWeak& window,
                                                   const std::filesystem::path& start) {
  auto answer = std::make_shared<Answer>();
  std::future<std::optional<QString>> chosen = answer->get_future();
  const QString start_text =
      QFile::decodeName(QByteArray::fromStdString(nearest_existing_folder(start).native()));
  post_to_window(window, [start_text, answer = std::move(answer)](UpdaterWindow& w) mutable {
    open_folder_dialog(w, start_text, std::move(answer));
  });
  try {
    const std::optional<QString> folder = chosen.get();
    if (!folder || folder->isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(*folder).toStdString());
  } catch (const std::future_error&) {
    // The call that would have opened the dialog was dropped: no window, no event loop.
    return std::nullopt;
  }
}

}  // namespace kelvaro
