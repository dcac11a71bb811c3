/* The core Kerberos library `quenwick`, as this system uses it: the records the plug-in and the tool share with
   it, the cache-type plug-in interface, and the Kerberos 5 API calls. */
#ifndef CONTRACTS_QUENWICK_H_
#define CONTRACTS_QUENWICK_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "contracts/error_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's calls throw nothing; C++ callers see that in their declarations. */
#ifdef __cplusplus
#define KRB5_NOEXCEPT noexcept
#else
#define KRB5_NOEXCEPT
#endif

#if defined(__GNUC__)
#define KRB5_NORETURN __attribute__((noreturn))
#define KRB5_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KRB5_NORETURN
#define KRB5_PRINTF(f, a)
#endif

typedef int32_t krb5_error_code;
typedef int32_t krb5_int32;
typedef uint32_t krb5_uint32;
typedef int32_t krb5_flags;
typedef int krb5_boolean;
typedef int32_t krb5_enctype;
typedef int64_t krb5_timestamp; /* seconds since 1970 */
typedef int64_t krb5_deltat;    /* seconds */

typedef struct krb5_context_data *krb5_context;
typedef struct krb5_principal_data *krb5_principal;
typedef const struct krb5_principal_data *krb5_const_principal;
typedef struct krb5_cccol_cursor_data *krb5_cccol_cursor;
typedef void *krb5_cc_cursor; /* one pointer-sized value the library keeps for a cache type */

/* A counted block of bytes: 64-bit length, then the pointer. */
typedef struct krb5_data {
  size_t length;
  void *data;
} krb5_data;

typedef struct krb5_keyblock {
  krb5_enctype keytype;
  krb5_data keyvalue;
} krb5_keyblock;

typedef struct krb5_times {
  krb5_timestamp authtime;
  krb5_timestamp starttime;
  krb5_timestamp endtime;
  krb5_timestamp renew_till;
} krb5_times;

typedef struct krb5_authdata_element {
  int32_t ad_type;
  krb5_data ad_data;
} krb5_authdata_element;

typedef struct krb5_authdata {
  uint32_t len;
  krb5_authdata_element *val;
} krb5_authdata;

typedef struct krb5_address {
  int32_t addr_type;
  krb5_data address;
} krb5_address;

typedef struct krb5_addresses {
  uint32_t len;
  krb5_address *val;
} krb5_addresses;

/* Ticket flags: bit i has the value 2 to the power i (forwardable is bit 1, 0x2). */
typedef uint32_t krb5_ticket_flags;
enum {
  KRB5_TKT_FORWARDABLE = 0x2,
  KRB5_TKT_FORWARDED = 0x4,
  KRB5_TKT_PROXIABLE = 0x8,
  KRB5_TKT_PROXY = 0x10,
  KRB5_TKT_MAY_POSTDATE = 0x20,
  KRB5_TKT_POSTDATED = 0x40,
  KRB5_TKT_INVALID = 0x80,
  KRB5_TKT_RENEWABLE = 0x100,
  KRB5_TKT_INITIAL = 0x200,
  KRB5_TKT_PRE_AUTHENT = 0x400,
  KRB5_TKT_HW_AUTHENT = 0x800,
  KRB5_TKT_TRANSITED_POLICY_CHECKED = 0x1000,
  KRB5_TKT_OK_AS_DELEGATE = 0x2000,
  KRB5_TKT_ANONYMOUS = 0x10000
};

/* One credential. */
typedef struct krb5_creds {
  krb5_principal client;
  krb5_principal server;
  krb5_keyblock session;
  krb5_times times;
  krb5_data ticket;
  krb5_data second_ticket;
  krb5_authdata authdata;
  krb5_addresses addresses;
  krb5_ticket_flags flags;
} krb5_creds;

/* --- Cache types ------------------------------------------------------------------------------------- */

typedef struct cache_ops_table cache_ops_table;

/* A cache handle: the operations table of its type, then the type's own data item. */
typedef struct krb5_ccache_data {
  const cache_ops_table *ops;
  krb5_data data;
} krb5_ccache_data;
typedef krb5_ccache_data *krb5_ccache;

