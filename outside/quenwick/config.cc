// The profile-format reader: "[section]" headers, "key = value" lines, "key = {" ... "}" sub-sections and
// comment lines beginning with '#' or ';'.
#include "outside/quenwick/internal/config.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace quenwick {
namespace {

constexpr size_t kMaxDepth = 16;  // Sub-sections nested deeper than this are refused, never recursed into.

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trim(const char *begin, const char *end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
  return std::string(begin, end);
}

std::string LineError(size_t line, const char *what) { return "line " + std::to_string(line) + ": " + what; }

// A value in double quotes keeps its inner spaces and understands \n, \t, \" and \\.
bool Unquote(const std::string &raw, std::string *value) {
  if (raw.size() < 2 || raw.front() != '"') {
    *value = raw;
    return true;
  }
  if (raw.back() != '"') return false;
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\') {
      if (i + 2 >= raw.size()) return false;
      char next = raw[++i];
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    } else {
      out.push_back(c);
    }
  }
  *value = out;
  return true;
}

const ConfigNode *Child(const std::vector<ConfigNode> &nodes, const std::string &name, size_t *from) {
  for (size_t i = *from; i < nodes.size(); ++i) {
    if (nodes[i].name == name) {
      *from = i + 1;
      return &nodes[i];
    }
  }
  *from = nodes.size();
  return nullptr;
}

void Collect(const std::vector<ConfigNode> &nodes, const std::vector<std::string> &path, size_t depth,
             std::vector<std::string> *out) {
  size_t from = 0;
  while (const ConfigNode *node = Child(nodes, path[depth], &from)) {
    if (depth + 1 == path.size()) {
      if (!node->is_section) out->push_back(node->value);
    } else if (node->is_section) {
      Collect(node->children, path, depth + 1, out);
    }
  }
}

}  // namespace

bool Config::Parse(const char *text, size_t length, std::string *error) {
  std::vector<ConfigNode> parsed;
  // The open sub-sections, innermost last; the first entry is the current top-level section.
  std::vector<ConfigNode> open;
  size_t line_number = 0;
  const char *end = text + length;
  const char *cursor = text;
  while (cursor < end) {
    const char *line_end = static_cast<const char *>(memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (line_end == nullptr) line_end = end;
    ++line_number;
    if (memchr(cursor, '\0', static_cast<size_t>(line_end - cursor)) != nullptr) {
      *error = LineError(line_number, "NUL character in the file");
      return false;
    }
    std::string line = Trim(cursor, line_end);
    cursor = line_end < end ? line_end + 1 : end;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;

    if (line[0] == '[') {
      if (open.size() > 1) {
        *error = LineError(line_number, "section header inside an unclosed '{'");
        return false;
      }
      size_t close = line.find(']');
      if (close == std::string::npos) {
        *error = LineError(line_number, "section header without ']'");
        return false;
      }
      std::string rest = Trim(line.c_str() + close + 1, line.c_str() + line.size());
      // A '*' after the header marks the section final; it changes nothing for a single reader.
      if (!rest.empty() && rest != "*") {
        *error = LineError(line_number, "text after the section header");
        return false;
      }
      std::string name = Trim(line.c_str() + 1, line.c_str() + close);
      if (name.empty()) {
        *error = LineError(line_number, "empty section name");
        return false;
      }
      if (!open.empty()) parsed.push_back(std::move(open.front()));
      open.clear();
      ConfigNode section;
      section.name = name;
      section.is_section = true;
      open.push_back(std::move(section));
      continue;
    }

    if (line[0] == '}') {
      std::string rest = Trim(line.c_str() + 1, line.c_str() + line.size());
      if (open.size() < 2 || (!rest.empty() && rest != "*")) {
        *error = LineError(line_number, open.size() < 2 ? "'}' without an open '{'" : "text after '}'");
        return false;
      }
      ConfigNode done = std::move(open.back());
      open.pop_back();
      open.back().children.push_back(std::move(done));
      continue;
    }

    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = LineError(line_number, "line is neither a section, a key = value, nor a comment");
      return false;
    }
    if (open.empty()) {
      *error = LineError(line_number, "key outside of any section");
      return false;
    }
    std::string key = Trim(line.c_str(), line.c_str() + equals);
    std::string raw = Trim(line.c_str() + equals + 1, line.c_str() + line.size());
    if (key.empty()) {
      *error = LineError(line_number, "key name missing before '='");
      return false;
    }
    ConfigNode node;
    node.name = key;
    if (raw == "{") {
      if (open.size() > kMaxDepth) {
        *error = LineError(line_number, "sub-sections nested too deeply");
        return false;
      }
      node.is_section = true;
      open.push_back(std::move(node));
      continue;
    }
    if (!Unquote(raw, &node.value)) {
      *error = LineError(line_number, "unterminated quoted value");
      return false;
    }
    open.back().children.push_back(std::move(node));
  }
  if (open.size() > 1) {
    *error = LineError(line_number, "'{' not closed at the end of the file");
    return false;
  }
  if (!open.empty()) parsed.push_back(std::move(open.front()));
  for (ConfigNode &section : parsed) sections_.push_back(std::move(section));
  return true;
}

