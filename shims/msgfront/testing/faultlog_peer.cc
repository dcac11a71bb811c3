// faultlog_peer: see faultlog_peer.h.
#include "shims/msgfront/testing/faultlog_peer.h"

// Hands its argument straight to faultlog's own setter and returns that call's result.
faultlog_hook_fn faultlog_peer_set_hook(faultlog_hook_fn hook) noexcept { return set_faultlog_hook(hook); }
