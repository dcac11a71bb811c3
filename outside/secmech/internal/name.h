// The record behind a gss_name_t.
#ifndef OUTSIDE_SECMECH_INTERNAL_NAME_H_
#define OUTSIDE_SECMECH_INTERNAL_NAME_H_

#include <stddef.h>

#include "contracts/secmech.h"

// One imported name.  Both texts are rt_malloc blocks owned by the record; gss_release_name releases them
// with the record.
struct gss_name_struct {
  const gss_OID_desc *type;  // the library's descriptor for the syntax of `display`
  char *display;             // the text gss_display_name shows
  char *principal;           // the Kerberos principal the name stands for, in principal-name syntax
  bool mechanism_name;       // true once the name is bound to the mechanism (exportable)
};

#endif  // OUTSIDE_SECMECH_INTERNAL_NAME_H_