/* The table of a cache type, version 3: a prefix and 24 slots (slot 15 may be null). */
struct cache_ops_table {
  int32_t version;
  const char *prefix;
  const char *(*get_name)(krb5_context, krb5_ccache);                                           /* 1 */
  krb5_error_code (*resolve)(krb5_context, krb5_ccache *, const char *);                         /* 2 */
  krb5_error_code (*gen_new)(krb5_context, krb5_ccache *);                                       /* 3 */
  krb5_error_code (*init)(krb5_context, krb5_ccache, krb5_principal);                            /* 4 */
  krb5_error_code (*destroy)(krb5_context, krb5_ccache);                                         /* 5 */
  krb5_error_code (*close)(krb5_context, krb5_ccache);                                           /* 6 */
  krb5_error_code (*store)(krb5_context, krb5_ccache, krb5_creds *);                             /* 7 */
  krb5_error_code (*retrieve)(krb5_context, krb5_ccache, krb5_flags, const krb5_creds *,
                              krb5_creds *);                                                     /* 8 */
  krb5_error_code (*get_principal)(krb5_context, krb5_ccache, krb5_principal *);                 /* 9 */
  krb5_error_code (*get_first)(krb5_context, krb5_ccache, krb5_cc_cursor *);                     /* 10 */
  krb5_error_code (*get_next)(krb5_context, krb5_ccache, krb5_cc_cursor *, krb5_creds *);        /* 11 */
  krb5_error_code (*end_get)(krb5_context, krb5_ccache, krb5_cc_cursor *);                       /* 12 */
  krb5_error_code (*remove_cred)(krb5_context, krb5_ccache, krb5_flags, krb5_creds *);           /* 13 */
  krb5_error_code (*set_flags)(krb5_context, krb5_ccache, krb5_flags);                           /* 14 */
  int (*get_version)(krb5_context, krb5_ccache);                                                 /* 15 */
  krb5_error_code (*get_cache_first)(krb5_context, krb5_cc_cursor *);                            /* 16 */
  krb5_error_code (*get_cache_next)(krb5_context, krb5_cc_cursor, krb5_ccache *);                /* 17 */
  krb5_error_code (*end_cache_get)(krb5_context, krb5_cc_cursor);                                /* 18 */
  krb5_error_code (*move)(krb5_context, krb5_ccache, krb5_ccache);                               /* 19 */
  krb5_error_code (*get_default_name)(krb5_context, char **);                                    /* 20 */
  krb5_error_code (*set_default)(krb5_context, krb5_ccache);                                     /* 21 */
  krb5_error_code (*lastchange)(krb5_context, krb5_ccache, krb5_timestamp *);                    /* 22 */
  krb5_error_code (*set_kdc_offset)(krb5_context, krb5_ccache, krb5_deltat);                     /* 23 */
  krb5_error_code (*get_kdc_offset)(krb5_context, krb5_ccache, krb5_deltat *);                   /* 24 */
};

enum { KRB5_CC_OPS_VERSION = 3 };

/* What a cache-type plug-in exports as the data symbol `ccache_ops`.  `init` receives a context and the
   address of a pointer and stores the address of its table there; the library accepts 0 and a table of
   version KRB5_CC_OPS_VERSION with a prefix free of ':' (and resolve, close and get_name slots), else it skips
   the module, which krb5_get_error_message(context, KRB5_PLUGIN_SKIPPED) then explains and one line on
   standard error tells, once per process.  `fini` receives the table of a module that was refused after a
   successful `init`.

   Modules are found without configuration: on Linux every *.so in `quenwick/plugins` below the library's folder, on
   Windows the distribution's plug-ins (vaultlink.dll) in the library's own folder.  Configuration adds more:
       [plugins]
           ccache = PATH                    (repeatable; loaded in order after the default ones; a full path)
           ccache_search_default = false    (no modules without configuration)
   The section counts only in a file that no one but its owner, the administrators (root) and SYSTEM can
   change, in a folder that holds to the same rule.  On Windows a module's partners come from its own folder.
   The text a type's get_default_name slot hands out lies on the C heap that every module shares; the library
   releases it with free(). */
typedef struct cache_plugin_descriptor {
  int32_t version;
  krb5_error_code (*init)(krb5_context context, void **table);
  void (*fini)(void *value);
} cache_plugin_descriptor;

/* --- Error codes of the Kerberos 5 table used by this system -------------------------------------------- */

