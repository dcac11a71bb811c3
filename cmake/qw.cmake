# Declarations shared by every folder: one call declares a module, a static library or a test.
#
#   qw_module(NAME <name> KIND SHARED|PLUGIN|EXECUTABLE SOURCES ... [DEF <file.def>] [LINKS ...]
#             [VERSION_NODE <node>] [OUTPUT_NAME <name>])
#   qw_library(NAME <name> SOURCES ... [LINKS ...])          static library linked into modules
#   qw_test(NAME <name> SOURCES ... [LINKS ...] [WORKING_DIRECTORY dir] [LABELS ...] [PROPERTIES ...]
#           [TEST_PREFIX <prefix>] [EMULATOR <command>...])
#                                                            GoogleTest program, each TEST its own process;
#                                                            EMULATOR runs it (cross builds: instead of Wine
#                                                            alone), TEST_PREFIX keeps its tests' names apart
#
# ctest labels select the tests that the checking presets run again under another tool:
#   threads   tests that call into the code from several threads at once; the `tsan` preset runs only these,
#             built with ThreadSanitizer.
#   process   tests that run built programs as child processes through tests/support/process.h; the
#             `valgrind` test preset reruns these on the native build with QW_VALGRIND=1, which puts every
#             native program they spawn under valgrind's memcheck.  A test that links qw_test_support or
#             qw_debug_capture directly gets this label without asking.
#   qw_label_tests(<test target> LABELS ... [MATCHING <regex>])
#             adds labels to the discovered tests of a qw_test target declared before it in the same folder,
#             only to those whose names match the regex when one is given; lets a folder label single cases.
#
# A .def file is the only export list.  mingw links it directly; on ELF hosts it is turned into a
# version script with one version node per library, so exported names carry the library's node and
# references to a partner can be bound to that partner's node.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/resources.cmake)

# qw_def_exports(<def file> <out var>): the exported names of a .def file, in file order.
function(qw_def_exports def_file out_var)
  file(STRINGS "${def_file}" lines)
  set(names)
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^EXPORTS")
      set(in_exports TRUE)
      continue()
    endif()
    if(line MATCHES "^(LIBRARY|NAME|DESCRIPTION|STACKSIZE|HEAPSIZE|SECTIONS|VERSION)")
      set(in_exports FALSE)
      continue()
    endif()
    if(in_exports)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
      list(APPEND names "${name}")
    endif()
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# The version node of a library: its name in capitals and "_1", e.g. FAULTLOG_1.
function(qw_version_node name out_var)
  string(TOUPPER "${name}" upper)
  string(MAKE_C_IDENTIFIER "${upper}_1" node)
  set(${out_var} "${node}" PARENT_SCOPE)
endfunction()

