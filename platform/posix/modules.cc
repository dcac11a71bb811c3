// Module handles over the dynamic loader.
#include <dlfcn.h>
#include <string.h>

#include "platform/win32.h"

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR path) { return static_cast<HMODULE>(dlopen(path, RTLD_NOW | RTLD_LOCAL)); }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL WINAPI FreeLibrary(HMODULE module) { return module != nullptr && dlclose(module) == 0; }

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE *module) {
  if (module == nullptr) return FALSE;
  *module = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) return FALSE;
  Dl_info info;
  if (dladdr(name, &info) == 0 || info.dli_fname == nullptr) return FALSE;
  // The handle of a module is its base address; GetModuleFileNameA maps it back to the file.
  *module = static_cast<HMODULE>(info.dli_fbase);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
  Dl_info info;
  if (path == nullptr || size == 0 || module == nullptr || dladdr(module, &info) == 0 || info.dli_fname == nullptr)
    return 0;
  size_t length = strlen(info.dli_fname);
  size_t copied = length < size ? length : size - 1;
  memcpy(path, info.dli_fname, copied);
  path[copied] = '\0';
  return static_cast<DWORD>(copied);
}

}  // extern "C"
