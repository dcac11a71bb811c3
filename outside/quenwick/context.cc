// Contexts: reading the configuration files, loading the cache types, and the configuration getters.
#include "outside/quenwick/internal/context.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

#include "outside/quenwick/internal/host.h"

namespace quenwick {
namespace {

constexpr size_t kMaxConfigFile = 1 << 20;  // A bigger file is refused rather than read without bound.

std::vector<std::string> ConfigFiles() {
  const char *list = getenv("KRB5_CONFIG");
  if (list == nullptr) return host::DefaultConfigFiles();
  std::vector<std::string> files;
  std::string current;
  for (const char *p = list;; ++p) {
    if (*p == host::kConfigListSeparator || *p == '\0') {
      if (!current.empty()) files.push_back(current);
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return files;
}

// Reads one file into `config`, after a leading UTF-8 byte-order mark.  A file that does not exist or cannot be
// opened is left out; a file that cannot be read or parsed gives an error code.
krb5_error_code ReadConfigFile(const std::string &path, Config *config) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
    if (text.size() > kMaxConfigFile) break;
  }
  bool failed = ferror(file) != 0;
  fclose(file);
  // A folder opens on some hosts and then fails to read: it is no configuration file, so it is left out too.
  if (failed && text.empty()) return 0;
  if (failed || text.size() > kMaxConfigFile) {
    SetConfigError(std::string(TableMessage(KRB5_CONFIG_CANTOPEN)) + ": " + path);
    return KRB5_CONFIG_CANTOPEN;
  }
  // Windows editors begin a UTF-8 file with a byte-order mark; it is no part of the first line.
  size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string error;
  if (!config->Parse(text.data() + skip, text.size() - skip, &error)) {
    SetConfigError(std::string(TableMessage(KRB5_CONFIG_BADFORMAT)) + ": " + path + ", " + error);
    return KRB5_CONFIG_BADFORMAT;
  }
  return 0;
}

// The value at (names...), read from a null-terminated argument list.
const std::string *FindV(krb5_context context, va_list args) {
  std::vector<std::string> path;
  while (const char *name = va_arg(args, const char *)) path.emplace_back(name);
  return context->config.Find(path);
}

constinit SpinLock config_error_lock;
constinit std::string *config_error = nullptr;  // Made on the first failure, kept for the process.

}  // namespace

void SetConfigError(const std::string &text) {
  LockGuard guard(config_error_lock);
  if (config_error == nullptr) config_error = new std::string;
  *config_error = text;
}

std::string ConfigError() {
  LockGuard guard(config_error_lock);
  return config_error != nullptr ? *config_error : std::string();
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
// Results: 0; 22 for a null argument; 12 without memory; KRB5_CONFIG_BADFORMAT when a file cannot be parsed
// and KRB5_CONFIG_CANTOPEN when one cannot be read, both with no context made; krb5_get_error_message with a
// null context then names the file and, for a parse failure, the line and the fault.
krb5_error_code krb5_init_context(krb5_context *context) noexcept {
  if (context == nullptr) return KRB5_EINVAL;
  *context = nullptr;
  krb5_context made = new (std::nothrow) krb5_context_data;
  if (made == nullptr) return KRB5_ENOMEM;
  for (const std::string &path : quenwick::ConfigFiles()) {
    krb5_error_code rc = quenwick::ReadConfigFile(path, &made->config);
    if (rc != 0) {
      delete made;
      return rc;
    }
  }
  made->types.push_back(&quenwick::kMemoryOps);
  quenwick::LoadPlugins(made);
  *context = made;
  return 0;
}

void krb5_free_context(krb5_context context) noexcept { delete context; }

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
  const std::string *value = quenwick::FindV(context, args);
  va_end(args);
  int seconds = 0;
  return value != nullptr && quenwick::ParseTimeValue(*value, &seconds) ? seconds : def_value;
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
  const std::string *value = quenwick::FindV(context, args);
  va_end(args);
  bool parsed = false;
  return value != nullptr && quenwick::ParseBoolValue(*value, &parsed) ? (parsed ? 1 : 0) : def_value;
}

}  // extern "C"
