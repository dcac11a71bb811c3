# Builds the Debian packages of the Linux build tree with Debian's own tools:
#   cmake -DBUILD_DIR=<build tree> -P build_debs.cmake
# The configuration wrote BUILD_DIR/package/debian/: control, changelog and packages.cmake (the packages, the
# library packages among them, the version, the source tree and the release date).
#  1. Each package's install component goes into a tree of its own, debian/<package>/ below BUILD_DIR/deb,
#     with the prefix /usr; its binaries are stripped as Debian strips them.
#  2. A library package gets a symbols file made by dpkg-gensymbols from the library itself, the shlibs file
#     of its soname and libc's ldconfig trigger; no package has maintainer scripts.
#  3. dpkg-shlibdeps computes each package's Depends from its binaries, finding our own libraries in the
#     trees of the other packages with their symbols files; dpkg-gencontrol writes the control file from
#     debian/control; dpkg-deb builds the package into BUILD_DIR/packages.
# Every file and every member of the archives carries SOURCE_DATE_EPOCH (source_date.cmake), so that one build
# makes the same packages byte for byte however often they are made.
if(NOT DEFINED BUILD_DIR)
  message(FATAL_ERROR "build_debs.cmake needs -DBUILD_DIR=...")
endif()
set(configured ${BUILD_DIR}/package/debian)
include(${configured}/packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../source_date.cmake)
foreach(tool dpkg-deb dpkg-gencontrol dpkg-gensymbols dpkg-shlibdeps)
  string(REPLACE "-" "_" var ${tool})
  find_program(${var} ${tool})
  if(NOT ${var})
    message(FATAL_ERROR "${tool} (dpkg-dev) is needed to build the Debian packages (tools/bootstrap)")
  endif()
endforeach()

set(work ${BUILD_DIR}/deb)
set(output_dir ${BUILD_DIR}/packages)
set(log ${work}/build.log)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian ${output_dir})
file(COPY ${configured}/control ${configured}/changelog DESTINATION ${work}/debian)

# run(<command>...): runs the command in the work folder, its output appended to the log; a failure stops the
# build with the command's output.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  string(REPLACE ";" " " command "${ARGN}")
  file(APPEND ${log} "$ ${command}\n${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${command} failed (${status}):\n${output}")
  endif()
endfunction()

# debian/control and the install components describe the same packages.
file(STRINGS ${work}/debian/control described REGEX "^Package: ")
list(TRANSFORM described REPLACE "^Package: " "")
set(wanted ${QW_DEB_PACKAGES})
list(SORT described)
list(SORT wanted)
if(NOT described STREQUAL wanted)
  message(FATAL_ERROR "debian/control describes the packages '${described}', the install components are "
                      "'${wanted}'")
endif()

qw_source_date_epoch("${QW_DEB_SOURCE_DIR}" "${QW_DEB_RELEASE_EPOCH}" epoch)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})

# binaries(<tree> <out var>): the ELF files of a package tree, its programs and shared objects, relative to
# the tree.
function(binaries tree out_var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT files)
  set(found)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${tree}/${file} AND file MATCHES "^usr/bin/|\\.so(\\.[0-9]+)*$")
      list(APPEND found ${file})
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# 1. The trees.  A DEBIAN folder in each tells dpkg-shlibdeps where a tree's root is, so that it can resolve
# the run paths ($ORIGIN) as they will be once installed.
foreach(package IN LISTS QW_DEB_PACKAGES)
  set(tree ${work}/debian/${package})
  file(MAKE_DIRECTORY ${tree}/DEBIAN)
  set(ENV{DESTDIR} ${tree})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${package})
  # Debug information, the symbol table and the compiler's notes go; shared objects keep only the symbols
  # that binding needs.
  binaries(${tree} files)
  foreach(file IN LISTS files)
    if(file MATCHES "^usr/bin/")
      run(${QW_DEB_STRIP} --remove-section=.comment --remove-section=.note ${tree}/${file})
    else()
      run(${QW_DEB_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${tree}/${file})
    endif()
  endforeach()
  # Modes as Debian expects them whatever the umask: folders 0755, no file writable by others.
  run(chmod -R u+rw,go-w,a+rX ${tree})
endforeach()
unset(ENV{DESTDIR})

# 2. The library packages' symbols, shlibs and trigger files.
foreach(package IN LISTS QW_DEB_LIBRARY_PACKAGES)
  set(tree ${work}/debian/${package})
  run(${dpkg_gensymbols} -p${package} -P${tree} -v${QW_DEB_VERSION} -O${tree}/DEBIAN/symbols)
  # Each library's entry names the development package, through which a package built against the library
  # is found to depend on it.
  file(STRINGS ${tree}/DEBIAN/symbols lines)
  set(symbols "")
  set(shlibs "")
  foreach(line IN LISTS lines)
    string(APPEND symbols "${line}\n")
    if(line MATCHES "^ ")
      continue()
    endif()
    if(NOT line MATCHES "^([^ ]+)\\.so\\.([0-9]+) ${package} ")
      message(FATAL_ERROR "${package}: unexpected library line in its symbols file: ${line}")
    endif()
    string(APPEND symbols "* Build-Depends-Package: ${QW_DEB_DEV_PACKAGE}\n")
    string(APPEND shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${QW_DEB_VERSION})\n")
  endforeach()
  if(shlibs STREQUAL "")
    message(FATAL_ERROR "${package} holds no shared library")
  endif()
  file(WRITE ${tree}/DEBIAN/symbols "${symbols}")
  file(WRITE ${tree}/DEBIAN/shlibs "${shlibs}")
  file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
endforeach()

# 3. Dependencies, control files and the packages.
file(GLOB stale ${output_dir}/*.deb)
if(stale)
  file(REMOVE ${stale})
endif()
foreach(package IN LISTS QW_DEB_PACKAGES)
  set(tree ${work}/debian/${package})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${tree}/${file})
      file(MD5 ${tree}/${file} md5)
      string(APPEND md5sums "${md5}  ${file}\n")
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  file(WRITE ${work}/debian/${package}.substvars "")
  binaries(${tree} files)
  if(files)
    list(TRANSFORM files PREPEND debian/${package}/)
    run(${dpkg_shlibdeps} -Tdebian/${package}.substvars ${files})
  endif()
  run(${dpkg_gencontrol} -p${package} -Pdebian/${package} -Tdebian/${package}.substvars -fdebian/files)
  run(find ${tree} -exec touch --no-dereference --date=@${epoch} {} +)
  run(${dpkg_deb} --root-owner-group -Zxz --build ${tree} ${output_dir})
endforeach()

file(GLOB made RELATIVE ${BUILD_DIR} ${output_dir}/*.deb)
foreach(file IN LISTS made)
  message(STATUS "${file}")
endforeach()
