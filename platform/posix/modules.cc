// Module handles over the dynamic loader.
//
// A module handle is the loader's own handle of the object (on glibc the object's link map), whichever call
// handed it out, so LoadLibraryA, GetModuleHandleExA, GetProcAddress, GetModuleFileNameA and FreeLibrary
// all agree on it.
#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

HMODULE ToModule(void *handle) { return static_cast<HMODULE>(handle); }
void *ToHandle(HMODULE module) { return static_cast<void *>(module); }

// CopyPath()
//
// Copies `path` into `out` of `size` bytes, cut and terminated; returns the length copied, or `size` when the
// text was cut (as Windows does).
DWORD CopyPath(const char *path, LPSTR out, DWORD size) {
  size_t length = strlen(path);
  if (length < size) {
    memcpy(out, path, length + 1);
    return static_cast<DWORD>(length);
  }
  memcpy(out, path, size - 1);
  out[size - 1] = '\0';
  return size;
}

}  // namespace

extern "C" {

// LoadLibraryA()
//
// Loads the shared object at `path` (or takes another reference to it) with every symbol bound now; release
// with FreeLibrary.  Null when it cannot be loaded or `path` is null.
HMODULE WINAPI LoadLibraryA(LPCSTR path) {
  if (path == nullptr) return nullptr;
  return ToModule(dlopen(path, RTLD_NOW | RTLD_LOCAL));
}

// GetProcAddress()
//
// The address of the exported `name` of `module`; null when it has none.  Names only: an ordinal (a "name"
// below 0x10000) finds nothing on ELF.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(ToHandle(module), name));
}

// FreeLibrary()
//
// Drops one reference of LoadLibraryA or GetModuleHandleExA; FALSE for a null handle or a loader failure.
BOOL WINAPI FreeLibrary(HMODULE module) { return module != nullptr && dlclose(ToHandle(module)) == 0; }

// GetModuleHandleExA()
//
// Stores the handle of the module that contains the address `name` (with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS), of the loaded module named `name`, or of the program (a null
// `name`).  Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the module gains a reference that
// FreeLibrary drops.  FALSE and a null handle when no loaded module matches.
BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE *module) {
  if (module == nullptr) return FALSE;
  *module = nullptr;
  bool keep_count = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0;
  void *handle = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
    Dl_info info;
    link_map *map = nullptr;
    if (dladdr1(name, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
      return FALSE;
    handle = map;
    if (!keep_count) {
      // The program itself has an empty name in its link map and is opened by the null name.
      const char *path = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : nullptr;
      if (dlopen(path, RTLD_NOW | RTLD_NOLOAD) == nullptr) return FALSE;
    }
  } else {
    handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return FALSE;
    if (keep_count && name != nullptr) dlclose(handle);
  }
  *module = ToModule(handle);
  return TRUE;
}

// GetModuleFileNameA()
//
// Stores the file name of `module` (of the program for a null handle) into `path`, cut to `size` - 1 bytes
// and terminated.  Returns its length, `size` when it was cut, or 0 on failure.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
  if (path == nullptr || size == 0) return 0;
  link_map *map = nullptr;
  if (module != nullptr && (dlinfo(ToHandle(module), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)) return 0;
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
    return CopyPath(map->l_name, path, size);
  // The program's link map has no name: the kernel knows the file.
  char program[4096];
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return 0;
  program[length] = '\0';
  return CopyPath(program, path, size);
}

}  // extern "C"
