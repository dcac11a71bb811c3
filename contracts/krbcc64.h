/* The credentials-cache service library (interface version 2), as this system uses it.

   Every process of the user sees the same caches: they live in a per-user store folder (KRBCC_STORE, else
   "krbcc64" under the user's runtime or local application-data folder).  What a call hands out goes back
   through its own release call: contexts through cc_shutdown, handles through cc_close or cc_destroy, iterators
   through their *_end call, texts through cc_free_name or cc_free_principal, credentials through cc_free_creds.
   Release calls take the caller's slot and leave it null.  A null slot, text or credential where one is needed
   gives CC_BAD_PARM; a version other than 2 gives CC_BAD_API_VERSION; a damaged cache file gives CC_FORMAT for
   that cache only.

   Locks belong to handles: two handles conflict whether they are in one process or in two, and however the
   store folder's path was spelled when their contexts were made.  A conflicting request, from cc_lock_request
   or from any call's own short lock, waits its turn (processes waiting for a lock get it in the order they
   came) for up to five seconds (KRBCC_LOCK_WAIT_MS changes that) and then answers CC_LOCKED.  A lock ends with
   CC_LOCK_UNLOCK, with its handle, or with its process.

   The store uses only what it made: each cache file must be a regular file of the user, closed to group and
   others, with one name.  A link, a folder, a FIFO or another special file, another user's file, one open to
   others or one with a second name in its place is never followed, read or written: every call that would read
   or write that cache (cc_open, cc_create, cc_store, cc_remove_cred, cc_get_principal, iteration, cc_destroy)
   answers CC_IO, and the enumeration still hands out a handle for it, so that its name can be learnt.  A store
   folder that cannot be made or used (another user's, open to others and not to be closed, a path too long)
   makes cc_initialize answer CC_IO; one that refuses to be written makes changes answer CC_WRITE.  Each such
   cause is told once per process on standard error, in one line: "krbcc64: " and a sentence naming the path and
   the cause.  Nothing else is written there, and never anything a cache holds.

   Changes are durable when a call reports them made: cc_store appends the credential after the file's
   committed length, flushes it, then raises the committed length and flushes again; cc_create and
   cc_remove_cred write a whole new file to a temporary file, flush it and rename it over the cache file, and
   cc_destroy removes the file; a rename or removal is followed by a flush of the folder.  A power cut or a
   killed process loses at most the change under way, which was not reported made.  A writer's temporary file
   is "<cache file>.t<pid>.<n>" in the folder "temporary" of the store, held by its writer while it lives; the
   first process that opens the store removes those whose writer is gone, and destroying a cache removes all of
   its own. */
#ifndef CONTRACTS_KRBCC64_H_
#define CONTRACTS_KRBCC64_H_

#include <stdint.h>

#include "platform/linkage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CC_CALL QW_STDCALL /* As the published prototypes declare them. */

/* The calls never throw; C++ callers see it in their types. */
#ifdef __cplusplus
#define CC_NOEXCEPT noexcept
#else
#define CC_NOEXCEPT
#endif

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

/* Flags of cc_create, this store's extensions; a caller that meets a service without them gets CC_BAD_PARM,
   which this store also answers for any other bit and for both flags at once.

   With CC_CREATE_KEEP_EXISTING a cache that already exists is opened as it is, its principal and credentials
   kept, instead of being replaced; the look and the create happen under the cache's write lock, so that
   processes creating one cache at once end with one cache and lose nothing.

   With CC_CREATE_MOVE the caller's handle variable (the slot) holds, on entry, an open handle of another cache
   of the same store, the source.  Under the write locks of both caches (a lock the caller holds through the
   source handle passes), the cache `name` is replaced in one rename by a cache of `principal` that holds every
   credential of the source, whether `name` existed or not; then the source cache is removed.  On success the
   slot receives a new handle of `name`; the source handle stays the caller's, to close, its cache gone.  When
   any step fails, nothing has changed: a source that cannot be removed after the rename has the destination
   put back as it was (also in one rename, or removed again when it did not exist), and the slot still holds
   the source handle.  A process killed at any moment leaves the destination as it was or as the finished move
   makes it; killed after the rename, it may leave the source in place too, so that no credential is ever
   lost.  A damaged source gives CC_FORMAT, a missing one CC_NO_EXIST, the source's own name CC_BAD_PARM. */
enum { CC_CREATE_KEEP_EXISTING = 1, CC_CREATE_MOVE = 2 };

