// Reads the version information of modules back through the system's own calls, as Explorer's file
// properties do, and compares it with what the product says of itself.
//
//   version_info PRODUCT COMPANY COPYRIGHT VERSION MODULE DESCRIPTION [MODULE DESCRIPTION]...
//
// For each MODULE (a path): GetFileVersionInfoA and VerQueryValueA give the fixed record (file and product
// version VERSION as four numbers, the file type of a program or a DLL) and the texts of the first
// translation: ProductName, CompanyName, LegalCopyright, FileVersion and ProductVersion as given,
// FileDescription DESCRIPTION, InternalName and OriginalFilename the module's file name.  One line per
// module; exit status 0 when everything matched.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string &text, const char *tail) {
  size_t n = strlen(tail);
  return text.size() >= n && _stricmp(text.c_str() + text.size() - n, tail) == 0;
}

// Check()
//
// Returns the mismatches of one module, empty when it carries exactly the expected information.
std::vector<std::string> Check(const std::string &path, const std::vector<std::pair<std::string, std::string>> &texts,
                               const std::string &version) {
  std::vector<std::string> problems;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {"no version information (error " + std::to_string(GetLastError()) + ")"};
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return {"GetFileVersionInfoA failed"};

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length) || length < sizeof *fixed)
    return {"no fixed record"};
  char numbers[64];
  snprintf(numbers, sizeof numbers, "%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
           fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  if (numbers != version) problems.push_back(std::string("file version ") + numbers);
  snprintf(numbers, sizeof numbers, "%lu.%lu.%lu.%lu", fixed->dwProductVersionMS >> 16,
           fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
  if (numbers != version) problems.push_back(std::string("product version ") + numbers);
  DWORD type = EndsWith(path, ".exe") ? VFT_APP : VFT_DLL;
  if (fixed->dwFileType != type) problems.push_back("file type " + std::to_string(fixed->dwFileType));

  struct Translation {
    WORD language;
    WORD code_page;
  } *translations = nullptr;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                      &length) ||
      length < sizeof *translations)
    return {"no translation"};
  char prefix[64];
  snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", translations->language, translations->code_page);
  for (const auto &[key, expected] : texts) {
    char *value = nullptr;
    std::string query = prefix + key;
    if (!VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &length) || value == nullptr) {
      problems.push_back(key + " missing");
    } else if (expected != value) {
      problems.push_back(key + " \"" + value + "\", expected \"" + expected + "\"");
    }
  }
  return problems;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 7 || (argc - 5) % 2 != 0) {
    fprintf(stderr, "usage: version_info PRODUCT COMPANY COPYRIGHT VERSION MODULE DESCRIPTION...\n");
    return 2;
  }
  std::string version = argv[4];
  int failures = 0;
  for (int i = 5; i + 1 < argc; i += 2) {
    std::string path = argv[i];
    std::string file = BaseName(path);
    std::vector<std::pair<std::string, std::string>> texts = {
        {"ProductName", argv[1]},    {"CompanyName", argv[2]},      {"LegalCopyright", argv[3]},
        {"FileVersion", version},    {"ProductVersion", version},   {"FileDescription", argv[i + 1]},
        {"InternalName", file},      {"OriginalFilename", file},
    };
    std::vector<std::string> problems = Check(path, texts, version);
    if (problems.empty()) {
      printf("%s: %s, version %s\n", file.c_str(), argv[i + 1], version.c_str());
      continue;
    }
    ++failures;
    for (const std::string &problem : problems) printf("!! %s: %s\n", file.c_str(), problem.c_str());
  }
  return failures == 0 ? 0 : 1;
}
