// Making a file or folder changeable by someone else, the way it happens on a real machine, for the tests of
// which configuration files may name code to load.  plugin_loading_posix.cc and plugin_loading_windows.cc
// implement it; CMake picks the host's.
#ifndef TESTS_INTEGRATION_PLUGIN_LOADING_CHANGEABLE_H_
#define TESTS_INTEGRATION_PLUGIN_LOADING_CHANGEABLE_H_

#include <filesystem>
#include <string>

namespace plugin_loading {

// OpenToOthers()
//
// Lets every user write to the file or folder at `path`: on POSIX its mode gains the others' write bit, on
// Windows its access list gains an entry that grants Everyone write access (set with SetSecurityInfo).  False
// with the reason in *error when that cannot be done.
bool OpenToOthers(const std::filesystem::path &path, std::string *error);

// OpenToGroup()
//
// Lets the file's group write to it (POSIX); false with the reason where the host has no such thing.
bool OpenToGroup(const std::filesystem::path &path, std::string *error);

// GiveAway()
//
// Makes another user (the unprivileged "nobody", 65534) the owner of `path`.  False with the reason where
// this process may not, or the host cannot keep such an owner (Wine gives every file the user's own).
bool GiveAway(const std::filesystem::path &path, std::string *error);

}  // namespace plugin_loading

#endif  // TESTS_INTEGRATION_PLUGIN_LOADING_CHANGEABLE_H_
