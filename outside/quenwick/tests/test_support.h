// Helpers for the core library's tests: per-test files in the working folder, environment changes, the paths
// of programs and plug-ins built beside the test, and running a program as a process.
#ifndef OUTSIDE_QUENWICK_TESTS_TEST_SUPPORT_H_
#define OUTSIDE_QUENWICK_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "contracts/quenwick.h"
#include "platform/win32.h"

namespace qwtest {

// SetEnv()
//
// Sets (or, with an empty value, clears) a variable of this process, inherited by the programs it starts.
inline void SetEnv(const std::string &name, const std::string &value) {
  // putenv keeps the text itself, so every text stays alive, reachable from this list, until the process
  // ends.
  static std::vector<std::string *> *kept = new std::vector<std::string *>;
  kept->push_back(new std::string(name + "=" + value));
  putenv(kept->back()->data());
}

// UniqueName()
//
// A file name for this test alone: parallel tests run in one working folder, and each test has its own name.
inline std::string UniqueName(const std::string &suffix) {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("qwtest-") + info->test_suite_name() + "-" + info->name() + suffix;
}

// A file written for one test and removed when the test ends.
class TempFile {
 public:
  TempFile(const std::string &suffix, const std::string &text) : path_(UniqueName(suffix)) {
    FILE *file = fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path_;
    if (file != nullptr) {
      fwrite(text.data(), 1, text.size(), file);
      fclose(file);
    }
  }
  ~TempFile() { remove(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Writes a configuration file for the test and points KRB5_CONFIG at it alone; KRB5CCNAME is cleared so the
// caller's environment cannot change the default cache.
class ScopedConfig {
 public:
  explicit ScopedConfig(const std::string &text) : file_(".conf", text) {
    SetEnv("KRB5_CONFIG", file_.path());
    SetEnv("KRB5CCNAME", "");
  }
  const std::string &path() const { return file_.path(); }

 private:
  TempFile file_;
};

// BuiltFile()
//
// The path of a file built into the folder of the running test program (plug-ins and programs go there).
inline std::string BuiltFile(const std::string &name) {
  HMODULE module = nullptr;
  char path[4096];
  static const int anchor = 0;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&anchor), &module))
    return name;
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  std::string file(path, length);
  size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? name : file.substr(0, slash + 1) + name;
}

// A context over a configuration text, freed at the end of the scope.
class Context {
 public:
  explicit Context(const std::string &config_text) : config_(config_text) {
    EXPECT_EQ(krb5_init_context(&context_), 0);
  }
  ~Context() { krb5_free_context(context_); }
  krb5_context get() const { return context_; }
  operator krb5_context() const { return context_; }

 private:
  ScopedConfig config_;
  krb5_context context_ = nullptr;
};

// ErrorText()
//
// The library's message for a code, as a string.
inline std::string ErrorText(krb5_context context, krb5_error_code code) {
  const char *text = krb5_get_error_message(context, code);
  std::string copy = text;
  krb5_free_error_message(context, text);
  return copy;
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Run()
//
// Runs the built program `program` (a name without extension) with arguments, this process's KRB5_CONFIG and
// no KRB5CCNAME, and collects its exit status and both output streams.
RunResult Run(const std::string &program, const std::vector<std::string> &args);

}  // namespace qwtest

#endif  // OUTSIDE_QUENWICK_TESTS_TEST_SUPPORT_H_
