// Telling the user why the store cannot do something: one line on standard error, "krbcc64: " and a sentence
// naming the path and the cause, written once per process for each such sentence.  Only paths and causes are
// ever written, never a key or anything else a cache holds.
#ifndef OUTSIDE_KRBCC64_INTERNAL_REPORT_H_
#define OUTSIDE_KRBCC64_INTERNAL_REPORT_H_

namespace krbcc {

// Report()
//
// Formats the sentence as printf does and writes "krbcc64: ", the sentence and a line end to standard error,
// unless this process wrote the same line before.
void Report(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_REPORT_H_
