// cache_lock_holder: the second process of the store-session tests.  It takes a lock on an existing cache of
// the credentials store (KRBCC_STORE) and holds it until it is killed, as a process busy with the cache
// would.
//
//   cache_lock_holder NAME TYPE MARKER   opens the cache NAME, takes lock TYPE (2 read, 3 write), creates the
//                                        file MARKER, then waits for ever
//
// Exit status 1, with the failing call on standard error, when the cache cannot be opened or locked.
#include <stdio.h>
#include <stdlib.h>

#include "contracts/krbcc64.h"
#include "platform/win32.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: cache_lock_holder NAME TYPE MARKER\n");
    return 2;
  }
  apiCB *context = nullptr;
  cc_int32 supported = 0;
  char *vendor = nullptr;
  ccache_p *cache = nullptr;
  cc_result result = cc_initialize(&context, CC_API_VER_2, &supported, &vendor);
  if (result == CC_NOERROR) result = cc_open(context, argv[1], CC_CRED_V5, 0, &cache);
  if (result == CC_NOERROR) result = cc_lock_request(context, cache, atoi(argv[2]));
  if (result != CC_NOERROR) {
    fprintf(stderr, "cache_lock_holder: %s: %d\n", argv[1], static_cast<int>(result));
    return 1;
  }
  FILE *marker = fopen(argv[3], "w");
  if (marker == nullptr) return 1;
  fclose(marker);
  for (;;) Sleep(1000);
}
