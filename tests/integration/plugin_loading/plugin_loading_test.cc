// How the core library loads plug-ins, tried the way another user of the machine would try it: a module
// planted in the program's current folder or in an earlier PATH folder, named by a relative path or by a
// configuration file that others can change.  The planted module writes a marker file when it is loaded, so
// each case shows whether its code ran in the program's process, and what the program told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/integration/plugin_loading/changeable.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kModuleExtension = QW_PLATFORM_WINDOWS ? ".dll" : ".so";

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The path's text as the programs take it (UTF-8).
std::string Utf8(const fs::path &path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path BuildFolder() { return fs::path(qwtest::ProgramPath("cctool")).parent_path(); }

// The planted module is built into a folder of its own, beside the programs' folder.
fs::path PlantedModule() { return BuildFolder().parent_path() / "planted" / QW_PLANTED_MODULE_NAME; }

// The lines of a program's output, without the "\r" of the Windows C runtime's text mode.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void Write(const fs::path &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

class PluginLoadingTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = qwtest::TemporaryPath("plugin-loading");
    for (const char *folder : {"config", "store", "cwd", "modules"}) fs::create_directories(root_ / folder);
    marker_ = root_ / "marker";
    config_ = root_ / "config" / "krb5.conf";
    Write(config_, "[libdefaults]\n  default_realm = EXAMPLE.ORG\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The planted module copied to `path`.
  void Plant(const fs::path &path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(PlantedModule(), path, fs::copy_options::overwrite_existing);
  }

  bool PlantedModuleRan() const { return fs::exists(marker_); }

  // Runs `argv` in the folder `cwd` with this test's configuration, store and marker, and `changes` to the
  // environment after those.
  qwtest::ProcessResult Run(const std::vector<std::string> &argv, const fs::path &cwd,
                            const Environment &changes = {}) {
    qwtest::ProcessOptions options;
    options.working_directory = Utf8(cwd);
    options.environment = {{"KRB5_CONFIG", Utf8(config_)},
                           {"KRB5CCNAME", std::nullopt},
                           {"KRBCC_STORE", Utf8(root_ / "store")},
                           {"QW_PLANTED_MARKER", Utf8(marker_)}};
    options.environment.insert(options.environment.end(), changes.begin(), changes.end());
    qwtest::ProcessResult run = qwtest::RunProcess(argv, options);
    EXPECT_TRUE(run.started) << run.error;
    return run;
  }

  fs::path root_;
  fs::path marker_;
  fs::path config_;
};

// A program of another vendor, in a folder of its own, that finds our libraries on PATH: the plug-in's
// partner comes from the plug-in's folder, whatever the program's current folder or an earlier PATH folder
// holds under the same name.
TEST_F(PluginLoadingTest, APlantedPartnerInTheCurrentFolderOrOnPathIsNeverLoaded) {
  if (!QW_PLATFORM_WINDOWS) GTEST_SKIP() << "the Windows loader's search for a module's partners";
  const fs::path vendor = root_ / "vendor";
  fs::create_directories(vendor);
  const fs::path program = vendor / fs::path(qwtest::ProgramPath("cctool")).filename();
  fs::copy_file(qwtest::ProgramPath("cctool"), program);
  struct Case {
    const char *where;
    fs::path planted;  // where the planted krbcc64.dll lies
    fs::path cwd;
    std::string path;  // PATH of the program
  };
  const std::string system = ";C:\\windows\\system32;C:\\windows";
  const Case cases[] = {
      {"the current folder", root_ / "cwd" / "krbcc64.dll", root_ / "cwd", Utf8(BuildFolder()) + system},
      {"an earlier PATH folder", root_ / "early" / "krbcc64.dll", root_ / "config",
       Utf8(root_ / "early") + ";" + Utf8(BuildFolder()) + system},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    Plant(c.planted);
    qwtest::ProcessResult added =
        Run({Utf8(program), "add", "API:vendor", "alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"},
            c.cwd, {{"PATH", c.path}});
    EXPECT_EQ(added.exit_code, 0) << added.standard_error;
    qwtest::ProcessResult listed = Run({Utf8(program), "list"}, c.cwd, {{"PATH", c.path}});
    EXPECT_EQ(listed.exit_code, 0) << listed.standard_error;
    EXPECT_NE(listed.standard_output.find("API:vendor"), std::string::npos) << listed.standard_output;
    EXPECT_FALSE(PlantedModuleRan());
    fs::remove(c.planted);
    fs::remove(marker_);
  }
}

// A plug-in named by a relative path is refused, one that cannot be loaded or offers no table is skipped;
// each is told once in the process's life (the program makes a context for every answer it prints), and the
// rest of the configuration still counts.
TEST_F(PluginLoadingTest, EveryRefusedPlugInIsToldOnceNamingThePathAndTheReason) {
  const std::string name = std::string("planted") + kModuleExtension;
  const fs::path cwd = root_ / "cwd";
  Plant(cwd / name);
  struct Case {
    std::string value;  // the [plugins] ccache value
    const char *told;   // what the line says after the path
    bool runs;          // whether the planted module's code runs
  };
  const Case cases[] = {
      {name, "refused: it is not a full path", false},
      {Utf8(fs::path(".") / name), "refused: it is not a full path", false},
      {Utf8(root_ / "absent" / name), "cannot be loaded: ", false},
      // Named by its full path in a file only the user can change: it is loaded, and has no table to offer.
      {Utf8(cwd / name), "has no ccache_ops descriptor", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Write(config_, "[libdefaults]\n  ticket_lifetime = 2h\n[plugins]\n  ccache = " + c.value + "\n");
    qwtest::ProcessResult run = Run({qwtest::ProgramPath("shim_user")}, cwd);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(Lines(run.standard_output).at(0), "ticket lifetime   120 minutes");
    EXPECT_EQ(PlantedModuleRan(), c.runs);
    EXPECT_EQ(Lines(run.standard_error).size(), 1u) << run.standard_error;
    EXPECT_EQ(run.standard_error.rfind("quenwick: plug-in " + c.value + " " + c.told, 0), 0u)
        << run.standard_error;
    fs::remove(marker_);
  }
}

// [plugins] counts only in a file that no one but its owner, the administrators and SYSTEM (root) can change,
// in a folder that holds to the same rule; otherwise the section is passed over with one line, and the rest
// of the file is read.
TEST_F(PluginLoadingTest, PlugInsNamedByAFileOthersCanChangeAreNotLoaded) {
  const fs::path module = root_ / "modules" / (std::string("planted") + kModuleExtension);
  Plant(module);
  struct Case {
    const char *fault;
    bool (*make)(const fs::path &, std::string *);
    bool folder;       // made to the folder rather than the file
    const char *told;  // part of the reason
  };
  // Wine turns an access list into the file's mode and back: Everyone's write access is what it keeps.
  const Case cases[] = {
      {"a file others can change", plugin_loading::OpenToOthers, false,
       QW_PLATFORM_WINDOWS ? "Everyone may change the file" : "the file can be changed by others"},
      {"a folder others can change", plugin_loading::OpenToOthers, true,
       QW_PLATFORM_WINDOWS ? "Everyone may change its folder " : "can be changed by others"},
      {"a file its group can change", plugin_loading::OpenToGroup, false,
       "the file can be changed by its group"},
      {"a file of another user", plugin_loading::GiveAway, false, "the file belongs to user 65534"},
      {"a folder of another user", plugin_loading::GiveAway, true, "belongs to user 65534"},
  };
  int made = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    const fs::path folder = root_ / ("config-" + std::to_string(made++));
    fs::create_directories(folder);
    const fs::path config = folder / "krb5.conf";
    Write(config, "[libdefaults]\n  ticket_lifetime = 2h\n[plugins]\n  ccache = " + Utf8(module) + "\n");
    std::string why;
    if (!c.make(c.folder ? folder : config, &why)) {
      std::cout << "not tried here: " << c.fault << " (" << why << ")\n";
      continue;
    }
    qwtest::ProcessResult run =
        Run({qwtest::ProgramPath("shim_user")}, root_ / "cwd", {{"KRB5_CONFIG", Utf8(config)}});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(Lines(run.standard_output).at(0), "ticket lifetime   120 minutes");
    EXPECT_FALSE(PlantedModuleRan());
    EXPECT_EQ(Lines(run.standard_error).size(), 1u) << run.standard_error;
    EXPECT_EQ(run.standard_error.rfind("quenwick: passing over [plugins] in " + Utf8(config) + ": ", 0), 0u)
        << run.standard_error;
    EXPECT_NE(run.standard_error.find(c.told), std::string::npos) << run.standard_error;
    fs::remove(marker_);
  }
}

// The system-wide configuration is the one in the ProgramData known folder: a ProgramData variable, which any
// process can set for the programs it starts, never leads the library to another file.
TEST_F(PluginLoadingTest, TheSystemWideFileIsNeverTakenFromTheProgramDataVariable) {
  if (!QW_PLATFORM_WINDOWS) GTEST_SKIP() << "the system-wide file on Linux is /etc/krb5.conf";
  const fs::path module = root_ / "modules" / "planted.dll";
  Plant(module);
  const fs::path data = root_ / "programdata";
  fs::create_directories(data / "Quenwick");
  Write(data / "Quenwick" / "krb5.conf",
        "[libdefaults]\n  ticket_lifetime = 2h\n[plugins]\n  ccache = " + Utf8(module) + "\n");
  qwtest::ProcessResult run =
      Run({qwtest::ProgramPath("shim_user")}, root_ / "cwd",
          {{"KRB5_CONFIG", std::nullopt}, {"ProgramData", Utf8(data)}, {"ALLUSERSPROFILE", Utf8(data)}});
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(Lines(run.standard_output).at(0), "ticket lifetime   600 minutes");
  EXPECT_FALSE(PlantedModuleRan());
}

// The library finds its plug-in in its own folder by the folder's exact name, also for a program that runs in
// the system's legacy code page, in which that name cannot be written.
TEST_F(PluginLoadingTest, TheLibraryFindsItsPlugInInAFolderOfAnyName) {
  if (!QW_PLATFORM_WINDOWS) GTEST_SKIP() << "POSIX paths are bytes, whatever the locale";
  const fs::path folder = root_ / fs::path(u8"\u0141\u00f3d\u017a \u65e5\u672c");  // Łódź 日本
  fs::create_directories(folder);
  for (const char *file : {"quenwick.dll", "vaultlink.dll", "krbcc64.dll", "legacy_code_page_user.exe"})
    fs::copy_file(BuildFolder() / file, folder / file);
  qwtest::ProcessResult run = Run({Utf8(folder / "legacy_code_page_user.exe")}, root_ / "cwd");
  std::vector<std::string> lines = Lines(run.standard_output);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0], "code page 65001") << "the program is to run in a legacy code page";
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "API"})) << run.standard_error;
}

}  // namespace
