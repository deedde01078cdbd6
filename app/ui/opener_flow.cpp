#include "app/ui/opener_flow.h"

#include <filesystem>
#include <system_error>

#include "app/gui_state.h"
#include "app/ui/system.h"
#include "base/web_link.h"

namespace kelvaro {
namespace fs = std::filesystem;

void run_job(const Job::OpenUrl& job, GuiState&, const WindowWeak&) {
  // Only web addresses leave the window; anything else could name a local file or program.
  if (is_web_link(job.url)) xdg_open_url(job.url);
}

void run_job(const Job::OpenInstallFolder&, GuiState& state, const WindowWeak&) {
  // An absolute path, so that a folder named like an option is not read as one.
  std::error_code ec;
  const fs::path folder = fs::absolute(state.install_dir(), ec);
  if (!ec) xdg_open_url(folder.string());
}

}  // namespace kelvaro
