# Quick start: `make demo` and `make test` each install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test sanitize demo app clean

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

demo:
	bash scripts/setup.sh --demo
	cmake -S . -B $(BUILD) -G Ninja $(CLI_ONLY)
	cmake --build $(BUILD) -j $(JOBS) --target vorlane-cli
	bash scripts/demo.sh $(BUILD)

app: build
	./$(BUILD)/app/vorlane

clean:
	rm -rf $(BUILD) build-asan build-tsan
