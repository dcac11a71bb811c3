// Per-thread cache names over one dynamic thread-storage index: the slot of each thread points to its record.
// Records are linked into one process-wide list as they are made and are reused, never freed, so a record
// that a thread's end released serves the next thread that asks, and a thread that never asks costs nothing.
#include "outside/secmech/internal/thread_names.h"

#include <atomic>
#include <new>

#include "platform/thread_index.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace secmech {
namespace {

struct Record {
  ThreadNames names;
  std::atomic<bool> taken;  // Whether a thread holds the record.
  Record *next;             // The record made before this one; set before the record is published.
};

constinit std::atomic<Record *> all_records{nullptr};
constinit qw::ThreadIndex names_index;

// TakeFreeRecord()
//
// A record that no thread holds, now taken by the caller; null when every record is held.
Record *TakeFreeRecord() {
  for (Record *record = all_records.load(std::memory_order_acquire); record != nullptr;
       record = record->next) {
    bool expected = false;
    if (record->taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return record;
  }
  return nullptr;
}

// MakeRecord()
//
// A new record, taken by the caller and linked into the list; null without memory.
Record *MakeRecord() {
  void *block = rt_malloc(sizeof(Record));
  if (block == nullptr) return nullptr;
  Record *record = new (block) Record{};
  record->taken.store(true, std::memory_order_relaxed);
  Record *head = all_records.load(std::memory_order_relaxed);
  do {
    record->next = head;
  } while (
      !all_records.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
  return record;
}

}  // namespace

ThreadNames *OwnThreadNames() {
  DWORD index = names_index.Get();
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  if (void *own = TlsGetValue(index)) return &static_cast<Record *>(own)->names;
  Record *record = TakeFreeRecord();
  if (record == nullptr) record = MakeRecord();
  if (record == nullptr) return nullptr;
  record->names.is_set = false;  // Nothing of an ended thread's names carries over.
  if (!TlsSetValue(index, record)) {
    record->taken.store(false, std::memory_order_release);
    return nullptr;
  }
  return &record->names;
}

void ReleaseThreadNames() {
  DWORD index = names_index.Peek();
  if (index == TLS_OUT_OF_INDEXES) return;
  Record *record = static_cast<Record *>(TlsGetValue(index));
  if (record == nullptr) return;
  TlsSetValue(index, nullptr);
  record->taken.store(false, std::memory_order_release);
}

}  // namespace secmech
