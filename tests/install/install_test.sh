#!/usr/bin/env bash
# The install tree as a user receives it.  Each mode installs the build into a fresh temporary prefix with
# `cmake --install` and then checks one thing, using nothing of the build tree afterwards:
#   layout     the tree holds exactly the files users get (no test module among them); on Linux every run path
#              is relative to the tree; on Windows every module imports only system DLLs and the tree's own
#   cmake      a small project finds the tree with find_package(Quenwick), builds against its imported targets
#              and runs (on Windows under Wine, from the tree's bin/)
#   order      a project linking faultlog and msgfront (both export error_message) gets the error_message of
#              the library it names first, in either order
#   pkgconfig  the same program compiled with the flags of the tree's pkg-config files, and run (Linux)
#
# Usage: install_test.sh MODE BUILD_DIR SOURCE_DIR linux|windows [SANITIZE_FLAGS]
# Environment: CMAKE (the cmake program), CC (the C compiler of the build), GENERATOR, TOOLCHAIN_FILE (Windows),
# OBJDUMP (Windows), LIBDIR (the tree's library folder below the prefix).
set -uo pipefail
mode=$1 build=$2 source=$3 platform=$4 sanitize=${5:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${CMAKE:=cmake}" "${GENERATOR:=Unix Makefiles}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenwick-install-$mode.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }
finish() {
  [ "$failures" -eq 0 ] && { echo "install $mode: passed"; exit 0; }
  echo "install $mode: $failures failure(s)"; exit 1
}

# The library folder of the tree: lib on Windows, the multiarch folder below lib on Linux (LIBDIR).
libdir=${LIBDIR:-lib}
cmake_dir=$libdir/cmake/Quenwick
"$CMAKE" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "cmake --install failed"; exit 1; }

# The throw-away store, configuration and registry of the programs run below.
mkdir -p "$work/store"
printf '[libdefaults]\n  default_realm = EXAMPLE.ORG\n  ticket_lifetime = 5400\n' >"$work/krb5.conf"
if [ "$platform" = windows ]; then
  export QW_WINE_BUILD=$build WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
  wine_path() { "$source/tools/wine-run" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
  KRBCC_STORE=$(wine_path "$work/store"); KRB5_CONFIG=$(wine_path "$work/krb5.conf")
else
  KRBCC_STORE=$work/store KRB5_CONFIG=$work/krb5.conf
  export QW_REGISTRY_FILE=$work/registry
fi
export KRBCC_STORE KRB5_CONFIG
unset KRB5CCNAME

# run_consumer PROGRAM: runs the built consumer and checks its report.
run_consumer() {
  local out status
  if [ "$platform" = windows ]; then
    # Beside the tree's DLLs, as an application shipped with them would be.
    cp "$1" "$prefix/bin/consumer.exe"
    out=$("$source/tools/wine-run" "$prefix/bin/consumer.exe" 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}
  else
    out=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD "$1" 2>&1); status=$?
  fi
  printf '%s\n' "$out"
  [ "$status" -eq 0 ] || fail "the consumer exited with $status"
  grep -qx 'cache type: API' <<<"$out" || fail "the consumer made no API cache"
  grep -qx 'error text: Consumer table, second message' <<<"$out" || fail "faultlog's lookup went wrong"
  grep -qx 'ticket lifetime: 90 minutes' <<<"$out" || fail "ticketdesk did not read the configuration"
}

