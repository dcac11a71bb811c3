// Credentials and the Kerberos extensions.  The library holds no credentials, so credential calls answer
// GSS_S_NO_CRED with their outputs empty; the credential-cache name is kept per thread.
#include <string.h>

#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/core.h"
#include "outside/secmech/internal/status.h"
#include "outside/secmech/internal/thread_names.h"
#include "runtime/memory.h"

using secmech::Fail;
using secmech::Succeed;

namespace {

template <typename T>
void ClearOutput(T *output, T empty) {
  if (output != nullptr) *output = empty;
}

}  // namespace

extern "C" {

// gss_acquire_cred(), gss_add_cred(), gss_inquire_cred(), gss_inquire_cred_by_mech()
//
// GSS_S_NO_CRED, with every output empty.
OM_uint32 gss_acquire_cred(OM_uint32 *minor_status, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t,
                           gss_cred_id_t *output_cred_handle, gss_OID_set *actual_mechs,
                           OM_uint32 *time_rec) noexcept {
  if (minor_status == nullptr || output_cred_handle == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *output_cred_handle = GSS_C_NO_CREDENTIAL;
  ClearOutput(actual_mechs, GSS_C_NO_OID_SET);
  ClearOutput(time_rec, 0u);
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

OM_uint32 gss_add_cred(OM_uint32 *minor_status, gss_cred_id_t, gss_name_t, gss_OID, gss_cred_usage_t, OM_uint32,
                       OM_uint32, gss_cred_id_t *output_cred_handle, gss_OID_set *actual_mechs,
                       OM_uint32 *initiator_time_rec, OM_uint32 *acceptor_time_rec) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearOutput(output_cred_handle, GSS_C_NO_CREDENTIAL);
  ClearOutput(actual_mechs, GSS_C_NO_OID_SET);
  ClearOutput(initiator_time_rec, 0u);
  ClearOutput(acceptor_time_rec, 0u);
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

OM_uint32 gss_inquire_cred(OM_uint32 *minor_status, gss_cred_id_t, gss_name_t *name, OM_uint32 *lifetime,
                           gss_cred_usage_t *cred_usage, gss_OID_set *mechanisms) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearOutput(name, GSS_C_NO_NAME);
  ClearOutput(lifetime, 0u);
  ClearOutput(cred_usage, 0);
  ClearOutput(mechanisms, GSS_C_NO_OID_SET);
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

OM_uint32 gss_inquire_cred_by_mech(OM_uint32 *minor_status, gss_cred_id_t, gss_OID, gss_name_t *name,
                                   OM_uint32 *initiator_lifetime, OM_uint32 *acceptor_lifetime,
                                   gss_cred_usage_t *cred_usage) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearOutput(name, GSS_C_NO_NAME);
  ClearOutput(initiator_lifetime, 0u);
  ClearOutput(acceptor_lifetime, 0u);
  ClearOutput(cred_usage, 0);
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

// gss_release_cred()
//
// An absent credential is released with GSS_S_COMPLETE; any other handle cannot be one of this library's
// and gives GSS_S_NO_CRED, left as it is.
OM_uint32 gss_release_cred(OM_uint32 *minor_status, gss_cred_id_t *cred_handle) noexcept {
  if (minor_status == nullptr || cred_handle == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  if (*cred_handle == GSS_C_NO_CREDENTIAL) return Succeed(minor_status);
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

// gss_krb5_copy_ccache(), gss_krb5_set_allowable_enctypes()
//
// GSS_S_NO_CRED: there is no credential to copy from or to restrict; the cache is not touched.
OM_uint32 gss_krb5_copy_ccache(OM_uint32 *minor_status, gss_cred_id_t, krb5_ccache) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

OM_uint32 gss_krb5_set_allowable_enctypes(OM_uint32 *minor_status, gss_cred_id_t, OM_uint32 num_ktypes,
                                          krb5_enctype *ktypes) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  if (num_ktypes != 0 && ktypes == nullptr) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

// gss_krb5_export_lucid_sec_context(), gss_krb5_free_lucid_sec_context()
//
// GSS_S_UNAVAILABLE: there is no context to export, so nothing can be handed out or released; *kctx is set
// null.  Releasing a null record succeeds.
OM_uint32 gss_krb5_export_lucid_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle, OM_uint32,
                                            void **kctx) noexcept {
  if (minor_status == nullptr || kctx == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *kctx = nullptr;
  if (context_handle == nullptr) return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

OM_uint32 gss_krb5_free_lucid_sec_context(OM_uint32 *minor_status, void *kctx) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  if (kctx == nullptr) return Succeed(minor_status);
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

// krb5_gss_register_acceptor_identity()
//
// GSS_S_UNAVAILABLE: the library accepts no contexts, so it has no use for a key table; a null name gives
// GSS_S_CALL_INACCESSIBLE_READ.
OM_uint32 krb5_gss_register_acceptor_identity(const char *keytab) noexcept {
  return keytab == nullptr ? GSS_S_CALL_INACCESSIBLE_READ : GSS_S_UNAVAILABLE;
}

// gss_krb5_ccache_name()
//
// Sets the calling thread's credential-cache name to `name` (null: back to the core library's default).
// When `out_name` is not null it receives the name in effect before the call (the default cache name when
// none was set); that text lies in per-thread storage valid until the thread's next
// call, and the caller never releases it.  `name` may be that very text, as in a restore of the name saved by
// an earlier call.  A name of 1024 characters or more gives GSS_S_FAILURE and changes nothing, as does a
// thread for which no storage can be had (GSS_S_FAILURE, out of memory), and a default name that the core
// library cannot work out (GSS_S_FAILURE with its code): a restore of "" would set an empty name.
OM_uint32 gss_krb5_ccache_name(OM_uint32 *minor_status, const char *name, const char **out_name) noexcept {
  using secmech::kCacheNameSize;
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  if (name != nullptr && strlen(name) >= kCacheNameSize) {
    return Fail(minor_status, GSS_S_FAILURE, secmech::kNameTooLong);
  }
  secmech::ThreadNames *names = secmech::OwnThreadNames();
  if (names == nullptr) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  // Taken before the text handed back is replaced: `name` may point into it.
  char wanted[kCacheNameSize];
  if (name != nullptr) secmech::CopyBounded(wanted, name, kCacheNameSize);
  if (out_name != nullptr) {
    if (names->is_set) {
      memcpy(names->previous, names->current, kCacheNameSize);
    } else {
      char *fallback = nullptr;
      OM_uint32 major = secmech::DefaultCacheName(minor_status, &fallback);
      if (major != GSS_S_COMPLETE) return major;
      secmech::CopyBounded(names->previous, fallback, kCacheNameSize);
      rt_free(fallback);
    }
    *out_name = names->previous;
  }
  names->is_set = name != nullptr;
  if (name != nullptr) memcpy(names->current, wanted, kCacheNameSize);
  return Succeed(minor_status);
}

}  // extern "C"
