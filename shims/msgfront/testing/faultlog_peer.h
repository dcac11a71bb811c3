// A test-only module bound to faultlog alone: it reaches faultlog's hook functions directly, to show that the
// hook msgfront installs is faultlog's one hook of the process.
#ifndef SHIMS_MSGFRONT_TESTING_FAULTLOG_PEER_H_
#define SHIMS_MSGFRONT_TESTING_FAULTLOG_PEER_H_

#include "contracts/faultlog.h"

extern "C" {

// faultlog_peer_set_hook()
//
// faultlog's set_faultlog_hook(hook).
faultlog_hook_fn faultlog_peer_set_hook(faultlog_hook_fn hook) noexcept;

}  // extern "C"

#endif  // SHIMS_MSGFRONT_TESTING_FAULTLOG_PEER_H_