#define KRB5_CC_BADNAME ((krb5_error_code)0x96C73A8B)      /* -1765328245 */
#define KRB5_CC_NOTFOUND ((krb5_error_code)0x96C73A8D)     /* -1765328243 */
#define KRB5_CC_END ((krb5_error_code)0x96C73A8E)          /* -1765328242 */
#define KRB5_CC_IO ((krb5_error_code)0x96C73AC1)           /* -1765328191 */
#define KRB5_FCC_NOFILE ((krb5_error_code)0x96C73AC3)      /* -1765328189 */
#define KRB5_FCC_INTERNAL ((krb5_error_code)0x96C73AC4)    /* -1765328188 */
#define KRB5_CC_WRITE ((krb5_error_code)0x96C73AC5)        /* -1765328187 */
#define KRB5_CC_NOMEM ((krb5_error_code)0x96C73AC6)        /* -1765328186 */
#define KRB5_CC_FORMAT ((krb5_error_code)0x96C73AC7)       /* -1765328185 */
#define KRB5_CC_NOSUPP ((krb5_error_code)0x96C73AF7)       /* -1765328137 */
#define KRB5_FCC_PERM ((krb5_error_code)0x96C73AC2)        /* -1765328190 */

/* Codes of the same table that the core library itself gives. */
#define KRB5_PARSE_MALFORMED ((krb5_error_code)0x96C73A86)    /* principal text malformed */
#define KRB5_CONFIG_CANTOPEN ((krb5_error_code)0x96C73A87)    /* configuration file unreadable */
#define KRB5_CONFIG_BADFORMAT ((krb5_error_code)0x96C73A88)   /* configuration file cannot be parsed */
#define KRB5_CC_UNKNOWN_TYPE ((krb5_error_code)0x96C73A8C)    /* no cache type has that prefix */
#define KRB5_CONFIG_NODEFREALM ((krb5_error_code)0x96C73AE4)  /* no realm given and none configured */
#define KRB5_PLUGIN_SKIPPED ((krb5_error_code)0x96C73AF9)     /* a plug-in module was not used; see its text */
#define KRB5_PRINCIPAL_TOO_LONG ((krb5_error_code)0x96C73AFA) /* principal text or component count too big */
#define KRB5_EINVAL ((krb5_error_code)22)                     /* a required argument was null */
#define KRB5_ENOMEM ((krb5_error_code)12)                     /* out of memory */

/* --- Contexts and configuration ------------------------------------------------------------------------ */

typedef struct krb5_config_section krb5_config_section;

krb5_error_code krb5_init_context(krb5_context *context) KRB5_NOEXCEPT;
void krb5_free_context(krb5_context context) KRB5_NOEXCEPT;

/* The arguments after the default are the section and key names, ending with a null pointer. */
int krb5_config_get_time_default(krb5_context context, const krb5_config_section *section, int def_value,
                                 ...) KRB5_NOEXCEPT;
krb5_boolean krb5_config_get_bool_default(krb5_context context, const krb5_config_section *section,
                                          krb5_boolean def_value, ...) KRB5_NOEXCEPT;

/* --- Credential caches --------------------------------------------------------------------------------- */

krb5_error_code krb5_cc_resolve(krb5_context context, const char *name, krb5_ccache *cache) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_default(krb5_context context, krb5_ccache *cache) KRB5_NOEXCEPT;
const char *krb5_cc_default_name(krb5_context context) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_new_unique(krb5_context context, const char *type, const char *hint,
                                   krb5_ccache *cache) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_initialize(krb5_context context, krb5_ccache cache,
                                   krb5_principal principal) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_destroy(krb5_context context, krb5_ccache cache) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_close(krb5_context context, krb5_ccache cache) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_store_cred(krb5_context context, krb5_ccache cache, krb5_creds *creds) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_retrieve_cred(krb5_context context, krb5_ccache cache, krb5_flags which,
                                      const krb5_creds *mcreds, krb5_creds *creds) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_remove_cred(krb5_context context, krb5_ccache cache, krb5_flags which,
                                    krb5_creds *mcreds) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_get_principal(krb5_context context, krb5_ccache cache,
                                      krb5_principal *principal) KRB5_NOEXCEPT;
const char *krb5_cc_get_name(krb5_context context, krb5_ccache cache) KRB5_NOEXCEPT;
const char *krb5_cc_get_type(krb5_context context, krb5_ccache cache) KRB5_NOEXCEPT;
/* The full name "TYPE:name" in a new text, released with krb5_xfree. */
krb5_error_code krb5_cc_get_full_name(krb5_context context, krb5_ccache cache, char **name) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_set_flags(krb5_context context, krb5_ccache cache, krb5_flags flags) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_start_seq_get(krb5_context context, krb5_ccache cache,
                                      krb5_cc_cursor *cursor) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_next_cred(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor,
                                  krb5_creds *creds) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_end_seq_get(krb5_context context, krb5_ccache cache,
                                    krb5_cc_cursor *cursor) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_move(krb5_context context, krb5_ccache from, krb5_ccache to) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_switch(krb5_context context, krb5_ccache cache) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_last_change_time(krb5_context context, krb5_ccache cache,
                                         krb5_timestamp *time) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_set_kdc_offset(krb5_context context, krb5_ccache cache,
                                       krb5_deltat offset) KRB5_NOEXCEPT;
