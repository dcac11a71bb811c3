// The built-in MEMORY cache type: caches that live in the process, named by their residual and shared by
// every context and handle of the process until they are destroyed.
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "outside/quenwick/internal/context.h"

namespace quenwick {
namespace {

struct Entry {
  uint64_t serial;
  krb5_creds creds;
};

// Every record of this type lives on the runtime heap (Made, Unmake), so running out of memory is an answer.
struct MemoryCache {
  Text name;
  krb5_principal principal = nullptr;
  List<Entry> entries;
  krb5_timestamp last_change = 0;
};

// What a handle keeps in its type-data item.  Handles refer to caches by name, so destroying a cache through
// one handle leaves every other handle, cursor and collection cursor safe: they find no cache any more.
struct MemoryHandle {
  Text name;
  krb5_flags flags = 0;
  krb5_deltat kdc_offset = 0;
};

struct CredCursor {
  Text name;
  uint64_t next_serial = 0;
};

struct CollectionCursor {
  List<Text> names;
  size_t next = 0;
};

constinit SpinLock caches_lock;
constinit List<MemoryCache *> *caches = nullptr;  // Creation order; made on first use.
constinit std::atomic<uint64_t> serials{1};
constinit std::atomic<uint32_t> unique_counter{0};

MemoryHandle *ToMemoryHandle(krb5_ccache cache) {
  return cache != nullptr ? static_cast<MemoryHandle *>(cache->data.data) : nullptr;
}

CredCursor *ToCredCursor(krb5_cc_cursor cursor) { return static_cast<CredCursor *>(cursor); }

CollectionCursor *ToCollectionCursor(krb5_cc_cursor cursor) { return static_cast<CollectionCursor *>(cursor); }

// The cache of that name; the caller holds caches_lock.
MemoryCache *FindLocked(const Text &name) {
  if (caches == nullptr) return nullptr;
  for (MemoryCache *cache : *caches) {
    if (cache->name == name) return cache;
  }
  return nullptr;
}

void ClearEntries(krb5_context context, MemoryCache *cache) {
  for (Entry &entry : cache->entries) krb5_free_cred_contents(context, &entry.creds);
  cache->entries.Clear();
}

void DeleteLocked(krb5_context context, const Text &name) {
  if (caches == nullptr) return;
  for (size_t i = 0; i < caches->size(); ++i) {
    MemoryCache *cache = (*caches)[i];
    if (!(cache->name == name)) continue;
    ClearEntries(context, cache);
    krb5_free_principal(context, cache->principal);
    Unmake(cache);
    caches->Erase(i);
    return;
  }
}

const char *GetName(krb5_context, krb5_ccache cache) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  return handle != nullptr ? handle->name.c_str() : "";
}

krb5_error_code Resolve(krb5_context context, krb5_ccache *cache, const char *residual) {
  if (cache == nullptr || *cache == nullptr || residual == nullptr) return KRB5_EINVAL;
  if (residual[0] == '\0') {
    SetMessage(context, KRB5_CC_BADNAME, "MEMORY cache names must not be empty");
    return KRB5_CC_BADNAME;
  }
  MemoryHandle *handle = Made<MemoryHandle>();
  if (handle != nullptr && !handle->name.Assign(residual)) {
    Unmake(handle);
    handle = nullptr;
  }
  if (handle == nullptr) return KRB5_CC_NOMEM;
  (*cache)->data.length = sizeof(MemoryHandle);
  (*cache)->data.data = handle;
  return 0;
}

krb5_error_code GenNew(krb5_context context, krb5_ccache *cache) {
  while (true) {
    Text name = Format("unique-%u-%u", static_cast<unsigned>(time(nullptr) & 0xFFFFFF),
                       static_cast<unsigned>(unique_counter.fetch_add(1) + 1));
    if (!name.ok()) return KRB5_CC_NOMEM;
    {
      LockGuard guard(caches_lock);
      if (FindLocked(name) != nullptr) continue;
    }
    return Resolve(context, cache, name.c_str());
  }
}

krb5_error_code Init(krb5_context context, krb5_ccache cache, krb5_principal principal) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || principal == nullptr) return KRB5_EINVAL;
  krb5_principal copy = nullptr;
  krb5_error_code rc = krb5_copy_principal(context, principal, &copy);
  if (rc != 0) return rc;
  LockGuard guard(caches_lock);
  if (caches == nullptr) caches = Made<List<MemoryCache *>>();
  MemoryCache *found = caches != nullptr ? FindLocked(handle->name) : nullptr;
  if (found == nullptr) {
    found = caches != nullptr ? Made<MemoryCache>() : nullptr;
    if (found == nullptr || !found->name.Assign(handle->name) || !caches->Push(found)) {
      Unmake(found);
      krb5_free_principal(context, copy);
      return KRB5_CC_NOMEM;
    }
  }
  ClearEntries(context, found);
  krb5_free_principal(context, found->principal);
  found->principal = copy;
  found->last_change = time(nullptr);
  return 0;
}

