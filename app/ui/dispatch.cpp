#include "app/ui/dispatch.h"

#include <variant>

#include "app/ui/check_flow.h"
#include "app/ui/install_flow.h"
#include "app/ui/opener_flow.h"
#include "app/ui/removal_flow.h"
#include "app/ui/settings_flow.h"
#include "app/ui/update_flow.h"
#include "app/ui/verify_flow.h"

namespace kelvaro {

// Each job goes to the flow that declares run_job for it: a job without one does not compile.
void handle_job(Job job, GuiState& state, const WindowWeak& window) {
  std::visit([&](const auto& j) { run_job(j, state, window); }, job.value);
}

}  // namespace kelvaro
