// Fuzzes the configuration reader: any file text is parsed or refused, and lookups over what was parsed, with
// the time and boolean readers, never crash.
#include <stddef.h>
#include <stdint.h>

#include "outside/quenwick/internal/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quenwick::Config config;
  quenwick::Text error;
  if (config.Parse(reinterpret_cast<const char *>(data), size, &error) != 0) return 0;
  static const char *const kKeys[] = {"ticket_lifetime", "renew_lifetime", "forwardable", "default_realm",
                                      "a"};
  for (const char *key : kKeys) {
    const quenwick::Text *value = config.Find({"libdefaults", key});
    if (value == nullptr) continue;
    int seconds = 0;
    bool flag = false;
    quenwick::ParseTimeValue(value->c_str(), &seconds);
    quenwick::ParseBoolValue(value->c_str(), &flag);
  }
  quenwick::List<const quenwick::Text *> values;
  config.FindAll({"plugins", "ccache"}, &values);
  config.Find({"realms", "A", "kdc"});
  return 0;
}
