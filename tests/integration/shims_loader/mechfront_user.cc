// shims_mechfront_user: a program bound to mechfront by name and by ordinal, functions and data.  Prints
// "loaded", then the status of gss_sign (by name) and of ordinal 64 (gss_verify), whether GSS_C_NT_USER_NAME
// (by name) and ordinal 50 (gss_nt_user_name) hold one address, and the octet count of ordinal 68
// (krb5_gss_oid_array) index 0; then the cache name in effect after a save and restore through
// gss_krb5_ccache_name, passing in again the very text it handed back.
#include <stdio.h>

#include "shims/mechfront/mechfront.h"

extern "C" OM_uint32 mechfront_ordinal_64(OM_uint32 *, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, int *);
extern "C" QW_DLLIMPORT gss_OID mechfront_ordinal_50;
extern "C" QW_DLLIMPORT const gss_OID_desc mechfront_ordinal_68[7];

int main() {
  printf("loaded\n");
  OM_uint32 minor = 0;
  printf("%08X %08X %d %u\n", static_cast<unsigned>(gss_sign(&minor, nullptr, 0, nullptr, nullptr)),
         static_cast<unsigned>(mechfront_ordinal_64(&minor, nullptr, nullptr, nullptr, nullptr)),
         GSS_C_NT_USER_NAME == mechfront_ordinal_50 ? 1 : 0,
         static_cast<unsigned>(mechfront_ordinal_68[0].length));
  const char *saved = nullptr;
  const char *replaced = nullptr;
  const char *now = nullptr;
  if (gss_krb5_ccache_name(&minor, "MEMORY:before", nullptr) != GSS_S_COMPLETE ||
      gss_krb5_ccache_name(&minor, "MEMORY:for-a-while", &saved) != GSS_S_COMPLETE ||
      gss_krb5_ccache_name(&minor, saved, &replaced) != GSS_S_COMPLETE ||
      gss_krb5_ccache_name(&minor, nullptr, &now) != GSS_S_COMPLETE)
    return 1;
  printf("%s\n", now);
  return 0;
}
