# Quick start: `make demo` and `make test` each install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test demo app clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo: build
	bash scripts/demo.sh $(BUILD)

app: build
	./$(BUILD)/app/vorlane

clean:
	rm -rf $(BUILD)
