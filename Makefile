# Quick start: `make demo` and `make test` each install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test sanitize sanitize-threads demo app package check-package macos-cross-check clean

# The demo runs only vorlane-cli: it installs and configures no more than the tool needs, so a
# fresh machine sees it within a few minutes. The other targets switch the rest back on.
ALL_PARTS = -DVORLANE_BUILD_APP=ON -DVORLANE_BUILD_TESTS=ON -DVORLANE_BUILD_BENCH=ON
CLI_ONLY = -DVORLANE_BUILD_APP=OFF -DVORLANE_BUILD_TESTS=OFF -DVORLANE_BUILD_BENCH=OFF

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(ALL_PARTS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: setup
	cmake --preset sanitize
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The runs that work on several files at once under ThreadSanitizer: vorlane-cli and its tests
# (several jobs, writers at work, two runs on one folder, killed runs). Slow: about half an hour.
sanitize-threads: setup
	cmake --preset tsan
	cmake --build build-tsan -j $(JOBS) --target cli_tests vorlane-cli
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R 'Jobs|JobCount|WalkOrder'

# The Debian package build/vorlane_<version>_<arch>.deb (everything installed under /usr), and its
# check: lintian, AppStream, the files it holds, vorlane-cli and the manual pages from it.
package: configure
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB

check-package: package
	bash scripts/check_package.sh $(BUILD)

# The engine and vorlane-cli compiled and linked for macOS (arm64, x86_64) with a cross compiler.
macos-cross-check: setup
	bash scripts/macos_cross_check.sh

demo:
	bash scripts/setup.sh --demo
	cmake -S . -B $(BUILD) -G Ninja $(CLI_ONLY)
	cmake --build $(BUILD) -j $(JOBS) --target vorlane-cli
	bash scripts/demo.sh $(BUILD)

app: build
	./$(BUILD)/app/vorlane

clean:
	rm -rf $(BUILD) build-asan build-tsan build-macos-cross
