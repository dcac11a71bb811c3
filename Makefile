# Everything in two commands: `make demo` and `make check`.  The CMake presets do the work.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESETS := native sanitize tsan windows
FUZZ_SECONDS ?= 60
# No "Entering directory" lines, from this make or from the builds it starts (cmake --build runs make too,
# which takes this from MAKEFLAGS).
MAKEFLAGS += --no-print-directory
# What the demonstrations run: the programs of tools/demo and the plug-in the core library loads.
DEMO_TARGETS := credsweep cctool shim_user vaultlink

.PHONY: all bootstrap demo demo-windows check bench fuzz $(addprefix build-,$(PRESETS)) \
        $(addprefix test-,$(PRESETS)) test-valgrind test-packages test-makefile package-windows package-deb \
        package-msi clean

all: build-native

bootstrap:
	@tools/bootstrap

$(addprefix build-,$(PRESETS) fuzz): build-%: bootstrap
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

test-native test-sanitize: test-%: build-%
	@ctest --preset $* -j $(JOBS)

# The tests labelled "threads", built with ThreadSanitizer.
test-tsan: build-tsan
	@ctest --preset tsan -j $(JOBS)

# The tests labelled "process" again on the native build, every program they run under valgrind's memcheck;
# skipped with a notice where valgrind is not installed.
test-valgrind: build-native
	@if command -v valgrind >/dev/null; then ctest --preset valgrind -j $(JOBS); \
	 else echo "test-valgrind: valgrind is not installed, memcheck run skipped"; fi

# Under Wine a test process now and then fails to start when many start at once; such a test is run again (up
# to three times in all), while a real fault fails every time.
test-windows: build-windows
	@tools/wine-run wineboot -i >/dev/null 2>&1 || true
	@ctest --preset windows -j $(JOBS) --repeat until-pass:3; status=$$?; tools/wine-stop; exit $$status

# The Debian packages (cmake/package/debian/build_debs.cmake), into build/native/packages.
package-deb: build-native
	@cmake --build build/native --target package_deb

package-windows: build-windows
	@cd build/windows && cpack -G ZIP

# The Windows installer, built with wixl (msitools); signed when QW_SIGN_CERT and QW_SIGN_KEY (or
# QW_SIGN_PKCS12) name a signing identity.
package-msi: build-windows
	@cmake --build build/windows --target package_msi

# The Debian packages installed by dpkg into a throw-away root, the ZIP unpacked into a temporary folder and
# the MSI installed, upgraded and removed under Wine, each running a whole session.
test-packages: build-native build-windows
	@tools/package-test deb build/native
	@tools/package-test zip build/windows
	@tools/package-test msi build/windows

# This Makefile run in a scratch copy of the tree: what `make demo` shows a newcomer.
test-makefile:
	@tools/makefile-test

check: bootstrap
	@$(MAKE) --no-print-directory test-native
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-valgrind
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-packages
	@$(MAKE) --no-print-directory test-makefile
	@echo "make check: every preset built and passed"

# The demonstrations build only what the session runs and show, beside the session, a line for each phase of
# the build: its output goes to a log, named on the first line.
demo demo-windows: demo%:
	@preset=$(if $*,$(patsubst -%,%,$*),native); log=build/$$preset-build.log; \
	 echo "make $@: building the $$preset programs for the session; the build's output goes to $$log"; \
	 tools/bootstrap && tools/quiet-build "make $@" $$preset $$log $(JOBS) $(DEMO_TARGETS) && tools/demo $$preset

# The native benchmarks and, under Wine, the Windows build's own (built here too), in one run.
bench: bootstrap
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS) --target benchmarks
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS) --target benchmarks
	@tools/bench build/native --windows build/windows

fuzz: bootstrap
	@tools/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
