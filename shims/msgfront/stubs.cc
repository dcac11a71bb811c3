// Adding or removing a caller's own error table: accepted and ignored, since error_message looks codes up
// only in the distribution's tables.
#include "shims/common/shim_debug.h"
#include "shims/msgfront/msgfront.h"

extern "C" {

int add_error_table(void) noexcept {
  shim_not_implemented("add_error_table");
  return 0;
}

int remove_error_table(void) noexcept {
  shim_not_implemented("remove_error_table");
  return 0;
}

}  // extern "C"
