// Runs a shared module's DllMain at load and unload, as the Windows loader does with process notifications.
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) __attribute__((weak));

namespace {

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

__attribute__((constructor)) void ModuleAttach() {
  if (DllMain != nullptr) DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void ModuleDetach() {
  if (DllMain != nullptr) DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
