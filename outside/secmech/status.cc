// Status texts: the major-status messages, the library's minor-status table "sctx" and its registration into
// a caller's table list.
#include <stddef.h>
#include <stdint.h>

#include "contracts/error_table.h"
#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/core.h"
#include "outside/secmech/internal/oid.h"
#include "outside/secmech/internal/status.h"
#include "runtime/memory.h"

namespace secmech {
namespace {

// The texts of the minor-status table, entry i for code kTableBase + i.
constinit const char *const kMinorTexts[] = {
    "Out of memory in the GSS-API library",
    "The name is empty",
    "The name contains a zero byte",
    "The name is not in the syntax of its name type",
    "The name type is not supported by the Kerberos V5 mechanism",
    "The principal-object buffer is shorter than an address",
    "The principal-object buffer holds no principal",
    "The exported-name token is malformed",
    "The exported-name token belongs to another mechanism",
    "The mechanism is not supported; only Kerberos V5 is",
    "The object identifier is absent or its encoding is malformed",
    "The object identifier was not allocated by the GSS-API library",
    "Security contexts are not available in this GSS-API library",
    "No Kerberos credentials are available to this GSS-API library",
    "Per-message protection needs a security context, and none is available",
    "The name is not a mechanism name; canonicalize it first",
    "The status code is not known to the GSS-API library",
    "The name is too long",
    "A required input argument is absent or cannot be read",
    "No name was given",
};
static_assert(sizeof(kMinorTexts) / sizeof(kMinorTexts[0]) == kMinorEntryCount);

constinit const error_table kMinorTable = {kMinorTexts, kTableBase, kMinorEntryCount};

const char *const kCallingErrorTexts[] = {
    nullptr,
    "A required input argument could not be read",
    "A required output argument could not be written",
    "An argument was malformed",
};

const char *const kRoutineErrorTexts[] = {
    nullptr,
    "The requested mechanism is not supported",
    "The name is invalid",
    "The name is of an unsupported type",
    "The channel bindings do not match",
    "The status code is not recognised",
    "The token's integrity check failed",
    "No credentials were supplied, or none could be used",
    "No security context has been established",
    "The token is invalid",
    "The credential is invalid",
    "The credential has expired",
    "The security context has expired",
    "The operation failed; the minor status says more",
    "The requested quality of protection cannot be provided",
    "The operation is forbidden by local security policy",
    "The operation or option is not available",
    "The credential element already exists",
    "The name is not a mechanism name",
};

const char *const kSupplementaryTexts[] = {
    "The routine must be called again to complete its work",
    "The token duplicates one processed before",
    "The token is too old to be checked for duplication",
    "A later token has already been processed",
    "An expected earlier token has not been received",
};

constexpr size_t kMaxParts = 2 + sizeof(kSupplementaryTexts) / sizeof(kSupplementaryTexts[0]);

// The texts of a major status, calling error first, then routine error, then each supplementary bit.  Returns
// the number of texts, or 0 when some part of the status is not a known code.
size_t MajorTexts(OM_uint32 status, const char *(&parts)[kMaxParts]) {
  if (status == GSS_S_COMPLETE) {
    parts[0] = "The operation completed successfully";
    return 1;
  }
  size_t count = 0;
  OM_uint32 calling = GSS_CALLING_ERROR(status) >> GSS_C_CALLING_ERROR_OFFSET;
  OM_uint32 routine = GSS_ROUTINE_ERROR(status) >> GSS_C_ROUTINE_ERROR_OFFSET;
  OM_uint32 supplementary = GSS_SUPPLEMENTARY_INFO(status);
  if (calling != 0) {
    if (calling >= sizeof(kCallingErrorTexts) / sizeof(kCallingErrorTexts[0])) return 0;
    parts[count++] = kCallingErrorTexts[calling];
  }
  if (routine != 0) {
    if (routine >= sizeof(kRoutineErrorTexts) / sizeof(kRoutineErrorTexts[0])) return 0;
    parts[count++] = kRoutineErrorTexts[routine];
  }
  for (size_t bit = 0; bit < 16; ++bit) {
    if ((supplementary & (1u << bit)) == 0) continue;
    if (bit >= sizeof(kSupplementaryTexts) / sizeof(kSupplementaryTexts[0])) return 0;
    parts[count++] = kSupplementaryTexts[bit];
  }
  return count;
}

// The only node layout the library makes: the node and its own copy of the table in one rt_malloc block,
// node first, so releasing the node releases both.
struct TableNode {
  et_list node;
  error_table table;
};
static_assert(offsetof(TableNode, node) == 0);

}  // namespace
}  // namespace secmech

