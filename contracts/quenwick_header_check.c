/* The core library's contract compiled as C: the header must stay valid C, and its records must have the same
   layout there as in C++. */
#include <stddef.h>

#include "contracts/quenwick.h"

_Static_assert(offsetof(krb5_ccache_data, data) == sizeof(void *), "type data follows the table pointer");
_Static_assert(sizeof(cache_ops_table) == 16 + 24 * sizeof(void *), "24 slots after version and prefix");

size_t qw_c_layout(int which);

size_t qw_c_layout(int which) {
  switch (which) {
    case 0: return sizeof(krb5_data);
    case 1: return sizeof(krb5_ccache_data);
    case 2: return sizeof(krb5_creds);
    case 3: return offsetof(krb5_creds, flags);
    case 4: return sizeof(cache_ops_table);
    case 5: return offsetof(cache_ops_table, get_kdc_offset);
    case 6: return sizeof(cache_plugin_descriptor);
    case 7: return (size_t)(uint32_t)KRB5_CC_END;
    default: return 0;
  }
}
