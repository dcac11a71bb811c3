// The service's calls on credentials and iterators: store, remove, release, and the snapshot iterators over
// one cache's credentials and over the store's caches.
#include <stddef.h>
#include <string.h>

#include <new>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/handles.h"
#include "outside/krbcc64/internal/listing.h"
#include "runtime/memory.h"

using krbcc::Call;
using krbcc::CallLock;
using krbcc::InjectedFault;
using krbcc::LockMode;

namespace {

// Moves credentials between the caller's records and a cache's file, and walks credentials or
// caches through snapshot iterators. Storing encodes and seals a record, then appends it under a
// write lock; removing reads the whole cache, leaves out the matches and replaces the file under
// one such lock. Both iterator kinds share one type, told apart by the magic given here, with next
// as the position: begin fills the snapshot, next steps through it, end frees it. An iterator
// holds its own store reference, which FreeIterator gives back.
opaque_ccache_cit *NewIterator(krbcc::Store *store, uint32_t magic) {
  void *memory = rt_malloc(sizeof(opaque_ccache_cit));
  if (memory == nullptr) return nullptr;
  opaque_ccache_cit *it = new (memory) opaque_ccache_cit();
  it->magic = magic;
  it->store = store;
  it->names = nullptr;
  it->name_count = 0;
  it->next = 0;
  krbcc::AddStoreRef(store);
  return it;
}

// Serves both kinds and also half-filled iterators from a failed begin: a credentials iterator has
// null names with a count of 0, and a caches iterator has an empty parsed.
void FreeIterator(opaque_ccache_cit *it) {
  krbcc::FreeParsed(&it->parsed);
  krbcc::FreeNames(it->names, it->name_count);
  krbcc::ReleaseStore(it->store);
  it->magic = 0;
  // The block came from rt_malloc and placement new, so the destructor is called by hand. It
  // releases the file buffer, which wipes the credentials opened in it; rt_free alone would skip
  // that.
  it->~opaque_ccache_cit();
  rt_free(it);
}

// The magic must match the kind being ended, so a caches iterator passed to cc_seq_fetch_creds_end
// gives CC_BAD_PARM and stays usable. An injected fault is returned after the iterator is freed.
cc_result EndIterator(apiCB *context, ccache_cit **iterator, uint32_t magic, Call call) {
  if (krbcc::ToContext(context) == nullptr || iterator == nullptr) return CC_BAD_PARM;
  opaque_ccache_cit *it = krbcc::ToIterator(*iterator, magic);
  if (it == nullptr) return CC_BAD_PARM;
  cc_result fault = InjectedFault(call);
  FreeIterator(it);
  *iterator = nullptr;
  return fault;
}

}  // namespace

extern "C" {

cc_result CC_CALL cc_store(apiCB *context, ccache_p *handle, cred_union credentials) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kStore)) return fault;
  // The record is sealed before it is written anywhere; its clear form is wiped when it goes.
  krbcc::Bytes clear;
  // Also the check of the caller's input: an unknown cred_type, a null credential or a client or
  // server over kMaxText gives CC_BAD_PARM before a key is fetched or a lock taken.
  cc_result result = krbcc::EncodeCredRecord(credentials, &clear);
  if (result != CC_NOERROR) return result;
  const krbcc::RecordKey *key = nullptr;
  result = krbcc::SealingKey(h->store, true, &key);
  krbcc::Bytes record;
  if (result == CC_NOERROR) result = krbcc::SealCredRecord(*key, clear.data(), clear.size(), &record);
  if (result != CC_NOERROR) return result;
  // Taken only now, so that other processes wait for the append and not for the encoding and
  // sealing.
  CallLock lock;
  result = lock.Take(h, LockMode::kWrite);
  if (result != CC_NOERROR) return result;
  return krbcc::AppendCacheRecord(h->store, h->id, record, &h->verified);
}

