// The public cache calls: names and types, default cache, dispatch to the type's operations table, and the
// collection cursor over every type that can enumerate its caches.
#include <stdlib.h>
#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "outside/quenwick/internal/environment.h"
#include "outside/quenwick/internal/recorded_default.h"
#include "runtime/memory.h"

struct krb5_cccol_cursor_data {
  size_t type;   // Index into the context's types of the type being enumerated.
  bool started;  // Whether `cursor` holds that type's enumeration.
  krb5_cc_cursor cursor;
  uint32_t failures;  // Errors in a row from that type's enumeration.
};

namespace quenwick {
namespace {

constexpr char kFallbackDefault[] = "MEMORY:krb5cc";

// A type that keeps failing without handing out a cache is given up after this many errors in a row, so that
// a walk always ends.
constexpr uint32_t kMaxFailuresInARow = 1000;

const cache_ops_table *FindType(krb5_context context, const char *prefix, size_t length) {
  for (const cache_ops_table *type : context->types) {
    if (strlen(type->prefix) == length && memcmp(type->prefix, prefix, length) == 0) return type;
  }
  return nullptr;
}

// The default name into `name`: KRB5CCNAME, then the cache recorded in the user's registry, then
// default_cc_name of [libdefaults], then the name that the first plug-in type offering one proposes (its
// prefix, ':' and the proposal), else MEMORY:krb5cc.  0, KRB5_ENOMEM, KRB5_CC_BADNAME (with a message) for a
// KRB5CCNAME that is not Unicode, or the code of a registry that cannot be read (RecordedDefaultName).
krb5_error_code DefaultName(krb5_context context, Text *name) {
  switch (EnvironmentText("KRB5CCNAME", name)) {
    case Variable::kSet:
      if (!name->empty()) return 0;
      break;
    case Variable::kUnset:
      break;
    case Variable::kNotUnicode:
      // It names no cache exactly; taking the next default in its place would act on another cache.
      SetMessage(context, KRB5_CC_BADNAME, "KRB5CCNAME is not a valid Unicode text, so it names no cache");
      return KRB5_CC_BADNAME;
    case Variable::kNoMemory:
      return KRB5_ENOMEM;
  }
  if (krb5_error_code rc = RecordedDefaultName(context, name); rc != 0 || !name->empty()) return rc;
  const Text *configured = context->config.Find({"libdefaults", "default_cc_name"});
  if (configured != nullptr && !configured->empty()) return name->Assign(*configured) ? 0 : KRB5_ENOMEM;
  for (const cache_ops_table *type : context->types) {
    if (type == &kMemoryOps || type->get_default_name == nullptr) continue;
    char *proposed = nullptr;
    krb5_error_code rc = type->get_default_name(context, &proposed);
    bool made = rc == 0 && proposed != nullptr;
    if (made) {
      name->Append(type->prefix);
      name->Append(':');
      name->Append(proposed);
    }
    // The plug-in allocated the text on the heap that every module shares.
    rt_free(proposed);
    if (made) return name->ok() ? 0 : KRB5_ENOMEM;
  }
  return name->Assign(kFallbackDefault) ? 0 : KRB5_ENOMEM;
}

// The type of names without a prefix into *out: that of the default name when it carries a known prefix, else
// the first plug-in type that proposes default names, else MEMORY.  0, or the code of DefaultName.
krb5_error_code DefaultType(krb5_context context, const cache_ops_table **out) {
  Text name;
  if (krb5_error_code rc = DefaultName(context, &name); rc != 0) return rc;
  const char *colon = strchr(name.c_str(), ':');
  if (colon != nullptr) {
    size_t length = static_cast<size_t>(colon - name.c_str());
    if (const cache_ops_table *type = FindType(context, name.c_str(), length)) {
      *out = type;
      return 0;
    }
  }
  *out = &kMemoryOps;
  for (const cache_ops_table *type : context->types) {
    if (type != &kMemoryOps && type->get_default_name != nullptr) {
      *out = type;
      break;
    }
  }
  return 0;
}

krb5_ccache NewHandle(const cache_ops_table *type) {
  krb5_ccache cache = static_cast<krb5_ccache>(rt_calloc(1, sizeof(krb5_ccache_data)));
  if (cache != nullptr) cache->ops = type;
  return cache;
}

krb5_error_code UnknownType(krb5_context context, const char *prefix, size_t length) {
  Text text;
  text.Append("Unknown credential cache type \"");
  text.Append(prefix, length);
  text.Append('"');
  if (!context->plugin_notes.empty()) {
    text.Append(" (");
    text.Append(context->plugin_notes);
    text.Append(')');
  }
  SetMessage(context, KRB5_CC_UNKNOWN_TYPE, text);
  return KRB5_CC_UNKNOWN_TYPE;
}

krb5_error_code NotSupported(krb5_context context, krb5_ccache cache, const char *what) {
  SetMessage(context, KRB5_CC_NOSUPP,
             Format("Credential cache type %s does not support %s", cache->ops->prefix, what));
  return KRB5_CC_NOSUPP;
}

// Whether a cache call's code says there is no such cache (rather than that the cache could not be read).
bool NoSuchCache(krb5_error_code rc) { return rc == KRB5_FCC_NOFILE || rc == KRB5_CC_NOTFOUND; }

// What a cache held: whether it existed, its principal and its credentials; released with Release().
struct CacheSnapshot {
  bool exists = false;
  krb5_principal principal = nullptr;
  krb5_creds *creds = nullptr;
  size_t count = 0;

