// Files and folders made changeable by others on POSIX hosts: through their mode and their owner.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/plugin_loading/changeable.h"

namespace plugin_loading {
namespace {

// Adds `bits` to the mode `path` already has, so existing permissions stay; *error is written only
// on failure.
bool AddMode(const std::filesystem::path &path, mode_t bits, std::string *error) {
  struct stat status;
  // The mask drops the file type that st_mode also carries: 0100644 with S_IWOTH becomes 0646. A
  // failed stat skips chmod, so errno belongs to whichever call failed.
  if (stat(path.c_str(), &status) != 0 || chmod(path.c_str(), (status.st_mode & 07777) | bits) != 0) {
    *error = path.string() + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool OpenToOthers(const std::filesystem::path &path, std::string *error) {
  return AddMode(path, S_IWOTH, error);
}

bool OpenToGroup(const std::filesystem::path &path, std::string *error) {
  return AddMode(path, S_IWGRP, error);
}

bool GiveAway(const std::filesystem::path &path, std::string *error) {
  // Changes the group as well as the owner. An unprivileged process normally gets false here,
  // which the test reports as a case not tried.
  if (chown(path.c_str(), 65534, 65534) != 0) {
    *error = "cannot give " + path.string() + " to user 65534: " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace plugin_loading
