// The "API" cache type end to end: each scenario of vaultlink_scenarios runs as its own process against a
// fresh service store, configuration and registry in a temporary folder, under a debugger that records every
// line the plug-in writes; steps across processes and the core library's cctool show that the caches are
// shared; the Windows module loads only beside its partners.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"
#include "tests/debugger/capture.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A private store, configuration and registry for one test, removed afterwards.
class VaultlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string label = std::string("vaultlink-") + info->name();
    // A parameterised test has a slash in its name, which would split the label into two path
    // components. The name PassesWithoutDebuggerOutput/CursorsOfNoneEndAtOnce thus gives a single
    // folder with a hyphen in that place.
    for (char &c : label) {
      if (c == '/') c = '-';
    }
    root_ = qwtest::TemporaryPath(label);
    // Makes root_ along with the store folder, so it has to come before krb5.conf is written into
    // root_.
    fs::create_directories(fs::path(root_) / "store");
    std::ofstream(fs::path(root_) / "krb5.conf") << "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n";
    // KRBCC_FAULTS is already listed here, without a value. SetFaults appends a second entry for
    // the same name, so the fault tests depend on the later entry winning.
    options_.environment = {
        {"KRBCC_STORE", (fs::path(root_) / "store").string()},
        {"KRB5_CONFIG", (fs::path(root_) / "krb5.conf").string()},
        {"QW_REGISTRY_FILE", (fs::path(root_) / "registry").string()},
        {"KRB5CCNAME", std::nullopt},
        {"KRBCC_FAULTS", std::nullopt},
    };
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Call it before Scenario: options_ is read when a child is launched, so a process already
  // started does not see the change.
  void SetFaults(const std::string &faults) { options_.environment.push_back({"KRBCC_FAULTS", faults}); }

  // Runs one scenario under the debugger; fails the test when the scenario fails.
  qwtest::DebugCapture Scenario(const std::string &name) {
    qwtest::DebugCapture run = qwtest::RunUnderDebugger(
        {qwtest::ProgramPath("vaultlink_scenarios"), "--gtest_filter=*." + name}, options_);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. Callers get the
    // capture even after a failed run.
    EXPECT_TRUE(run.process.started) << run.process.error;
    EXPECT_EQ(run.process.exit_code, 0) << run.process.standard_output << run.process.standard_error;
    // Exit status 0 alone is no proof, as gtest by default also returns 0 when the filter matches
    // no test. A misspelt or renamed scenario reports 0 tests and fails here.
    EXPECT_NE(run.process.standard_output.find("[  PASSED  ] 1 test"), std::string::npos)
        << run.process.standard_output;
    EXPECT_TRUE(run.log_valid);
    return run;
  }

  qwtest::ProcessResult Cctool(const Strings &arguments) {
    Strings argv = {qwtest::ProgramPath("cctool")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qwtest::ProcessResult run = qwtest::RunProcess(argv, options_);
    EXPECT_TRUE(run.started) << run.error;
    return run;
  }

  std::string root_;
  qwtest::ProcessOptions options_;
};

// Scenarios that need nothing but a fresh store; none of them writes a debugger line.
class ScenarioRunTest : public VaultlinkTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ScenarioRunTest, PassesWithoutDebuggerOutput) {
  qwtest::DebugCapture run = Scenario(GetParam());
  EXPECT_EQ(run.debug_strings, Strings{});
}

