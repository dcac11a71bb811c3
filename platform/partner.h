// Binding a module's references to a partner library's function of the same name as one of its own exports.
//
// On Windows an import names its DLL, so a reference to the partner's `name` is simply that import.  On ELF a
// name is not tied to one library: the reference is bound to the partner's version node instead, so it can
// never resolve to the module's own export of the same name.
//
//   QW_PARTNER_FUNCTION(faultlog_va_partner, faultlog_va, "FAULTLOG_1", void, (const char *, long, ...));
//
// declares `faultlog_va_partner`, which calls the partner library's `faultlog_va`.  The module's own export is
// defined under an internal name and named by QW_EXPORT_NAME:
//
//   extern "C" void msgfront_faultlog_va(...) QW_EXPORT_NAME(faultlog_va);
//
// and its .def line reads `faultlog_va = msgfront_faultlog_va @3`.
#ifndef PLATFORM_PARTNER_H_
#define PLATFORM_PARTNER_H_

#include "platform/win32.h"

#define QW_STRINGIFY_(x) #x
#define QW_STRINGIFY(x) QW_STRINGIFY_(x)

#if QW_PLATFORM_WINDOWS
// The .def file maps the exported name to the internal one.
#define QW_EXPORT_NAME(name)
#define QW_PARTNER_FUNCTION(local, name, node, ret, params) \
  extern "C" ret local params noexcept __asm__(QW_STRINGIFY(name))
#else
#define QW_EXPORT_NAME(name) __asm__(QW_STRINGIFY(name))
#define QW_PARTNER_FUNCTION(local, name, node, ret, params) \
  extern "C" ret local params noexcept;                     \
  __asm__(".symver " QW_STRINGIFY(local) "," QW_STRINGIFY(name) "@" node)
#endif

#endif  // PLATFORM_PARTNER_H_
