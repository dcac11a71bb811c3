// The entry of every program: the program's main receives its arguments as the UTF-8 form of the wide command
// line, exactly, on every Windows and in every code page.
//
// The narrow arguments Windows hands a program are the wide ones converted to the process's ANSI code page:
// where the system ignores the UTF-8 code page of the programs' manifest (before Windows 10 version 1903) that
// is a legacy code page such as 932, in which "API:日本" arrives as bytes that are not its UTF-8, characters the
// code page lacks become look-alikes or '?' ("Łukasz" as "Lukasz", "API:日本" and "API:中国" both as "API:??"),
// and a name typed in that code page can spell the UTF-8 bytes of another name.  So the program starts at wmain
// (the programs link with -municode), turns each wide argument into UTF-8 without any substitution and calls
// main with those.  A wide text that UTF-8 cannot carry (an unpaired surrogate) names nothing exactly: such an
// argument, or such a value of one of the variables that name caches, configuration files or the store, ends
// the program with status 1 and a message before main runs.  The core library and the store read those
// variables as wide text themselves.  (Plain C: C++ may not call main.)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

int main(int argc, char **argv);

// The environment variables whose values are names or paths the programs act on.
static const wchar_t *const kNamedVariables[] = {L"KRB5CCNAME", L"KRB5_CONFIG", L"KRBCC_STORE"};

// Utf8()
//
// A new UTF-8 copy of `wide` (released with free), or null when it is not Unicode or memory runs out
// (*no_memory tells which).  With `exact` false, what UTF-8 cannot carry becomes U+FFFD instead.
static char *Utf8(const wchar_t *wide, int exact, int *no_memory) {
  DWORD flags = exact ? WC_ERR_INVALID_CHARS : 0;
  *no_memory = 0;
  int size = WideCharToMultiByte(CP_UTF8, flags, wide, -1, NULL, 0, NULL, NULL);
  if (size <= 0) return NULL;
  char *text = malloc((size_t)size);
  if (text == NULL) {
    *no_memory = 1;
    return NULL;
  }
  if (WideCharToMultiByte(CP_UTF8, flags, wide, -1, text, size, NULL, NULL) != size) {
    free(text);
    return NULL;
  }
  return text;
}

// Refuse()
//
// Ends the program with status 1 after one line, under the program's file name without folder and ".exe", in
// lower case (made from `program`, its path as started).
static void Refuse(const wchar_t *program, const char *line) {
  int no_memory = 0;
  char *path = program != NULL ? Utf8(program, 0, &no_memory) : NULL;
  const char *base = path != NULL ? path : "program";
  for (const char *c = base; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  char name[64];
  snprintf(name, sizeof name, "%s", *base != '\0' ? base : "program");
  for (char *c = name; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
  }
  char *dot = strrchr(name, '.');
  if (dot != NULL && strcmp(dot, ".exe") == 0) *dot = '\0';
  fprintf(stderr, "%s: %s\n", name, line);
  fflush(stderr);
  free(path);
  exit(1);
}

int wmain(int argc, wchar_t **wide_argv) {
  char line[160];
  const wchar_t *program = argc > 0 ? wide_argv[0] : NULL;
  char **argv = calloc((size_t)argc + 1, sizeof *argv);
  if (argv == NULL) Refuse(program, "out of memory while taking the arguments; nothing was done");
  for (int i = 0; i < argc; ++i) {
    int no_memory = 0;
    // The program's own path only names the program in messages: a character UTF-8 lacks does no harm there.
    argv[i] = Utf8(wide_argv[i], i > 0, &no_memory);
    if (argv[i] != NULL) continue;
    if (no_memory) Refuse(program, "out of memory while taking the arguments; nothing was done");
    snprintf(line, sizeof line,
             "argument %d is not a valid Unicode text (it holds an unpaired surrogate), so it names nothing "
             "exactly; nothing was done",
             i);
    Refuse(program, line);
  }
  for (size_t i = 0; i < sizeof kNamedVariables / sizeof kNamedVariables[0]; ++i) {
    const wchar_t *value = _wgetenv(kNamedVariables[i]);
    int no_memory = 0;
    char *exact = value != NULL ? Utf8(value, 1, &no_memory) : NULL;
    if (value != NULL && exact == NULL) {
      snprintf(line, sizeof line,
               no_memory ? "out of memory while reading the variable %ls; nothing was done"
                         : "the variable %ls is not a valid Unicode text (it holds an unpaired surrogate), so it "
                           "names nothing exactly; nothing was done",
               kNamedVariables[i]);
      Refuse(program, line);
    }
    free(exact);
  }
  // The copies stay for the life of the process, as the C runtime's own arguments do.
  return main(argc, argv);
}
