# The two commands of the README: `make example` renders the example
# document, `make test` builds everything and runs every test. Both set up a
# fresh machine first.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3

.PHONY: setup configure build test example bench clean sanitize fuzz

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -DPython3_EXECUTABLE=$(PYTHON) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@status=0; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	PYTHONPATH=$(CURDIR)/python $(PYTHON) -m pytest -q tests/python || status=1; \
	exit $$status

example: build
	@mkdir -p out
	PYTHONPATH=$(CURDIR)/python $(PYTHON) examples/render_example.py out/example.pdf

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target $$(cd $(BUILD) && $(MAKE) help | sed -n 's/^\.\.\. \(bench_[a-z_0-9]*\).*/\1/p')
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done
	@echo "== bench/pipeline.py"; PYTHONPATH=$(CURDIR)/python $(PYTHON) bench/pipeline.py
	@echo "== bench/huge_text.py"; PYTHONPATH=$(CURDIR)/python $(PYTHON) bench/huge_text.py
	@echo "== bench/goal.py"; PYTHONPATH=$(CURDIR)/python $(PYTHON) bench/goal.py
	@echo "== bench/sizes.py"; PYTHONPATH=$(CURDIR)/python $(PYTHON) bench/sizes.py
	@echo "== bench/host_data.py"; PYTHONPATH=$(CURDIR)/python $(PYTHON) bench/host_data.py
	@echo "== bench/template_text.py"; PYTHONPATH=$(CURDIR)/python $(PYTHON) bench/template_text.py

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer in
# a folder of their own. The interpreter is not instrumented, so the ASan
# runtime is preloaded into it, with the C++ runtime so that ASan finds the
# exception functions it wraps; leak checking is left to the C++ tests.
SANITIZE_BUILD ?= build-sanitize
# ASan's frames are about twice as large, so the main thread gets a larger
# stack for the tests that nest documents as deep as an ordinary build allows.
SANITIZE_STACK_KB = 65536
# Stack guards measure the stack through a local variable's address, which must
# not move to ASan's heap-allocated fake frames.
SANITIZE_ASAN = abort_on_error=1:detect_stack_use_after_return=0
SANITIZE_UBSAN = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -DPython3_EXECUTABLE=$(PYTHON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZELVO_SANITIZE=address,undefined -DZELVO_PY_PACKAGE_DIR=$(CURDIR)/$(SANITIZE_BUILD)/python/zelvo_plenix >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@status=0; ulimit -s $(SANITIZE_STACK_KB) 2>/dev/null || true; \
	(cd $(SANITIZE_BUILD) && $(SANITIZE_UBSAN) ASAN_OPTIONS=$(SANITIZE_ASAN):detect_leaks=1 ctest --output-on-failure -j $(JOBS)) || status=1; \
	$(SANITIZE_UBSAN) ASAN_OPTIONS=$(SANITIZE_ASAN):detect_leaks=0 LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
		ZELVO_PLENIX_PYTHON=$(CURDIR)/$(SANITIZE_BUILD)/python $(PYTHON) -m pytest -q -p no:cacheprovider tests/python || status=1; \
	exit $$status

# libFuzzer targets (fuzz/*.cpp) built with clang, ASan and UBSan, each run
# for FUZZ_SECONDS from its committed seeds (fuzz/corpus/<name>). New inputs
# go to $(FUZZ_BUILD)/corpus, findings to $(FUZZ_BUILD)/findings. A unit
# that takes more than a second counts as a finding.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(basename $(notdir $(wildcard fuzz/*.cpp)))
FUZZ_CLANG ?= clang-19
FUZZ_FLAGS ?=

fuzz:
	@scripts/setup-fuzz
	@CC=$(FUZZ_CLANG) CXX=$(subst clang,clang++,$(FUZZ_CLANG)) cmake -S . -B $(FUZZ_BUILD) \
		-DPython3_EXECUTABLE=$(PYTHON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_BUILD_TESTS=OFF \
		-DZELVO_SANITIZE=address,undefined -DZELVO_FUZZ=ON \
		-DZELVO_PY_PACKAGE_DIR=$(CURDIR)/$(FUZZ_BUILD)/python/zelvo_plenix >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@status=0; for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings; \
		echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
		ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0 UBSAN_OPTIONS=print_stacktrace=1 \
		$(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 $(FUZZ_FLAGS) \
			$$(test -f fuzz/$$t.dict && echo -dict=fuzz/$$t.dict) \
			-artifact_prefix=$(FUZZ_BUILD)/findings/$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t || status=1; \
	done; exit $$status

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) out