// Each string serves twice, as the gtest filter and, through the lambda, as the suffix of the test
// name. It must match a scenario exactly, use only letters, digits and underscores, and occur once
// in this list.
INSTANTIATE_TEST_SUITE_P(
    Api, ScenarioRunTest,
    ::testing::Values(
        "ResolvingAnUnknownNameSucceedsAndCreatesNothing", "InitializedCacheKeepsItsPrincipalForNewHandles",
        "NewUniqueNamesDifferAndExistOnlyOnceInitialized",
        "StoreAfterDestroyRecreatesTheCacheForTheRememberedPrincipal",
        "LastChangeIsTheServicesAndOffsetsStayWithTheHandle", "StoredCredentialsComeBackInOrderWithEveryField",
        "RetrieveFindsTheFirstMatchOrAnswersNotFound", "CredentialTheServiceCannotHoldIsRefusedNotCut",
        "RemoveWithBothPrincipalsRemovesThatCredentialWhateverTheFlags",
        "RemoveWithOnlyAServerRemovesEveryCredentialForThatServer", "IterationSkipsCredentialsOfOtherVersions",
        "CollectionYieldsEveryServiceCacheThenEnds", "EnumerationHandsOutNamesOfAnyLength",
        "ThreadsStartingTogetherShareOneServiceContext", "InitializeOnPurposeGivesAFreshEmptyCache",
        "InitializeKeepsACacheAnotherProcessJustMade", "StoreIntoACacheRemovedMeanwhileSaysSo",
        "MoveGivesTheDestinationEverythingAndRemovesTheSource",
        "MoveFromACacheTheServiceLacksChangesNothing", "MovingACacheOntoItselfKeepsEveryCredential",
        "DefaultNameIsAFreshKrb5ccEveryTime", "SwitchRecordsTheCacheAsTheUsersDefault",
        "DescriptorHandsOutTheVersion3Table", "CursorsOfNoneEndAtOnce"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// Scenarios that run against a service failing on demand.
struct FaultCase {
  const char *scenario;
  // The number after @ picks the call that is hit, counted afresh in each scenario process. With
  // store:5@5 the scenario's own three stores pass, the move's first copy is the fourth, and its
  // second copy is refused. Adding a store, lock or fetch to a scenario can therefore shift the
  // point of failure.
  const char *faults;
  Strings debug_strings;
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.scenario << " with " << c.faults; }

class FaultRunTest : public VaultlinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultRunTest, PassesWithTheExpectedDebuggerLines) {
  SetFaults(GetParam().faults);
  qwtest::DebugCapture run = Scenario(GetParam().scenario);
  EXPECT_EQ(run.debug_strings, GetParam().debug_strings);
}

// Expected once per case: the scenario's second attempt reaches the service and writes nothing.
const char kInitializeFailed[] = "cc_initialize failed: Return code 4 (supported version: 2, vendor: (None))\n";

// Only the two initialize cases expect a line; elsewhere any debugger output fails the test. Two
// cases share one body. With get_principal:4@3+ the first two calls are answered and later ones
// fail, so the handle must remember the principal; with get_principal:2@2 the resolve learns
// nothing, so the handle must ask again. In lock_request:8@4 the source lock and its return are
// requests one and two, and the pair is three and four. A scenario can appear only once, since it
// alone names the test.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRunTest,
    ::testing::Values(FaultCase{"ServiceUnavailableAtFirstThenRecovers", "initialize:1", {kInitializeFailed}},
                      FaultCase{"ServiceUnavailableForANewUniqueName", "initialize:1", {kInitializeFailed}},
                      FaultCase{"ResolvedHandleAnswersItsPrincipalFromTheRecord", "get_principal:4@3+", {}},
                      FaultCase{"HandleWithoutARememberedPrincipalAsksTheService", "get_principal:2@2", {}},
                      FaultCase{"MoveWithoutLockSupportStillCopiesEverything", "lock:unsupported", {}},
                      FaultCase{"RefusedLockFailsTheMoveAndKeepsTheSource", "move:refused,lock_request:8@4", {}},
                      FaultCase{"ARefusedSecondLockLeavesNoLockOfTheMoveBehind", "move:refused,lock_request:8@4", {}},
                      FaultCase{"FetchErrorIsReportedNotTakenForTheEnd", "fetch_creds:4@2", {}},
                      FaultCase{"RetrieveThatCannotReadTheCacheSaysSo", "fetch_creds:4@2", {}},
                      FaultCase{"FetchErrorDuringAMoveChangesNothing", "move:refused,fetch_creds:4@2", {}},
                      FaultCase{"StoreErrorDuringAMoveChangesNothing", "move:refused,store:5@5", {}},
                      FaultCase{"RemovalErrorDuringAMoveChangesNothing", "destroy:4@1", {}},
                      FaultCase{"RemovalErrorDuringAMoveByCopyChangesNothing", "move:refused,destroy:4@1", {}},
                      FaultCase{"AFailedMoveIntoANewCacheLeavesItsHandleAsItWas", "store:5@1", {}},
                      FaultCase{"RefusedBeginIsReportedNotShownAsAnEmptyCache", "seq_fetch_creds_begin:4@1", {}},
                      FaultCase{"RefusedEndStillClearsTheCursor", "seq_fetch_creds_end:4", {}},
                      FaultCase{"RefusedOpenFailsTheResolveWithTheTranslatedCode", "open:5@2", {}},
                      FaultCase{"CacheWithoutANameIsReportedAndTheWalkGoesOn", "noname:2", {}}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.scenario); });

