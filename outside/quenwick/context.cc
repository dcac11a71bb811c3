// Contexts: reading the configuration files, loading the cache types, and the configuration getters.
#include "outside/quenwick/internal/context.h"

#include <stdlib.h>
#include <string.h>

#include "outside/quenwick/internal/environment.h"
#include "outside/quenwick/internal/host.h"

namespace quenwick {
namespace {

constexpr size_t kMaxConfigFile = 1 << 20;  // A bigger file is refused rather than read without bound.

// The files of KRB5_CONFIG (or the host's default ones), appended to `files`; 0, 12, or KRB5_CONFIG_CANTOPEN
// (told) for a list that is not Unicode, which names no file exactly.
krb5_error_code ConfigFiles(List<Text> *files) {
  Text value;
  switch (EnvironmentText("KRB5_CONFIG", &value)) {
    case Variable::kSet:
      break;
    case Variable::kUnset:
      return host::DefaultConfigFiles(files) ? 0 : KRB5_ENOMEM;
    case Variable::kNotUnicode:
      SetConfigError(Format("%s: KRB5_CONFIG is not a valid Unicode text", TableMessage(KRB5_CONFIG_CANTOPEN)));
      return KRB5_CONFIG_CANTOPEN;
    case Variable::kNoMemory:
      return KRB5_ENOMEM;
  }
  const char *list = value.c_str();
  const char *start = list;
  for (const char *p = list;; ++p) {
    if (*p != host::kConfigListSeparator && *p != '\0') continue;
    if (p > start) {
      Text file;
      if (!file.Assign(start, static_cast<size_t>(p - start)) || !files->Push(std::move(file)))
        return KRB5_ENOMEM;
    }
    if (*p == '\0') return 0;
    start = p + 1;
  }
}

// Reads one file into the context's configuration, after a leading UTF-8 byte-order mark.  A file that does
// not exist or cannot be opened is left out; a file that cannot be read or parsed gives an error code, and 12
// says memory ran out.  A file that someone else could change is read without its [plugins] section, which
// names code to load: that is told once per process and kept among the context's plug-in notes.
krb5_error_code ReadConfigFile(krb5_context context, const Text &path) {
  Text text;
  Text distrust;
  switch (host::ReadConfig(path, kMaxConfigFile, &text, &distrust)) {
    case host::ConfigRead::kRead:
      break;
    case host::ConfigRead::kLeftOut:
      return 0;
    case host::ConfigRead::kFailed:
      SetConfigError(Format("%s: %s", TableMessage(KRB5_CONFIG_CANTOPEN), path.c_str()));
      return KRB5_CONFIG_CANTOPEN;
    case host::ConfigRead::kNoMemory:
      return KRB5_ENOMEM;
  }
  // Windows editors begin a UTF-8 file with a byte-order mark; it is no part of the first line.
  size_t skip = text.size() >= 3 && memcmp(text.c_str(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  Text error;
  bool passed_over = false;
  krb5_error_code rc = context->config.Parse(text.c_str() + skip, text.size() - skip, &error,
                                             distrust.empty() ? nullptr : "plugins", &passed_over);
  if (rc == KRB5_CONFIG_BADFORMAT) {
    SetConfigError(Format("%s: %s, %s", TableMessage(KRB5_CONFIG_BADFORMAT), path.c_str(), error.c_str()));
  }
  if (rc != 0 || !passed_over) return rc;
  Text line = Format("passing over [plugins] in %s: %s", path.c_str(), distrust.c_str());
  if (!line.ok()) return KRB5_ENOMEM;
  TellOnce(line);
  Text note = Format("The [plugins] section of %s was passed over: %s", path.c_str(), distrust.c_str());
  if (!note.ok() || !AddPluginNote(context, note)) return KRB5_ENOMEM;
  return 0;
}

// The value at (names...), read from a null-terminated argument list; paths longer than any the
// configuration can hold find nothing.
const Text *FindV(krb5_context context, va_list args) {
  const char *names[32];
  size_t count = 0;
  while (const char *name = va_arg(args, const char *)) {
    if (count == sizeof names / sizeof names[0]) return nullptr;
    names[count++] = name;
  }
  return context->config.Find(names, count);
}

constinit SpinLock config_error_lock;
constinit Text *config_error = nullptr;  // Made on the first failure, kept for the process.

}  // namespace

void SetConfigError(const Text &text) {
  LockGuard guard(config_error_lock);
  if (config_error == nullptr) config_error = Made<Text>();
  // Without memory for it the description is lost; the code's own text stands in for it.
  if (config_error != nullptr && (!text.ok() || !config_error->Assign(text))) config_error->Clear();
}

bool ConfigError(Text *out) {
  LockGuard guard(config_error_lock);
  return config_error != nullptr && !config_error->empty() && out->Assign(*config_error);
}

void SpinLock::Lock() noexcept {
  while (locked_.exchange(true, std::memory_order_acquire)) {
    while (locked_.load(std::memory_order_relaxed)) {
    }
  }
}

}  // namespace quenwick

extern "C" {

// krb5_init_context()
//
// A new context, released with krb5_free_context.  It reads every file of KRB5_CONFIG (or the default files),
// where earlier files win, and registers MEMORY and the cache-type plug-ins.  Missing files are no error.
// Results: 0; 22 for a null argument; 12 when memory runs out; KRB5_CONFIG_BADFORMAT when a file cannot be
// parsed and KRB5_CONFIG_CANTOPEN when one cannot be read, both with no context made; krb5_get_error_message
// with a null context then names the file and, for a parse failure, the line and the fault.
krb5_error_code krb5_init_context(krb5_context *context) noexcept {
  if (context == nullptr) return KRB5_EINVAL;
  *context = nullptr;
  krb5_context made = quenwick::Made<krb5_context_data>();
  if (made == nullptr) return KRB5_ENOMEM;
  quenwick::List<quenwick::Text> files;
  krb5_error_code rc = quenwick::ConfigFiles(&files);
  for (size_t i = 0; rc == 0 && i < files.size(); ++i) rc = quenwick::ReadConfigFile(made, files[i]);
  if (rc == 0) rc = made->types.Push(&quenwick::kMemoryOps) ? 0 : KRB5_ENOMEM;
  if (rc == 0) rc = quenwick::LoadPlugins(made);
  if (rc != 0) {
    quenwick::Unmake(made);
    return rc;
  }
  *context = made;
  return 0;
}

void krb5_free_context(krb5_context context) noexcept { quenwick::Unmake(context); }

// krb5_config_get_time_default()
//
// The time at the path of names that follows the default (ending with a null pointer), in seconds: a plain
// number, numbers with the units d, h, m and s (or their words), or "H:MM[:SS]".  Anything absent or
// unreadable gives `def_value`.  The section argument is not used: the path always starts at the top of the
// configuration.
int krb5_config_get_time_default(krb5_context context, const krb5_config_section *, int def_value,
                                 ...) noexcept {
  if (context == nullptr) return def_value;
  va_list args;
  va_start(args, def_value);
  const quenwick::Text *value = quenwick::FindV(context, args);
  va_end(args);
  int seconds = 0;
  return value != nullptr && quenwick::ParseTimeValue(value->c_str(), &seconds) ? seconds : def_value;
}

// krb5_config_get_bool_default()
//
// The boolean at the path: yes/true/on/1 give 1, no/false/off/0 give 0 (any letter case); anything else, or
// an absent key, gives `def_value`.
krb5_boolean krb5_config_get_bool_default(krb5_context context, const krb5_config_section *,
                                          krb5_boolean def_value, ...) noexcept {
  if (context == nullptr) return def_value;
  va_list args;
  va_start(args, def_value);
  const quenwick::Text *value = quenwick::FindV(context, args);
  va_end(args);
  bool parsed = false;
  return value != nullptr && quenwick::ParseBoolValue(value->c_str(), &parsed) ? (parsed ? 1 : 0) : def_value;
}

}  // extern "C"
