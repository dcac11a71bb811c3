// Storing and iterating 10 000 credentials through the plug-in and straight on the service.
#include "bench/plugin_path_work.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace qw_bench {
namespace {

constexpr int kCredentials = kPluginPathCredentials;
constexpr const char kClient[] = "alice@EXAMPLE.ORG";

std::string ServerName(int i) { return "host/" + std::to_string(i) + "@EXAMPLE.ORG"; }

// The credentials of the core library's side, with the field sizes of the service side's samples.
struct CoreCredentials {
  krb5_context context = nullptr;
  krb5_principal client = nullptr;
  std::vector<krb5_creds> creds;
  std::vector<std::unique_ptr<unsigned char[]>> bytes;
  krb5_address address[kCredentials];
  krb5_authdata_element authdata[kCredentials];

  CoreCredentials() {
    krb5_init_context(&context);
    krb5_parse_name(context, kClient, &client);
    creds.resize(kCredentials);
    for (int i = 0; i < kCredentials; ++i) {
      krb5_creds &c = creds[i];
      memset(&c, 0, sizeof c);
      c.client = client;
      krb5_parse_name(context, ServerName(i).c_str(), &c.server);
      c.session.keytype = 18;
      c.session.keyvalue = {16, Bytes(16, i)};
      c.times = {1700000000 + i, 1700000100 + i, 1700036000 + i, i % 2 == 0 ? 0 : 1700600000 + i};
      c.ticket = {80, Bytes(80, i)};
      address[i] = {2, {4, Bytes(4, i)}};
      c.addresses = {1, &address[i]};
      authdata[i] = {1, {6, Bytes(6, i)}};
      if (i % 3 != 0) c.authdata = {1, &authdata[i]};
      c.flags = 0x40E10000u ^ static_cast<uint32_t>(i);
    }
  }

  void *Bytes(size_t n, int seed) {
    bytes.emplace_back(new unsigned char[n]);
    for (size_t k = 0; k < n; ++k) bytes.back()[k] = static_cast<unsigned char>(seed + static_cast<int>(k) * 3);
    return bytes.back().get();
  }
};

CoreCredentials &Core() {
  static CoreCredentials *core = new CoreCredentials;
  return *core;
}

// The same credentials as the service's own records.
std::vector<std::unique_ptr<krbcc_testing::V5Sample>> &Samples() {
  static auto *samples = [] {
    auto *made = new std::vector<std::unique_ptr<krbcc_testing::V5Sample>>;
    for (int i = 0; i < kCredentials; ++i)
      made->push_back(std::make_unique<krbcc_testing::V5Sample>(kClient, ServerName(i).c_str(), i));
    return made;
  }();
  return *samples;
}

apiCB *Service() {
  static apiCB *context = [] {
    apiCB *made = nullptr;
    cc_initialize(&made, CC_API_VER_2, nullptr, nullptr);
    return made;
  }();
  return context;
}

}  // namespace

void PreparePluginPath() {
  Core();
  Samples();
}

bool ThroughPlugin(int run) {
  CoreCredentials &core = Core();
  std::string name = "API:plugin-" + std::to_string(run);
  krb5_ccache cache = nullptr;
  bool ok = krb5_cc_resolve(core.context, name.c_str(), &cache) == 0 &&
            krb5_cc_initialize(core.context, cache, core.client) == 0;
  for (int i = 0; ok && i < kCredentials; ++i) ok = krb5_cc_store_cred(core.context, cache, &core.creds[i]) == 0;
  krb5_cc_cursor cursor = nullptr;
  int seen = 0;
  if (ok && krb5_cc_start_seq_get(core.context, cache, &cursor) == 0) {
    krb5_creds read;
    while (krb5_cc_next_cred(core.context, cache, &cursor, &read) == 0) {
      ++seen;
      krb5_free_cred_contents(core.context, &read);
    }
    krb5_cc_end_seq_get(core.context, cache, &cursor);
  }
  if (cache != nullptr) krb5_cc_destroy(core.context, cache);
  return ok && seen == kCredentials;
}

bool StraightOnService(int run) {
  auto &samples = Samples();
  std::string name = "service-" + std::to_string(run);
  ccache_p *handle = nullptr;
  bool ok = cc_create(Service(), name.c_str(), kClient, CC_CRED_V5, 0, &handle) == CC_NOERROR;
  for (int i = 0; ok && i < kCredentials; ++i) ok = cc_store(Service(), handle, samples[i]->Union()) == CC_NOERROR;
  ccache_cit *iterator = nullptr;
  int seen = 0;
  if (ok && cc_seq_fetch_creds_begin(Service(), handle, &iterator) == CC_NOERROR) {
    cred_union *read = nullptr;
    while (cc_seq_fetch_creds_next(Service(), &read, iterator) == CC_NOERROR) {
      ++seen;
      cc_free_creds(Service(), &read);
    }
    cc_seq_fetch_creds_end(Service(), &iterator);
  }
  if (handle != nullptr) cc_destroy(Service(), &handle);
  return ok && seen == kCredentials;
}

}  // namespace qw_bench
