// A program that makes one report through faultlog, chosen by name on its command line, so that a test can
// compare the exact bytes of the default hook on a real process's standard error.  With a second word
// "binary" it first puts its standard error into binary mode.
//
// It is linked with a module exporting another error_message ahead of faultlog, so its own calls of that name
// reach the other module; the default hook must still print faultlog's texts.
//
// Exit status: 0 done, 2 unknown case, 3 the other error_message was not the one this program reached, 4 an
// installed hook was not called.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "contracts/faultlog.h"
#include "platform/win32.h"

namespace {

constexpr int32_t kBase = 0x51A7E00;
const char *const kMessages[] = {"Bad thing", "Worse thing"};

int silent_calls = 0;

void SilentHook(const char *, int32_t, const char *, va_list) { ++silent_calls; }

void ReportVa(const char *whoami, int32_t code, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  faultlog_va(whoami, code, fmt, args);
  va_end(args);
}

void CallHook(faultlog_hook_fn hook, const char *whoami, int32_t code, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  hook(whoami, code, fmt, args);
  va_end(args);
}

int Run(const char *name) {
  if (strcmp(name, "format") == 0) {
    faultlog("prog", 0, "hello %d", 5);
  } else if (strcmp(name, "bare") == 0) {
    faultlog(nullptr, 0, nullptr);
  } else if (strcmp(name, "table_text") == 0) {
    init_error_table(kMessages, kBase, 2);
    if (strcmp(error_message(kBase), "shadow error_message") != 0) return 3;
    faultlog("prog", kBase, nullptr);
  } else if (strcmp(name, "unknown") == 0) {
    faultlog("prog", -1, nullptr);
  } else if (strcmp(name, "every_piece") == 0) {
    init_error_table(kMessages, kBase, 2);
    faultlog("prog", kBase + 1, "at %s %d", "step", 3);
  } else if (strcmp(name, "va") == 0) {
    ReportVa("prog", 0, "%s=%d", "x", 7);
  } else if (strcmp(name, "hooked") == 0) {
    set_faultlog_hook(SilentHook);
    faultlog("prog", -1, "hidden %d", 1);
    ReportVa("prog", -1, "hidden %d", 2);
    if (silent_calls != 2) return 4;
  } else if (strcmp(name, "returned_default") == 0) {
    faultlog_hook_fn first = set_faultlog_hook(SilentHook);
    faultlog("prog", 0, "hidden");
    CallHook(first, "prog", 0, "direct %d", 9);
    if (silent_calls != 1) return 4;
  } else if (strcmp(name, "reset") == 0) {
    set_faultlog_hook(SilentHook);
    faultlog("prog", 0, "hidden");
    reset_faultlog_hook();
    faultlog("prog", 0, "back");
  } else if (strcmp(name, "set_null") == 0) {
    set_faultlog_hook(SilentHook);
    set_faultlog_hook(nullptr);
    faultlog("prog", 0, "back");
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  if (argc > 2 && strcmp(argv[2], "binary") == 0) _setmode(fileno(stderr), _O_BINARY);
  return Run(argv[1]);
}