  void Release(krb5_context context) {
    for (size_t i = 0; i < count; ++i) krb5_free_cred_contents(context, &creds[i]);
    rt_free(creds);
    krb5_free_principal(context, principal);
    *this = CacheSnapshot();
  }
};

// Stores every credential of `from` into `to` or, when `to` is null, appends it to the snapshot `into` (its
// array grown on the shared heap).  Returns 0 after the last one, or the code that broke the walk off.
krb5_error_code CopyCredentials(krb5_context context, krb5_ccache from, krb5_ccache to, CacheSnapshot *into) {
  krb5_cc_cursor cursor = nullptr;
  krb5_error_code rc = krb5_cc_start_seq_get(context, from, &cursor);
  if (rc != 0) return rc;
  size_t capacity = 0;
  krb5_creds creds;
  while ((rc = krb5_cc_next_cred(context, from, &cursor, &creds)) == 0) {
    if (to != nullptr) {
      rc = krb5_cc_store_cred(context, to, &creds);
      krb5_free_cred_contents(context, &creds);
      if (rc != 0) break;
      continue;
    }
    if (into->count == capacity) {
      size_t grown = capacity == 0 ? 8 : capacity * 2;
      auto *bigger = static_cast<krb5_creds *>(rt_realloc(into->creds, grown * sizeof(krb5_creds)));
      if (bigger == nullptr) {
        krb5_free_cred_contents(context, &creds);
        rc = KRB5_ENOMEM;
        break;
      }
      into->creds = bigger;
      capacity = grown;
    }
    into->creds[into->count++] = creds;
  }
  krb5_cc_end_seq_get(context, from, &cursor);
  return rc == KRB5_CC_END ? 0 : rc;
}

// Takes what `cache` holds, so that a failed move can put it back.  A cache that does not exist gives an
// empty snapshot; any other failure to read it is returned, with nothing taken.
krb5_error_code TakeSnapshot(krb5_context context, krb5_ccache cache, CacheSnapshot *snapshot) {
  *snapshot = CacheSnapshot();
  krb5_error_code rc = krb5_cc_get_principal(context, cache, &snapshot->principal);
  if (NoSuchCache(rc)) return 0;
  if (rc != 0) return rc;
  snapshot->exists = true;
  rc = CopyCredentials(context, cache, nullptr, snapshot);
  if (rc != 0) snapshot->Release(context);
  return rc;
}

// Makes `cache` hold what the snapshot holds again: removed when it did not exist, else initialised for the
// principal and filled with the credentials.
krb5_error_code RestoreSnapshot(krb5_context context, krb5_ccache cache, const CacheSnapshot &snapshot) {
  if (!snapshot.exists) {
    return cache->ops->destroy != nullptr ? cache->ops->destroy(context, cache) : KRB5_CC_NOSUPP;
  }
  krb5_error_code rc = krb5_cc_initialize(context, cache, snapshot.principal);
  for (size_t i = 0; rc == 0 && i < snapshot.count; ++i) {
    rc = krb5_cc_store_cred(context, cache, &snapshot.creds[i]);
  }
  return rc;
}

// Runs `undo` after step `rc` failed, keeping the failed step's message, which `undo` may replace with one of
// its own; when `undo` fails too, `note` is added to it.
template <typename Undo>
void UndoKeepingMessage(krb5_context context, krb5_error_code rc, const char *note, Undo undo) {
  Text kept;
  bool had = context->has_message && context->message_code == rc && kept.Assign(context->message);
  if (undo() != 0) {
    if (!had) kept.Assign(TableMessage(rc) != nullptr ? TableMessage(rc) : "");
    kept.Append(note);
    had = true;
  }
  if (had) {
    SetMessage(context, rc, kept);
  } else {
    ClearMessage(context);
  }
}

// Gives `to` what the snapshot holds, directly: made afresh and filled one credential at a time.  For a type
// without the means to do it in one step (see MoveAcross).
krb5_error_code MoveDirectly(krb5_context context, krb5_ccache from, krb5_ccache to, krb5_principal principal) {
  CacheSnapshot before;
  krb5_error_code rc = TakeSnapshot(context, to, &before);
  if (rc == 0) {
    rc = krb5_cc_initialize(context, to, principal);
    if (rc == 0) rc = CopyCredentials(context, from, to, nullptr);
    if (rc == 0) rc = from->ops->destroy(context, from);
    if (rc != 0) {
      UndoKeepingMessage(context, rc, "; the cache moved into could not be put back as it was",
                         [&] { return RestoreSnapshot(context, to, before); });
    }
  }
  before.Release(context);
  return rc;
}

// Removes a staged cache that the move no longer needs and frees its handle.
void DiscardStaged(krb5_context context, krb5_ccache staged) {
  staged->ops->destroy(context, staged);
  staged->ops->close(context, staged);
  rt_free(staged);
}

// Moves the principal and every credential of `from` into `to`, for caches of two types.  What `from` holds is
// first written into a new cache of `to`'s type that no one else knows of, and then becomes `to` through that
// type's own move, in one step: a destination shared with other processes is never seen half moved, not even
// by a process that stores into it meanwhile, and a destination another process made meanwhile is never
// destroyed.  The step that can be undone exactly comes last: a MEMORY destination lives in this process only,
// so it takes the content first and `from` goes after it; any other destination takes it only after `from`
// has gone, which is put back from what was read should the destination refuse.  When any step fails, `to` is
// as it was and `from` stays, its handle valid and the caller's; the result is then the failing step's code.
// On success `from`'s type data is released (its handle itself is the caller's to free).  A type without
// unique names or a move of its own is filled directly, credential by credential.
krb5_error_code MoveAcross(krb5_context context, krb5_ccache from, krb5_ccache to) {
  if (from->ops->destroy == nullptr) return NotSupported(context, from, "destroy");
  const cache_ops_table *type = to->ops;
  CacheSnapshot moving;
  krb5_error_code rc = krb5_cc_get_principal(context, from, &moving.principal);
  if (rc != 0) return rc;
  if (type->gen_new == nullptr || type->move == nullptr || type->init == nullptr || type->store == nullptr ||
      type->destroy == nullptr) {
    rc = MoveDirectly(context, from, to, moving.principal);
    moving.Release(context);
    if (rc == 0) from->ops->close(context, from);
    return rc;
  }
  moving.exists = true;
  rc = CopyCredentials(context, from, nullptr, &moving);
  krb5_ccache staged = nullptr;
  if (rc == 0) {
    staged = NewHandle(type);
    krb5_ccache prepared = staged;
    rc = staged == nullptr ? KRB5_ENOMEM : type->gen_new(context, &prepared);
    if (rc != 0) {
      rt_free(staged);
      staged = nullptr;
    }
  }
  if (rc == 0) rc = RestoreSnapshot(context, staged, moving);
  bool private_destination = type == &kMemoryOps;
  CacheSnapshot before;
  if (rc == 0 && private_destination) rc = TakeSnapshot(context, to, &before);
  if (rc == 0 && !private_destination) rc = from->ops->destroy(context, from);
  if (rc == 0) {
    rc = type->move(context, staged, to);
    if (rc == 0) {
      rt_free(staged);  // the type released its record
      staged = nullptr;
    } else if (!private_destination) {
      UndoKeepingMessage(context, rc, "; the cache moved from could not be put back as it was",
                         [&] { return RestoreSnapshot(context, from, moving); });
    }
  }
  if (rc == 0 && private_destination) {
    rc = from->ops->destroy(context, from);
    if (rc != 0) {
      UndoKeepingMessage(context, rc, "; the cache moved into could not be put back as it was",
                         [&] { return RestoreSnapshot(context, to, before); });
    }
  }
  if (staged != nullptr) {
    Text kept;
    bool had = context->has_message && context->message_code == rc && kept.Assign(context->message);
    DiscardStaged(context, staged);
    if (had) SetMessage(context, rc, kept);
  }
  before.Release(context);
  moving.Release(context);
  if (rc == 0) from->ops->close(context, from);
  return rc;
}

}  // namespace
}  // namespace quenwick

