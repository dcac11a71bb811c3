/* A C caller of faultlog: the header compiles as C, and a hook written in C receives reports. */
#include <stdio.h>
#include <string.h>

#include "contracts/faultlog.h"
#include "errtab/testing/c_caller.h"

static char c_hook_text[64];

static void CHook(const char *whoami, int32_t code, const char *fmt, va_list args) {
  char formatted[32];
  vsnprintf(formatted, sizeof formatted, fmt, args);
  snprintf(c_hook_text, sizeof c_hook_text, "%s|%ld|%s", whoami, (long)code, formatted);
}

const char *c_caller_report(void) {
  static const char *const texts[] = {"from C"};
  static struct et_list *list = NULL;
  char buf[8];
  faultlog_hook_fn previous = set_faultlog_hook(CHook);
  initialize_error_table_r(&list, texts, 1, 77);
  faultlog("c", 77, "%s %d", com_right_r(list, 77, buf, sizeof buf), 1);
  free_error_table(list);
  list = NULL;
  set_faultlog_hook(previous);
  return c_hook_text;
}