// Destroying a cache that does not exist succeeds: afterwards it does not exist either way.
krb5_error_code Destroy(krb5_context context, krb5_ccache cache) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr) return KRB5_EINVAL;
  LockGuard guard(caches_lock);
  DeleteLocked(context, handle->name);
  return 0;
}

krb5_error_code Close(krb5_context, krb5_ccache cache) {
  if (cache == nullptr) return 0;
  Unmake(ToMemoryHandle(cache));
  cache->data.data = nullptr;
  cache->data.length = 0;
  return 0;
}

krb5_error_code NoCache(krb5_context context, const Text &name) {
  SetMessage(context, KRB5_FCC_NOFILE, Format("No credential cache found (MEMORY:%s)", name.c_str()));
  return KRB5_FCC_NOFILE;
}

// A credential for the same client and server replaces the one stored before.
krb5_error_code Store(krb5_context context, krb5_ccache cache, krb5_creds *creds) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || creds == nullptr) return KRB5_EINVAL;
  Entry entry;
  krb5_error_code rc = krb5_copy_creds_contents(context, creds, &entry.creds);
  if (rc != 0) return rc;
  LockGuard guard(caches_lock);
  // Numbered under the lock, so entries lie in the order of their numbers and a walk, which goes on after the
  // number it gave last, passes over none of them.
  entry.serial = serials.fetch_add(1);
  MemoryCache *found = FindLocked(handle->name);
  if (found == nullptr) {
    krb5_free_cred_contents(context, &entry.creds);
    return NoCache(context, handle->name);
  }
  // Room first, so that a credential this one replaces is never lost to a failed append.
  if (!found->entries.Reserve(found->entries.size() + 1)) {
    krb5_free_cred_contents(context, &entry.creds);
    return KRB5_CC_NOMEM;
  }
  krb5_creds match;
  krb5_cc_clear_mcred(&match);
  match.client = creds->client;
  match.server = creds->server;
  for (size_t i = 0; i < found->entries.size(); ++i) {
    if (creds->client != nullptr && creds->server != nullptr &&
        krb5_compare_creds(context, 0, &match, &found->entries[i].creds)) {
      krb5_free_cred_contents(context, &found->entries[i].creds);
      found->entries.Erase(i);
      break;
    }
  }
  found->entries.Push(entry);
  found->last_change = time(nullptr);
  return 0;
}

krb5_error_code Retrieve(krb5_context context, krb5_ccache cache, krb5_flags flags, const krb5_creds *mcreds,
                         krb5_creds *creds) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || mcreds == nullptr || creds == nullptr) return KRB5_EINVAL;
  LockGuard guard(caches_lock);
  MemoryCache *found = FindLocked(handle->name);
  if (found == nullptr) return NoCache(context, handle->name);
  for (const Entry &entry : found->entries) {
    if (krb5_compare_creds(context, flags, mcreds, &entry.creds))
      return krb5_copy_creds_contents(context, &entry.creds, creds);
  }
  return KRB5_CC_NOTFOUND;
}

krb5_error_code GetPrincipal(krb5_context context, krb5_ccache cache, krb5_principal *principal) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || principal == nullptr) return KRB5_EINVAL;
  LockGuard guard(caches_lock);
  MemoryCache *found = FindLocked(handle->name);
  if (found == nullptr || found->principal == nullptr) return NoCache(context, handle->name);
  return krb5_copy_principal(context, found->principal, principal);
}

krb5_error_code GetFirst(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || cursor == nullptr) return KRB5_EINVAL;
  {
    LockGuard guard(caches_lock);
    if (FindLocked(handle->name) == nullptr) return NoCache(context, handle->name);
  }
  CredCursor *made = Made<CredCursor>();
  if (made != nullptr && !made->name.Assign(handle->name)) {
    Unmake(made);
    made = nullptr;
  }
  if (made == nullptr) return KRB5_CC_NOMEM;
  *cursor = made;
  return 0;
}

// Each step finds the next credential stored after the one it gave last, so credentials removed or added
// meanwhile neither repeat nor break the walk.
krb5_error_code GetNext(krb5_context context, krb5_ccache, krb5_cc_cursor *cursor, krb5_creds *creds) {
  if (cursor == nullptr || *cursor == nullptr || creds == nullptr) return KRB5_CC_END;
  CredCursor *walk = ToCredCursor(*cursor);
  LockGuard guard(caches_lock);
  MemoryCache *found = FindLocked(walk->name);
  if (found == nullptr) return KRB5_CC_END;
  for (const Entry &entry : found->entries) {
    if (entry.serial < walk->next_serial) continue;
    krb5_error_code rc = krb5_copy_creds_contents(context, &entry.creds, creds);
    if (rc == 0) walk->next_serial = entry.serial + 1;
    return rc;
  }
  return KRB5_CC_END;
}

krb5_error_code EndGet(krb5_context, krb5_ccache, krb5_cc_cursor *cursor) {
  if (cursor == nullptr) return 0;
  Unmake(ToCredCursor(*cursor));
  *cursor = nullptr;
  return 0;
}

