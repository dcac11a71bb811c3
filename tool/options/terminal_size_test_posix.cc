// The usage text follows the size of the terminal behind standard error, ahead of COLUMNS: a pseudo-terminal
// with a window of 40 columns stands in for the user's console.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tool/options/options.h"

namespace {

// Checks that the usage text wraps at the window width of a real terminal although COLUMNS names
// another one. The class opens a pseudo-terminal pair, gives the slave side a window size and
// closes both ends when it goes away. The test puts the slave in place of descriptor 2, calls
// terminal_size() and usage_print(), restores the descriptor and then reads from the master side
// what was printed.
class PseudoTerminal {
 public:
  PseudoTerminal(unsigned short rows, unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // An early return leaves slave_ at -1, so ok() reports the failure, and the destructor still
    // closes a master that was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char *name = ptsname(master_);
    if (name == nullptr) return;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    struct winsize size = {};
    size.ws_row = rows;
    size.ws_col = columns;
    ioctl(slave_, TIOCSWINSZ, &size);
    struct termios modes;
    tcgetattr(slave_, &modes);
    modes.c_oflag &= ~OPOST;  // the bytes as written, without "\n" turned into "\r\n"
    tcsetattr(slave_, TCSANOW, &modes);
    // Lets Drain() stop when nothing is left to read; a blocking read would wait there for more
    // output.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }

  // Everything written to the terminal so far.
  std::string Drain() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

char *cache_name = nullptr;
int32_t all_caches = 0, delete_v4 = 1, want_version = 0, want_help = 0;
const option_spec kToolTable[] = {
    {"credential", 0, OPT_STRING, &cache_name, "remove one credential", "principal"},
    {"cache", 'c', OPT_STRING, &cache_name, "cache to destroy", "cache"},
    {"all", 'A', OPT_FLAG, &all_caches, "destroy all caches", nullptr},
    {"delete-v4", 0, OPT_NEGATIVE_FLAG, &delete_v4, "do not destroy v4 tickets", nullptr},
    {"version", 0, OPT_FLAG, &want_version, nullptr, nullptr},
    {"help", 'h', OPT_FLAG, &want_help, nullptr, nullptr},
};

TEST(TerminalSizeConsoleTest, UsageFollowsTheConsoleWindowAheadOfColumns) {
  PseudoTerminal terminal(24, 40);
  ASSERT_TRUE(terminal.ok());
  // Both values differ from the 24 by 40 window, so the results show which source was used.
  setenv("COLUMNS", "80", 1);
  setenv("LINES", "99", 1);
  int saved = dup(2);
  dup2(terminal.slave(), 2);
  int32_t lines = 0, columns = 0;
  int32_t result = terminal_size(2, &lines, &columns);
  usage_print(kToolTable, 6, "credsweep", "");
  // Restored before the checks, so that failure messages reach the real standard error and not the
  // pseudo-terminal.
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines, 24);
  EXPECT_EQ(columns, 40);
  EXPECT_EQ(terminal.Drain(),
            "Usage: credsweep [-Ah]\n"
            "   [--credential=principal]\n"
            "   [--cache=cache] [-c cache] [--all]\n"
            "   [--no-delete-v4] [--version] [--help]\n"
            "   \n"
            "--credential=principal  remove one credential\n"
            "-c cache, --cache=cache cache to destroy\n"
            "-A, --all               destroy all caches\n"
            "--no-delete-v4          do not destroy v4 tickets\n");
}

}  // namespace
