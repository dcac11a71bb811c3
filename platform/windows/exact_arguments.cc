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

#include <string>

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
// character and gives the same bytes.
bool Arrived(const wchar_t *wide, const char *narrow) {
  if (wide == nullptr || narrow == nullptr) return wide == nullptr && narrow == nullptr;
  BOOL substituted = FALSE;
  int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &substituted);
  if (size <= 0 || substituted) return false;
  std::string exact(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, exact.data(), size, nullptr, &substituted) !=
          size ||
      substituted)
    return false;
  return strcmp(exact.c_str(), narrow) == 0;
}

// ProgramName(): the program's file name without folder and ".exe", in lower case, for the message.
std::string ProgramName(const char *argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char &c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name.empty() ? std::string("program") : name;
}

[[noreturn]] void Refuse(const std::string &what) {
  fprintf(stderr,
          "%s: %s holds characters that this system's code page (%u) cannot carry, so the program would "
          "receive it changed; nothing was done (Windows 10 version 1903 or later passes every character)\n",
          ProgramName(__argv != nullptr ? __argv[0] : nullptr).c_str(), what.c_str(), GetACP());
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
  if (wide_count != __argc) Refuse("the command line");
  for (int i = 1; i < __argc; ++i) {
    if (!Arrived(wide_argv[i], __argv[i])) Refuse("argument " + std::to_string(i));
  }
  for (const char *name : kNamedVariables) {
    std::wstring wide_name(name, name + strlen(name));
    if (!Arrived(_wgetenv(wide_name.c_str()), getenv(name))) Refuse(std::string("the variable ") + name);
  }
  return true;
}

// Runs before main, with the program's other static initialisation.
[[maybe_unused]] const bool checked = CheckExactArguments();

}  // namespace
