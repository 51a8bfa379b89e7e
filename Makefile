# The two commands of the README: `make example` renders the example
# document, `make test` builds everything and runs every test. Both set up a
# fresh machine first.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3

.PHONY: setup configure build test example bench clean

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

clean:
	rm -rf $(BUILD) out
