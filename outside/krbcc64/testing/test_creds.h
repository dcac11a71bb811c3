// Sample credentials for the tests and their helper program: every field filled, each varying with an index,
// with storage of their own.
#ifndef OUTSIDE_KRBCC64_TESTING_TEST_CREDS_H_
#define OUTSIDE_KRBCC64_TESTING_TEST_CREDS_H_

#include "contracts/krbcc64.h"

namespace krbcc_testing {

class V5Sample {
 public:
  V5Sample(const char *client, const char *server, int index);
  V5Sample(const V5Sample &) = delete;
  V5Sample &operator=(const V5Sample &) = delete;

  cred_union Union();
  cc_creds creds;

 private:
  char client_[512];
  char server_[512];
  unsigned char key_[16];
  unsigned char ticket_[80];
  unsigned char address_[4];
  unsigned char authdata_[6];
  cc_data address_item_;
  cc_data *addresses_[2];
  cc_data authdata_item_;
  cc_data *authdata_list_[2];
};

class V4Sample {
 public:
  V4Sample(const char *principal, const char *service, int index);
  cred_union Union();
  V4Cred_type creds;
};

// Whether two credentials hold the same values (an absent list equals an empty one).
bool SameV5(const cc_creds &a, const cc_creds &b);
bool SameV4(const V4Cred_type &a, const V4Cred_type &b);

}  // namespace krbcc_testing

#endif  // OUTSIDE_KRBCC64_TESTING_TEST_CREDS_H_
