// Module handles over the dynamic loader, shown on a built module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"

namespace {

// The tests load a real shared object, found under QW_BUILD_DIR or else the current directory, and
// check that handles gained by loading, by address and by name lead to the same module. Loaded and
// FileName ask the loader for the state after each step. Loader references belong to the whole
// process, so each test must release what it takes: a leftover one would make a later check that
// the module is gone fail.
std::string ProbeModule() {
  const char *build = getenv("QW_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/lib/libdebug_probe.so";
}

// RTLD_NOLOAD yields a handle only for an object that is already loaded, but that handle counts as
// a reference. It is closed at once so that asking does not itself keep the module loaded.
bool Loaded(const std::string &path) {
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// The string is built from the returned length, so a failure, which returns 0, gives an empty
// string and the unset buffer is not read.
std::string FileName(HMODULE module) {
  char path[PATH_MAX];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length);
}

// Its address lies in the test program itself, which makes it a way to look the program up by
// address.
void LocalFunction() {}

TEST(ModulesTest, LoadsAModuleAndFindsItsExports) {
  HMODULE module = LoadLibraryA(ProbeModule().c_str());
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(GetProcAddress(module, "debug_probe_say"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))),
            nullptr);  // An ordinal.
  EXPECT_EQ(GetProcAddress(nullptr, "debug_probe_say"), nullptr);
  EXPECT_EQ(FileName(module), ProbeModule());
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(Loaded(ProbeModule()));
}

TEST(ModulesTest, HandleFromAnAddressIsTheLoadedModule) {
  HMODULE module = LoadLibraryA(ProbeModule().c_str());
  ASSERT_NE(module, nullptr);
  FARPROC function = GetProcAddress(module, "debug_probe_say");
  HMODULE found = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(function), &found));
  EXPECT_EQ(found, module);
  EXPECT_EQ(FileName(found), ProbeModule());
  EXPECT_EQ(GetProcAddress(found, "debug_probe_say"), function);
  // Only one release is due: the lookup above left the count unchanged, so `found` borrows the
  // reference of LoadLibraryA.
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModulesTest, HandleWithAReferenceKeepsTheModuleLoaded) {
  HMODULE module = LoadLibraryA(ProbeModule().c_str());
  ASSERT_NE(module, nullptr);
  HMODULE held = nullptr;
  // Without the unchanged-count flag the lookup takes a second reference. The first FreeLibrary
  // therefore leaves the module loaded, and only releasing `held` unloads it.
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCSTR>(GetProcAddress(module, "debug_probe_say")), &held));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(Loaded(ProbeModule())) << "the reference of GetModuleHandleExA was not taken";
  EXPECT_TRUE(FreeLibrary(held));
  EXPECT_FALSE(Loaded(ProbeModule()));
}

TEST(ModulesTest, TheProgramHasAHandleAndAFileName) {
  char program[PATH_MAX];
  // readlink adds no terminator, so the expected name is built from the length it returns.
  ssize_t length = readlink("/proc/self/exe", program, sizeof program);
  ASSERT_GT(length, 0);
  std::string expected(program, static_cast<size_t>(length));
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&LocalFunction), &module));
  // The program's link map carries an empty name, so this goes through /proc/self/exe, the same
  // way as the null handle below.
  EXPECT_EQ(FileName(module), expected);
  EXPECT_EQ(FileName(nullptr), expected);
  HMODULE by_name = nullptr;
  EXPECT_TRUE(GetModuleHandleExA(0, nullptr, &by_name));
  EXPECT_EQ(FileName(by_name), expected);
}

TEST(ModulesTest, FileNameIsCutToTheBufferAsOnWindows) {
  std::string expected = ProbeModule();
  HMODULE module = LoadLibraryA(expected.c_str());
  ASSERT_NE(module, nullptr);
  // With a size of 5, four characters and a terminator are written, and the result is 5 rather
  // than the 4 characters copied.
  char path[6] = "#####";
  EXPECT_EQ(GetModuleFileNameA(module, path, 5), 5u);  // The buffer's size, when the name was cut.
  EXPECT_EQ(std::string(path), expected.substr(0, 4));
  EXPECT_EQ(GetModuleFileNameA(module, path, 0), 0u);
  FreeLibrary(module);
}

TEST(ModulesTest, MissingModulesAreReported) {
  EXPECT_EQ(LoadLibraryA("/no/such/module.so"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  // A non-null start value proves that a failed lookup clears the handle.
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExA(0, "libno_such_module.so", &module));
  EXPECT_EQ(module, nullptr);
  // The null output pointer is refused before the flags or the address are looked at.
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, nullptr, nullptr));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