function(qw_apply_common target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(qw_module)
  cmake_parse_arguments(M "NO_INSTALL" "NAME;KIND;DEF;VERSION_NODE;OUTPUT_NAME" "SOURCES;LINKS" ${ARGN})
  if(M_KIND STREQUAL "EXECUTABLE")
    add_executable(${M_NAME} ${M_SOURCES})
  else()
    add_library(${M_NAME} SHARED ${M_SOURCES})
    if(NOT WIN32)
      # On ELF the module entry runs the module's attach and detach code, as the loader does on Windows.
      target_sources(${M_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix/module_entry.cc)
    endif()
  endif()
  if(WIN32 AND NOT (M_NO_INSTALL AND M_KIND STREQUAL "EXECUTABLE"))
    # A module carries no thread runtime and no static TLS directory: the compiler's POSIX thread library is
    # not linked (anything that needs it fails to link), the C++ runtime is the Win32-thread-model one, and
    # the C runtime's thread-local start-up support is left out.  Test programs keep the thread library.
    set_property(TARGET ${M_NAME} PROPERTY QW_MODULE TRUE)
    target_link_options(${M_NAME} PRIVATE -no-pthread -L${QW_MODULE_RUNTIME_DIR})
    target_sources(${M_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows/no_static_tls.c)
  endif()
  if(WIN32)
    if(M_NO_INSTALL)
      qw_windows_resources(${M_NAME} ${M_KIND} FALSE)
    else()
      qw_windows_resources(${M_NAME} ${M_KIND} TRUE)
    endif()
    if(M_KIND STREQUAL "EXECUTABLE")
      # The program starts at the wide entry, which hands main the arguments in UTF-8, exactly, whatever the
      # process's code page.
      target_sources(${M_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows/wide_arguments.c)
      target_link_options(${M_NAME} PRIVATE -municode)
    endif()
  endif()
  qw_apply_common(${M_NAME})
  target_compile_options(${M_NAME} PRIVATE ${QW_DELIVERABLE_FLAGS})
  target_link_libraries(${M_NAME} PRIVATE runtime platform ${M_LINKS})
  if(M_OUTPUT_NAME)
    set_target_properties(${M_NAME} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME})
  endif()
  if(M_KIND STREQUAL "SHARED" AND NOT WIN32)
    # Versioned sonames: libX.so.1 (the major version, the same as the version nodes' "_1") names the binary
    # interface, libX.so.1.6.3 is the file, libX.so the link for building against it.
    set_target_properties(${M_NAME} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  if(M_KIND STREQUAL "PLUGIN")
    # Plug-ins are loaded by file name, never linked against: no "lib" prefix.
    set_target_properties(${M_NAME} PROPERTIES PREFIX "")
    if(NOT WIN32)
      set_target_properties(${M_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/quenwick/plugins)
    endif()
  endif()
  if(WIN32 AND NOT M_KIND STREQUAL "EXECUTABLE")
    set_target_properties(${M_NAME} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  endif()
  if(M_DEF)
    get_filename_component(def "${M_DEF}" ABSOLUTE)
    set_property(TARGET ${M_NAME} PROPERTY QW_DEF_FILE "${def}")
    if(WIN32)
      target_sources(${M_NAME} PRIVATE ${def})
    else()
      if(M_VERSION_NODE)
        set(node ${M_VERSION_NODE})
      else()
        qw_version_node(${M_NAME} node)
      endif()
      qw_def_exports("${def}" names)
      set(script "${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}.map")
      list(JOIN names ";\n    " body)
      file(CONFIGURE OUTPUT "${script}" CONTENT "${node} {\n  global:\n    ${body};\n  local:\n    *;\n};\n" @ONLY)
      set_property(TARGET ${M_NAME} APPEND PROPERTY LINK_DEPENDS "${script}" "${def}")
      target_link_options(${M_NAME} PRIVATE "LINKER:--version-script=${script}")
      set_source_files_properties(${def} PROPERTIES HEADER_FILE_ONLY TRUE)
    endif()
  endif()
  if(NOT M_NO_INSTALL)
    qw_install_module(${M_NAME} ${M_KIND} "${M_DEF}")
  endif()
  if(NOT WIN32)
    # Bind every imported name at load time, as the Windows loader does: a partner that lacks a name keeps the
    # module from loading instead of failing at the first call.
    target_link_options(${M_NAME} PRIVATE "LINKER:-z,now")
  endif()
  if(NOT WIN32 AND NOT M_KIND STREQUAL "EXECUTABLE")
    # Calls of a module's own exported functions bind inside the module; data keeps the default rules so that
    # programs may refer to exported data directly.
    # The runtime and platform libraries inside are compiled with hidden visibility; the module's own sources
    # keep default visibility and the version script alone decides what leaves the module.
    target_link_options(${M_NAME} PRIVATE "LINKER:-Bsymbolic-functions")
    if(NOT QW_SANITIZED)
      target_link_options(${M_NAME} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
endfunction()

# The install tree's library folder: lib on Windows; on Linux the system's multiarch folder below lib (e.g.
# lib/x86_64-linux-gnu), as Debian lays out /usr, so the same tree serves a prefix of the user's and the
# package.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE)
  set(QW_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QW_INSTALL_LIBDIR lib)
endif()

# The Linux tree is divided into Debian packages, and each package is the install component of the same name
# (cmake --install --component), so the rule that installs a file also says which package holds it: each
# shared library in a package named after its soname (qw_library_package), the links for building against
# them with the headers and the CMake and pkg-config files in one development package, and the programs with
# their manual pages and the plug-in in the package a user installs to get the tools.  A plain install takes
# every component.
set(QW_PACKAGE_TOOLS quenwick-client)
set(QW_PACKAGE_DEV libquenwick-dev)

# qw_library_package(<library> <out var>): the package of lib<library>.so.<major>: lib<library><major>, with
# a hyphen before the major version when the name ends in a digit (libkrbcc64-1).  qw_install_module lists the
# package of every library it installs in the global property QW_LIBRARY_PACKAGES.
function(qw_library_package library out_var)
  if(library MATCHES "[0-9]$")
    set(package lib${library}-${PROJECT_VERSION_MAJOR})
  else()
    set(package lib${library}${PROJECT_VERSION_MAJOR})
  endif()
  set(${out_var} ${package} PARENT_SCOPE)
endfunction()

# qw_install_module(<target> <kind> <def>): the install tree.  Windows: bin/ the DLLs and EXEs, lib/ the import
# libraries and .def files.  Linux: bin/, ${QW_INSTALL_LIBDIR}/ the shared libraries with their versioned
# sonames, ${QW_INSTALL_LIBDIR}/quenwick/plugins/ the plug-ins (a folder of our own, since the core library
# loads every module in it); run paths are relative, so the installed tree works wherever it is unpacked.
# Libraries join the export set QuenwickTargets and programs QuenwickProgramTargets (find_package(Quenwick));
# plug-ins stay out of both, since they are loaded by file name and never linked against, and so on Windows
# they have no import library in lib/ either.
function(qw_install_module target kind def)
  if(WIN32)
    if(kind STREQUAL "PLUGIN")
      install(TARGETS ${target} RUNTIME DESTINATION bin)
    elseif(kind STREQUAL "EXECUTABLE")
      install(TARGETS ${target} EXPORT QuenwickProgramTargets RUNTIME DESTINATION bin)
    else()
      install(TARGETS ${target} EXPORT QuenwickTargets RUNTIME DESTINATION bin ARCHIVE DESTINATION lib
              INCLUDES DESTINATION include/quenwick)
    endif()
    if(def)
      install(FILES ${def} DESTINATION lib)
    endif()
    return()
  endif()
  if(kind STREQUAL "PLUGIN")
    install(TARGETS ${target} LIBRARY DESTINATION ${QW_INSTALL_LIBDIR}/quenwick/plugins
            COMPONENT ${QW_PACKAGE_TOOLS})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  elseif(kind STREQUAL "EXECUTABLE")
    install(TARGETS ${target} EXPORT QuenwickProgramTargets RUNTIME DESTINATION bin COMPONENT ${QW_PACKAGE_TOOLS})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${QW_INSTALL_LIBDIR}")
  else()
    get_target_property(library ${target} OUTPUT_NAME)
    if(NOT library)
      set(library ${target})
    endif()
    qw_library_package(${library} package)
    set_property(GLOBAL APPEND PROPERTY QW_LIBRARY_PACKAGES ${package})
    install(TARGETS ${target} EXPORT QuenwickTargets
            LIBRARY DESTINATION ${QW_INSTALL_LIBDIR} COMPONENT ${package} NAMELINK_COMPONENT ${QW_PACKAGE_DEV}
            INCLUDES DESTINATION include/quenwick)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

function(qw_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;LINKS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  qw_apply_common(${L_NAME})
  target_compile_options(${L_NAME} PRIVATE ${QW_DELIVERABLE_FLAGS})
  set_target_properties(${L_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden
                                             CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${L_NAME} PUBLIC ${L_LINKS})
endfunction()

function(qw_test)
  cmake_parse_arguments(T "" "NAME;WORKING_DIRECTORY;TEST_PREFIX" "SOURCES;LINKS;PROPERTIES;LABELS;EMULATOR" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_EMULATOR)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${T_EMULATOR}")
  endif()
  qw_apply_common(${T_NAME})
  if(WIN32)
    qw_windows_resources(${T_NAME} EXECUTABLE FALSE)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LINKS} platform qw_gtest_main)
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  set(labels ${T_LABELS})
  if(qw_test_support IN_LIST T_LINKS OR qw_debug_capture IN_LIST T_LINKS)
    list(APPEND labels process)
  endif()
  # On POSIX hosts the registry and data-protection stand-ins keep the user's keys in files under the user's
  # configuration folder: tests get one of the build tree's own (tests that write the registry point
  # QW_REGISTRY_FILE at a file of their own), so that neither a default the developer recorded, nor a test's
  # writes, nor the data-protection key cross between the tests and the user's real settings.  (A second
  # property, since the discovery script would split a list of variables apart.)
  set(registry_file)
  if(NOT WIN32)
    set(registry_file ENVIRONMENT_MODIFICATION "XDG_CONFIG_HOME=set:${CMAKE_BINARY_DIR}/Testing/config")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
                       TEST_PREFIX "${T_TEST_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QW_BUILD_DIR=${CMAKE_BINARY_DIR}" ${registry_file}
                       ${T_PROPERTIES})
  if(labels)
    qw_label_tests(${T_NAME} LABELS ${labels})
  endif()
endfunction()

function(qw_label_tests target)
  cmake_parse_arguments(L "" "MATCHING" "LABELS" ${ARGN})
  if(NOT L_MATCHING)
    set(L_MATCHING ".")
  endif()
  list(REMOVE_DUPLICATES L_LABELS)
  # The discovered tests get their properties through a generated script that splits every list apart, so
  # labels come from a script of our own, which ctest reads after the discovery's (in the order added).
  get_property(count DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(LENGTH count n)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${n}.cmake")
  file(CONFIGURE OUTPUT "${script}" CONTENT [==[
foreach(test IN LISTS @target@_TESTS)
  if(test MATCHES [=[@L_MATCHING@]=])
    # Labels given by several calls add up; the property itself can only be set whole.
    string(MD5 key "${test}")
    list(APPEND qw_labels_${key} @L_LABELS@)
    set_tests_properties("${test}" PROPERTIES LABELS "${qw_labels_${key}}")
  endif()
endforeach()
]==] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# qw_export_test(<module>): a test that the built module exports exactly the names (and on Windows the
# ordinals) of its .def file, and nothing else.
function(qw_export_test target)
  get_property(def TARGET ${target} PROPERTY QW_DEF_FILE)
  if(WIN32)
    set(tool ${QW_MINGW_PREFIX}-objdump)
  else()
    set(tool nm)
  endif()
  add_test(NAME ${target}.exports
           COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-exports --tool ${tool} $<IF:$<BOOL:${WIN32}>,--pe,--elf>
                   $<TARGET_FILE:${target}> ${def})
endfunction()

# qw_fuzz(NAME <name> SOURCES ... [LINKS ...] [CORPUS <dir>]): a libFuzzer target, built only in the fuzz
# preset (clang).  tools/fuzz runs every target for a bounded time over its corpus folder in the tree.
# The corpus holds a few seed inputs and every input that once failed (named regression-*); in the other Linux
# presets the same sources become the test <name>.replay, which runs the target over each corpus file, so a
# fault once found stays covered by native and sanitize.
function(qw_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LINKS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  endif()
  if(NOT QW_FUZZ)
    if(NOT WIN32)
      add_executable(${F_NAME}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cc)
      qw_apply_common(${F_NAME}_replay)
      target_link_libraries(${F_NAME}_replay PRIVATE ${F_LINKS} platform)
      add_test(NAME ${F_NAME}.replay COMMAND ${F_NAME}_replay ${F_CORPUS})
    endif()
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  qw_apply_common(${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LINKS} platform)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${F_NAME} ${F_CORPUS}\n")
endfunction()
