// The profile-format reader: "[section]" headers, "key = value" lines, "key = {" ... "}" sub-sections and
// comment lines beginning with '#' or ';'.  Every text it keeps is a Text, so running out of memory is an
// answer, never an abort.
#include "outside/quenwick/internal/config.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace quenwick {
namespace {

constexpr size_t kMaxDepth = 16;  // Sub-sections nested deeper than this are refused, never recursed into.
// The largest size_t, which no index into a file's text can equal, so Find can return it for "not
// there".
constexpr size_t kNowhere = static_cast<size_t>(-1);

// '\r' counts as space, so Trim removes the rest of a CRLF line ending. '\n' does not: Parse has
// already split the text at it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A stretch of the file's text, which the parse reads without copying.
struct Span {
  // Points into the caller's buffer, with no terminator at the end of the span. Whatever must
  // outlive the parse is therefore copied into a Text.
  const char *data;
  size_t size;

  bool empty() const { return size == 0; }
  // Reads data[0] unchecked, as back() reads the last byte, so callers test for an empty span
  // first.
  char front() const { return data[0]; }
  char back() const { return data[size - 1]; }
  // The lengths are compared first, which keeps memcmp inside both texts.
  bool Is(const char *text) const { return strlen(text) == size && memcmp(data, text, size) == 0; }
  size_t Find(char c) const {
    const void *found = memchr(data, c, size);
    return found != nullptr ? static_cast<size_t>(static_cast<const char *>(found) - data) : kNowhere;
  }
  const char *end() const { return data + size; }
};

// A range of nothing but spaces gives an empty span; the two bounds never cross.
Span Trim(const char *begin, const char *end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
  return {begin, static_cast<size_t>(end - begin)};
}

// Describes the fault of line `line` in `error`; the parse's result, or 12 when the description cannot be
// made.
krb5_error_code LineError(Text *error, size_t line, const char *what) {
  error->Clear();
  return error->AppendFormat("line %lu: %s", static_cast<unsigned long>(line), what) ? KRB5_CONFIG_BADFORMAT
                                                                                     : KRB5_ENOMEM;
}

enum class Unquoted { kDone, kUnterminated, kNoMemory };

// A value in double quotes keeps its inner spaces and understands \n, \t, \" and \\.
Unquoted Unquote(Span raw, Text *value) {
  // Text that does not open with a quote is kept as it stands, backslashes included.
  if (raw.size < 2 || raw.front() != '"')
    return value->Assign(raw.data, raw.size) ? Unquoted::kDone : Unquoted::kNoMemory;
  if (raw.back() != '"') return Unquoted::kUnterminated;
  for (size_t i = 1; i + 1 < raw.size; ++i) {
    char c = raw.data[i];
    if (c == '\\') {
      // An escape here would use up the closing quote. In the five characters "ab\" the backslash
      // is at i = 3, and 3 + 2 reaches the size, so the value has no end.
      if (i + 2 >= raw.size) return Unquoted::kUnterminated;
      char next = raw.data[++i];
      c = next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    value->Append(c);
  }
  // The appends in the loop are not checked one by one; ok() reports a failure of any of them
  // here.
  return value->ok() ? Unquoted::kDone : Unquoted::kNoMemory;
}

// Finds the next node called `name` at or after `*from` and leaves `*from` just past it, so
// repeated calls visit duplicates in file order. After a miss `*from` is the list's size.
const ConfigNode *Child(const List<ConfigNode> &nodes, const char *name, size_t *from) {
  for (size_t i = *from; i < nodes.size(); ++i) {
    if (nodes[i].name == name) {
      *from = i + 1;
      return &nodes[i];
    }
  }
  *from = nodes.size();
  return nullptr;
}

// Needs count >= 1, because names[0] is read before count is tested. Each level uses up one name,
// so the recursion is no deeper than the path is long.
const Text *Walk(const List<ConfigNode> &nodes, const char *const *names, size_t count) {
  size_t from = 0;
  while (const ConfigNode *node = Child(nodes, names[0], &from)) {
    if (count == 1) {
      // A sub-section that bears the last name is passed over and the search goes on, just as a
      // plain value is in the middle of a path.
      if (!node->is_section) return &node->value;
    } else if (node->is_section) {
      if (const Text *found = Walk(node->children, names + 1, count - 1)) return found;
    }
  }
  return nullptr;
}

// Takes the same route as Walk but does not stop at the first match. False means only that memory
// ran out; finding nothing is true with nothing added. The pointers lead into the tree itself, and
// after a failure `out` may hold some of them.
bool Collect(const List<ConfigNode> &nodes, const char *const *names, size_t count, List<const Text *> *out) {
  size_t from = 0;
  while (const ConfigNode *node = Child(nodes, names[0], &from)) {
    if (count == 1) {
      if (!node->is_section && !out->Push(&node->value)) return false;
    } else if (node->is_section) {
      if (!Collect(node->children, names + 1, count - 1, out)) return false;
    }
  }
  return true;
}

}  // namespace

krb5_error_code Config::Parse(const char *text, size_t length, Text *error, const char *left_out,
                              bool *left_out_found) {
  if (left_out_found != nullptr) *left_out_found = false;
  List<ConfigNode> parsed;
  // The open sub-sections, innermost last; the first entry is the current top-level section.
  List<ConfigNode> open;
  size_t line_number = 0;
  const char *end = text + length;
  const char *cursor = text;
  while (cursor < end) {
    const char *line_end = static_cast<const char *>(memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (line_end == nullptr) line_end = end;
    ++line_number;
    if (memchr(cursor, '\0', static_cast<size_t>(line_end - cursor)) != nullptr) {
      return LineError(error, line_number, "NUL character in the file");
    }
    Span line = Trim(cursor, line_end);
    cursor = line_end < end ? line_end + 1 : end;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      if (open.size() > 1) return LineError(error, line_number, "section header inside an unclosed '{'");
      size_t close = line.Find(']');
      if (close == kNowhere) return LineError(error, line_number, "section header without ']'");
      Span rest = Trim(line.data + close + 1, line.end());
      // A '*' after the header marks the section final; it changes nothing for a single reader.
      if (!rest.empty() && !rest.Is("*"))
        return LineError(error, line_number, "text after the section header");
      Span name = Trim(line.data + 1, line.data + close);
      if (name.empty()) return LineError(error, line_number, "empty section name");
      if (!open.empty() && !parsed.Push(std::move(open[0]))) return KRB5_ENOMEM;
      open.Clear();
      ConfigNode section;
      section.is_section = true;
      if (!section.name.Assign(name.data, name.size) || !open.Push(std::move(section))) return KRB5_ENOMEM;
      continue;
    }

    if (line.front() == '}') {
      Span rest = Trim(line.data + 1, line.end());
      if (open.size() < 2) return LineError(error, line_number, "'}' without an open '{'");
      if (!rest.empty() && !rest.Is("*")) return LineError(error, line_number, "text after '}'");
      ConfigNode done = std::move(open.back());
      open.Erase(open.size() - 1);
      if (!open.back().children.Push(std::move(done))) return KRB5_ENOMEM;
      continue;
    }

    size_t equals = line.Find('=');
    if (equals == kNowhere) {
      return LineError(error, line_number, "line is neither a section, a key = value, nor a comment");
    }
    if (open.empty()) return LineError(error, line_number, "key outside of any section");
    Span key = Trim(line.data, line.data + equals);
    Span raw = Trim(line.data + equals + 1, line.end());
    if (key.empty()) return LineError(error, line_number, "key name missing before '='");
    ConfigNode node;
    if (!node.name.Assign(key.data, key.size)) return KRB5_ENOMEM;
    if (raw.Is("{")) {
      if (open.size() > kMaxDepth) return LineError(error, line_number, "sub-sections nested too deeply");
      node.is_section = true;
      if (!open.Push(std::move(node))) return KRB5_ENOMEM;
      continue;
    }
    Unquoted unquoted = Unquote(raw, &node.value);
    if (unquoted == Unquoted::kUnterminated)
      return LineError(error, line_number, "unterminated quoted value");
    if (unquoted == Unquoted::kNoMemory || !open.back().children.Push(std::move(node))) return KRB5_ENOMEM;
  }
  if (open.size() > 1) return LineError(error, line_number, "'{' not closed at the end of the file");
  if (!open.empty() && !parsed.Push(std::move(open[0]))) return KRB5_ENOMEM;
  // All or nothing: room for every new section first.
  if (!sections_.Reserve(sections_.size() + parsed.size())) return KRB5_ENOMEM;
  for (ConfigNode &section : parsed) {
    if (left_out != nullptr && section.name == left_out) {
      if (left_out_found != nullptr) *left_out_found = true;
      continue;
    }
    sections_.Push(std::move(section));
  }
  return 0;
}

// Depth-first over every section of the first name, so a key in a later section of the same name is found
// when an earlier one lacks it.
const Text *Config::Find(const char *const *names, size_t count) const {
  return count == 0 ? nullptr : Walk(sections_, names, count);
}

bool Config::FindAll(std::initializer_list<const char *> names, List<const Text *> *values) const {
  // An empty path succeeds with no values; the test also keeps Collect from reading a name that is
  // not there.
  return names.size() == 0 || Collect(sections_, names.begin(), names.size(), values);
}

// Returns whether the whole text was understood; `*seconds` is written only then. Blank text,
// signs and unknown units are refused.
bool ParseTimeValue(const char *text, int *seconds) {
  const char *p = text;
  while (IsSpace(*p)) ++p;
  if (*p == '\0') return false;
  int64_t total = 0;
  // "H:MM" and "H:MM:SS" clock forms.
  if (strchr(p, ':') != nullptr) {
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    while (true) {
      // Each field needs a digit, which refuses "1:" and "1::2", and a fourth field is turned away
      // before it could be written past `parts`.
      if (*p < '0' || *p > '9' || count == 3) return false;
      int64_t v = 0;
      while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Tested after every digit, so v cannot overflow 64 bits however long the number is.
        if (v > INT_MAX) return false;
      }
      parts[count++] = v;
      if (*p != ':') break;
      ++p;
    }
    while (IsSpace(*p)) ++p;
    // Hours have no such limit of their own; the total is checked below.
    if (*p != '\0' || count < 2 || parts[1] > 59 || parts[2] > 59) return false;
    // "1:30" gives 3600 + 1800 = 5400, and "1:30:15" gives 5415.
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
  // Each round adds one number with its unit: "1h 30m" is 3600 + 1800 = 5400, while "1h30" is 3600
  // + 30 = 3630.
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
        // Comparing lengths first demands the whole word, so "mi" does not pass as "min". Case
        // counts too: "1H" is refused.
        if (strlen(unit.name) == len && strncmp(unit.name, word, len) == 0) {
          factor = unit.factor;
          known = true;
          break;
        }
      }
      if (!known) return false;
    }
    total += v * factor;
    // Checked in every round, which keeps the sum within an int: 24855 days fit, 24856 do not.
    if (total > INT_MAX) return false;
    while (IsSpace(*p)) ++p;
  }
  *seconds = static_cast<int>(total);
  return true;
}

// The return value says whether the word was recognised, and `*value` holds its meaning, written
// only in that case.
bool ParseBoolValue(const char *text, bool *value) {
  Span trimmed = Trim(text, text + strlen(text));
  // The longest word of the tables has five letters.
  char word[8];
  // Leaves room for the terminator: at most seven characters go into the eight of `word`.
  if (trimmed.size >= sizeof word) return false;
  for (size_t i = 0; i < trimmed.size; ++i) {
    char c = trimmed.data[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    word[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  word[trimmed.size] = '\0';
  static constexpr const char *kTrue[] = {"yes", "true", "on", "1"};
  static constexpr const char *kFalse[] = {"no", "false", "off", "0"};
  for (const char *t : kTrue) {
    if (strcmp(word, t) == 0) return *value = true, true;
  }
  for (const char *f : kFalse) {
    if (strcmp(word, f) == 0) return *value = false, true;
  }
  return false;
}

}  // namespace quenwick
