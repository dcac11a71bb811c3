# Everything in two commands: `make demo` and `make check`.  The CMake presets do the work.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESETS := native sanitize tsan windows
FUZZ_SECONDS ?= 60

.PHONY: all bootstrap demo demo-windows check bench fuzz $(addprefix build-,$(PRESETS)) \
        $(addprefix test-,$(PRESETS)) test-valgrind test-packages package-windows package-deb package-msi clean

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

package-deb: build-native
	@cd build/native && cpack -G DEB

package-windows: build-windows
	@cd build/windows && cpack -G ZIP

# The Windows installer, built with wixl (msitools); signed when QW_SIGN_CERT and QW_SIGN_KEY (or
# QW_SIGN_PKCS12) name a signing identity.
package-msi: build-windows
	@cmake --build build/windows --target package_msi

# The .deb installed by dpkg into a throw-away root, the ZIP unpacked into a temporary folder and the MSI
# installed, upgraded and removed under Wine, each running a whole session.
test-packages: build-native build-windows
	@tools/package-test deb build/native
	@tools/package-test zip build/windows
	@tools/package-test msi build/windows

check: bootstrap
	@$(MAKE) --no-print-directory test-native
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-valgrind
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-packages
	@echo "make check: every preset built and passed"

# The demonstrations show only the session: the build's output goes to a log, whose path is printed when the
# build fails.
demo demo-windows: demo%: bootstrap
	@preset=$(if $*,$(patsubst -%,%,$*),native); log=build/$$preset-build.log; mkdir -p build; \
	 if ! { cmake --preset $$preset && cmake --build --preset $$preset -j $(JOBS); } >$$log 2>&1; then \
	   tail -n 20 $$log >&2; echo "make demo: the build failed; its whole output is in $$log" >&2; exit 1; fi; \
	 tools/demo $$preset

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
