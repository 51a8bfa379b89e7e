"""Ends that must not kill the process: interpreter exit while daemon threads
render, memory running out, a helper object that fails to load, parser output
that would outgrow its input, and threads whose stack is too small.

Each case that could kill the process runs in a child interpreter, so a
signal or an abort fails that case only.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

PYTHON_DIR = os.environ.get("ZELVO_PLENIX_PYTHON") or os.path.join(os.path.dirname(__file__), "..", "..", "python")
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
# Sanitizer runtimes reserve terabytes of address space: no address-space
# limit can be set under them.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
needs_address_limit = pytest.mark.skipif(UNDER_ASAN, reason="address-space limits cannot be set under ASan")

import zelvo_plenix as zp  # noqa: E402  (the path is set by conftest)


# A child's work is bounded in CPU time, which a busy machine does not
# stretch; the far wider wall-clock bound only catches a child that waits.
CPU_SECONDS = 600 if UNDER_ASAN else 120
WALL_SECONDS = 900


def run_child(code):
    """Runs `code` in a child interpreter that imports the package under test;
    returns (exit status, the JSON value of its last line or None, stderr)."""
    prelude = (f"import resource, sys\nresource.setrlimit(resource.RLIMIT_CPU, ({CPU_SECONDS}, {CPU_SECONDS} + 5))\n"
               f"sys.path.insert(0, {PYTHON_DIR!r})\nsys.path.insert(0, {TESTS_DIR!r})\n")
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True,
                          timeout=WALL_SECONDS)
    assert done.returncode != -signal.SIGXCPU, f"the child used more than {CPU_SECONDS} s of CPU time"
    lines = done.stdout.decode().strip().splitlines()
    return done.returncode, json.loads(lines[-1]) if lines else None, done.stderr.decode()[-2000:]


# ---------------------------------------------------------------- exit --

DAEMONS = """
import threading, time
import zelvo_plenix as zp
mode = {mode!r}
base = zp.render("<p>x</p>")
extra = zp.render("<p>y</p>" * 50)
def work():
    while True:
        if mode == "render":
            zp.render("<p>x</p>" * 50)
        elif mode == "encrypted render":
            zp.render("<p>x</p>" * 20, encryption={{"user_password": "u"}})
        else:
            zp.append_pdf(base, [extra])
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.05)
"""


@pytest.mark.parametrize("mode", ["render", "encrypted render", "append_pdf"])
def test_daemon_threads_inside_a_call_at_interpreter_exit_end_cleanly(mode):
    # Each run exits while four daemon threads are rendering or appending.
    code = DAEMONS.format(mode=mode)
    for batch in range(4):
        children = [subprocess.Popen([sys.executable, "-c", f"import sys\nsys.path.insert(0, {PYTHON_DIR!r})\n" + code],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for _ in range(5)]
        for child in children:
            _, err = child.communicate(timeout=120)
            assert child.returncode == 0, f"{mode}: exit status {child.returncode}: {err.decode()[-1000:]}"
            # Under the sanitizers, the threads' forced unwind passes unreported.
            assert b"runtime error" not in err, err.decode()[-2000:]


def test_a_child_forked_while_a_thread_renders_exits():
    # The child holds none of the parent's renders, so its exit has none to
    # wait for.
    status, result, err = run_child("""
        import json, os, threading, time
        import zelvo_plenix as zp
        def work():
            while True:
                zp.render("<p>x</p>" * 50)
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.05)
        for _ in range(5):
            pid = os.fork()
            if pid == 0:
                sys.exit(0)
            os.waitpid(pid, 0)
        print(json.dumps("done"))
    """)
    assert status == 0 and result == "done", err


# -------------------------------------------------------------- memory --

SWEEP = """
import json, resource
resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
import zelvo_plenix as zp
{case}
try:
    out = run()
    result = "ok" if out.startswith(b"%PDF") else "not a PDF"
except BaseException as e:
    result = type(e).__name__
