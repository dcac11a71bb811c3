// A test module that exports an error_message of its own and nothing of faultlog's.  Programs link it before
// faultlog, so that their own references to the name bind here first.
#include <stdint.h>

extern "C" const char *error_message(int32_t /*code*/) noexcept { return "shadow error_message"; }