// Calls the slot of the handle's type, or gives KRB5_CC_NOSUPP when the type leaves it empty.
// Every call first forgets the message an earlier call left on the context.
#define QW_CALL_SLOT(context, cache, slot, ...)                                             \
  (quenwick::ClearMessage(context), (cache) == nullptr ? KRB5_EINVAL                        \
                                    : (cache)->ops->slot == nullptr                         \
                                        ? quenwick::NotSupported((context), (cache), #slot) \
                                        : (cache)->ops->slot((context), (cache), __VA_ARGS__))

extern "C" {

// krb5_cc_resolve()
//
// A new handle for "TYPE:residual" (split at the first ':'; without one the whole name is a residual of the
// default type), released with krb5_cc_close or krb5_cc_destroy.  The residual goes to the type unchanged.
// Results: 0; 22 for a null argument; KRB5_CC_UNKNOWN_TYPE when no type has the prefix; 12 without memory; or
// what the type's resolve gives.
krb5_error_code krb5_cc_resolve(krb5_context context, const char *name, krb5_ccache *cache) noexcept {
  if (cache != nullptr) *cache = nullptr;
  if (context == nullptr || name == nullptr || cache == nullptr) return KRB5_EINVAL;
  quenwick::ClearMessage(context);
  const char *colon = strchr(name, ':');
  const cache_ops_table *type;
  const char *residual = name;
  if (colon != nullptr) {
    size_t length = static_cast<size_t>(colon - name);
    type = quenwick::FindType(context, name, length);
    if (type == nullptr) return quenwick::UnknownType(context, name, length);
    residual = colon + 1;
  } else if (krb5_error_code rc = quenwick::DefaultType(context, &type); rc != 0) {
    return rc;
  }
  krb5_ccache made = quenwick::NewHandle(type);
  if (made == nullptr) return KRB5_ENOMEM;
  krb5_ccache prepared = made;
  krb5_error_code rc = type->resolve(context, &prepared, residual);
  if (rc != 0) {
    rt_free(made);
    return rc;
  }
  *cache = prepared;
  return 0;
}

// krb5_cc_default_name()
//
// The default cache name, in a text that the context keeps until the next call; null for a null context, when
// memory runs out and when the recorded default cannot be read (its message is then attached to the context).
const char *krb5_cc_default_name(krb5_context context) noexcept {
  if (context == nullptr) return nullptr;
  return quenwick::DefaultName(context, &context->default_name) == 0 ? context->default_name.c_str() : nullptr;
}

krb5_error_code krb5_cc_default(krb5_context context, krb5_ccache *cache) noexcept {
  if (cache != nullptr) *cache = nullptr;
  if (context == nullptr || cache == nullptr) return KRB5_EINVAL;
  quenwick::Text name;
  if (krb5_error_code rc = quenwick::DefaultName(context, &name); rc != 0) return rc;
  return krb5_cc_resolve(context, name.c_str(), cache);
}

// krb5_cc_new_unique()
//
// A handle for a new cache with a unique name of the type `type` (the default type when null or empty); the
// hint is not used.  KRB5_CC_UNKNOWN_TYPE for an unknown type, KRB5_CC_NOSUPP when it cannot make names.
krb5_error_code krb5_cc_new_unique(krb5_context context, const char *type, const char *,
                                   krb5_ccache *cache) noexcept {
  if (cache != nullptr) *cache = nullptr;
  if (context == nullptr || cache == nullptr) return KRB5_EINVAL;
  quenwick::ClearMessage(context);
  const cache_ops_table *ops = nullptr;
  if (type == nullptr || *type == '\0') {
    if (krb5_error_code rc = quenwick::DefaultType(context, &ops); rc != 0) return rc;
  } else {
    ops = quenwick::FindType(context, type, strlen(type));
    if (ops == nullptr) return quenwick::UnknownType(context, type, strlen(type));
  }
  if (ops->gen_new == nullptr) {
    quenwick::SetMessage(context, KRB5_CC_NOSUPP,
                         quenwick::Format("Credential cache type %s cannot make unique caches", ops->prefix));
    return KRB5_CC_NOSUPP;
  }
  krb5_ccache made = quenwick::NewHandle(ops);
  if (made == nullptr) return KRB5_ENOMEM;
  krb5_ccache prepared = made;
  krb5_error_code rc = ops->gen_new(context, &prepared);
  if (rc != 0) {
    rt_free(made);
    return rc;
  }
  *cache = prepared;
  return 0;
}

krb5_error_code krb5_cc_initialize(krb5_context context, krb5_ccache cache,
                                   krb5_principal principal) noexcept {
  if (principal == nullptr) return KRB5_EINVAL;
  return QW_CALL_SLOT(context, cache, init, principal);
}

// krb5_cc_destroy()
//
// Removes the cache and releases the handle, whatever the outcome; the result is that of the removal.
krb5_error_code krb5_cc_destroy(krb5_context context, krb5_ccache cache) noexcept {
  if (cache == nullptr) return KRB5_EINVAL;
  quenwick::ClearMessage(context);
  krb5_error_code rc = cache->ops->destroy != nullptr ? cache->ops->destroy(context, cache)
                                                      : quenwick::NotSupported(context, cache, "destroy");
  cache->ops->close(context, cache);
  rt_free(cache);
  return rc;
}

// krb5_cc_close()
//
// Releases the handle; the cache stays.  The result is that of the type's close.
krb5_error_code krb5_cc_close(krb5_context context, krb5_ccache cache) noexcept {
  if (cache == nullptr) return KRB5_EINVAL;
  krb5_error_code rc = cache->ops->close(context, cache);
  rt_free(cache);
  return rc;
}

krb5_error_code krb5_cc_store_cred(krb5_context context, krb5_ccache cache, krb5_creds *creds) noexcept {
  if (creds == nullptr) return KRB5_EINVAL;
  return QW_CALL_SLOT(context, cache, store, creds);
}

// krb5_cc_retrieve_cred()
//
// Fills `creds` (released with krb5_free_cred_contents) with the first credential matching the template,
// through the type's retrieve, or by walking the cache when the type has none.
krb5_error_code krb5_cc_retrieve_cred(krb5_context context, krb5_ccache cache, krb5_flags which,
                                      const krb5_creds *mcreds, krb5_creds *creds) noexcept {
  if (cache == nullptr || mcreds == nullptr || creds == nullptr) return KRB5_EINVAL;
  quenwick::ClearMessage(context);
  if (cache->ops->retrieve != nullptr) return cache->ops->retrieve(context, cache, which, mcreds, creds);
  krb5_cc_cursor cursor = nullptr;
  krb5_error_code rc = krb5_cc_start_seq_get(context, cache, &cursor);
  if (rc != 0) return rc;
  while ((rc = krb5_cc_next_cred(context, cache, &cursor, creds)) == 0) {
    if (krb5_compare_creds(context, which, mcreds, creds)) break;
    krb5_free_cred_contents(context, creds);
  }
  krb5_cc_end_seq_get(context, cache, &cursor);
  return rc == KRB5_CC_END ? KRB5_CC_NOTFOUND : rc;
}

krb5_error_code krb5_cc_remove_cred(krb5_context context, krb5_ccache cache, krb5_flags which,
                                    krb5_creds *mcreds) noexcept {
  if (mcreds == nullptr) return KRB5_EINVAL;
  return QW_CALL_SLOT(context, cache, remove_cred, which, mcreds);
}

krb5_error_code krb5_cc_get_principal(krb5_context context, krb5_ccache cache,
                                      krb5_principal *principal) noexcept {
  if (principal == nullptr) return KRB5_EINVAL;
  *principal = nullptr;
  return QW_CALL_SLOT(context, cache, get_principal, principal);
}

// krb5_cc_get_name(), krb5_cc_get_type()
//
// The handle's residual and its type's prefix, owned by the handle and the type; null for a null handle.
const char *krb5_cc_get_name(krb5_context context, krb5_ccache cache) noexcept {
  return cache != nullptr ? cache->ops->get_name(context, cache) : nullptr;
}

const char *krb5_cc_get_type(krb5_context, krb5_ccache cache) noexcept {
  return cache != nullptr ? cache->ops->prefix : nullptr;
}

krb5_error_code krb5_cc_get_full_name(krb5_context context, krb5_ccache cache, char **name) noexcept {
  if (name != nullptr) *name = nullptr;
  if (cache == nullptr || name == nullptr) return KRB5_EINVAL;
  const char *residual = cache->ops->get_name(context, cache);
  quenwick::Text full;
  full.Append(cache->ops->prefix);
  full.Append(':');
  full.Append(residual != nullptr ? residual : "");
  *name = full.Copy();
  return *name != nullptr ? 0 : KRB5_ENOMEM;
}

krb5_error_code krb5_cc_set_flags(krb5_context context, krb5_ccache cache, krb5_flags flags) noexcept {
  return QW_CALL_SLOT(context, cache, set_flags, flags);
}

krb5_error_code krb5_cc_start_seq_get(krb5_context context, krb5_ccache cache,
                                      krb5_cc_cursor *cursor) noexcept {
  if (cursor == nullptr) return KRB5_EINVAL;
  *cursor = nullptr;
  return QW_CALL_SLOT(context, cache, get_first, cursor);
}

krb5_error_code krb5_cc_next_cred(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor,
                                  krb5_creds *creds) noexcept {
  if (cursor == nullptr || creds == nullptr) return KRB5_EINVAL;
  return QW_CALL_SLOT(context, cache, get_next, cursor, creds);
}

// krb5_cc_end_seq_get()
//
// Ends an iteration.  Unlike the other calls it keeps the message on the context: it ends walks that failed,
// and the caller still wants to know why they did.
krb5_error_code krb5_cc_end_seq_get(krb5_context context, krb5_ccache cache,
                                    krb5_cc_cursor *cursor) noexcept {
  if (cursor == nullptr || cache == nullptr) return KRB5_EINVAL;
  if (cache->ops->end_get == nullptr) return quenwick::NotSupported(context, cache, "end_get");
  return cache->ops->end_get(context, cache, cursor);
}

// krb5_cc_move()
//
// Gives `to` the principal and credentials of `from`, then destroys `from` and releases its handle.  On
// failure nothing has changed: `to` holds what it held before, and `from` stays valid and owned by the caller
// (to close or destroy).  Caches of one type move through the type's own operation; caches of two types are
// copied credential by credential.
krb5_error_code krb5_cc_move(krb5_context context, krb5_ccache from, krb5_ccache to) noexcept {
  if (context == nullptr || from == nullptr || to == nullptr) return KRB5_EINVAL;
  if (from == to) return 0;
  quenwick::ClearMessage(context);
  krb5_error_code rc = from->ops == to->ops && from->ops->move != nullptr
                           ? from->ops->move(context, from, to)
                           : quenwick::MoveAcross(context, from, to);
  // On success the type has destroyed the cache and released its record; the handle is ours to free.
  if (rc == 0) rt_free(from);
  return rc;
}

// krb5_cc_switch()
//
// Makes the cache its type's default, through the type's set-default operation (KRB5_CC_NOSUPP without one).
krb5_error_code krb5_cc_switch(krb5_context context, krb5_ccache cache) noexcept {
  if (cache == nullptr) return KRB5_EINVAL;
  quenwick::ClearMessage(context);
  if (cache->ops->set_default == nullptr)
    return quenwick::NotSupported(context, cache, "switching the default");
  return cache->ops->set_default(context, cache);
}

krb5_error_code krb5_cc_last_change_time(krb5_context context, krb5_ccache cache,
                                         krb5_timestamp *time) noexcept {
  if (time == nullptr) return KRB5_EINVAL;
  return QW_CALL_SLOT(context, cache, lastchange, time);
}

krb5_error_code krb5_cc_set_kdc_offset(krb5_context context, krb5_ccache cache, krb5_deltat offset) noexcept {
  return QW_CALL_SLOT(context, cache, set_kdc_offset, offset);
}

krb5_error_code krb5_cc_get_kdc_offset(krb5_context context, krb5_ccache cache,
                                       krb5_deltat *offset) noexcept {
  if (offset == nullptr) return KRB5_EINVAL;
  return QW_CALL_SLOT(context, cache, get_kdc_offset, offset);
}

// krb5_cccol_cursor_new()
//
// A cursor over the caches of every type that can enumerate them, MEMORY first, released with
// krb5_cccol_cursor_free.
krb5_error_code krb5_cccol_cursor_new(krb5_context context, krb5_cccol_cursor *cursor) noexcept {
  if (cursor != nullptr) *cursor = nullptr;
  if (context == nullptr || cursor == nullptr) return KRB5_EINVAL;
  *cursor = static_cast<krb5_cccol_cursor>(rt_calloc(1, sizeof(krb5_cccol_cursor_data)));
  return *cursor != nullptr ? 0 : KRB5_ENOMEM;
}

// krb5_cccol_cursor_next()
//
// 0 and a new handle for the next cache (released by the caller), or 0 and a null handle after the last one.
// A type whose enumeration cannot start, or that cannot hand out one of its caches, gives that type's error
// code (with its message on the context) and no handle: the walk is then incomplete, and the next call goes
// on, with the next type or the type's next cache.  A type that fails kMaxFailuresInARow times in a row
// without handing out a cache is not asked any further.  Destroying the yielded cache does not disturb the
// walk.
krb5_error_code krb5_cccol_cursor_next(krb5_context context, krb5_cccol_cursor cursor,
                                       krb5_ccache *cache) noexcept {
  if (cache != nullptr) *cache = nullptr;
  if (context == nullptr || cursor == nullptr || cache == nullptr) return KRB5_EINVAL;
  quenwick::ClearMessage(context);
  while (cursor->type < context->types.size()) {
    const cache_ops_table *type = context->types[cursor->type];
    if (type->get_cache_first == nullptr || type->get_cache_next == nullptr) {
      ++cursor->type;
      continue;
    }
    if (!cursor->started) {
      cursor->cursor = nullptr;
      krb5_error_code rc = type->get_cache_first(context, &cursor->cursor);
      if (rc != 0) {
        ++cursor->type;
        return rc;
      }
      cursor->started = true;
      cursor->failures = 0;
    }
    krb5_ccache next = nullptr;
    krb5_error_code rc = type->get_cache_next(context, cursor->cursor, &next);
    if (rc == 0 && next != nullptr) {
      cursor->failures = 0;
      *cache = next;
      return 0;
    }
    bool failed = rc != 0 && rc != KRB5_CC_END;
    if (failed && ++cursor->failures < quenwick::kMaxFailuresInARow) return rc;
    if (type->end_cache_get != nullptr) type->end_cache_get(context, cursor->cursor);
    cursor->started = false;
    cursor->cursor = nullptr;
    ++cursor->type;
    if (failed) return rc;
  }
  return 0;
}

krb5_error_code krb5_cccol_cursor_free(krb5_context context, krb5_cccol_cursor *cursor) noexcept {
  if (cursor == nullptr || *cursor == nullptr) return 0;
  krb5_cccol_cursor walk = *cursor;
  if (walk->started && context != nullptr && walk->type < context->types.size()) {
    const cache_ops_table *type = context->types[walk->type];
    if (type->end_cache_get != nullptr) type->end_cache_get(context, walk->cursor);
  }
  rt_free(walk);
  *cursor = nullptr;
  return 0;
}

}  // extern "C"
