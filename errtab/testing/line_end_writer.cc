// A program whose threads write to standard error at once: `reporters` threads each make `reports` reports
// "prog: r" through faultlog's built-in hook while `writers` other threads each write "w\n" that many times
// through the C stream, so that a test can check every byte: each report ends in exactly CR LF and no other
// writer's line feed changes.  Standard error is put into binary mode first, so the C runtime itself
// translates nothing.
//
//   faultlog_line_end_writer REPORTERS WRITERS REPORTS
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "contracts/faultlog.h"
#include "platform/win32.h"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  int reporters = atoi(argv[1]), writers = atoi(argv[2]), reports = atoi(argv[3]);
  _setmode(fileno(stderr), _O_BINARY);
  // Every thread waits until all have started, so that their writes overlap from the first one on.
  std::atomic<int> waiting{reporters + writers};
  auto start_together = [&waiting] {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < reporters; ++t) {
    threads.emplace_back([reports, &start_together] {
      start_together();
      for (int i = 0; i < reports; ++i) faultlog("prog", 0, "r");
    });
  }
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([reports, &start_together] {
      start_together();
      for (int i = 0; i < reports; ++i) fputs("w\n", stderr);
    });
  }
  for (std::thread &thread : threads) thread.join();
  return 0;
}
