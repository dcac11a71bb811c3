// Moving a cache's whole content into another cache of the service.  The service's own move (cc_create with
// CC_CREATE_MOVE) replaces the destination in one step under both caches' locks; a service without it gets the
// move made of the published calls: the pair of cache locks, the copy, and the snapshot that puts the
// destination back when a move cannot finish, so that a failed move changes nothing.
#include <stdint.h>
#include <string.h>

#include "plugin/internal/cache_data.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/memory.h"

using vaultlink::attach_message;
using vaultlink::cc_error_to_krb5;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;

namespace vaultlink {
namespace {

// The source counts as lower when both handles are equal.
bool SourceIsLower(ccache_p *source, ccache_p *destination) {
  return reinterpret_cast<uintptr_t>(source) <= reinterpret_cast<uintptr_t>(destination);
}

// What a destination cache held before a move: whether it existed, its principal text and its credentials as
// the service gave them out.  Released with ReleaseSnapshot.
struct Snapshot {
  bool exists = false;
  char *principal = nullptr;        // cc_free_principal
  cc_cred_union **creds = nullptr;  // each with cc_free_creds, the array with rt_free
  size_t count = 0;
};

void ReleaseSnapshot(apiCB *service, Snapshot *snapshot) {
  for (size_t i = 0; i < snapshot->count; ++i) cc_free_creds(service, &snapshot->creds[i]);
  rt_free(snapshot->creds);
  if (snapshot->principal != nullptr) cc_free_principal(service, &snapshot->principal);
  *snapshot = Snapshot();
}

// Reads the principal and every credential of `cache`, whatever their versions.  Returns a service result code;
// on failure the snapshot holds what was read so far, for ReleaseSnapshot.
cc_result TakeSnapshot(apiCB *service, ccache_p *cache, Snapshot *snapshot) {
  snapshot->exists = true;
  cc_result code = cc_get_principal(service, cache, &snapshot->principal);
  if (code != CC_NOERROR) return code;
  ccache_cit *iterator = nullptr;
  code = cc_seq_fetch_creds_begin(service, cache, &iterator);
  if (code != CC_NOERROR) return code;
  size_t capacity = 0;
  for (;;) {
    cc_cred_union *cred = nullptr;
    code = cc_seq_fetch_creds_next(service, &cred, iterator);
    if (code != CC_NOERROR) break;
    if (cred == nullptr) continue;
    if (snapshot->count == capacity) {
      size_t grown = capacity == 0 ? 8 : capacity * 2;
      auto **bigger = static_cast<cc_cred_union **>(rt_realloc(snapshot->creds, grown * sizeof(cc_cred_union *)));
      if (bigger == nullptr) {
        cc_free_creds(service, &cred);
        code = CC_NOMEM;
        break;
      }
      snapshot->creds = bigger;
      capacity = grown;
    }
    snapshot->creds[snapshot->count++] = cred;
  }
  cc_seq_fetch_creds_end(service, &iterator);
  return code == CC_END ? CC_NOERROR : code;
}

// Makes the destination's cache what the snapshot holds: removed when it did not exist before, else made afresh
// for its principal and filled with its credentials; the record's handle then reaches that cache.  Returns a
// service result code.
cc_result RestoreSnapshot(apiCB *service, apicc_cache_data *destination, const Snapshot &snapshot) {
  if (!snapshot.exists) {
    return destination->cc_handle != nullptr ? cc_destroy(service, &destination->cc_handle) : CC_NOERROR;
  }
  ccache_p *made = nullptr;
  cc_result code = cc_create(service, destination->residual, snapshot.principal, CC_CRED_V5, 0, &made);
  if (code != CC_NOERROR) return code;
  for (size_t i = 0; code == CC_NOERROR && i < snapshot.count; ++i) code = cc_store(service, made, *snapshot.creds[i]);
  if (destination->cc_handle != nullptr) cc_close(service, &destination->cc_handle);
  destination->cc_handle = made;
  return code;
}

// The step of a move that failed, for its message; kMove is the service's own move, which does every step.
enum class Step { kOpen, kLock, kRead, kCopy, kRemove, kMove };

void AttachMoveMessage(krb5_context context, krb5_error_code result, cc_result code, Step step,
                       const apicc_cache_data &source, const apicc_cache_data &destination, bool restored) {
  const char *why = "";
  const char *named = "";
  switch (step) {
    case Step::kOpen:
      why = "cannot open ";
      named = destination.residual;
      break;
    case Step::kLock:
      why = code == CC_LOCKED ? "one of the caches is locked by another process" : "the caches cannot be locked";
      break;
    case Step::kRead:
      why = "cannot read ";
      named = destination.residual;
      break;
    case Step::kCopy:
      why = "the credentials cannot be copied";
      break;
    case Step::kRemove:
      why = "cannot remove ";
      named = source.residual;
      break;
    case Step::kMove:
      if (code == CC_LOCKED) {
        why = "one of the caches is locked by another process";
      } else if (code == CC_NO_EXIST) {
        named = source.residual;
        why = " no longer exists";
      } else if (code == CC_FORMAT) {
        named = source.residual;
        why = " is damaged";
      } else {
        why = "the move could not be made";
      }
      break;
  }
  // The service's move names the cache first ("API:x no longer exists"); the published steps name it last.
  bool named_first = step == Step::kMove && *named != '\0';
  attach_message(context, result, "Cannot move API:%s to API:%s: %s%s%s%s%s%s", source.residual,
                 destination.residual, named_first ? "" : why, *named != '\0' ? "API:" : "", named,
                 named_first ? why : "", restored ? "" : "; the destination could not be put back as it was, API:",
                 restored ? "" : destination.residual);
}

// Moves the source's content into the destination for `principal` (the source's) with the published calls
// alone, for a service that has no move of its own; see apicc_move.
krb5_error_code MoveByCopy(krb5_context context, apiCB *service, krb5_ccache to, apicc_cache_data *source,
                         apicc_cache_data *destination, krb5_principal principal) {
  // The record's principal as it was, for a move that is undone.
  krb5_principal previous = nullptr;
  if (destination->principal != nullptr && krb5_copy_principal(context, destination->principal, &previous) != 0) {
    return KRB5_CC_NOMEM;
  }
  Snapshot before;
  krb5_error_code result = 0;
  cc_result code = CC_NOERROR;
  Step step = Step::kOpen;

  // 1. A destination cache to lock.  One that does not exist is made now, empty, for the principal (one that
  //    another process makes meanwhile for it is kept); the snapshot then says it was not there before.
  bool created = false;
  if (destination->cc_handle == nullptr) {
    code = cc_open(service, destination->residual, CC_CRED_V5, 0, &destination->cc_handle);
    if (code == CC_NO_EXIST || code == CC_NOTFOUND) {
      destination->cc_handle = nullptr;
      code = CC_NOERROR;
      result = apicc_init(context, to, principal);
      if (result != 0) {
        krb5_free_principal(context, previous);
        return result;  // Nothing changed; apicc_init told why.
      }
      created = true;
    } else if (code != CC_NOERROR) {
      destination->cc_handle = nullptr;
    }
  }

  // 2. Both caches locked for writing, taken and checked before anything changes; the destination's content
  //    kept aside.  3. The destination made afresh for the source's principal (the service locks it for that
  //    itself); then, under both locks again, the copy and the removal of the source.
  bool locked = false;
  if (code == CC_NOERROR) {
    step = Step::kLock;
    code = lock_pair(service, source->cc_handle, destination->cc_handle);
    locked = code == CC_NOERROR;
    if (code == CC_NOT_SUPP) code = CC_NOERROR;  // Without lock support the move goes on unlocked.
  }
  if (code == CC_NOERROR) {
    step = Step::kRead;
    code = TakeSnapshot(service, destination->cc_handle, &before);
    if (created && before.count == 0) before.exists = false;
  }
  if (locked) unlock_pair(service, source->cc_handle, destination->cc_handle);
  bool changed = created;
  if (code == CC_NOERROR && before.exists) {
    result = apicc_init(context, to, principal);
    changed = result == 0;
  }
  bool removed = false;
  if (code == CC_NOERROR && result == 0) {
    step = Step::kLock;
    code = lock_pair(service, source->cc_handle, destination->cc_handle);
    locked = code == CC_NOERROR;
    if (code == CC_NOT_SUPP) code = CC_NOERROR;
    if (code == CC_NOERROR) {
      step = Step::kCopy;
      code = copy_all_creds(service, source->cc_handle, destination->cc_handle);
    }
    if (code == CC_NOERROR) {
      // Under the source's own write lock.  The service releases the handle whatever the outcome.
      step = Step::kRemove;
      code = cc_destroy(service, &source->cc_handle);
      removed = code == CC_NOERROR;
    }
    if (locked) {
      cc_lock_request(service, destination->cc_handle, CC_LOCK_UNLOCK);
      if (source->cc_handle != nullptr) cc_lock_request(service, source->cc_handle, CC_LOCK_UNLOCK);
    }
    if (!removed && source->cc_handle == nullptr &&
        cc_open(service, source->residual, CC_CRED_V5, 0, &source->cc_handle) != CC_NOERROR) {
      source->cc_handle = nullptr;  // Removed by another process after all.
    }
  }

  // A move that did not finish puts the destination back as it was.
  if (code != CC_NOERROR || result != 0) {
    bool restored = true;
    if (changed) {
      restored = RestoreSnapshot(service, destination, before) == CC_NOERROR;
      krb5_free_principal(context, destination->principal);
      destination->principal = previous;
      previous = nullptr;
    }
    if (result == 0) {
      result = cc_error_to_krb5(context, code);
      AttachMoveMessage(context, result, code, step, *source, *destination, restored);
    }
  }
  ReleaseSnapshot(service, &before);
  krb5_free_principal(context, previous);
  return result;
}

// Moves the source's content into the destination for `principal` through the service's own move.  Returns
// 0, or the translated code with a message, the caches as they were and the source handle the caller's; a
// service without that move sets `*unsupported` and changes nothing.
krb5_error_code MoveInOneStep(krb5_context context, apiCB *service, apicc_cache_data *source,
                              apicc_cache_data *destination, krb5_principal principal, bool *unsupported) {
  char *text = nullptr;
  krb5_error_code result = krb5_unparse_name(context, principal, &text);
  if (result != 0) return result;
  krb5_principal copy = nullptr;
  result = krb5_copy_principal(context, principal, &copy);
  if (result != 0) {
    krb5_free_unparsed_name(context, text);
    return result;
  }
  // The slot holds the source going in and the destination's new handle coming out.
  ccache_p *slot = source->cc_handle;
  cc_result code = cc_create(service, destination->residual, text, CC_CRED_V5, CC_CREATE_MOVE, &slot);
  krb5_free_unparsed_name(context, text);
  if (code != CC_NOERROR) {
    krb5_free_principal(context, copy);
    *unsupported = code == CC_BAD_PARM;
    if (*unsupported) return 0;
    result = cc_error_to_krb5(context, code);
    AttachMoveMessage(context, result, code, Step::kMove, *source, *destination, true);
    return result;
  }
  if (destination->cc_handle != nullptr) cc_close(service, &destination->cc_handle);
  destination->cc_handle = slot;
  krb5_free_principal(context, destination->principal);
  destination->principal = copy;
  return 0;
}

}  // namespace

cc_result lock_pair(apiCB *service, ccache_p *source, ccache_p *destination) noexcept {
  bool source_first = SourceIsLower(source, destination);
  ccache_p *first = source_first ? source : destination;
  ccache_p *second = source_first ? destination : source;
  cc_result code = cc_lock_request(service, first, CC_LOCK_WRITER);
  if (code != CC_NOERROR) return code;
  code = cc_lock_request(service, second, CC_LOCK_WRITER);
  if (code != CC_NOERROR) {
    cc_lock_request(service, first, CC_LOCK_UNLOCK);
    return code;
  }
  return CC_NOERROR;
}

void unlock_pair(apiCB *service, ccache_p *source, ccache_p *destination) noexcept {
  bool source_lower = SourceIsLower(source, destination);
  cc_lock_request(service, source_lower ? destination : source, CC_LOCK_UNLOCK);
  cc_lock_request(service, source_lower ? source : destination, CC_LOCK_UNLOCK);
}

cc_result copy_all_creds(apiCB *service, ccache_p *source, ccache_p *destination) noexcept {
  ccache_cit *iterator = nullptr;
  cc_result code = cc_seq_fetch_creds_begin(service, source, &iterator);
  if (code != CC_NOERROR) return code;
  for (;;) {
    cc_cred_union *cred = nullptr;
    code = cc_seq_fetch_creds_next(service, &cred, iterator);
    if (code != CC_NOERROR) break;
    if (cred == nullptr) continue;
    code = cc_store(service, destination, *cred);  // As the service holds it, whatever its version.
    cc_free_creds(service, &cred);
    if (code != CC_NOERROR) break;
  }
  cc_seq_fetch_creds_end(service, &iterator);
  return code == CC_END ? CC_NOERROR : code;
}

}  // namespace vaultlink