print(json.dumps(result))
"""

# A 70 KB template whose loop writes 14 MB of HTML, and a million-row table.
MEMORY_CASES = {
    "70 KB template": """
        def run():
            row = "<div class='r'><span>{{ i }}</span> <b>x</b> <i>y</i></div>"
            body = row * (70000 // len(row))
            return zp.render("{% for i in range(200) %}" + body + "{% endfor %}")""",
    "million-row table": """
        def run():
            return zp.render("<table>{% for r in rows %}<tr><td>{{ r }}</td><td>b</td></tr>{% endfor %}</table>",
                             {"rows": list(range(1000000))})""",
}


@needs_address_limit
@pytest.mark.parametrize("name", MEMORY_CASES)
@pytest.mark.parametrize("limit_mib", [512, 1024, 1536])
def test_memory_running_out_is_an_exception(name, limit_mib):
    status, result, err = run_child(SWEEP.format(limit=limit_mib << 20, case=textwrap.dedent(MEMORY_CASES[name])))
    assert status == 0, f"{name} under {limit_mib} MiB: exit status {status}: {err}"
    assert result in ("ok", "MemoryError", "ZelvoPdfError"), (name, limit_mib, result)


@needs_address_limit
def test_pdf_reader_out_of_memory_is_memory_error():
    # An array of two million numbers: 4 MB to read, hundreds of megabytes
    # as the reader's objects. The reader would take an object it runs out of
    # memory on as null and carry on without it.
    status, result, err = run_child("""
        import json, resource
        import zelvo_plenix as zp
        base = zp.render("<p>x</p>")
        from pdf_files import pdf_file
        extra = pdf_file([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Big 4 0 R >>",
                          b"[" + b"0 " * 2000000 + b"]"])
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (160 << 20), resource.RLIM_INFINITY))
        try:
            zp.append_pdf(base, [extra])
            result = "ok"
        except BaseException as e:
            result = type(e).__name__ + ": " + str(e)
        print(json.dumps(result))
    """)
    assert status == 0, err
    assert result == "MemoryError: ", result


# A sweep forks one child per limit from a process that has the data ready:
# each child sets its address-space limit a given number of MiB above what it
# already uses, renders, and reports how it ended; a signal ends only it.
FORKED_SWEEP = """
import json, os, resource, signal, threading
import zelvo_plenix as zp
{case}
outcomes = {{}}
for extra_mib in {extras}:
    pid = os.fork()
    if pid == 0:
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (extra_mib << 20), resource.RLIM_INFINITY))
        try:
            out = attempt()
            code = out if isinstance(out, int) else 0
        except MemoryError:
            code = 1
        except zp.ZelvoPdfError:
            code = 2
        except BaseException:
            code = 3
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        outcomes[extra_mib] = signal.Signals(os.WTERMSIG(status)).name
    else:
        outcomes[extra_mib] = ["PDF", "MemoryError", "ZelvoPdfError", "other"][os.WEXITSTATUS(status)]