/* Lock requests of cc_lock_request: one lock per open handle, shared (reader) or exclusive (writer). */
enum { CC_LOCK_UNLOCK = 1, CC_LOCK_READER = 2, CC_LOCK_WRITER = 3 };

/* Opaque records; callers hold pointers to them (apiCB *, ccache_p *, ccache_cit *) and pass the address of such a
   pointer (a slot) where the call makes or releases one. */
typedef struct opaque_apiCB apiCB;            /* service context */
typedef struct opaque_ccache_p ccache_p;      /* open cache */
typedef struct opaque_ccache_cit ccache_cit;  /* iterator over caches or over one cache's credentials */
typedef struct opaque_ccache_cit ccache_cit_ccache;
typedef struct opaque_ccache_cit ccache_cit_creds;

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

/* A version-4 credential, stored beside Kerberos 5 ones (tag CC_CRED_V4).  Texts are NUL-terminated inside their
   arrays.  Fixed-width members keep the one published layout on both data models (the Windows "long" members are
   32 bits wide). */
enum { CC_V4_NAME_SIZE = 41, CC_V4_TICKET_MAX = 1250 };
typedef struct V4Cred_type {
  unsigned char kversion;
  char principal[CC_V4_NAME_SIZE];
  char principal_instance[CC_V4_NAME_SIZE];
  char service[CC_V4_NAME_SIZE];
  char service_instance[CC_V4_NAME_SIZE];
  char realm[CC_V4_NAME_SIZE];
  unsigned char session_key[8];
  cc_int32 kvno;
  cc_int32 str_to_key;
  cc_int32 issue_date;
  cc_int32 lifetime;
  cc_uint32 address;
  cc_int32 ticket_sz; /* bytes used of ticket, 0 to CC_V4_TICKET_MAX */
  unsigned char ticket[CC_V4_TICKET_MAX];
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

/* cc_initialize: a new context in *context and CC_API_VER_2 in *api_supported (when given); *vendor (when
   given) receives a static text that callers never release.  CC_BAD_API_VERSION for another version, CC_IO when
   the store folder cannot be found or made; on failure *context is untouched.  cc_shutdown ends the context and
   empties the slot; handles and iterators still open stay usable until released. */
cc_result CC_CALL cc_initialize(apiCB **context, cc_int32 api_version, cc_int32 *api_supported,
                                char **vendor) CC_NOEXCEPT;
cc_result CC_CALL cc_shutdown(apiCB **context) CC_NOEXCEPT;
/* cc_get_change_time: the store-wide time of the last change in seconds, 0 before any; it never goes back, moves
   on with the changes that report success, and is read without waiting for any lock.  Many changes within one
   second each move it on by a second, up to three seconds past the wall clock; changes beyond that share the
   time, and the next change in a later second moves it on again.  Recording it never fails a change: while
   another process holds the record (stopped, say), a change writes its time into its own process's mark (64
   at most; a change finding every mark held by a live process, or a disk too full to take the mark, leaves
   the time).  The time is not flushed to the device; after a power cut it goes on from the wall clock. */
cc_result CC_CALL cc_get_change_time(apiCB *context, cc_time_t *time) CC_NOEXCEPT;

/* cc_open: a handle for the existing cache of that name (any text; names never reach the file system as
   paths), CC_NO_EXIST when there is none; a damaged cache opens, so that it can be destroyed, and its reads
   and stores answer CC_FORMAT.  cc_create makes the cache for the principal, or, when the name exists, gives it
   the new principal and drops all its credentials (with CC_CREATE_KEEP_EXISTING: keeps it as it is; one whose
   principal cannot be read gives CC_FORMAT and stays); either way a new handle.  Names or principals longer than 65535 bytes
   give CC_BADNAME.  Both take cred_version CC_CRED_V5; a cache holds
   credentials of both kinds regardless.  cc_destroy removes the cache (CC_NO_EXIST when it is already gone) and
   releases the handle whatever the result; cc_close releases the handle and keeps the cache.  Handles name a
   cache: a handle of a destroyed cache answers CC_NO_EXIST, and after the name is created again it reaches the
   new cache. */
cc_result CC_CALL cc_open(apiCB *context, const char *name, cc_int32 cred_version, cc_uint32 flags,
                          ccache_p **handle) CC_NOEXCEPT;
cc_result CC_CALL cc_create(apiCB *context, const char *name, const char *principal, cc_int32 cred_version,
                            cc_uint32 flags, ccache_p **handle) CC_NOEXCEPT;
cc_result CC_CALL cc_close(apiCB *context, ccache_p **handle) CC_NOEXCEPT;
cc_result CC_CALL cc_destroy(apiCB *context, ccache_p **handle) CC_NOEXCEPT;

/* cc_get_name, cc_get_principal: new texts, released with cc_free_name and cc_free_principal. */
cc_result CC_CALL cc_get_name(apiCB *context, ccache_p *handle, char **name) CC_NOEXCEPT;
cc_result CC_CALL cc_free_name(apiCB *context, char **name) CC_NOEXCEPT;
cc_result CC_CALL cc_get_principal(apiCB *context, ccache_p *handle, char **principal) CC_NOEXCEPT;
cc_result CC_CALL cc_free_principal(apiCB *context, char **principal) CC_NOEXCEPT;
cc_result CC_CALL cc_get_cred_version(apiCB *context, ccache_p *handle, cc_int32 *version) CC_NOEXCEPT;

/* cc_store appends a copy of the credential (tag CC_CRED_V5 or CC_CRED_V4; no duplicate check); into a damaged
   cache it appends nothing and answers CC_FORMAT (the whole file is checked at a handle's first store, and again
   whenever something other than that handle's own stores changed the file); CC_NO_EXIST when the cache (or the
   whole store folder) is gone; CC_BAD_PARM
   for one that cannot be stored (unknown tag, null record, client or server, a byte block with a length but no
   bytes, a version-4 text without its terminator, a version-4 ticket longer than CC_V4_TICKET_MAX).
   cc_remove_cred removes every stored credential of the same tag whose texts equal the given one's byte for
   byte (Kerberos 5: client and server; version 4: principal, instance, service, service instance and realm);
   no other field counts.  CC_NOTFOUND when none matched.  cc_free_creds releases a union that an iterator gave
   out, with everything in it. */
cc_result CC_CALL cc_store(apiCB *context, ccache_p *handle, cred_union credentials) CC_NOEXCEPT;
cc_result CC_CALL cc_remove_cred(apiCB *context, ccache_p *handle, cred_union credentials) CC_NOEXCEPT;
cc_result CC_CALL cc_free_creds(apiCB *context, cred_union **credentials) CC_NOEXCEPT;

/* Iterators work over a snapshot taken by *_begin: later changes do not show in them.  *_next gives a new
   union or a new open handle (the caller releases it) and CC_END after the last one; a cache destroyed after
   cc_seq_fetch_NCs_begin is passed over.  Caches are given in bytewise order of their names, whatever their
   length, credentials in the order they were stored.  cc_seq_fetch_NCs_begin answers CC_IO when the store
   folder cannot be read, also when reading it fails part-way, never a shorter list; its snapshot holds every
   cache that exists from before the call until after it, however other processes rewrite caches meanwhile.
   cc_seq_fetch_NCs_next hands out a handle also for a cache the store will not use (see above), and answers
   CC_IO for a long-named cache whose name cannot be read from its file; the next call goes on with the next
   cache. */
cc_result CC_CALL cc_seq_fetch_creds_begin(apiCB *context, const ccache_p *handle, ccache_cit **iterator) CC_NOEXCEPT;
cc_result CC_CALL cc_seq_fetch_creds_next(apiCB *context, cred_union **credentials, ccache_cit *iterator) CC_NOEXCEPT;
cc_result CC_CALL cc_seq_fetch_creds_end(apiCB *context, ccache_cit **iterator) CC_NOEXCEPT;

cc_result CC_CALL cc_seq_fetch_NCs_begin(apiCB *context, ccache_cit **iterator) CC_NOEXCEPT;
cc_result CC_CALL cc_seq_fetch_NCs_next(apiCB *context, ccache_p **handle, ccache_cit *iterator) CC_NOEXCEPT;
cc_result CC_CALL cc_seq_fetch_NCs_end(apiCB *context, ccache_cit **iterator) CC_NOEXCEPT;

/* cc_lock_request: CC_LOCK_READER (shared) or CC_LOCK_WRITER (exclusive) for this handle, CC_LOCK_UNLOCK to
   end it.  Changing a held lock releases it and asks anew; when the new one is refused the old one is kept if it
   can still be had.  The holder's own calls pass its lock, except that a read-lock holder's writes answer
   CC_LOCKED. */
cc_result CC_CALL cc_lock_request(apiCB *context, const ccache_p *handle, cc_int32 lock_type) CC_NOEXCEPT;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CONTRACTS_KRBCC64_H_ */
