# The "API" cache type end to end: scenarios run one per process by the integration test.
add_executable(vaultlink_scenarios vaultlink_scenarios.cc ${lock_holder_spawn})
qw_apply_common(vaultlink_scenarios)
target_link_libraries(vaultlink_scenarios PRIVATE vaultlink_internal runtime quenwick krbcc64 platform
                      qw_test_support qw_gtest_main)
add_executable(vaultlink_loader vaultlink_loader.cc)
qw_apply_common(vaultlink_loader)
target_link_libraries(vaultlink_loader PRIVATE platform)
qw_test(NAME vaultlink_integration_test SOURCES vaultlink_integration_test.cc LINKS qw_debug_capture)
add_dependencies(vaultlink_integration_test vaultlink_scenarios vaultlink_loader vaultlink cache_lock_holder)
if(TARGET cctool)
  add_dependencies(vaultlink_integration_test cctool)
endif()
if(WIN32)
  add_dependencies(vaultlink_integration_test qw_debugger)
endif()

# The first use of the plug-in from several threads at once also runs under ThreadSanitizer (tsan preset): the
# scenario program of that build is instrumented, and a race it reports fails the scenario.
qw_label_tests(vaultlink_integration_test LABELS threads MATCHING "ThreadsStartingTogether")