#if !QW_PLATFORM_WINDOWS
// A UUID unique only on this computer (the platform layer's test switch) still makes a new unique name.
TEST_F(VaultlinkTest, NewUniqueNamesAcceptUuidsUniqueOnlyOnThisComputer) {
  options_.environment.push_back({"QW_UUID_LOCAL_ONLY", "1"});
  qwtest::DebugCapture run = Scenario("NewUniqueNamesDifferAndExistOnlyOnceInitialized");
  EXPECT_EQ(run.debug_strings, Strings{});
}
#endif

// Moves while a second process holds one of the caches; a lock the store cannot have is refused quickly.
class LockedMoveTest : public VaultlinkTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(LockedMoveTest, ChangesNothingWhenItCannotFinish) {
  // The scenarios hold real locks while they move, so a blocked move has to give up while the lock
  // is still held. AMoveUnderWayKeepsEveryCredentialAnotherProcessStores replaces the value with
  // 300 for the mover it starts.
  options_.environment.push_back({"KRBCC_LOCK_WAIT_MS", "200"});
  qwtest::DebugCapture run = Scenario(GetParam());
  EXPECT_EQ(run.debug_strings, Strings{});
}

INSTANTIATE_TEST_SUITE_P(Api, LockedMoveTest,
                         ::testing::Values("MoveThatCannotLockItsCachesChangesNothingAndLeavesNoLock",
                                           "MoveAcrossTypesThatCannotRemoveTheSourceLeavesTheCallerItsHandle",
                                           "AMoveUnderWayKeepsEveryCredentialAnotherProcessStores"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// The move pauses before it asks for the lock to remove its source, while another process takes that lock.
TEST_F(VaultlinkTest, ASourceWhoseRemovalWasRefusedMovesAgainWithEveryCredential) {
  // The scenario's second thread waits without a time limit for the file store.paused beside the
  // store folder, so the run cannot end without this fault. The lock is then kept until the move
  // has returned, which is why the move also needs a bounded wait.
  SetFaults("pause:lock@1");
  options_.environment.push_back({"KRBCC_LOCK_WAIT_MS", "200"});
  qwtest::DebugCapture run = Scenario("ASourceWhoseRemovalWasRefusedMovesAgainWithEveryCredential");
  EXPECT_EQ(run.debug_strings, Strings{});
}

// Movers run as processes of their own and killed at random moments, round after round.
TEST_F(VaultlinkTest, MoversKilledAtRandomMomentsNeverLeaveACacheHalfMoved) {
  // Two kinds of move with 40 rounds each make 80 killed movers. Each kill is delayed by 0 to 7999
  // microseconds from a fresh random seed, so a failure need not recur in the same round.
  qwtest::DebugCapture run = Scenario("MoversKilledAtRandomMomentsNeverLeaveACacheHalfMoved");
  EXPECT_EQ(run.debug_strings, Strings{});
}

TEST_F(VaultlinkTest, NullHandlesAreAnsweredAndTwoOfThemReportedToTheDebugger) {
  qwtest::DebugCapture run = Scenario("SlotsAnswerNullHandlesWithoutCrashing");
  // The scenario passes a null handle to ten slots. Only init and end_get write a line, in that
  // order; the comparison also fails if one of the other eight does.
  EXPECT_EQ(run.debug_strings,
            (Strings{"APIcc: apicc_init no cache handle\n", "APIcc: apicc_end_get no cache handle\n"}));
}

TEST_F(VaultlinkTest, DebuggerTextsAreCutAt1023Characters) {
  qwtest::DebugCapture run = Scenario("LongTextsAreCutAt1023Characters");
  ASSERT_EQ(run.debug_strings.size(), 5u);
  // Texts of 1022, 1023, 1024 and 5000 characters go in; the first two come out whole and the last
  // two lose 1 and 3977.
  const size_t lengths[] = {1022, 1023, 1023, 1023};
  // The first character is the input length modulo 10, so 1023, 1024 and 5000 can be told apart as
  // 3, 4 and 0 although their lines are equally long.
  const char leads[] = {'2', '3', '4', '0'};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(run.debug_strings[i].size(), lengths[i]) << i;
    EXPECT_EQ(run.debug_strings[i][0], leads[i]) << i;
    EXPECT_EQ(run.debug_strings[i].find_first_not_of('x', 1), std::string::npos) << i;
  }
  EXPECT_EQ(run.debug_strings[4], "APIcc: 42 done\n");
}

// Text that fills the formatter's bound exactly is still terminated, whatever lay in the buffer before.
TEST_F(VaultlinkTest, ADebuggerLineOfExactly1023CharactersIsTerminated) {
  qwtest::DebugCapture run = Scenario("ALineOfExactly1023CharactersIsTerminated");
  // Both lines are 1023 long; in the second, 1022 letters leave room for the newline as the last
  // character. The scenario fills the stack with 'y' before each call, so a missing terminator
  // would show as extra text.
  EXPECT_EQ(run.debug_strings, (Strings{std::string(1023, 'x'), std::string(1022, 'z') + "\n"}));
}

TEST_F(VaultlinkTest, ThreeProcessesShareTheCachesAndCctoolSeesEachStep) {
  // Each step is a separate process that expects what the previous one left in the store, so the
  // order is fixed: store, move, destroy.
  Scenario("StepStoreIntoAlice");
  qwtest::ProcessResult list = Cctool({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.standard_error;
  EXPECT_NE(list.standard_output.find("API:alice"), std::string::npos) << list.standard_output;
  EXPECT_NE(list.standard_output.find("host/files@EXAMPLE.ORG"), std::string::npos) << list.standard_output;

  Scenario("StepListAndMoveAliceToBob");
  list = Cctool({"list"});
  // An empty listing would also lack alice; the two finds after this one rule that out.
  EXPECT_EQ(list.standard_output.find("API:alice"), std::string::npos) << list.standard_output;
  EXPECT_NE(list.standard_output.find("API:bob"), std::string::npos) << list.standard_output;
  EXPECT_NE(list.standard_output.find("krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"), std::string::npos)
      << list.standard_output;

  Scenario("StepDestroyBob");
  list = Cctool({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.standard_error;
  EXPECT_EQ(list.standard_output.find("API:bob"), std::string::npos) << list.standard_output;
}

TEST_F(VaultlinkTest, CctoolAddInOneProcessIsListedByAnother) {
  qwtest::ProcessResult add = Cctool({"add", "API:alice", "alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"});
  ASSERT_EQ(add.exit_code, 0) << add.standard_error;
  qwtest::ProcessResult list = Cctool({"list"});
  ASSERT_EQ(list.exit_code, 0) << list.standard_error;
  EXPECT_NE(list.standard_output.find("API:alice"), std::string::npos) << list.standard_output;
  EXPECT_NE(list.standard_output.find("alice@EXAMPLE.ORG"), std::string::npos) << list.standard_output;
  EXPECT_NE(list.standard_output.find("krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"), std::string::npos)
      << list.standard_output;
}

#if QW_PLATFORM_WINDOWS
// The plug-in binds its partners by imported names: copied without krbcc64.dll it cannot be loaded.
TEST_F(VaultlinkTest, WindowsModuleLoadsOnlyBesideBothPartners) {
  fs::path folder = fs::path(root_) / "alone";
  fs::create_directories(folder);
  fs::path bin = fs::path(qwtest::ProgramPath("vaultlink_loader")).parent_path();
  // The loader is copied too, because Windows searches the folder of the running program for a
  // module's imports; started from bin it would find krbcc64.dll there.
  for (const char *file : {"vaultlink_loader.exe", "vaultlink.dll", "quenwick.dll"}) {
    fs::copy_file(bin / file, folder / file);
  }
  qwtest::ProcessOptions alone;
  alone.working_directory = folder.string();
  qwtest::ProcessResult run =
      qwtest::RunProcess({(folder / "vaultlink_loader.exe").string(), (folder / "vaultlink.dll").string()}, alone);
  // Exactly 1, the loader's answer for a module it could not load; 2 would mean wrong arguments.
  EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;

  // Adding this one file is the only change between the two runs, so it accounts for the different
  // answer.
  fs::copy_file(bin / "krbcc64.dll", folder / "krbcc64.dll");
  run =
      qwtest::RunProcess({(folder / "vaultlink_loader.exe").string(), (folder / "vaultlink.dll").string()}, alone);
  EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
}
#endif

}  // namespace
