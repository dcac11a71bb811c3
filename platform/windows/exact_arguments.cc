// Linked into every program: a program never works on a cache name, principal or path that the system
// changed on the way in.
//
// A program's narrow arguments and environment are the wide ones converted to the process's ANSI code page,
// and characters that code page lacks are replaced by look-alikes or '?' ("API:日本" and "API:中国" both
// arrive as "API:??", "Łukasz" as "Lukasz").  The programs' manifest makes UTF-8 the code page, which
// carries every character; where the system ignores that (Windows before 10 version 1903), this check runs
// before main and ends the program with status 1 and a message when an argument, or one of the environment
// variables that name caches, configuration files or the store, cannot be received exactly.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/win32.h"

extern "C" {
// The C runtime's splitting of the wide command line (the same rules as for the narrow arguments); it also
// sets up the wide environment that _wgetenv reads.
struct StartupInfo {
  int new_mode;
};
__declspec(dllimport) int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                                 int expand_wildcards, StartupInfo *startup);
}

namespace {

// The environment variables whose values are names or paths the programs act on.
constexpr const char *kNamedVariables[] = {"KRB5CCNAME", "KRB5_CONFIG", "KRBCC_STORE"};

// Arrived()
//
// Whether `narrow` is exactly `wide` in the process's code page: the conversion needs no substitute
// character and gives the same bytes.  (Plain C here: the check runs in every program, before main, and
// takes nothing of the C++ library in.)
bool Arrived(const wchar_t *wide, const char *narrow) {
  if (wide == nullptr || narrow == nullptr) return wide == nullptr && narrow == nullptr;
  BOOL substituted = FALSE;
  int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &substituted);
  if (size <= 0 || substituted) return false;
  char *exact = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (exact == nullptr) return false;
  bool same = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, exact, size, nullptr, &substituted) ==
                  size &&
              !substituted && strcmp(exact, narrow) == 0;
  free(exact);
  return same;
}

// Refuse()
//
// Ends the program with status 1 after one line naming `what` (`number` is appended when not 0), under the
// program's file name without folder and ".exe", in lower case.
[[noreturn]] void Refuse(const char *what, int number) {
  char name[64] = "program";
  const char *argv0 = __argv != nullptr && __argv[0] != nullptr ? __argv[0] : "";
  const char *base = argv0;
  for (const char *c = argv0; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  if (*base != '\0') snprintf(name, sizeof name, "%s", base);
  for (char *c = name; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
  char *dot = strrchr(name, '.');
  if (dot != nullptr && strcmp(dot, ".exe") == 0) *dot = '\0';
  char subject[64];
  if (number != 0) {
    snprintf(subject, sizeof subject, "%s %d", what, number);
  } else {
    snprintf(subject, sizeof subject, "%s", what);
  }
  fprintf(stderr,
          "%s: %s holds characters that this system's code page (%u) cannot carry, so the program would "
          "receive it changed; nothing was done (Windows 10 version 1903 or later passes every character)\n",
          name, subject, GetACP());
  fflush(stderr);
  exit(1);
}

// CheckExactArguments()
//
// Returns normally when every argument after the program's own name, and every named variable, arrived
// exactly; otherwise ends the process through Refuse().
bool CheckExactArguments() {
  if (GetACP() == CP_UTF8) return true;  // Every character arrives unchanged.
  int wide_count = 0;
  wchar_t **wide_argv = nullptr;
  wchar_t **wide_environment = nullptr;
  StartupInfo startup = {0};
  if (__wgetmainargs(&wide_count, &wide_argv, &wide_environment, 0, &startup) < 0 || wide_argv == nullptr)
    return true;  // Nothing to compare with: the narrow arguments are all there is.
  if (wide_count != __argc) Refuse("the command line", 0);
  for (int i = 1; i < __argc; ++i) {
    if (!Arrived(wide_argv[i], __argv[i])) Refuse("argument", i);
  }
  for (const char *name : kNamedVariables) {
    wchar_t wide_name[32];
    size_t n = 0;
    for (; name[n] != '\0' && n + 1 < sizeof wide_name / sizeof wide_name[0]; ++n) wide_name[n] = name[n];
    wide_name[n] = L'\0';
    if (!Arrived(_wgetenv(wide_name), getenv(name))) {
      char what[48];
      snprintf(what, sizeof what, "the variable %s", name);
      Refuse(what, 0);
    }
  }
  return true;
}

// Runs before main, with the program's other static initialisation.
[[maybe_unused]] const bool checked = CheckExactArguments();

}  // namespace