cc_result CC_CALL cc_remove_cred(apiCB *context, ccache_p *handle, cred_union credentials) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kRemoveCred)) return fault;
  // The credential must be one that could have been stored; that also checks every text it is matched by.
  krbcc::Bytes check;
  // CredMatches later reads through the credential pointer without testing it, so a null one has
  // to be refused here. The encoded bytes themselves are not used.
  cc_result result = krbcc::EncodeCredRecord(credentials, &check);
  if (result != CC_NOERROR) return result;
  // The credentials that stay are sealed anew into the new file.
  const krbcc::RecordKey *key = nullptr;
  result = krbcc::SealingKey(h->store, true, &key);
  if (result != CC_NOERROR) return result;
  CallLock lock;
  result = lock.Take(h, LockMode::kWrite);
  if (result != CC_NOERROR) return result;
  krbcc::Bytes buffer;
  krbcc::ParsedCache parsed;
  // Reading and replacing happen under the same write lock; otherwise a credential stored by
  // another process in between would be lost with the old file.
  result = krbcc::ReadWholeCache(h->store, h->id, &buffer, &parsed);
  krbcc::Bytes file;
  size_t removed = 0;
  // Every match is dropped, not just the first. A Kerberos 5 credential matches by client and
  // server alone, a version 4 one by its five names; times and tickets do not count. With three
  // credentials, two of them for the same client and server, removed becomes 2 and the new file
  // holds one.
  if (result == CC_NOERROR) result = krbcc::EncodeSealedFile(buffer.data(), parsed, *key, &credentials, &removed, &file);
  // Placed after the encoding, which still reads parsed, and before the returns, so that the
  // failure paths free it too.
  krbcc::FreeParsed(&parsed);
  // With no match the file is left as it was.
  if (result == CC_NOERROR && removed == 0) result = CC_NOTFOUND;
  if (result != CC_NOERROR) return result;
  return krbcc::ReplaceCacheFile(h->store, h->id, file);
}

cc_result CC_CALL cc_free_creds(apiCB *context, cred_union **credentials) noexcept {
  if (krbcc::ToContext(context) == nullptr || credentials == nullptr || *credentials == nullptr) return CC_BAD_PARM;
  // The cred_type picks which record is freed and wiped, so the caller must not have changed it
  // since the fetch.
  krbcc::FreeCredUnion(*credentials);
  *credentials = nullptr;
  return CC_NOERROR;
}

cc_result CC_CALL cc_seq_fetch_creds_begin(apiCB *context, const ccache_p *handle, ccache_cit **iterator) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr || iterator == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kCredsBegin)) return fault;
  opaque_ccache_cit *it = NewIterator(h->store, krbcc::kCredsIterMagic);
  if (it == nullptr) return CC_NOMEM;
  cc_result result;
  {
    // The lock lasts only while the file is read into the iterator. The walk then needs no lock,
    // and it does not see credentials stored or removed later.
    CallLock lock;
    result = lock.Take(h, LockMode::kRead);
    if (result == CC_NOERROR) result = krbcc::ReadWholeCache(h->store, h->id, &it->file, &it->parsed);
  }
  if (result != CC_NOERROR) {
    FreeIterator(it);
    return result;
  }
  *iterator = it;
  return CC_NOERROR;
}

cc_result CC_CALL cc_seq_fetch_creds_next(apiCB *context, cred_union **credentials, ccache_cit *iterator) noexcept {
  opaque_ccache_cit *it = krbcc::ToIterator(iterator, krbcc::kCredsIterMagic);
  if (krbcc::ToContext(context) == nullptr || it == nullptr || credentials == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kCredsNext)) return fault;
  if (it->next >= it->parsed.count) return CC_END;
  cc_result result = krbcc::DecodeCred(it->file.data(), it->parsed.creds[it->next], credentials);
  // The position moves only on success, so after CC_NOMEM the same credential can be asked for
  // again, while one that fails to decode keeps failing. The caches iterator moves on instead.
  if (result == CC_NOERROR) ++it->next;
  return result;
}

cc_result CC_CALL cc_seq_fetch_creds_end(apiCB *context, ccache_cit **iterator) noexcept {
  return EndIterator(context, iterator, krbcc::kCredsIterMagic, Call::kCredsEnd);
}

