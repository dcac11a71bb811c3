/* The credentials-cache service library (interface version 2), as this system uses it. */
#ifndef CONTRACTS_KRBCC64_H_
#define CONTRACTS_KRBCC64_H_

#include <stdint.h>

#include "platform/linkage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CC_CALL QW_STDCALL /* As the published prototypes declare them. */

typedef int32_t cc_int32;
typedef uint32_t cc_uint32;
typedef int32_t cc_time_t;
typedef cc_int32 cc_result;

/* Result codes. */
enum {
  CC_NOERROR = 0,
  CC_BADNAME = 1,
  CC_NOTFOUND = 2,
  CC_END = 3,
  CC_IO = 4,
  CC_WRITE = 5,
  CC_NOMEM = 6,
  CC_FORMAT = 7,
  CC_LOCKED = 8,
  CC_BAD_API_VERSION = 9,
  CC_NO_EXIST = 10,
  CC_NOT_SUPP = 11,
  CC_BAD_PARM = 12
};

/* Interface and credential versions. */
enum { CC_API_VER_2 = 2 };
enum { CC_CRED_UNKNOWN = 0, CC_CRED_V4 = 1, CC_CRED_V5 = 2, CC_CRED_MAX = 3 };

/* Lock requests of cc_lock_request. */
enum { CC_LOCK_UNLOCK = 1, CC_LOCK_READER = 2, CC_LOCK_WRITER = 3 };

typedef struct opaque_apiCB *apiCB;            /* service context */
typedef struct opaque_ccache_p *ccache_p;      /* open cache */
typedef struct opaque_ccache_cit *ccache_cit;  /* iterator over caches */
typedef struct opaque_ccache_cit *ccache_cit_ccache;
typedef struct opaque_ccache_cit *ccache_cit_creds;

typedef struct cc_data {
  cc_uint32 type;
  cc_uint32 length;
  void *data;
} cc_data;

typedef struct cc_creds {
  char *client;
  char *server;
  cc_data keyblock;
  cc_time_t authtime;
  cc_time_t starttime;
  cc_time_t endtime;
  cc_time_t renew_till;
  cc_uint32 is_skey;
  cc_uint32 ticket_flags;
  cc_data **addresses; /* null-terminated */
  cc_data ticket;
  cc_data second_ticket;
  cc_data **authdata; /* null-terminated */
} cc_creds;

/* A version-4 credential, stored beside Kerberos 5 ones (tag CC_CRED_V4).  Fixed-width members keep one
   layout on both data models. */
typedef struct V4Cred_type {
  unsigned char kversion;
  char principal[41];
  char principal_instance[41];
  char realm[41];
  unsigned char session_key[8];
  cc_int32 kvno;
  cc_int32 str_to_key;
  cc_int32 issue_date;
  cc_int32 lifetime;
  cc_uint32 address;
  cc_int32 ticket_sz;
  unsigned char ticket[1254];
  cc_uint32 oops;
} V4Cred_type;

typedef union cred_ptr_union {
  V4Cred_type *pV4Cred;
  cc_creds *pV5Cred;
} cred_ptr_union;

typedef struct cred_union {
  cc_int32 cred_type;
  cred_ptr_union cred;
} cred_union;

/* The names this system uses for the records. */
typedef cred_union cc_cred_union;
typedef cc_creds cc_v5_creds;
typedef cc_data cc_data_item;

cc_result CC_CALL cc_initialize(apiCB **context, cc_int32 api_version, cc_int32 *api_supported,
                                char **vendor);
cc_result CC_CALL cc_shutdown(apiCB **context);
cc_result CC_CALL cc_get_change_time(apiCB *context, cc_time_t *time);

cc_result CC_CALL cc_open(apiCB *context, const char *name, cc_int32 cred_version, cc_uint32 flags,
                          ccache_p **handle);
cc_result CC_CALL cc_create(apiCB *context, const char *name, const char *principal, cc_int32 cred_version,
                            cc_uint32 flags, ccache_p **handle);
cc_result CC_CALL cc_close(apiCB *context, ccache_p **handle);
cc_result CC_CALL cc_destroy(apiCB *context, ccache_p **handle);

cc_result CC_CALL cc_get_name(apiCB *context, ccache_p *handle, char **name);
cc_result CC_CALL cc_free_name(apiCB *context, char **name);
cc_result CC_CALL cc_get_principal(apiCB *context, ccache_p *handle, char **principal);
cc_result CC_CALL cc_free_principal(apiCB *context, char **principal);
cc_result CC_CALL cc_get_cred_version(apiCB *context, ccache_p *handle, cc_int32 *version);

cc_result CC_CALL cc_store(apiCB *context, ccache_p *handle, cred_union credentials);
cc_result CC_CALL cc_remove_cred(apiCB *context, ccache_p *handle, cred_union credentials);
cc_result CC_CALL cc_free_creds(apiCB *context, cred_union **credentials);

cc_result CC_CALL cc_seq_fetch_creds_begin(apiCB *context, const ccache_p *handle, ccache_cit **iterator);
cc_result CC_CALL cc_seq_fetch_creds_next(apiCB *context, cred_union **credentials, ccache_cit *iterator);
cc_result CC_CALL cc_seq_fetch_creds_end(apiCB *context, ccache_cit **iterator);

cc_result CC_CALL cc_seq_fetch_NCs_begin(apiCB *context, ccache_cit **iterator);
cc_result CC_CALL cc_seq_fetch_NCs_next(apiCB *context, ccache_p **handle, ccache_cit *iterator);
cc_result CC_CALL cc_seq_fetch_NCs_end(apiCB *context, ccache_cit **iterator);

cc_result CC_CALL cc_lock_request(apiCB *context, const ccache_p *handle, cc_int32 lock_type);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CONTRACTS_KRBCC64_H_ */
