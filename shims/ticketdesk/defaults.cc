// The ticket defaults of the Leash API, read from the core library's configuration on every call, and the
// fixed lifetime bounds.
#include <stdint.h>

#include "contracts/quenwick.h"
#include "shims/ticketdesk/ticketdesk.h"

namespace {

constexpr int kSecondsPerMinute = 60;

// ConfiguredMinutes()
//
// The time `key` of "libdefaults" in whole minutes (signed division, truncating toward zero), or
// `default_seconds` in minutes when it is absent or unreadable, or when no context can be made.  The context
// is made and released here: nothing is cached, so a changed configuration shows on the next call.
int ConfiguredMinutes(const char *key, int default_seconds) {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return default_seconds / kSecondsPerMinute;
  int seconds = krb5_config_get_time_default(context, nullptr, default_seconds, "libdefaults", key,
                                             static_cast<const char *>(nullptr));
  krb5_free_context(context);
  return static_cast<int>(static_cast<int64_t>(seconds) / kSecondsPerMinute);
}

// ConfiguredFlag()
//
// The boolean `key` of "libdefaults" as the core library reads it, or `default_value` when it is absent or
// unreadable, or when no context can be made.
int ConfiguredFlag(const char *key, int default_value) {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return default_value;
  krb5_boolean value = krb5_config_get_bool_default(context, nullptr, default_value, "libdefaults", key,
                                                    static_cast<const char *>(nullptr));
  krb5_free_context(context);
  return value;
}

}  // namespace

extern "C" {

int Leash_get_default_lifetime(void) noexcept { return ConfiguredMinutes("ticket_lifetime", 36000); }
int Leash_get_default_renew_till(void) noexcept { return ConfiguredMinutes("renew_lifetime", 604800); }
int Leash_get_default_forwardable(void) noexcept { return ConfiguredFlag("forwardable", 1); }
int Leash_get_default_renewable(void) noexcept { return ConfiguredFlag("renewable", 1); }
int Leash_get_default_noaddresses(void) noexcept { return ConfiguredFlag("noaddresses", 1); }
int Leash_get_default_proxiable(void) noexcept { return ConfiguredFlag("proxiable", 0); }

int Leash_get_default_publicip(void) noexcept { return 0; }
int Leash_get_default_life_min(void) noexcept { return 5; }
int Leash_get_default_life_max(void) noexcept { return 1440; }
int Leash_get_default_renew_min(void) noexcept { return 600; }
int Leash_get_default_renew_max(void) noexcept { return 43200; }

}  // extern "C"