// Removes every credential that matches; KRB5_CC_NOTFOUND when none does.
krb5_error_code RemoveCred(krb5_context context, krb5_ccache cache, krb5_flags flags, krb5_creds *mcreds) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || mcreds == nullptr) return KRB5_EINVAL;
  LockGuard guard(caches_lock);
  MemoryCache *found = FindLocked(handle->name);
  if (found == nullptr) return NoCache(context, handle->name);
  bool removed = false;
  for (size_t i = 0; i < found->entries.size();) {
    if (krb5_compare_creds(context, flags, mcreds, &found->entries[i].creds)) {
      krb5_free_cred_contents(context, &found->entries[i].creds);
      found->entries.Erase(i);
      removed = true;
    } else {
      ++i;
    }
  }
  if (!removed) return KRB5_CC_NOTFOUND;
  found->last_change = time(nullptr);
  return 0;
}

krb5_error_code SetFlags(krb5_context, krb5_ccache cache, krb5_flags flags) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr) return KRB5_EINVAL;
  handle->flags = flags;
  return 0;
}

// The collection is the list of caches when it starts; caches destroyed meanwhile are passed over.
krb5_error_code GetCacheFirst(krb5_context, krb5_cc_cursor *cursor) {
  if (cursor == nullptr) return KRB5_EINVAL;
  CollectionCursor *made = Made<CollectionCursor>();
  if (made == nullptr) return KRB5_CC_NOMEM;
  bool listed = true;
  {
    LockGuard guard(caches_lock);
    for (size_t i = 0; listed && caches != nullptr && i < caches->size(); ++i) {
      Text name;
      listed = name.Assign((*caches)[i]->name) && made->names.Push(std::move(name));
    }
  }
  if (!listed) {
    Unmake(made);
    return KRB5_CC_NOMEM;
  }
  *cursor = made;
  return 0;
}

krb5_error_code GetCacheNext(krb5_context context, krb5_cc_cursor cursor, krb5_ccache *cache) {
  if (cursor == nullptr || cache == nullptr) return KRB5_CC_END;
  CollectionCursor *walk = ToCollectionCursor(cursor);
  while (walk->next < walk->names.size()) {
    const Text &name = walk->names[walk->next++];
    {
      LockGuard guard(caches_lock);
      if (FindLocked(name) == nullptr) continue;
    }
    Text full;
    full.Append("MEMORY:");
    full.Append(name);
    return full.ok() ? krb5_cc_resolve(context, full.c_str(), cache) : KRB5_CC_NOMEM;
  }
  return KRB5_CC_END;
}

krb5_error_code EndCacheGet(krb5_context, krb5_cc_cursor cursor) {
  Unmake(ToCollectionCursor(cursor));
  return 0;
}

// Renames the source cache to the destination's name (replacing what the destination held) and releases the
// source handle's record; the library then frees the handle itself.
krb5_error_code Move(krb5_context context, krb5_ccache from, krb5_ccache to) {
  MemoryHandle *source = ToMemoryHandle(from);
  MemoryHandle *target = ToMemoryHandle(to);
  if (source == nullptr || target == nullptr) return KRB5_EINVAL;
  {
    LockGuard guard(caches_lock);
    MemoryCache *found = FindLocked(source->name);
    if (found == nullptr) return NoCache(context, source->name);
    if (!(source->name == target->name)) {
      Text name;
      if (!name.Assign(target->name)) return KRB5_CC_NOMEM;
      DeleteLocked(context, target->name);
      found->name = std::move(name);
      found->last_change = time(nullptr);
    }
  }
  return Close(context, from);
}

krb5_error_code LastChange(krb5_context context, krb5_ccache cache, krb5_timestamp *when) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || when == nullptr) return KRB5_EINVAL;
  LockGuard guard(caches_lock);
  MemoryCache *found = FindLocked(handle->name);
  if (found == nullptr) return NoCache(context, handle->name);
  *when = found->last_change;
  return 0;
}

krb5_error_code SetKdcOffset(krb5_context, krb5_ccache cache, krb5_deltat offset) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr) return KRB5_EINVAL;
  handle->kdc_offset = offset;
  return 0;
}

krb5_error_code GetKdcOffset(krb5_context, krb5_ccache cache, krb5_deltat *offset) {
  MemoryHandle *handle = ToMemoryHandle(cache);
  if (handle == nullptr || offset == nullptr) return KRB5_EINVAL;
  *offset = handle->kdc_offset;
  return 0;
}

}  // namespace

// MEMORY proposes no default name (the library falls back to MEMORY:krb5cc by itself) and cannot record one.
constinit const cache_ops_table kMemoryOps = {
    KRB5_CC_OPS_VERSION,
    "MEMORY",
    GetName,
    Resolve,
    GenNew,
    Init,
    Destroy,
    Close,
    Store,
    Retrieve,
    GetPrincipal,
    GetFirst,
    GetNext,
    EndGet,
    RemoveCred,
    SetFlags,
    nullptr,
    GetCacheFirst,
    GetCacheNext,
    EndCacheGet,
    Move,
    nullptr,
    nullptr,
    LastChange,
    SetKdcOffset,
    GetKdcOffset,
};

}  // namespace quenwick
