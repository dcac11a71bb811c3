// Keeps the C runtime's thread-local start-up support out of every module, so that no module carries a static
// TLS directory.  The start-up code of the C runtime refers to the symbols below, and the linker would otherwise
// take them from the runtime's TLS support object, whose `_tls_used` record makes the linker write a TLS
// directory with callbacks into the image.  A module with such a directory gets a TLS slot from the loader and
// is refused by DisableThreadLibraryCalls, so its thread notifications could never be turned off.
//
// The modules keep no static thread-local data: per-thread state lives in TlsAlloc slots.  The start-up code
// calls the callback below only when it is not null, and the three counters are only ever written, to keep
// the object they came from linked in.  The names are the runtime's own and cannot be chosen.
#include <windows.h>

const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = NULL;
int __mingw_initltsdrot_force = 0;
int __mingw_initltsdyn_force = 0;
int __mingw_initltssuo_force = 0;