cc_result CC_CALL cc_seq_fetch_NCs_begin(apiCB *context, ccache_cit **iterator) noexcept {
  opaque_apiCB *ctx = krbcc::ToContext(context);
  if (ctx == nullptr || iterator == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kNCsBegin)) return fault;
  opaque_ccache_cit *it = NewIterator(ctx->store, krbcc::kCachesIterMagic);
  if (it == nullptr) return CC_NOMEM;
  // Only names are collected here; whether a cache still exists is looked at when its turn comes.
  cc_result result = krbcc::ListCaches(ctx->store, &it->names, &it->name_count);
  if (result != CC_NOERROR) {
    FreeIterator(it);
    return result;
  }
  *iterator = it;
  return CC_NOERROR;
}

cc_result CC_CALL cc_seq_fetch_NCs_next(apiCB *context, ccache_p **handle, ccache_cit *iterator) noexcept {
  opaque_apiCB *ctx = krbcc::ToContext(context);
  opaque_ccache_cit *it = krbcc::ToIterator(iterator, krbcc::kCachesIterMagic);
  if (ctx == nullptr || it == nullptr || handle == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kNCsNext)) return fault;
  // Caches destroyed since the snapshot are passed over.  Every other entry gives a handle, also one the store
  // will not use, so that the caller learns its name; each use of that handle then says why.  Every call moves
  // on by one entry, so a walk goes on past an error.
  while (it->next < it->name_count) {
    // Advanced before anything can fail. With three names and the second destroyed meanwhile, the
    // first call leaves next at 1, the second passes over entry 1 and returns entry 2 with next at
    // 3, and the third gives CC_END.
    const char *name = it->names[it->next++];
    if (name == nullptr) return CC_IO;  // a hash-named entry whose name cannot be learnt
    size_t length = strlen(name);
    krbcc::CacheId id;
    cc_result result = krbcc::LocateCache(it->store, name, length, &id);
    if (result == CC_NOERROR) result = krbcc::CacheExists(id);
    if (result == CC_NO_EXIST) continue;
    // CC_IO falls through to a handle, as the caller can still learn the name from it; other
    // errors end this call without one.
    if (result != CC_NOERROR && result != CC_IO) return result;
    ccache_p *opened = krbcc::NewHandle(it->store, name, length, &id);
    if (opened == nullptr) return CC_NOMEM;
    opened->nameless = krbcc::NamelessHandle();
    *handle = opened;
    return CC_NOERROR;
  }
  return CC_END;
}

cc_result CC_CALL cc_seq_fetch_NCs_end(apiCB *context, ccache_cit **iterator) noexcept {
  return EndIterator(context, iterator, krbcc::kCachesIterMagic, Call::kNCsEnd);
}

}  // extern "C"

// The records the plug-in reads and fills, as both 64-bit data models lay them out.
static_assert(sizeof(cc_data) == 16 && offsetof(cc_data, data) == 8);
// Two pointers take bytes 0 to 16, the key block 16 to 32, four 4-byte times 32 to 48 and two
// 4-byte flag words 48 to 56; pointers and 16-byte data items fill the rest up to 104.
static_assert(offsetof(cc_creds, keyblock) == 16 && offsetof(cc_creds, authtime) == 32 &&
              offsetof(cc_creds, is_skey) == 48 && offsetof(cc_creds, addresses) == 56 &&
              offsetof(cc_creds, ticket) == 64 && offsetof(cc_creds, second_ticket) == 80 &&
              offsetof(cc_creds, authdata) == 96 && sizeof(cc_creds) == 104);
// Four bytes of padding follow the 4-byte type, so that the pointer is aligned at 8.
static_assert(sizeof(cred_union) == 16 && offsetof(cred_union, cred) == 8);
// One version byte and five name arrays of 41 bytes end at 206; the 8-byte session key ends at
// 214, and two bytes of padding bring kvno to 216.
static_assert(offsetof(V4Cred_type, session_key) == 206 && offsetof(V4Cred_type, kvno) == 216 &&
              offsetof(V4Cred_type, ticket_sz) == 236 && offsetof(V4Cred_type, ticket) == 240 &&
              offsetof(V4Cred_type, oops) == 1492 && sizeof(V4Cred_type) == 1496);
