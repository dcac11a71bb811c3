// Cache-type plug-ins: opening a module, reading its `ccache_ops` descriptor, checking the table it hands out
// and registering the type by its prefix.
#include <stdarg.h>
#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "outside/quenwick/internal/host.h"
#include "platform/win32.h"

namespace quenwick {
namespace {

// One module the process tried to use: its table, or why it was skipped.  Modules are opened once per process
// and used ones stay loaded until the process ends, since cache handles of their types may outlive any
// context.
struct LoadedModule {
  Text path;
  const cache_ops_table *table = nullptr;
  Text note;
};

constinit SpinLock modules_lock;
constinit List<LoadedModule> *modules = nullptr;  // Made on first use, kept for the process.

// Skip()
//
// Records in `loaded` why its module is not used: the note for the context ("Plug-in PATH " and the reason),
// and the same told once per process on standard error.  False when memory runs out.
bool Skip(LoadedModule *loaded, const char *fmt, ...) KRB5_PRINTF(2, 3);
bool Skip(LoadedModule *loaded, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Text reason = FormatV(fmt, args);
  va_end(args);
  Text line = Format("plug-in %s %s", loaded->path.c_str(), reason.c_str());
  if (!reason.ok() || !line.ok() ||
      !loaded->note.AppendFormat("Plug-in %s %s", loaded->path.c_str(), reason.c_str()))
    return false;
  TellOnce(line);
  return true;
}

// Opens the module at `path` into `loaded` (its table, or the note why it cannot be used); false when memory
// runs out, with the module given back.  Only a full path is opened: a relative one would be found in the
// folder the program runs in, and so the code would be whatever that folder holds.
bool Open(krb5_context context, const Text &path, LoadedModule *loaded) {
  loaded->table = nullptr;
  if (!loaded->path.Assign(path)) return false;
  if (!host::IsFullPath(path.c_str())) return Skip(loaded, "refused: it is not a full path");
  Text why;
  HMODULE module = host::OpenModule(path, &why);
  if (module == nullptr) {
    if (!why.ok() || why.empty()) return false;
    return Skip(loaded, "cannot be loaded: %s", why.c_str());
  }
  const cache_plugin_descriptor *descriptor =
      reinterpret_cast<const cache_plugin_descriptor *>(GetProcAddress(module, "ccache_ops"));
  bool skipped = false;
  void *value = nullptr;
  if (descriptor == nullptr) {
    skipped = Skip(loaded, "has no ccache_ops descriptor");
  } else if (descriptor->init == nullptr) {
    skipped = Skip(loaded, "has no init function in its ccache_ops descriptor");
  } else if (krb5_error_code rc = descriptor->init(context, &value); rc != 0 || value == nullptr) {
    skipped = Skip(loaded, "failed to initialise (code %d)", static_cast<int>(rc));
    value = nullptr;
  } else {
    const cache_ops_table *table = static_cast<const cache_ops_table *>(value);
    if (table->version != KRB5_CC_OPS_VERSION) {
      skipped = Skip(loaded, "offers a cache operations table of version %d, not %d",
                     static_cast<int>(table->version), KRB5_CC_OPS_VERSION);
    } else if (table->prefix == nullptr || table->prefix[0] == '\0' || strchr(table->prefix, ':') != nullptr) {
      skipped = Skip(loaded, "offers a cache type without a usable prefix");
    } else if (table->resolve == nullptr || table->close == nullptr || table->get_name == nullptr) {
      skipped = Skip(loaded, "lacks the resolve, close or get_name operation");
    } else {
      loaded->table = table;
      return true;
    }
  }
  if (value != nullptr && descriptor->fini != nullptr) descriptor->fini(value);
  FreeLibrary(module);
  return skipped;
}

// Copies what the process knows of the module into `out`; false when memory runs out.
bool CopyModule(const LoadedModule &from, LoadedModule *out) {
  out->table = from.table;
  return out->path.Assign(from.path) && out->note.Assign(from.note);
}

// What the process knows of the module at `path` (opening it the first time any context asks for it), copied
// into `out`; false when memory runs out.
bool Find(krb5_context context, const Text &path, LoadedModule *out) {
  {
    LockGuard guard(modules_lock);
    if (modules != nullptr) {
      for (const LoadedModule &loaded : *modules) {
        if (loaded.path == path) return CopyModule(loaded, out);
      }
    }
  }
  // Opened outside the lock: a plug-in's own start-up code may call back into the library.
  LoadedModule loaded;
  if (!Open(context, path, &loaded)) return false;
  LockGuard guard(modules_lock);
  if (modules == nullptr) modules = Made<List<LoadedModule>>();
  if (modules == nullptr) return false;
  for (const LoadedModule &other : *modules) {
    if (other.path == path) return CopyModule(other, out);  // Another thread got there first; its result stands.
  }
  LoadedModule kept;
  if (!CopyModule(loaded, &kept) || !modules->Push(std::move(kept))) return false;
  *out = std::move(loaded);
  return true;
}

}  // namespace

bool AddPluginNote(krb5_context context, const Text &note) {
  if (!context->plugin_notes.empty()) context->plugin_notes.Append("; ");
  return context->plugin_notes.Append(note);
}

krb5_error_code LoadPlugins(krb5_context context) {
  List<Text> paths;
  const Text *search = context->config.Find({"plugins", "ccache_search_default"});
  bool search_default = true;
  if (search != nullptr && !ParseBoolValue(search->c_str(), &search_default)) search_default = true;
  if (search_default && !host::DefaultPluginFiles(&paths)) return KRB5_ENOMEM;
  List<const Text *> configured;
  if (!context->config.FindAll({"plugins", "ccache"}, &configured)) return KRB5_ENOMEM;
  for (const Text *path : configured) {
    Text copy;
    if (!path->empty() && (!copy.Assign(*path) || !paths.Push(std::move(copy)))) return KRB5_ENOMEM;
  }
  for (const Text &path : paths) {
    LoadedModule loaded;
    if (!Find(context, path, &loaded)) return KRB5_ENOMEM;
    if (loaded.table == nullptr) {
      if (!AddPluginNote(context, loaded.note)) return KRB5_ENOMEM;
      continue;
    }
    bool taken = false;
    for (const cache_ops_table *type : context->types) {
      if (type == loaded.table) {
        taken = true;  // The same module listed twice: once is enough.
      } else if (strcmp(type->prefix, loaded.table->prefix) == 0) {
        Text note = Format("Plug-in %s skipped: the cache type %s is already registered", path.c_str(),
                           loaded.table->prefix);
        Text line = Format("plug-in %s skipped: the cache type %s is already registered", path.c_str(),
                           loaded.table->prefix);
        if (!note.ok() || !line.ok() || !AddPluginNote(context, note)) return KRB5_ENOMEM;
        TellOnce(line);
        taken = true;
      }
    }
    if (!taken && !context->types.Push(loaded.table)) return KRB5_ENOMEM;
  }
  return 0;
}

}  // namespace quenwick
