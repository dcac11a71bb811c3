// The default cache that the user recorded in the registry, as "cctool switch" and every other program of the
// credentials-cache service do: the text value "ccname" under HKEY_CURRENT_USER\SOFTWARE\MIT\Kerberos5.
#ifndef OUTSIDE_QUENWICK_INTERNAL_RECORDED_DEFAULT_H_
#define OUTSIDE_QUENWICK_INTERNAL_RECORDED_DEFAULT_H_

#include <string>

#include "contracts/quenwick.h"

namespace quenwick {

// RecordedDefaultName()
//
// Stores the recorded name in *name and returns true when the value is a text (REG_SZ) that holds a name of a
// cache type `context` knows ("TYPE:residual"; the text ends at its first NUL, if any).  False, and *name
// untouched, when the key or the value is missing, empty or of another type, names a type this library does
// not have (other software keeps its own defaults under the same key), or cannot be read: then the next
// source of the default decides, and the programs behave as before anything was recorded.
bool RecordedDefaultName(krb5_context context, std::string *name);

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_RECORDED_DEFAULT_H_
