#include "app/window_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/unique_fd.h"

// The bytes of the window module, placed in the executable by the build (window_module.S).
extern "C" const std::uint8_t kelvaro_window_module_start[];
extern "C" const std::uint8_t kelvaro_window_module_end[];

namespace kelvaro {
namespace {

// The loaded module's table; the module is never unloaded, its handle is dropped on purpose.
const WindowModule* loaded_module = nullptr;

std::span<const std::uint8_t> embedded_module() {
  return {kelvaro_window_module_start,
          static_cast<std::size_t>(kelvaro_window_module_end - kelvaro_window_module_start)};
}

Result<const WindowModule*> load_from_memory_file() {
  UniqueFd file(::memfd_create("kelvaro-window", MFD_CLOEXEC));
  if (!file) return fail("memfd_create: " + last_os_error());
  if (Status written = write_full(file.get(), embedded_module()); !written) {
    return fail("write: " + written.error());
  }
  const std::string name = fmt::format("/proc/self/fd/{}", file.get());
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(fmt::format("dlopen: {}", ::dlerror()));
  void* entry = ::dlsym(handle, window_module_entry_name);
  if (entry == nullptr) {
    const std::string text = fmt::format("dlsym {}: {}", window_module_entry_name, ::dlerror());
    ::dlclose(handle);
    return fail(text);
  }
  // The file stays open with the module, so that an in-process symbolizer (the sanitizers')
  // can still read it by the name the loader keeps for it.
  (void)file.release();
  return reinterpret_cast<WindowModuleEntry>(entry)();
}

}  // namespace

Result<const WindowModule*> load_window_module() {
  if (loaded_module != nullptr) return loaded_module;
  auto module = load_from_memory_file();
  if (!module) return fail("create updater window: load window module: " + module.error());
  loaded_module = *module;
  return loaded_module;
}

void end_process_if_window_worker(int code) {
  if (loaded_module != nullptr && loaded_module->ui_worker_started()) {
    loaded_module->end_process(code);
  }
}

}  // namespace kelvaro
