# make test: install what is missing, build both trees, run every test.
# make demo: install what is missing, build, show a real update under Wine.
# make format: rewrite the C++ files to .clang-format (make test checks it).
BUILD ?= build
JOBS ?= $(shell nproc)
CTEST_JOBS ?= 6
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES := cmake make g++ clang libclang-rt-14-dev mingw-w64 wine wine64 xvfb xauth \
  clang-format libmsgpack-cxx-dev googletest libgtest-dev libssl-dev openssl python3 imagemagick locales

.PHONY: all deps build test demo bench screenshot format clean
all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@# Wine takes its ANSI code page (1251) and the Linux file names' charset
	@# (UTF-8) from this locale.
	@locale -a 2>/dev/null | grep -qi '^ru_RU.utf8$$' || $(SUDO) localedef -i ru_RU -f UTF-8 ru_RU.UTF-8

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

demo: build
	tests/harness/demo.sh $(BUILD)

bench: build
	bench/run.sh $(BUILD)

screenshot: build
	tests/harness/screenshot.sh $(BUILD)

format: deps
	tests/harness/format.sh fix

clean:
	rm -rf $(BUILD)