print(json.dumps(outcomes))
"""

VALUE_SWEEPS = {
    "template-built strings": """
        def attempt():
            return zp.render("{{ (range(1000000)|map('string')|list)|length }}")""",
    "large host data": """
        xs = ['item %d' % i for i in range(1500000)]
        def attempt():
            return zp.render('{{ xs|length }}', {'xs': xs})""",
    # Nested rows: maps whose entries grow as they are converted.
    "rows of small dicts": """
        data = {"a": [{"x": [i, str(i)], "y": {"z": i}} for i in range(300000)], "b": 1}
        def attempt():
            return zp.render('{{ a|length }}', data)""",
    # Eight threads rendering at once under a limit set before they start.
    # They are started with the host's low-level call: its Thread.start()
    # waits forever when the new thread runs out of memory in its own
    # start-up, before any of our code runs. A thread that never begins
    # counts as one the host could not start.
    "threads under a limit": """
        import _thread, time
        xs = ['item %d' % i for i in range(50000)]
        def attempt():
            codes, began = [], []
            def work():
                began.append(1)
                try:
                    zp.render("{{ (range(100000)|map('string')|list)|length }}{{ xs|length }}", {'xs': xs})
                    codes.append(0)
                except MemoryError:
                    codes.append(1)
                except zp.ZelvoPdfError:
                    codes.append(2)
            threading.stack_size(1 << 20)
            refused = 0
            for _ in range(8):
                try:
                    _thread.start_new_thread(work, ())
                except (RuntimeError, MemoryError):  # no room left for the thread
                    refused = 1
            # Wait until every thread that began has ended and nothing has
            # changed for a second.
            deadline, last, quiet = time.monotonic() + 300, None, 0
            while time.monotonic() < deadline:
                state = (len(began), len(codes))
                quiet = quiet + 1 if state == last else 0
                last = state
                if state[0] == state[1] and quiet >= 20:
                    break
                time.sleep(0.05)
            if len(codes) < len(began):
                return 3
            return max(codes + [refused])""",
}


@needs_address_limit
@pytest.mark.parametrize("name", VALUE_SWEEPS)
def test_memory_running_out_in_template_values_and_data_is_an_exception(name):
    extras = list(range(8, 264, 16))
    status, outcomes, err = run_child(FORKED_SWEEP.format(case=textwrap.dedent(VALUE_SWEEPS[name]), extras=extras))
    assert status == 0, err
    bad = {limit: how for limit, how in outcomes.items() if how not in ("PDF", "MemoryError", "ZelvoPdfError")}
    assert not bad, (name, bad, outcomes)
    assert "MemoryError" in outcomes.values(), outcomes  # the sweep reaches the limit


# ---------------------------------------------------------- helper load --

def test_helper_that_failed_to_load_is_loaded_at_the_next_call(tmp_path):
    # A copy of the package without its helper object: appending fails with
    # an ordinary exception, and works once the helper is in place.
    package = tmp_path / "zelvo_plenix"
    shutil.copytree(os.path.join(PYTHON_DIR, "zelvo_plenix"), package)
    helper = package / "libzelvo_plenix_io.so"
    saved = tmp_path / "helper.so"
    helper.rename(saved)
    status, result, err = run_child(f"""
        import json, os
        sys.path.insert(0, {str(tmp_path)!r})
        import zelvo_plenix as zp
        base, extra = zp.render("<p>x</p>"), zp.render("<p>y</p>")
        results = []
        for call in (lambda: zp.append_pdf(base, [extra]),
                     lambda: zp.render("<p>x</p>", encryption={{"user_password": "u"}})):
            try:
                call()
                results.append("ok")
            except Exception as e:
                results.append(type(e).__name__)
        os.rename({str(saved)!r}, {str(helper)!r})
        results.append(len(zp.append_pdf(base, [extra])) > len(base))
        print(json.dumps(results))
    """)
    assert status == 0, err
    assert result == ["OSError", "OSError", True]


@needs_address_limit
def test_helper_load_short_of_memory_is_memory_error_and_tried_again():
    status, result, err = run_child("""
        import json, resource
        import zelvo_plenix as zp
        base, extra = zp.render("<p>x</p>"), zp.render("<p>y</p>")
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (1 << 20), resource.RLIM_INFINITY))
        try:
            zp.append_pdf(base, [extra])
            first = "ok"
        except Exception as e:
            first = type(e).__name__
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(json.dumps([first, len(zp.append_pdf(base, [extra])) > len(base)]))
    """)
    assert status == 0, err
    assert result == ["MemoryError", True]


# ------------------------------------------------------ parser output --

# Python expressions of the HTML, built in the child.
FORMATTING = {
    "400 distinct formatting elements reopened in 4000 paragraphs":
        "'<p>' + ''.join(f'<b id={i}>' for i in range(400)) + '<p>x' * 4000",
    "one formatting element with a 1 MB attribute reopened in 4000 paragraphs":
        "'<p><b title=' + 'a' * 1000000 + '>' + '<p>x' * 4000",
    "nested formatting elements reopened in table cells":
        "'<table><tr>' + ''.join(f'<i class=c{i}>' for i in range(300)) + '<td><p>x' * 3000",
}


@pytest.mark.parametrize("name", FORMATTING)
def test_parser_output_is_bounded_by_the_input(name):
    limit = 0 if UNDER_ASAN else 1 << 30
    status, result, err = run_child(f"""
        import json, resource
        if {limit}:
            resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
        import zelvo_plenix as zp
        try:
            zp.render({FORMATTING[name]})
            result = "ok"
        except zp.ZelvoPdfError as e:
            result = str(e)
        except MemoryError:
            result = "MemoryError"
        print(json.dumps(result))
    """)
    assert status == 0, err
    assert result == "ok" or result.startswith("parsing the HTML builds more than"), result


def test_careless_markup_within_the_parser_budget_renders():
    # Three formatting elements left open before 30,000 paragraphs: each
    # paragraph reopens them, which the budget allows.
    pdf = zp.render("<p><b><i><u>" + "<p>x" * 30000)
    assert pdf.startswith(b"%PDF")


# ---------------------------------------------------------------- stack --

def in_thread(stack_kib, call):
    previous = threading.stack_size(stack_kib << 10)
    box = []

    def body():
        try:
            box.append(call())
        except BaseException as e:
            box.append(e)

    try:
        worker = threading.Thread(target=body)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    return box[0]


@pytest.mark.parametrize("stack_kib", [128, 256])
def test_a_stack_too_small_to_render_is_named(stack_kib):
    program = zp.compile("<p>{{ x }}</p>")
    for call in (lambda: zp.render("<p>x</p>"), lambda: program.render({"x": 1}),
                 lambda: zp.render("{% for i in range(3) %}<div><p>{{ i }}</p></div>{% endfor %}")):
        outcome = in_thread(stack_kib, call)
        assert isinstance(outcome, zp.ZelvoPdfError), outcome
        assert str(outcome).startswith("the thread's stack is too small to render"), str(outcome)
        assert outcome.code == "Render"


def test_a_thread_with_a_one_mib_stack_renders_and_names_deep_nesting():
    assert in_thread(1024, lambda: zp.render("<p>x</p>")).startswith(b"%PDF")
    deep = in_thread(1024, lambda: zp.render("<div>" * 500 + "x"))
    assert isinstance(deep, zp.ZelvoPdfError) and "nested too deeply" in str(deep), deep


# Nesting as deep as the template engine takes, in host data and in a value a
# template builds, converted, printed and written as JSON on small threads:
# each ends in a PDF or a named error, never a crash.
DEEP_ON_A_THREAD = """
import json, threading
import zelvo_plenix as zp
sys.setrecursionlimit(100000)
def nested(depth, wrap):
    value = 1
    for _ in range(depth):
        value = wrap(value)
    return value