using secmech::Fail;
using secmech::Succeed;

extern "C" {

// gss_display_status()
//
// Stores one text for `status_value` in a new buffer (released with gss_release_buffer).  For
// GSS_C_GSS_CODE a major status may need several texts: call again while *message_context is not 0 after the
// call (start with 0).  For GSS_C_MECH_CODE (mechanism GSS_C_NO_OID or Kerberos V5) a minor status of this
// library's table gives its text, any other the core library's text for it.  An unknown status part or
// status type, or a message context out of range, gives GSS_S_BAD_STATUS; another mechanism GSS_S_BAD_MECH.
OM_uint32 gss_display_status(OM_uint32 *minor_status, OM_uint32 status_value, int status_type,
                             gss_OID mech_type, OM_uint32 *message_context,
                             gss_buffer_t status_string) noexcept {
  if (minor_status == nullptr || message_context == nullptr || status_string == GSS_C_NO_BUFFER) {
    return GSS_S_CALL_INACCESSIBLE_WRITE;
  }
  secmech::ClearBuffer(status_string);
  if (status_type == GSS_C_GSS_CODE) {
    const char *parts[secmech::kMaxParts];
    size_t count = secmech::MajorTexts(status_value, parts);
    if (count == 0 || *message_context >= count) {
      return Fail(minor_status, GSS_S_BAD_STATUS, secmech::kUnknownStatus);
    }
    if (!secmech::FillText(status_string, parts[*message_context])) {
      return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
    }
    *message_context = *message_context + 1 < count ? *message_context + 1 : 0;
    return Succeed(minor_status);
  }
  if (status_type != GSS_C_MECH_CODE) return Fail(minor_status, GSS_S_BAD_STATUS, secmech::kUnknownStatus);
  if (mech_type != GSS_C_NO_OID && !secmech::IsKrb5Mechanism(mech_type)) {
    return Fail(minor_status, GSS_S_BAD_MECH, secmech::kUnsupportedMechanism);
  }
  if (*message_context != 0) return Fail(minor_status, GSS_S_BAD_STATUS, secmech::kUnknownStatus);
  OM_uint32 entry = status_value - static_cast<OM_uint32>(secmech::kTableBase);
  bool filled;
  if (status_value == 0) {
    filled = secmech::FillText(status_string, "No further information");
  } else if (entry < secmech::kMinorEntryCount) {
    filled = secmech::FillText(status_string, secmech::kMinorTexts[entry]);
  } else {
    filled = secmech::CoreMessage(static_cast<int32_t>(status_value), status_string);
  }
  if (!filled) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  return Succeed(minor_status);
}

// initialize_secctx_error_table_r()
//
// Adds the minor-status table to the end of the list whose head is *list, unless the list holds it already.
// The node is one rt_malloc block that belongs to the list's owner from then on; when memory runs out nothing
// is added.  A null `list` does nothing.
void initialize_secctx_error_table_r(struct et_list **list) noexcept {
  if (list == nullptr) return;
  et_list **link = list;
  for (; *link != nullptr; link = &(*link)->next) {
    if ((*link)->table != nullptr && (*link)->table->messages == secmech::kMinorTexts) return;
  }
  secmech::TableNode *block = static_cast<secmech::TableNode *>(rt_malloc(sizeof(secmech::TableNode)));
  if (block == nullptr) return;
  block->table = secmech::kMinorTable;
  block->node.next = nullptr;
  block->node.table = &block->table;
  *link = &block->node;
}

}  // extern "C"
