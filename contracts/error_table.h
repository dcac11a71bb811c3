/* The error-table records shared by every module that registers tables or walks a table list. */
#ifndef CONTRACTS_ERROR_TABLE_H_
#define CONTRACTS_ERROR_TABLE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One table: entry i of `messages` is the text of code base + i, for base <= code < base + count. */
struct error_table {
  const char *const *messages;
  int32_t base;
  int32_t count;
};

/* One list node.  A list is named by a pointer to its first node, null while empty. */
struct et_list {
  struct et_list *next;
  const struct error_table *table;
};

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CONTRACTS_ERROR_TABLE_H_ */
