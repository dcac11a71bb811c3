// process_probe: a program that does what its arguments say, for tests of running child processes.
//
//   out:TEXT   writes TEXT to standard output      err:TEXT   writes TEXT to standard error
//   env:NAME   writes NAME's value, or "<unset>", and a line end to standard output
//   cwd        writes the working folder and a line end to standard output
//   stdin      copies standard input to standard output
//   args       writes each later argument in brackets, one a line, and stops
//   sleep:MS   sleeps MS milliseconds             exit:N     ends with exit code N
//   leak       loses a heap block on purpose, for the memcheck run to find
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step.rfind("out:", 0) == 0) {
      fputs(step.c_str() + 4, stdout);
    } else if (step.rfind("err:", 0) == 0) {
      fputs(step.c_str() + 4, stderr);
    } else if (step.rfind("env:", 0) == 0) {
      const char *value = getenv(step.c_str() + 4);
      printf("%s\n", value != nullptr ? value : "<unset>");
    } else if (step == "cwd") {
      printf("%s\n", std::filesystem::current_path().string().c_str());
    } else if (step == "stdin") {
      int c;
      while ((c = getchar()) != EOF) putchar(c);
    } else if (step == "args") {
      for (int j = i + 1; j < argc; ++j) printf("[%s]\n", argv[j]);
      break;
    } else if (step == "leak") {
      // The only pointer to the block is overwritten, so the block is definitely lost.
      char *volatile block = static_cast<char *>(malloc(48));
      if (block != nullptr) block[0] = 'x';
      block = nullptr;
    } else if (step.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(atoi(step.c_str() + 6)));
    } else if (step.rfind("exit:", 0) == 0) {
      fflush(stdout);
      fflush(stderr);
      return atoi(step.c_str() + 5);
    } else {
      fprintf(stderr, "process_probe: unknown step %s\n", step.c_str());
      return 2;
    }
    // Whatever happens next (a long sleep that ends in a kill), what was written so far is out.
    fflush(stdout);
    fflush(stderr);
  }
  return 0;
}
