// Cache-type plug-ins: opening a module, reading its `ccache_ops` descriptor, checking the table it hands out
// and registering the type by its prefix.
#include <string.h>

#include <string>
#include <vector>

#include "outside/quenwick/internal/context.h"
#include "outside/quenwick/internal/host.h"
#include "platform/win32.h"

namespace quenwick {
namespace {

// One module the process tried to use: its table, or why it was skipped.  Modules are opened once per process
// and used ones stay loaded until the process ends, since cache handles of their types may outlive any
// context.
struct LoadedModule {
  std::string path;
  const cache_ops_table *table;
  std::string note;
};

constinit SpinLock modules_lock;
constinit std::vector<LoadedModule> *modules = nullptr;  // Made on first use, kept for the process.

LoadedModule Open(krb5_context context, const std::string &path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return {path, nullptr, "Plug-in " + path + " cannot be loaded"};
  const cache_plugin_descriptor *descriptor =
      reinterpret_cast<const cache_plugin_descriptor *>(GetProcAddress(module, "ccache_ops"));
  std::string note;
  void *value = nullptr;
  if (descriptor == nullptr) {
    note = "Plug-in " + path + " has no ccache_ops descriptor";
  } else if (descriptor->init == nullptr) {
    note = "Plug-in " + path + " has no init function in its ccache_ops descriptor";
  } else if (krb5_error_code rc = descriptor->init(context, &value); rc != 0 || value == nullptr) {
    note = Format("Plug-in %s failed to initialise (code %d)", path.c_str(), static_cast<int>(rc));
    value = nullptr;
  } else {
    const cache_ops_table *table = static_cast<const cache_ops_table *>(value);
    if (table->version != KRB5_CC_OPS_VERSION) {
      note = Format("Plug-in %s offers a cache operations table of version %d, not %d", path.c_str(),
                    static_cast<int>(table->version), KRB5_CC_OPS_VERSION);
    } else if (table->prefix == nullptr || table->prefix[0] == '\0' ||
               strchr(table->prefix, ':') != nullptr) {
      note = "Plug-in " + path + " offers a cache type without a usable prefix";
    } else if (table->resolve == nullptr || table->close == nullptr || table->get_name == nullptr) {
      note = "Plug-in " + path + " lacks the resolve, close or get_name operation";
    } else {
      return {path, table, std::string()};
    }
  }
  if (value != nullptr && descriptor->fini != nullptr) descriptor->fini(value);
  FreeLibrary(module);
  return {path, nullptr, note};
}

// The table of `path`, opening the module the first time any context asks for it.
LoadedModule Find(krb5_context context, const std::string &path) {
  {
    LockGuard guard(modules_lock);
    if (modules != nullptr) {
      for (const LoadedModule &loaded : *modules) {
        if (loaded.path == path) return loaded;
      }
    }
  }
  // Opened outside the lock: a plug-in's own start-up code may call back into the library.
  LoadedModule loaded = Open(context, path);
  LockGuard guard(modules_lock);
  if (modules == nullptr) modules = new std::vector<LoadedModule>;
  for (const LoadedModule &other : *modules) {
    if (other.path == path) return other;  // Another thread got there first; its result stands.
  }
  modules->push_back(loaded);
  return loaded;
}

void AddNote(krb5_context context, const std::string &note) {
  if (!context->plugin_notes.empty()) context->plugin_notes += "; ";
  context->plugin_notes += note;
}

}  // namespace

void LoadPlugins(krb5_context context) {
  std::vector<std::string> paths;
  const std::string *search = context->config.Find({"plugins", "ccache_search_default"});
  bool search_default = true;
  if (search != nullptr && !ParseBoolValue(*search, &search_default)) search_default = true;
  if (search_default) paths = host::DefaultPluginFiles();
  for (const std::string &path : context->config.FindAll({"plugins", "ccache"})) {
    if (!path.empty()) paths.push_back(path);
  }
  for (const std::string &path : paths) {
    LoadedModule loaded = Find(context, path);
    if (loaded.table == nullptr) {
      AddNote(context, loaded.note);
      continue;
    }
    bool taken = false;
    for (const cache_ops_table *type : context->types) {
      if (type == loaded.table)
        taken = true;  // The same module listed twice: once is enough.
      else if (strcmp(type->prefix, loaded.table->prefix) == 0) {
        AddNote(context, "Plug-in " + path + " skipped: the cache type " + loaded.table->prefix +
                             " is already registered");
        taken = true;
      }
    }
    if (!taken) context->types.push_back(loaded.table);
  }
}

}  // namespace quenwick
