// What the Windows host files of the core library share: wide texts for the system's calls, the system's
// error texts, and the judgement of an object's owner and access list.  Every text the library keeps is
// UTF-8; the system is called with UTF-16, converted exactly, never through a code page or by best fit.
#ifndef OUTSIDE_QUENWICK_INTERNAL_HOST_WINDOWS_H_
#define OUTSIDE_QUENWICK_INTERNAL_HOST_WINDOWS_H_

#include <stddef.h>

#include "outside/quenwick/internal/text.h"
#include "platform/win32.h"

namespace quenwick::host {

// A NUL-terminated wide text on the runtime heap, released with the object.
class WideText {
 public:
  WideText() = default;
  ~WideText() { rt_free(data_); }
  WideText(const WideText &) = delete;
  WideText &operator=(const WideText &) = delete;

  // Room for `count` characters and a terminator; the text is then empty.  False when memory runs out.
  bool Reserve(size_t count);
  // After writing into data(): the text ends at `size` (no more than the reserved count).
  void SetSize(size_t size);

  wchar_t *data() { return data_; }
  const wchar_t *c_str() const { return data_ != nullptr ? data_ : L""; }
  size_t size() const { return size_; }

 private:
  wchar_t *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

enum class Widened { kDone, kNotUtf8, kNoMemory };

// Widen()
//
// `text` (UTF-8) as UTF-16 in *out.  kNotUtf8 for bytes that are not UTF-8, which name no file exactly.
Widened Widen(const char *text, WideText *out);

// Narrow()
//
// The `count` UTF-16 units at `text` as UTF-8, appended to *out.  False for an unpaired surrogate, which
// UTF-8 cannot hold (*out is then as it was), or when memory runs out (out->ok() is then false).
bool Narrow(const wchar_t *text, size_t count, Text *out);

// AppendErrorText()
//
// Appends the system's text for the Windows error `error` to *out, without its final period and line end,
// followed by " (error N)"; only "error N" when the system has no text for it.
void AppendErrorText(DWORD error, Text *out);

// AppendAccountName()
//
// Appends the name of the account or group `sid` ("BUILTIN\Users", "Everyone"), or the SID's text when the
// system knows no name for it, to *out.
void AppendAccountName(PSID sid, Text *out);

// JudgeSecurity()
//
// Whether anyone but `user`, the Administrators group and SYSTEM could change an object with the owner
// `owner` and the access list `dacl` (a null `dacl` lets everyone in): the reason in *why, or *why left empty
// when no one else could.  The owner must be `user`, Administrators or SYSTEM, and no entry that applies to
// the object itself may allow anyone else to write, append, delete, or change the access list or owner.
// Entries that deny are not weighed: an object trusted only thanks to them is taken as changeable.  `what`
// names the object in the reason ("the file", "its folder C:\Config").
void JudgeSecurity(PSID owner, PACL dacl, PSID user, const char *what, Text *why);

}  // namespace quenwick::host

#endif  // OUTSIDE_QUENWICK_INTERNAL_HOST_WINDOWS_H_
