// The default cache that the user recorded in the registry, as "cctool switch" and every other program of the
// credentials-cache service do: the text value "ccname" under HKEY_CURRENT_USER\SOFTWARE\MIT\Kerberos5.
#ifndef OUTSIDE_QUENWICK_INTERNAL_RECORDED_DEFAULT_H_
#define OUTSIDE_QUENWICK_INTERNAL_RECORDED_DEFAULT_H_

#include "contracts/quenwick.h"
#include "outside/quenwick/internal/text.h"

namespace quenwick {

// RecordedDefaultName()
//
// Returns 0 with the recorded name in *name when the value is a text (REG_SZ) that holds a name of a cache
// type `context` knows ("TYPE:residual"; the text ends at its first NUL, if any), and 0 with *name empty when
// nothing usable is recorded: the key or the value is missing, empty or of another type, or names a type this
// library does not have (other software keeps its own defaults under the same key); the next source of the
// default then decides.  The text is read as wide text and given in UTF-8 exactly, whatever the process's code
// page.  A registry that refuses to be read gives KRB5_CC_IO with a message attached to the context, a text that
// is not Unicode (an unpaired surrogate) KRB5_CC_BADNAME with a message, and running out of memory KRB5_ENOMEM:
// the recorded default may be there, so no other is taken.
krb5_error_code RecordedDefaultName(krb5_context context, Text *name);

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_RECORDED_DEFAULT_H_
