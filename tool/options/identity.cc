// Program identity, the one-line diagnostics and message-and-exit routines, and the version banner.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/memory.h"
#include "tool/options/internal/options_internal.h"
#include "tool/options/options.h"

#ifndef QW_PACKAGE_VERSION
#error "QW_PACKAGE_VERSION must name the package version text"
#endif
#if !defined(QW_NOTICE) || !defined(QW_BUG_ADDRESS)
#error "QW_NOTICE and QW_BUG_ADDRESS must give the banner's notice line and bug-report address"
#endif
#ifndef QW_BUILDER
#define QW_BUILDER "unknown"
#endif
#ifndef QW_BUILD_HOST
#define QW_BUILD_HOST "unknown"
#endif
#ifndef QW_BUILD_TARGET
#define QW_BUILD_TARGET "unknown"
#endif

namespace {

// The same texts as the Windows modules' version information and the packages carry.
constexpr const char kNotice[] = QW_NOTICE;
constexpr const char kBugAddress[] = QW_BUG_ADDRESS;

// The recorded program name.  It is never released: messages may be written until the very end.
constinit const char *program_name = nullptr;

// When no copy of the name can be allocated, it is kept here, cut to fit.
constinit char fallback_name[64] = {};

}  // namespace

extern "C" {

const char option_package_version[] = QW_PACKAGE_VERSION;

// Found by identification tools that search a binary for the what-string marker; never printed.
[[gnu::used]] const char option_build_identification[] =
    "@(#)$Version: " QW_PACKAGE_VERSION " by " QW_BUILDER " on " QW_BUILD_HOST " (" QW_BUILD_TARGET ") $";

void program_name_set(const char *argv0) noexcept {
  if (argv0 == nullptr) return;
  const char *base = argv0;
  for (const char *c = argv0; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  char *name = rt_strdup(base);
  if (name == nullptr) {
    rt_strlcpy(fallback_name, base, sizeof(fallback_name));
    name = fallback_name;
  }
  for (char *c = name; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
  char *dot = strrchr(name, '.');
  if (dot != nullptr && strcmp(dot, ".exe") == 0) *dot = '\0';
  program_name = name;
}

const char *program_name_get(void) noexcept { return program_name; }

void write_message_v(int32_t with_error_text, const char *format, va_list args) noexcept {
  int saved_errno = errno;
  if (program_name != nullptr) {
    fprintf(stderr, "%s", program_name);
    if (format != nullptr || with_error_text) fputs(": ", stderr);
  }
  if (format != nullptr) {
    vfprintf(stderr, format, args);
    if (with_error_text) fputs(": ", stderr);
  }
  if (with_error_text) fprintf(stderr, "%s", strerror(saved_errno));
  fputs("\n", stderr);
}

void exit_message_v(int32_t status, const char *format, va_list args) noexcept {
  write_message_v(0, format, args);
  exit(status);
}

void exit_message(int32_t status, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  exit_message_v(status, format, args);
}

void show_version_of(const char *program, const char *package_version) noexcept {
  if (program == nullptr) program = program_name_get();
  if (program == nullptr) program = "unknown";
  fprintf(stderr, "%s (%s)\n", program, package_version[0] != '\0' ? package_version : "no version information");
  fprintf(stderr, "%s\n", kNotice);
  fprintf(stderr, "Send bug-reports to %s\n", kBugAddress);
}

void show_version(const char *program) noexcept { show_version_of(program, option_package_version); }

}  // extern "C"
