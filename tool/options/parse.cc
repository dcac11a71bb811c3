// The option parser: walks the command line once and stores each option's value into the variable its table
// record points at.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/memory.h"
#include "tool/options/internal/options_internal.h"
#include "tool/options/options.h"

namespace {

bool IsFlag(option_kind kind) { return kind == OPT_FLAG || kind == OPT_NEGATIVE_FLAG; }

// ReadInteger()
//
// Reads a decimal number as "%d" does (leading blanks and a sign accepted, trailing text ignored).  Returns
// false when no number is found or when it does not fit in 32 bits; a value out of range would otherwise be
// stored as some unrelated number.
bool ReadInteger(const char *text, int32_t *value) {
  char *end = nullptr;
  errno = 0;
  long long number = strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// ReadDouble()
//
// Reads a floating-point number as "%lf" does; false when none is found.
bool ReadDouble(const char *text, double *value) {
  char *end = nullptr;
  double number = strtod(text, &end);
  if (end == text) return false;
  *value = number;
  return true;
}

// AddToCounter()
//
// Adds `amount` to a counter; OPT_ERR_BAD_VALUE instead of overflowing, which leaves the counter unchanged.
int32_t AddToCounter(void *target, int32_t amount) {
  int32_t *counter = static_cast<int32_t *>(target);
  long long sum = static_cast<long long>(*counter) + amount;
  if (sum < INT32_MIN || sum > INT32_MAX) return OPT_ERR_BAD_VALUE;
  *counter = static_cast<int32_t>(sum);
  return 0;
}

// AppendToList()
//
// Grows the list's item array by one slot and stores `text` in it.  When the array cannot grow, the old one is
// released and the list emptied, and the result is OPT_ERR_NO_MEMORY.
int32_t AppendToList(void *target, char *text) {
  option_string_list *list = static_cast<option_string_list *>(target);
  void *grown = nullptr;
  if (list->count >= 0 && list->count < INT32_MAX) {
    grown = rt_realloc(list->items, (static_cast<size_t>(list->count) + 1) * sizeof(char *));
  }
  if (grown == nullptr) {
    rt_free(list->items);
    list->items = nullptr;
    list->count = 0;
    return OPT_ERR_NO_MEMORY;
  }
  list->items = static_cast<char **>(grown);
  list->items[list->count++] = text;
  return 0;
}

// StoreFlag()
//
// The value of a flag given by name: "yes", "true" or no value set it (cleared instead when negated), "maybe"
// gives a random bit, and any other value stores `negate`.
void StoreFlag(void *target, const char *value, bool negate) {
  int32_t *flag = static_cast<int32_t *>(target);
  if (value == nullptr || strcmp(value, "yes") == 0 || strcmp(value, "true") == 0) {
    *flag = negate ? 0 : 1;
  } else if (strcmp(value, "maybe") == 0) {
    *flag = random_next() & 1;
  } else {
    *flag = negate ? 1 : 0;
  }
}

// MatchLong()
//
// Matches the long option `text` (what follows "--" in argv[*index]): an exact name, or else the one record of
// which it is a prefix.  "no-" in front of a flag's name negates it, and each further "no-" toggles again.
int32_t MatchLong(const option_spec *table, size_t count, const char *text, int32_t argc, char **argv,
                  int32_t *index) {
  const char *equals = strchr(text, '=');
  size_t key_length = equals != nullptr ? static_cast<size_t>(equals - text) : strlen(text);

  const option_spec *found = nullptr;  // the exact match, or else the first prefix match
  const char *value_part = nullptr;    // "=value" or the end of the text
  bool found_negate = false;
  int prefix_matches = 0;
  bool exact = false;
  for (size_t r = 0; r < count && !exact; ++r) {
    const option_spec &option = table[r];
    if (option.name == nullptr) continue;
    bool negate = false;
    const char *p = text;
    size_t n = key_length;
    for (;;) {
      if (strncmp(p, option.name, n) == 0) {
        exact = n == strlen(option.name);
        if (exact || ++prefix_matches == 1) {
          found = &option;
          found_negate = negate;
          value_part = p + n;
        }
        break;
      }
      if (!IsFlag(option.kind) || strncmp(p, "no-", 3) != 0) break;
      negate = !negate;
      p += 3;
      n -= 3;
    }
  }
  if (!exact && prefix_matches != 1) return OPT_ERR_UNMATCHED;

  option_kind kind = found->kind;
  if (kind < OPT_INTEGER || kind > OPT_COUNTER) abort();  // A broken table is a programming error.
  const char *value = *value_part == '=' ? value_part + 1 : nullptr;
  if (value == nullptr && !IsFlag(kind) && kind != OPT_COLLECT && kind != OPT_COUNTER) return OPT_ERR_UNMATCHED;

  switch (kind) {
    case OPT_INTEGER: {
      int32_t number = 0;
      if (!ReadInteger(value, &number)) return OPT_ERR_BAD_VALUE;
      *static_cast<int32_t *>(found->target) = number;
      return 0;
    }
    case OPT_STRING:
      *static_cast<const char **>(found->target) = value;
      return 0;
    case OPT_STRING_LIST:
      return AppendToList(found->target, const_cast<char *>(value));
    case OPT_FLAG:
    case OPT_NEGATIVE_FLAG:
      StoreFlag(found->target, value, found_negate);
      return 0;
    case OPT_COUNTER: {
      int32_t amount = 1;
      if (value != nullptr && !ReadInteger(value, &amount)) return OPT_ERR_BAD_VALUE;
      return AddToCounter(found->target, amount);
    }
    case OPT_DOUBLE: {
      double number = 0;
      if (!ReadDouble(value, &number)) return OPT_ERR_BAD_VALUE;
      *static_cast<double *>(found->target) = number;
      return 0;
    }
    case OPT_COLLECT: {
      const option_collect *collect = static_cast<const option_collect *>(found->target);
      int32_t position = 2;  // the name starts just after "--"
      return collect->callback(0, argc, argv, index, &position, collect->data);
    }
  }
  abort();
}

// MatchCluster()
//
// Matches the short options of `arg` ("-Ah", "-cNAME"), which is argv[*index].  A letter that takes a value
// takes the rest of the argument, or the next argument when nothing follows it.
int32_t MatchCluster(const option_spec *table, size_t count, char *arg, int32_t argc, char **argv,
                     int32_t *index) {
  size_t length = strlen(arg);
  for (size_t j = 1; j < length; ++j) {
    const option_spec *found = nullptr;
    for (size_t r = 0; r < count && found == nullptr; ++r) {
      if (table[r].letter != 0 && table[r].letter == arg[j]) found = &table[r];
    }
    if (found == nullptr) return OPT_ERR_UNMATCHED;

    switch (found->kind) {
      case OPT_FLAG:
        *static_cast<int32_t *>(found->target) = 1;
        continue;
      case OPT_NEGATIVE_FLAG:
        *static_cast<int32_t *>(found->target) = 0;
        continue;
      case OPT_COUNTER: {
        int32_t result = AddToCounter(found->target, 1);
        if (result != 0) return result;
        continue;
      }
      case OPT_COLLECT: {
        const option_collect *collect = static_cast<const option_collect *>(found->target);
        int32_t position = static_cast<int32_t>(j);
        if (collect->callback(1, argc, argv, index, &position, collect->data) != 0) return OPT_ERR_BAD_VALUE;
        // A position moved backwards (-1 in particular) ends the argument; going on from there would call the
        // callback for the same letter again without end.
        if (position < static_cast<int32_t>(j)) return 0;
        j = static_cast<size_t>(position);
        continue;
      }
      default:
        break;
    }

    char *value = arg + j + 1;
    if (*value == '\0') {
      if (*index + 1 >= argc) return OPT_ERR_MISSING_VALUE;
      ++*index;
      value = argv[*index];
    }
    switch (found->kind) {
      case OPT_INTEGER: {
        int32_t number = 0;
        if (!ReadInteger(value, &number)) return OPT_ERR_BAD_VALUE;
        *static_cast<int32_t *>(found->target) = number;
        return 0;
      }
      case OPT_DOUBLE: {
        double number = 0;
        if (!ReadDouble(value, &number)) return OPT_ERR_BAD_VALUE;
        *static_cast<double *>(found->target) = number;
        return 0;
      }
      case OPT_STRING:
        *static_cast<char **>(found->target) = value;
        return 0;
      case OPT_STRING_LIST:
        return AppendToList(found->target, value);
      default:
        return OPT_ERR_BAD_VALUE;  // a kind outside the table
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t option_parse(const option_spec *table, size_t count, int32_t argc, char **argv, int32_t *index) noexcept {
  random_init();
  int32_t i = *index + 1;
  while (i < argc) {
    char *arg = argv[i];
    if (arg[0] != '-') break;
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    *index = i;
    int32_t result = arg[1] == '-' ? MatchLong(table, count, arg + 2, argc, argv, index)
                                   : MatchCluster(table, count, arg, argc, argv, index);
    if (result != 0) {
      *index = i;
      return result;
    }
    i = *index + 1;
  }
  // An empty vector (argc 0), or a callback that consumed past the end, still leaves the index at argc.
  *index = i < argc ? i : argc;
  return 0;
}

void option_free_string_list(option_string_list *list) noexcept { rt_free(list->items); }

}  // extern "C"
