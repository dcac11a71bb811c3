// The configuration reader: files in the profile format become a tree of sections, keys and values.
#ifndef OUTSIDE_QUENWICK_INTERNAL_CONFIG_H_
#define OUTSIDE_QUENWICK_INTERNAL_CONFIG_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace quenwick {

// One node: a key with a text value, or (is_section) a named list of further nodes.
struct ConfigNode {
  std::string name;
  std::string value;
  bool is_section = false;
  std::vector<ConfigNode> children;
};

// Everything read: the top-level sections of every file, in the order the files were read.  A key is looked
// up in the first section that has it, so earlier files win.
class Config {
 public:
  // Parse()
  //
  // Adds the sections of one file's text.  Returns true, or false with `error` describing the first fault
  // (with its line number) and nothing added.
  bool Parse(const char *text, size_t length, std::string *error);

  // Find()
  //
  // The value of the first key at the path (section, sub-sections..., key), or null.
  const std::string *Find(const std::vector<std::string> &path) const;

  // FindAll()
  //
  // Every value at the path, in file order (keys may repeat).
  std::vector<std::string> FindAll(const std::vector<std::string> &path) const;

 private:
  std::vector<ConfigNode> sections_;
};

// Value readers shared by the configuration getters: true and the value, or false for text that is not one.
bool ParseTimeValue(const std::string &text, int *seconds);
bool ParseBoolValue(const std::string &text, bool *value);

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_CONFIG_H_