built = ("{{% set ns = namespace(v=1) %}}{{% for i in range({depth}) %}}{{% set ns.v = [ns.v] %}}{{% endfor %}}")
cases = {{
    "list data": lambda: zp.render("{{{{ x|length }}}}", {{"x": nested({depth}, lambda v: [v])}}),
    "dict data": lambda: zp.compile("{{{{ x|length }}}}").render({{"x": nested({depth}, lambda v: {{"k": v}})}}),
    "printed data": lambda: zp.render("{{{{ x }}}}", {{"x": nested({depth}, lambda v: [v])}}),
    "tojson": lambda: zp.render(built + "{{{{ ns.v|tojson|length }}}}"),
}}
outcomes = {{}}
def work():
    for name, call in cases.items():
        try:
            call()
            outcomes[name] = "PDF"
        except (zp.ZelvoPdfError, RecursionError, MemoryError) as e:
            outcomes[name] = type(e).__name__
threading.stack_size({stack_kib} << 10)
worker = threading.Thread(target=work)
worker.start()
worker.join()
print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("stack_kib", [272, 512])
@pytest.mark.parametrize("depth", [600, 998])
def test_deep_values_on_small_threads_fail_cleanly(stack_kib, depth):
    status, outcomes, err = run_child(DEEP_ON_A_THREAD.format(stack_kib=stack_kib, depth=depth))
    assert status == 0, f"{stack_kib} KiB, {depth} levels: exit status {status}: {err}"
    assert len(outcomes) == 4 and set(outcomes.values()) <= {"PDF", "ZelvoPdfError", "RecursionError"}, outcomes