case "$mode" in
layout)
  if [ "$platform" = windows ]; then
    expected="bin/cctool.exe bin/credsweep.exe bin/faultlog.dll bin/krbcc64.dll bin/mechfront.dll bin/msgfront.dll
      bin/quenwick.dll bin/secmech.dll bin/ticketdesk.dll bin/vaultlink.dll"
    for module in faultlog krbcc64 mechfront msgfront quenwick secmech ticketdesk; do
      expected+=" lib/$module.lib lib/$module.def"
    done
    expected+=" lib/vaultlink.def README.txt LICENSE.txt share/quenwick/krb5.conf share/man/man1/credsweep.1
      share/man/man1/cctool.1"
    cmake_dir=lib/cmake/Quenwick
  else
    expected="bin/cctool bin/credsweep $libdir/quenwick/plugins/vaultlink.so"
    for module in faultlog krbcc64 mechfront msgfront quenwick secmech ticketdesk; do
      expected+=" $libdir/lib$module.so.1.6.3 $libdir/pkgconfig/$module.pc"
    done
    expected+=" share/man/man1/credsweep.1.gz share/man/man1/cctool.1.gz share/doc/quenwick-client/copyright
      share/doc/quenwick-client/changelog.gz share/doc/quenwick-client/examples/krb5.conf"
    cmake_dir=$libdir/cmake/Quenwick
  fi
  for header in contracts/error_table.h contracts/faultlog.h contracts/krbcc64.h contracts/quenwick.h \
                contracts/secmech.h platform/linkage.h; do
    expected+=" include/quenwick/$header"
  done
  expected+=" $cmake_dir/QuenwickConfig.cmake $cmake_dir/QuenwickConfigVersion.cmake $cmake_dir/QuenwickTargets.cmake
    $cmake_dir/QuenwickProgramTargets.cmake"
  want=$(tr -s ' \n' '\n\n' <<<"$expected" | sed '/^$/d' | sort)
  # The per-configuration parts of the export sets are named after the build type.
  have=$(cd "$prefix" && find . -type f | sed 's|^\./||' |
         grep -Ev "^$cmake_dir/Quenwick(Program)?Targets-.*\.cmake$" | sort)
  extra=$(comm -13 <(printf '%s\n' "$want") <(printf '%s\n' "$have"))
  missing=$(comm -23 <(printf '%s\n' "$want") <(printf '%s\n' "$have"))
  [ -z "$extra" ] || fail "installed but not part of the distribution: $(tr '\n' ' ' <<<"$extra")"
  [ -z "$missing" ] || fail "missing from the install tree: $(tr '\n' ' ' <<<"$missing")"
  for set in QuenwickTargets QuenwickProgramTargets; do
    ls "$prefix/$cmake_dir/$set"-*.cmake >/dev/null 2>&1 || fail "the export set $set has no configuration"
  done

  if [ "$platform" = windows ]; then
    own="cctool.exe credsweep.exe faultlog.dll krbcc64.dll mechfront.dll msgfront.dll quenwick.dll secmech.dll
         ticketdesk.dll vaultlink.dll"
    # bcrypt and crypt32: the store seals what it keeps on disk (krbcc64.dll alone imports them); ntdll: the
    # store reads a file's index and a folder's change time with the native calls that need no round trip.
    system="kernel32.dll msvcrt.dll advapi32.dll rpcrt4.dll shell32.dll ole32.dll bcrypt.dll crypt32.dll ntdll.dll"
    for module in "$prefix"/bin/*; do
      while read -r dll; do
        dll=${dll,,}
        grep -qw -- "$dll" <<<"$own $system" || fail "$(basename "$module") imports $dll, which the tree lacks"
      done < <("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$module" | sed -n 's/^\s*DLL Name: //p')
    done
  else
    for module in faultlog krbcc64 mechfront msgfront quenwick secmech ticketdesk; do
      # The versioned sonames, and the links a build and the loader use.
      soname=$(readelf -d "$prefix/$libdir/lib$module.so.1.6.3" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ "$soname" = "lib$module.so.1" ] || fail "lib$module has soname '$soname', expected lib$module.so.1"
      [ "$(readlink "$prefix/$libdir/lib$module.so.1")" = "lib$module.so.1.6.3" ] || fail "lib$module.so.1 is no link"
      [ "$(readlink "$prefix/$libdir/lib$module.so")" = "lib$module.so.1" ] || fail "lib$module.so is no link"
    done
    for file in bin/cctool bin/credsweep $libdir/quenwick/plugins/vaultlink.so $(cd "$prefix" && echo $libdir/lib*.so.1.6.3); do
      case "$file" in bin/*) want_path="\$ORIGIN/../$libdir" ;; */plugins/*) want_path='$ORIGIN/../..' ;; *) want_path='$ORIGIN' ;; esac
      dynamic=$(readelf -d "$prefix/$file")
      runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
      [ "$runpath" = "$want_path" ] || fail "$file has run path '${runpath}', expected '$want_path'"
      grep -q '(RPATH)' <<<"$dynamic" && fail "$file carries an old-style RPATH"
      grep -qF "$build" <<<"$dynamic" && fail "$file names the build tree"
    done
  fi
  ;;

cmake)
  if [ "$platform" = windows ]; then
    find_args=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DQuenwick_DIR="$prefix/$cmake_dir")
  else
    find_args=(-DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix")
  fi
  [ -n "$sanitize" ] && find_args+=(-DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize")
  if ! "$CMAKE" -S "$here/consumer" -B "$work/consumer" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release \
       -DQW_EXPECT_PROGRAMS=ON "${find_args[@]}" >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"; fail "the consumer project did not configure"; finish
  fi
  grep -q "^Quenwick_DIR:[A-Z]*=$prefix/$cmake_dir$" "$work/consumer/CMakeCache.txt" ||
    fail "find_package(Quenwick) did not take the install tree"
  if ! "$CMAKE" --build "$work/consumer" >"$work/build.log" 2>&1; then
    cat "$work/build.log"; fail "the consumer did not build"; finish
  fi
  program=$work/consumer/consumer
  [ "$platform" = windows ] && program+=.exe
  run_consumer "$program"
  ;;

order)
  # faultlog named first: its error_message, which knows the program's own table; msgfront named first: its
  # error_message, which knows only the distribution's tables.
  for first in faultlog msgfront; do
    second=msgfront; [ "$first" = msgfront ] && second=faultlog
    if [ "$platform" = windows ]; then
      find_args=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DQuenwick_DIR="$prefix/$cmake_dir")
    else
      find_args=(-DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix")
    fi
    [ -n "$sanitize" ] && find_args+=(-DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize")
    if ! { "$CMAKE" -S "$here/order_consumer" -B "$work/order-$first" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release \
             -DFIRST=$first -DSECOND=$second "${find_args[@]}" && "$CMAKE" --build "$work/order-$first"; } \
         >"$work/order-$first.log" 2>&1; then
      cat "$work/order-$first.log"; fail "the consumer linking $first before $second did not build"; continue
    fi
    program=$work/order-$first/order_consumer
    if [ "$platform" = windows ]; then
      cp "$program.exe" "$prefix/bin/order_consumer.exe"
      out=$("$source/tools/wine-run" "$prefix/bin/order_consumer.exe" 2>&1 | tr -d '\r')
    else
      out=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD "$program" 2>&1)
    fi
    printf '%s first: %s\n' "$first" "$out"
    case "$first" in
      faultlog) want='error text: Order table, second message' ;;
      msgfront) want='error text: Unknown error 1364675585' ;;
    esac
    [ "$out" = "$want" ] || fail "linking $first first gave '$out', expected '$want'"
  done
  ;;

pkgconfig)
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
  version=$(pkg-config --modversion quenwick) || fail "pkg-config does not know quenwick"
  [ "$version" = 1.6.3 ] || fail "quenwick.pc gives version '$version'"
  pc_libdir=$(pkg-config --variable=libdir quenwick)
  [ "$(realpath -m "$pc_libdir")" = "$(realpath "$prefix/$libdir")" ] || fail "quenwick.pc points at $pc_libdir"
  for module in krbcc64 secmech faultlog ticketdesk mechfront msgfront; do
    pkg-config --exists "$module" || fail "pkg-config does not know $module"
  done
  # A user's build: the flags, and a run path of the user's choosing so that the program finds the libraries.
  # shellcheck disable=SC2046,SC2086
  if ! "$CC" $sanitize $(pkg-config --cflags quenwick faultlog ticketdesk) "$here/consumer/consumer.c" \
       -o "$work/consumer" $(pkg-config --libs quenwick faultlog ticketdesk) -Wl,-rpath,"$pc_libdir" \
       >"$work/compile.log" 2>&1; then
    cat "$work/compile.log"; fail "the consumer did not compile with the pkg-config flags"; finish
  fi
  run_consumer "$work/consumer"
  ;;

*) echo "install_test.sh: unknown mode $mode"; exit 2 ;;
esac
finish
