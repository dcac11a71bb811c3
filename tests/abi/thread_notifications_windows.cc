// Loads modules with the real loader and reports whether their thread notifications are off.
//
//   thread_notifications MODULE...   a MODULE written "+name.dll" must have turned them off in its own entry
//
// For every module: LoadLibraryA, then the loader's record of the module is read for the flag that
// DisableThreadLibraryCalls sets; a module that asked for it in its entry and was refused (as the loader does
// for a module with a static TLS directory) shows the flag clear.  The program then calls
// DisableThreadLibraryCalls on the module itself, which must succeed for every module.  One line per module;
// exit status 0 when every module passed, 1 otherwise.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/win32.h"

namespace {

// The loader's per-module record, as far as it is read here; the same layout on Windows and Wine (x64).
struct LoaderEntry {
  LIST_ENTRY in_load_order;
  LIST_ENTRY in_memory_order;
  LIST_ENTRY in_initialization_order;
  void *dll_base;
  void *entry_point;
  ULONG size_of_image;
  struct {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
  } full_name, base_name;
  ULONG flags;
};
static_assert(offsetof(LoaderEntry, dll_base) == 0x30 && offsetof(LoaderEntry, flags) == 0x68);

// Set in a module's record once its thread notifications are turned off.
constexpr ULONG kNoThreadCalls = 0x00040000;

struct LoaderData {
  ULONG length;
  BOOLEAN initialized;
  void *ss_handle;
  LIST_ENTRY in_load_order;
};

// The process's list of loaded modules, from its environment block (the second pointer of the block's loader
// field, at offset 0x18 of the block on x64).
LIST_ENTRY *LoadedModules() {
  // The compiler takes the segment-relative read inside NtCurrentTeb for an access to an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  auto *teb = reinterpret_cast<unsigned char *>(NtCurrentTeb());
#pragma GCC diagnostic pop
  auto *peb = *reinterpret_cast<unsigned char **>(teb + 0x60);
  auto *loader = *reinterpret_cast<LoaderData **>(peb + 0x18);
  return &loader->in_load_order;
}

// Returns the flags of the loader's record of `module`, or -1 when no record holds it.
long long ModuleFlags(HMODULE module) {
  LIST_ENTRY *head = LoadedModules();
  for (LIST_ENTRY *link = head->Flink; link != head; link = link->Flink) {
    auto *entry = reinterpret_cast<LoaderEntry *>(link);
    if (entry->dll_base == module) return entry->flags;
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: thread_notifications [+]MODULE...\n");
    return 2;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const char *name = argv[i];
    bool own_entry = name[0] == '+';
    if (own_entry) ++name;
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) {
      printf("%s: cannot be loaded (error %lu)\n", name, GetLastError());
      ++failures;
      continue;
    }
    long long flags = ModuleFlags(module);
    bool off_at_load = flags >= 0 && (flags & kNoThreadCalls) != 0;
    std::string line = name;
    bool ok = true;
    if (own_entry) {
      line += off_at_load ? ": its entry turned thread notifications off" : ": its entry left thread notifications on";
      ok = off_at_load;
    }
    SetLastError(0);
    if (DisableThreadLibraryCalls(module)) {
      line += "; DisableThreadLibraryCalls succeeds";
    } else {
      line += "; DisableThreadLibraryCalls fails with error " + std::to_string(GetLastError());
      ok = false;
    }
    printf("%s%s\n", ok ? "" : "!! ", line.c_str());
    if (!ok) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
