// Error tables in singly linked lists: registration, release and lookup of a code's text.
#include <stddef.h>

#include "contracts/faultlog.h"
#include "errtab/internal/lookup.h"
#include "runtime/memory.h"

// The layout every module that registers tables or walks a list relies on.
static_assert(sizeof(error_table) == 16 && offsetof(error_table, base) == 8 && offsetof(error_table, count) == 12);
static_assert(sizeof(et_list) == 16 && offsetof(et_list, next) == 0 && offsetof(et_list, table) == 8);

namespace {

// A node made by initialize_error_table_r: the node and its own copy of the table record in one block, node
// first, so that releasing the node's address releases both.
struct OwnedNode {
  et_list node;
  error_table table;
};
static_assert(offsetof(OwnedNode, node) == 0);

}  // namespace

namespace faultlog_internal {

bool FindText(const et_list *list, int32_t code, const char **text) noexcept {
  for (; list != nullptr; list = list->next) {
    const error_table *table = list->table;
    if (table == nullptr) continue;
    int64_t offset = int64_t{code} - int64_t{table->base};
    if (offset >= 0 && offset < int64_t{table->count}) {
      *text = table->messages[offset];
      return true;
    }
  }
  return false;
}

}  // namespace faultlog_internal

extern "C" {

constinit et_list *_et_list = nullptr;

void initialize_error_table_r(et_list **list, const char *const *messages, int32_t count, int32_t base) noexcept {
  if (list == nullptr) return;
  et_list **link = list;
  for (; *link != nullptr; link = &(*link)->next) {
    const error_table *table = (*link)->table;
    if (table != nullptr && table->messages == messages) return;  // Already registered: identity, not content.
  }
  auto *block = static_cast<OwnedNode *>(rt_malloc(sizeof(OwnedNode)));
  if (block == nullptr) return;  // Out of memory: the table stays unregistered and its codes fall back.
  block->table.messages = messages;
  block->table.base = base;
  block->table.count = count;
  block->node.next = nullptr;
  block->node.table = &block->table;
  *link = &block->node;  // At the end: registration order is search order.
}

int init_error_table(const char *const *messages, int32_t base, int32_t count) noexcept {
  initialize_error_table_r(&_et_list, messages, count, base);
  return 0;
}

void add_to_error_table(et_list *node) noexcept {
  if (node == nullptr || node->table == nullptr) return;
  for (const et_list *p = _et_list; p != nullptr; p = p->next) {
    // Also what keeps a node that is already linked from being linked again into a cycle.
    if (p->table != nullptr && p->table->base == node->table->base) return;
  }
  node->next = _et_list;
  _et_list = node;
}

void free_error_table(et_list *node) noexcept {
  while (node != nullptr) {
    et_list *next = node->next;
    rt_free(node);  // The node's address is its block's: the table copy goes with it.
    node = next;
  }
}

const char *com_right(et_list *list, int32_t code) noexcept {
  const char *text = nullptr;
  faultlog_internal::FindText(list, code, &text);
  return text;
}

const char *com_right_r(et_list *list, int32_t code, char *buf, size_t size) noexcept {
  const char *text = nullptr;
  if (!faultlog_internal::FindText(list, code, &text)) return nullptr;
  // A table without a text for the code reads as an empty text.
  if (buf != nullptr) rt_strlcpy(buf, text != nullptr ? text : "", size);
  return buf;
}

}  // extern "C"
