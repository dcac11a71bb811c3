// The once-per-process record of the lines already told, and the writing of a line.
#include "outside/krbcc64/internal/report.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>

#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/spin_lock.h"

namespace krbcc {
namespace {

// A process meets few distinct problems; past this many, lines are written again rather than remembered.
constexpr int kRemembered = 256;

constinit SpinLock told_mutex;
constinit uint64_t told[kRemembered] = {};
constinit int told_count = 0;

// Whether the line is new to this process, remembering it.
bool FirstTime(const char *line, size_t length) {
  uint64_t key = Hash64(line, length, 7);
  std::lock_guard<SpinLock> guard(told_mutex);
  for (int i = 0; i < told_count; ++i) {
    if (told[i] == key) return false;
  }
  if (told_count < kRemembered) told[told_count++] = key;
  return true;
}

}  // namespace

void Report(const char *format, ...) noexcept {
  char line[4352];
  static constexpr char kPrefix[] = "krbcc64: ";
  size_t prefix = sizeof kPrefix - 1;
  for (size_t i = 0; i < prefix; ++i) line[i] = kPrefix[i];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = prefix + (static_cast<size_t>(n) < sizeof line - prefix - 1 ? static_cast<size_t>(n)
                                                                               : sizeof line - prefix - 2);
  line[length++] = '\n';
  line[length] = '\0';
  if (FirstTime(line, length)) fputs(line, stderr);
}

}  // namespace krbcc
