/* The error-table library `faultlog`: error tables kept in lists, codes turned into message texts and table
   names, and error reports sent through one replaceable process-wide hook.  Usable from C and C++.

   Error codes are signed 32-bit numbers on every host.  They are `long` in the 64-bit Windows data model, which
   this interface keeps on LP64 hosts as well, where `long` would be 64 bits: declare codes as int32_t. */
#ifndef CONTRACTS_FAULTLOG_H_
#define CONTRACTS_FAULTLOG_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "contracts/error_table.h"
#include "platform/linkage.h"

#ifdef __cplusplus
extern "C" {
#define FAULTLOG_NOEXCEPT noexcept
#else
#define FAULTLOG_NOEXCEPT
#endif

#if defined(__GNUC__)
#define FAULTLOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define FAULTLOG_PRINTF(f, a)
#endif

/* Exported data is imported explicitly on Windows; the library's own sources define FAULTLOG_BUILDING. */
#if !defined(FAULTLOG_BUILDING)
#define FAULTLOG_DATA QW_DLLIMPORT
#else
#define FAULTLOG_DATA
#endif

/* --- Error tables and message lookup -------------------------------------------------------------------- */

/* _et_list: the process-wide list head, null until a table is registered.  Registration must not overlap any
   other use of the list; tables registered here stay registered for the life of the process. */
extern FAULTLOG_DATA struct et_list *_et_list;

/* initialize_error_table_r()

   Appends a node for the table (messages, count, base) to the list whose head `list` points to, so tables are
   searched in registration order.  The node and its copy of the table record are one block that the list's
   owner releases with free_error_table; `messages` and its texts stay the caller's and must outlive the
   registration.  Does nothing when the same `messages` array (by address) is already on the list, when `list`
   is null, or when memory runs out.  Note the order: count before base. */
void initialize_error_table_r(struct et_list **list, const char *const *messages, int32_t count,
                              int32_t base) FAULTLOG_NOEXCEPT;

/* init_error_table()

   initialize_error_table_r on _et_list.  Always returns 0.  Note the order: base before count. */
int init_error_table(const char *const *messages, int32_t base, int32_t count) FAULTLOG_NOEXCEPT;

/* add_to_error_table()

   Puts the caller's `node` (with its `table` set) at the front of _et_list, so it is searched before every
   other table.  Node and table stay the caller's and must live as long as they are linked.  Does nothing when a
   table with the same base is already on _et_list, or when `node` or its table is null. */
void add_to_error_table(struct et_list *node) FAULTLOG_NOEXCEPT;

/* free_error_table()

   Releases `node` and every node after it.  Only for chains made by initialize_error_table_r; the caller then
   clears its own head pointer.  A null node does nothing. */
void free_error_table(struct et_list *node) FAULTLOG_NOEXCEPT;

/* com_right()

   The text of `code` in the first table of `list` whose range base <= code < base + count holds it: the
   table's own pointer, not a copy.  Null when no table holds the code (a null list is empty). */
const char *com_right(struct et_list *list, int32_t code) FAULTLOG_NOEXCEPT;

/* com_right_r()

   The same search; when a table holds the code its text is copied into `buf`, cut to size - 1 characters and
   terminated (nothing is written when size is 0), and `buf` is returned.  Null, with `buf` untouched, when no
   table holds the code.  Safe on several threads at once over a list that is not being changed. */
const char *com_right_r(struct et_list *list, int32_t code, char *buf, size_t size) FAULTLOG_NOEXCEPT;

/* error_message()

   The text of `code` from _et_list in this library's one 128-byte static buffer, cut to 127 characters; never
   null and never released by callers.  A code no table holds gives the C runtime's strerror text for a
   non-negative code, and "Unknown error " with the number for a negative code or an empty text.  Every call
   overwrites the buffer: callers on several threads serialise, or use com_right_r with a buffer of their own. */
const char *error_message(int32_t code) FAULTLOG_NOEXCEPT;

/* error_table_name()

   The name of the table that owns `code`, from the 24 bits above its low 8, in this library's one static
   buffer (at most four characters); the same rules for threads as error_message. */
const char *error_table_name(int32_t code) FAULTLOG_NOEXCEPT;

/* --- Error reporting and hooks -------------------------------------------------------------------------- */

/* faultlog_hook_fn: receives every report.  `whoami` and `fmt` may be null and code 0 means "no code"; `args`
   holds the values for `fmt`. */
typedef void (*faultlog_hook_fn)(const char *whoami, int32_t code, const char *fmt, va_list args);

/* faultlog(), faultlog_va()

   Pass the report, unchanged, to the current hook.  The built-in hook writes one line to standard error:
   "whoami: ", the message text of a non-zero code and a space, the formatted text, and a CR LF line end. */
void faultlog(const char *whoami, int32_t code, const char *fmt, ...) FAULTLOG_NOEXCEPT FAULTLOG_PRINTF(3, 4);
void faultlog_va(const char *whoami, int32_t code, const char *fmt, va_list args) FAULTLOG_NOEXCEPT;

/* set_faultlog_hook(), reset_faultlog_hook()

   Install `hook` (the built-in hook when it is null), or the built-in hook, as the one hook of the process,
   and return the hook that was current before; never null.  Install hooks before reports start on other
   threads. */
faultlog_hook_fn set_faultlog_hook(faultlog_hook_fn hook) FAULTLOG_NOEXCEPT;
faultlog_hook_fn reset_faultlog_hook(void) FAULTLOG_NOEXCEPT;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CONTRACTS_FAULTLOG_H_ */
