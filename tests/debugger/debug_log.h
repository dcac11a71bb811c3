// The record file of captured debugger output, shared by the POSIX seam (QW_TEST_DEBUGGER) and the Windows
// test debugger qw_debugger.
//
// Each OutputDebugStringA call becomes one record: the text as a netstring followed by a line end, that is
// the decimal byte count, ':', the bytes, ',' and '\n' (for example "5:hello,\n").  The count keeps the call
// boundaries even when a text holds line ends or is empty.
#ifndef TESTS_DEBUGGER_DEBUG_LOG_H_
#define TESTS_DEBUGGER_DEBUG_LOG_H_

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qwtest {

// EncodeDebugRecord()
//
// The record of one debug string.
inline std::string EncodeDebugRecord(const std::string &text) {
  return std::to_string(text.size()) + ":" + text + ",\n";
}

// DecodeDebugRecords()
//
// Appends the texts of the records in `contents` to `texts`; false when `contents` is not a sequence of
// whole records (the texts before the fault are still appended).
inline bool DecodeDebugRecords(const std::string &contents, std::vector<std::string> *texts) {
  size_t at = 0;
  while (at < contents.size()) {
    size_t colon = contents.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 19) return false;
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
      if (contents[i] < '0' || contents[i] > '9') return false;
      length = length * 10 + static_cast<size_t>(contents[i] - '0');
    }
    size_t end = colon + 1 + length;
    if (length > contents.size() || end + 2 > contents.size() || contents[end] != ',' ||
        contents[end + 1] != '\n')
      return false;
    texts->push_back(contents.substr(colon + 1, length));
    at = end + 2;
  }
  return true;
}

// ReadDebugLog()
//
// The texts recorded in the file `path`: empty when it does not exist; false in `*valid` (when given) for a
// file that is not a sequence of whole records.
inline std::vector<std::string> ReadDebugLog(const std::string &path, bool *valid = nullptr) {
  std::ifstream file(path, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> texts;
  bool whole = DecodeDebugRecords(contents, &texts);
  if (valid != nullptr) *valid = whole;
  return texts;
}

}  // namespace qwtest

#endif  // TESTS_DEBUGGER_DEBUG_LOG_H_
