// Fuzzes option_parse over argument vectors made from the input: the first byte picks the table (the removal
// tool's, or one of every kind), the rest is split at NUL bytes into arguments.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tool/options/options.h"

namespace {

// A well-behaved callback: it takes the following argument when asked to by the argument itself ending in
// "+", and through a letter it may end the argument early when that ends in ".".
int32_t Collect(int32_t short_form, int32_t argc, char **argv, int32_t *index, int32_t *position, void *) {
  const char *arg = argv[*index];
  size_t length = strlen(arg);
  if (length > 0 && arg[length - 1] == '+' && *index + 1 < argc) ++*index;
  if (short_form && length > 0 && arg[length - 1] == '.') *position = -1;
  return length > 0 && arg[length - 1] == '!' ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool tool_table = (data[0] & 1) != 0;
  std::vector<std::string> args = {"prog"};
  std::string current;
  for (size_t k = 1; k < size && args.size() < 64; ++k) {
    if (data[k] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[k]));
    }
  }
  args.push_back(current);
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int32_t argc = static_cast<int32_t>(args.size());

  char *credential = nullptr, *cache = nullptr;
  int32_t all = 0, delete_v4 = 1, version = 0, help = 0;
  const option_spec tool[] = {
      {"credential", 0, OPT_STRING, &credential, "remove one credential", "principal"},
      {"cache", 'c', OPT_STRING, &cache, "cache to destroy", "cache"},
      {"all", 'A', OPT_FLAG, &all, "destroy all caches", nullptr},
      {"delete-v4", 0, OPT_NEGATIVE_FLAG, &delete_v4, "do not destroy v4 tickets", nullptr},
      {"version", 0, OPT_FLAG, &version, nullptr, nullptr},
      {"help", 'h', OPT_FLAG, &help, nullptr, nullptr},
  };

  int32_t integer = 0, flag = 0, negative = 1, counter = 0, foo = 0;
  char *string = nullptr, *bar = nullptr;
  double real = 0;
  option_string_list list = {0, nullptr};
  option_collect collect = {Collect, nullptr};
  const option_spec kinds[] = {
      {"integer", 'i', OPT_INTEGER, &integer, nullptr, nullptr},
      {"string", 's', OPT_STRING, &string, nullptr, nullptr},
      {"flag", 'f', OPT_FLAG, &flag, nullptr, nullptr},
      {"negative", 'x', OPT_NEGATIVE_FLAG, &negative, nullptr, nullptr},
      {"list", 'l', OPT_STRING_LIST, &list, nullptr, nullptr},
      {"real", 'r', OPT_DOUBLE, &real, nullptr, nullptr},
      {"collect", 'k', OPT_COLLECT, &collect, nullptr, nullptr},
      {"verbose", 'v', OPT_COUNTER, &counter, nullptr, nullptr},
      {"foo", 0, OPT_FLAG, &foo, nullptr, nullptr},
      {"bar", 0, OPT_STRING, &bar, nullptr, nullptr},
  };

  int32_t index = 0;
  int32_t result = tool_table ? option_parse(tool, 6, argc, argv.data(), &index)
                              : option_parse(kinds, 10, argc, argv.data(), &index);
  if (index < 0 || index > argc) __builtin_trap();
  // After success the index is at an operand, at the end, or just past the "--" that ended the options.
  if (result == 0 && index < argc && argv[index][0] == '-' && strcmp(argv[index - 1], "--") != 0) __builtin_trap();
  for (int32_t k = 0; k < list.count; ++k) {
    if (list.items[k] == nullptr) __builtin_trap();
  }
  option_free_string_list(&list);
  return 0;
}
