// The configuration reader: files in the profile format become a tree of sections, keys and values.
#ifndef OUTSIDE_QUENWICK_INTERNAL_CONFIG_H_
#define OUTSIDE_QUENWICK_INTERNAL_CONFIG_H_

#include <stddef.h>

#include <initializer_list>

#include "contracts/quenwick.h"
#include "outside/quenwick/internal/text.h"

namespace quenwick {

// One node: a key with a text value, or (is_section) a named list of further nodes.
struct ConfigNode {
  Text name;
  Text value;
  bool is_section = false;
  List<ConfigNode> children;
};

// Everything read: the top-level sections of every file, in the order the files were read.  A key is looked
// up in the first section that has it, so earlier files win.
class Config {
 public:
  // Parse()
  //
  // Adds the sections of one file's text.  Returns 0; KRB5_CONFIG_BADFORMAT with `error` describing the first
  // fault (with its line number); 12 when memory runs out.  On failure nothing is added.  Top-level sections
  // named `left_out` (when not null) are read but not kept, and *left_out_found then tells whether there were
  // any: how a file that may not name code to load is read.
  krb5_error_code Parse(const char *text, size_t length, Text *error, const char *left_out = nullptr,
                        bool *left_out_found = nullptr);

  // Find()
  //
  // The value of the first key at the path of names (section, sub-sections..., key), or null.
  const Text *Find(const char *const *names, size_t count) const;
  const Text *Find(std::initializer_list<const char *> names) const { return Find(names.begin(), names.size()); }

  // FindAll()
  //
  // Every value at the path, in file order (keys may repeat), appended to `values` (texts the configuration
  // keeps).  False when memory runs out.
  bool FindAll(std::initializer_list<const char *> names, List<const Text *> *values) const;

 private:
  List<ConfigNode> sections_;
};

// Value readers shared by the configuration getters: true and the value, or false for text that is not one.
bool ParseTimeValue(const char *text, int *seconds);
bool ParseBoolValue(const char *text, bool *value);

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_CONFIG_H_