extern "C" {

// apicc_move()
//
// Gives the destination the source's principal and every credential of the source, then destroys the source
// cache and releases the source handle's record (the core library frees the handle itself).  The service's own
// move does it in one step under both caches' write locks, so that no other writer comes between the first look
// and the last change, and a process killed at any moment leaves the destination as it was or as the move makes
// it.  A service without that move gets it made of the published calls: both caches are locked for writing, and
// the locks checked, before anything changes; the destination's content is kept aside and put back when the
// move cannot finish.  Either way a failed move changes nothing: the source stays (its handle valid and the
// caller's), the destination keeps its credentials and principal, and its handle answers as before.  Returns 0;
// the code of
// get_service_context; 0x96C73AC4 for a missing handle or when both handles are the same; 0x96C73AC3 when the
// source has no service cache; the code of apicc_get_principal or apicc_init; the translated service code with
// a message naming both caches and what failed (a cache another process holds, a copy that stops, a source
// that cannot be removed).  Moving a cache onto a handle of the same service cache keeps every credential:
// nothing is re-created or copied, the destination takes over the source's open service handle when it has none.
krb5_error_code apicc_move(krb5_context context, krb5_ccache from, krb5_ccache to) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *source = ToCacheData(from);
  apicc_cache_data *destination = ToCacheData(to);
  if (source == nullptr || destination == nullptr || from == to) return KRB5_FCC_INTERNAL;
  if (source->cc_handle == nullptr) return KRB5_FCC_NOFILE;

  if (strcmp(source->residual, destination->residual) == 0) {
    // Re-creating the destination would empty the very cache being moved, and destroying the source would then
    // remove it: the move is already complete.
    if (destination->cc_handle == nullptr) {
      destination->cc_handle = source->cc_handle;
      source->cc_handle = nullptr;
    }
    if (destination->principal == nullptr) {
      destination->principal = source->principal;
      source->principal = nullptr;
    }
    apicc_close(context, from);
    return 0;
  }

  // The source is write-locked first, so that no other writer comes between the look at its principal and the
  // move (a service without lock support moves it unlocked).
  cc_result code = cc_lock_request(service, source->cc_handle, CC_LOCK_WRITER);
  if (code != CC_NOERROR && code != CC_NOT_SUPP) {
    result = vaultlink::cc_error_to_krb5(context, code);
    vaultlink::AttachMoveMessage(context, result, code, vaultlink::Step::kLock, *source, *destination, true);
    return result;
  }
  bool locked = code == CC_NOERROR;
  krb5_principal principal = nullptr;
  bool unsupported = false;
  result = apicc_get_principal(context, from, &principal);
  if (result == 0) result = vaultlink::MoveInOneStep(context, service, source, destination, principal, &unsupported);
  // The lock ends with the source's handle when the move took its cache; otherwise it is given back here.
  if (locked && (result != 0 || unsupported)) cc_lock_request(service, source->cc_handle, CC_LOCK_UNLOCK);
  if (unsupported) result = vaultlink::MoveByCopy(context, service, to, source, destination, principal);
  krb5_free_principal(context, principal);
  if (result == 0) apicc_close(context, from);
  return result;
}

}  // extern "C"