krb5_error_code krb5_cc_get_kdc_offset(krb5_context context, krb5_ccache cache,
                                       krb5_deltat *offset) KRB5_NOEXCEPT;
void krb5_cc_clear_mcred(krb5_creds *mcred) KRB5_NOEXCEPT;

krb5_error_code krb5_cccol_cursor_new(krb5_context context, krb5_cccol_cursor *cursor) KRB5_NOEXCEPT;
krb5_error_code krb5_cccol_cursor_next(krb5_context context, krb5_cccol_cursor cursor,
                                       krb5_ccache *cache) KRB5_NOEXCEPT;
krb5_error_code krb5_cccol_cursor_free(krb5_context context, krb5_cccol_cursor *cursor) KRB5_NOEXCEPT;

/* --- Principals, credentials, data ---------------------------------------------------------------------- */

krb5_error_code krb5_parse_name(krb5_context context, const char *name,
                                krb5_principal *principal) KRB5_NOEXCEPT;
krb5_error_code krb5_unparse_name(krb5_context context, krb5_const_principal principal,
                                  char **name) KRB5_NOEXCEPT;
void krb5_free_unparsed_name(krb5_context context, char *name) KRB5_NOEXCEPT;
krb5_error_code krb5_copy_principal(krb5_context context, krb5_const_principal principal,
                                    krb5_principal *copy) KRB5_NOEXCEPT;
void krb5_free_principal(krb5_context context, krb5_principal principal) KRB5_NOEXCEPT;
krb5_boolean krb5_principal_compare(krb5_context context, krb5_const_principal a,
                                    krb5_const_principal b) KRB5_NOEXCEPT;
krb5_boolean krb5_compare_creds(krb5_context context, krb5_flags which, const krb5_creds *mcreds,
                                const krb5_creds *creds) KRB5_NOEXCEPT;
krb5_error_code krb5_copy_creds_contents(krb5_context context, const krb5_creds *source,
                                         krb5_creds *copy) KRB5_NOEXCEPT;
void krb5_free_cred_contents(krb5_context context, krb5_creds *creds) KRB5_NOEXCEPT;
krb5_error_code krb5_data_alloc(krb5_data *data, size_t size) KRB5_NOEXCEPT;
void krb5_data_free(krb5_data *data) KRB5_NOEXCEPT;
void krb5_xfree(void *block) KRB5_NOEXCEPT;

/* --- Messages ------------------------------------------------------------------------------------------ */

void krb5_set_error_message(krb5_context context, krb5_error_code code, const char *fmt, ...) KRB5_NOEXCEPT
    KRB5_PRINTF(3, 4);
const char *krb5_get_error_message(krb5_context context, krb5_error_code code) KRB5_NOEXCEPT;
void krb5_free_error_message(krb5_context context, const char *message) KRB5_NOEXCEPT;
KRB5_NORETURN void krb5_err(krb5_context context, int status, krb5_error_code code, const char *fmt,
                            ...) KRB5_NOEXCEPT KRB5_PRINTF(4, 5);
void krb5_warn(krb5_context context, krb5_error_code code, const char *fmt, ...) KRB5_NOEXCEPT
    KRB5_PRINTF(3, 4);

/* --- Error tables, added to a caller's list in the shared record form ------------------------------------
 */

/* Each adds its table to the list it is given; the Kerberos 5 table ("tktcore", codes from 0x96C73A00) has
   the table name 'krb5'.  Tables added to one list are found by com_right_r. */
void initialize_dercodec_error_table_r(struct et_list **list) KRB5_NOEXCEPT;
void initialize_strprep_error_table_r(struct et_list **list) KRB5_NOEXCEPT;
void initialize_tktcore_error_table_r(struct et_list **list) KRB5_NOEXCEPT;
void initialize_tktold_error_table_r(struct et_list **list) KRB5_NOEXCEPT;
void initialize_tktconv_error_table_r(struct et_list **list) KRB5_NOEXCEPT;
void initialize_basecore_error_table_r(struct et_list **list) KRB5_NOEXCEPT;
void initialize_certlib_error_table_r(struct et_list **list) KRB5_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CONTRACTS_QUENWICK_H_ */
