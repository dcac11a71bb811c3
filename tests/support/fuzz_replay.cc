// Runs a fuzz target's entry point over every file of the folders named on the command line (its corpus in the
// tree, whose inputs include every crash the fuzzer has found), so the ordinary test presets replay them all.
// A failing input ends the program through the target's own checks or a sanitizer; its name is printed first.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code failure;
    for (const auto &entry : std::filesystem::directory_iterator(argv[i], failure))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    if (failure) {
      fprintf(stderr, "fuzz replay: cannot read %s: %s\n", argv[i], failure.message().c_str());
      return 2;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    fprintf(stderr, "fuzz replay: no inputs\n");
    return 2;
  }
  for (const auto &path : inputs) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    fprintf(stderr, "fuzz replay: %s\n", path.filename().string().c_str());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  printf("fuzz replay: %zu inputs\n", inputs.size());
  return 0;
}
