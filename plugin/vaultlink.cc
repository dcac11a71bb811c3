// The module edge of the "API" cache-type plug-in: the exported descriptor the core library reads, and the
// process notifications that set up and tear down the process-wide service state.
#include "platform/win32.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"

extern "C" {

// ccache_ops
//
// The one export of the module.  The core library calls `init` to obtain the operations table; `fini` is the
// plug-in's end function and does nothing.  Declared extern first: a const object otherwise stays inside this
// file.
extern const cache_plugin_descriptor ccache_ops;
constinit const cache_plugin_descriptor ccache_ops = {
    0,
    apicc_plugin_init,
    apicc_plugin_fini,
};

// DllMain()
//
// Process attach initialises the service lock; process detach shuts the service context down and deletes the
// lock.  Per-thread notifications are turned off: the module has no per-thread work.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) noexcept {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      vaultlink::ModuleAttach();
      break;
    case DLL_PROCESS_DETACH:
      vaultlink::ModuleDetach();
      break;
    default:
      break;
  }
  return TRUE;
}

}  // extern "C"