const std::string *Config::Find(const std::vector<std::string> &path) const {
  if (path.empty()) return nullptr;
  // Depth-first over every section of the first name, so a key in a later section of the same name is found
  // when an earlier one lacks it.
  struct Walker {
    const std::vector<std::string> &path;
    const std::string *Walk(const std::vector<ConfigNode> &nodes, size_t depth) const {
      size_t from = 0;
      while (const ConfigNode *node = Child(nodes, path[depth], &from)) {
        if (depth + 1 == path.size()) {
          if (!node->is_section) return &node->value;
        } else if (node->is_section) {
          if (const std::string *found = Walk(node->children, depth + 1)) return found;
        }
      }
      return nullptr;
    }
  };
  return Walker{path}.Walk(sections_, 0);
}

std::vector<std::string> Config::FindAll(const std::vector<std::string> &path) const {
  std::vector<std::string> out;
  if (!path.empty()) Collect(sections_, path, 0, &out);
  return out;
}

bool ParseTimeValue(const std::string &text, int *seconds) {
  const char *p = text.c_str();
  while (IsSpace(*p)) ++p;
  if (*p == '\0') return false;
  int64_t total = 0;
  // "H:MM" and "H:MM:SS" clock forms.
  if (strchr(p, ':') != nullptr) {
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    while (true) {
      if (*p < '0' || *p > '9' || count == 3) return false;
      int64_t v = 0;
      while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT_MAX) return false;
      }
      parts[count++] = v;
      if (*p != ':') break;
      ++p;
    }
    while (IsSpace(*p)) ++p;
    if (*p != '\0' || count < 2 || parts[1] > 59 || parts[2] > 59) return false;
    total = count == 2 ? parts[0] * 3600 + parts[1] * 60 : parts[0] * 3600 + parts[1] * 60 + parts[2];
    if (total > INT_MAX) return false;
    *seconds = static_cast<int>(total);
    return true;
  }
  // One or more numbers, each with an optional unit; a bare number is seconds.
  struct Unit {
    const char *name;
    int64_t factor;
  };
  static constexpr Unit kUnits[] = {
      {"days", 86400}, {"day", 86400},  {"d", 86400},   {"hours", 3600}, {"hour", 3600},
      {"h", 3600},     {"minutes", 60}, {"minute", 60}, {"min", 60},     {"m", 60},
      {"seconds", 1},  {"second", 1},   {"sec", 1},     {"s", 1},
  };
  while (*p != '\0') {
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > INT_MAX) return false;
    }
    while (IsSpace(*p)) ++p;
    int64_t factor = 1;
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
      const char *word = p;
      while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
      size_t len = static_cast<size_t>(p - word);
      bool known = false;
      for (const Unit &unit : kUnits) {
        if (strlen(unit.name) == len && strncmp(unit.name, word, len) == 0) {
          factor = unit.factor;
          known = true;
          break;
        }
      }
      if (!known) return false;
    }
    total += v * factor;
    if (total > INT_MAX) return false;
    while (IsSpace(*p)) ++p;
  }
  *seconds = static_cast<int>(total);
  return true;
}

bool ParseBoolValue(const std::string &text, bool *value) {
  std::string word = Trim(text.c_str(), text.c_str() + text.size());
  for (char &c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr const char *kTrue[] = {"yes", "true", "on", "1"};
  static constexpr const char *kFalse[] = {"no", "false", "off", "0"};
  for (const char *t : kTrue) {
    if (word == t) return *value = true, true;
  }
  for (const char *f : kFalse) {
    if (word == f) return *value = false, true;
  }
  return false;
}

}  // namespace quenwick
