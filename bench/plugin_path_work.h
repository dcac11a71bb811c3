// The plug-in path's workload, shared by the native and the Windows benchmark programs: storing 10 000
// credentials into a fresh cache and reading them all back, through the core library and the "API" cache-type
// plug-in (krb5_cc_* on an "API:" name) or straight on the credentials-cache service (cc_*).  The credentials
// are built beforehand and carry the same fields and sizes on both sides.
#ifndef BENCH_PLUGIN_PATH_WORK_H_
#define BENCH_PLUGIN_PATH_WORK_H_

namespace qw_bench {

inline constexpr int kPluginPathCredentials = 10000;

// PreparePluginPath()
//
// Builds both sides' credentials and the core library's context.  The caller has pointed the store
// (KRBCC_STORE) and the configuration (KRB5_CONFIG) at folders of its own first.
void PreparePluginPath();

// ThroughPlugin(), StraightOnService()
//
// One run of one side: a new cache (named after `run`, which the caller never gives twice), every credential
// stored, all read back, the cache destroyed.  False when anything failed or not every credential came back.
bool ThroughPlugin(int run);
bool StraightOnService(int run);

}  // namespace qw_bench

#endif  // BENCH_PLUGIN_PATH_WORK_H_
