"""Work and memory bounded by the input, and renders that can be interrupted.

The heavy cases run in a child interpreter under an address-space limit, a
CPU-time limit and a far wider wall-clock limit (the machine may be busy), so
that a case that runs away fails alone.
"""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import zelvo_plenix as zp

PYTHON_DIR = os.environ.get("ZELVO_PLENIX_PYTHON") or os.path.join(os.path.dirname(__file__), "..", "..", "python")
# Sanitizer runtimes reserve terabytes of address space: no limit under them.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
# The heaviest case needs about thirty seconds of CPU (several times that
# under the sanitizers); the wall-clock bound only catches a child that waits.
CPU_SECONDS = 600 if UNDER_ASAN else 120
WALL_SECONDS = 900
MEMORY = 0 if UNDER_ASAN else 1536 << 20

PRELUDE = """
import json, resource, signal, sys, time
if {memory}:
    resource.setrlimit(resource.RLIMIT_AS, ({memory}, {memory}))
resource.setrlimit(resource.RLIMIT_CPU, ({cpu_seconds}, {cpu_seconds} + 5))
sys.path.insert(0, {python_dir!r})
import zelvo_plenix as zp

{case}

try:
    out = run()
    outcome = {{"outcome": "result", "value": out if isinstance(out, (str, int)) else len(out)}}
except zp.ZelvoPdfError as e:
    outcome = {{"outcome": "ZelvoPdfError", "code": getattr(e, "code", None), "message": str(e)}}
except BaseException as e:
    outcome = {{"outcome": type(e).__name__, "message": str(e)}}
outcome["peak_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
print(json.dumps(outcome), flush=True)
"""


def child(case):
    return subprocess.Popen(
        [sys.executable, "-c", PRELUDE.format(memory=MEMORY, cpu_seconds=CPU_SECONDS, python_dir=PYTHON_DIR,
                                           case=textwrap.dedent(case))],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(proc, name):
    try:
        out, err = proc.communicate(timeout=WALL_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"{name}: still running after {WALL_SECONDS} s")
    if proc.returncode == -signal.SIGXCPU:
        pytest.fail(f"{name}: still running after {CPU_SECONDS} s of CPU time")
    assert proc.returncode == 0, f"{name}: the child died ({proc.returncode}): {err[-2000:]}"
    return json.loads(out.strip().splitlines()[-1])


BUDGET = "template work budget exceeded"
BIG = "big = 'a' * (60 << 20)"

# Two nested lists of the same 60 MB text, each as its own copy, compared in
# a loop: each comparison reads 180 MB however few items the lists hold.
NESTED_COMPARISON = BIG + """
template = ("{% set other = big ~ '' %}{% set xs = [big, [big, big]] %}{% set ys = [other, [other, other]] %}"
            "{% for i in range(1000000) %}{% if xs == ys %}{% endif %}{% endfor %}")
data = {'big': big}
"""

# Small templates over large values: a million iterations of work on 60 MB.
WORK_CASES = [
    ("filter", BIG + "\ndef run(): return zp.render('{% for i in range(1000000) %}{{ big|upper|length }}{% endfor %}', "
                     "{'big': big})"),
    ("method", BIG + "\ndef run(): return zp.render('{% for i in range(1000000) %}{{ big.lower()|length }}{% endfor %}', "
                     "{'big': big})"),
    ("operators", BIG + "\ndef run(): return zp.render("
                        "'{% for i in range(1000000) %}{{ big == big }}{{ \"b\" in big }}{% endfor %}', {'big': big})"),
    ("list items", "def run(): return zp.render('{% for i in range(1000000) %}{{ items|sum }}{% endfor %}', "
                   "{'items': list(range(1000000))})"),
    ("macro over a large value", BIG + "\ndef run(): return zp.render("
     "'{% macro m(s) %}{{ s|replace(\"a\", \"b\")|length }}{% endmacro %}{% for i in range(1000000) %}{{ m(big) }}"
     "{% endfor %}', {'big': big})"),
    ("nested comparison", NESTED_COMPARISON + "def run(): return zp.render(template, data)"),
]


@pytest.mark.parametrize("name,case", WORK_CASES, ids=[c[0] for c in WORK_CASES])
def test_work_on_large_values_ends_in_the_step_budget(name, case):
    result = finish(child(case), name)
    assert result["outcome"] == "ZelvoPdfError", result
    assert result["code"] == "Render"
    assert BUDGET in result["message"]


# ---------------------------------------------- searching and case folding --

# A needle that almost matches at every place of the text: a search that
# starts over at each place compares a million bytes there (hours for the
# whole text), a linear one reads both once.
ALMOST = "data = {'needle': 'a' * (1 << 20) + 'b', 'hay': 'a' * (8 << 20)}\n"
SEARCHES = {
    "in": "{{ needle in hay }}",
    "is in": "{{ needle is in hay }}",
    "split": "{{ hay.split(needle)|length }}",
    "replace method": "{{ hay.replace(needle, 'x')|length }}",
    "replace filter": "{{ hay|replace(needle, 'x')|length }}",
}


@pytest.mark.parametrize("name", SEARCHES)
def test_a_search_takes_time_linear_in_its_texts(name):
    result = finish(child(ALMOST + f"def run(): return zp.render({SEARCHES[name]!r}, data)"), name)
    assert result["outcome"] == "result", result


@pytest.mark.parametrize("name", SEARCHES)
def test_searches_repeated_end_in_the_step_budget(name):
    template = "{% for i in range(1000000) %}" + SEARCHES[name] + "{% endfor %}"
    result = finish(child(ALMOST + f"def run(): return zp.render({template!r}, data)"), name)
    assert result["outcome"] == "ZelvoPdfError", result
    assert BUDGET in result["message"]


@pytest.mark.parametrize("text", ["'<' * (8 << 20)", "'<!--' * (2 << 20)", "'&' * (8 << 20)"])
def test_striptags_reads_unclosed_markup_once(text):
    result = finish(child(f"def run(): return zp.render('{{{{ s|striptags|length }}}}', {{'s': {text}}})"), text)
    assert result["outcome"] == "result", result


# Sixteen 6 MB strings compared without case: each is lower-cased, character
# by character, every time the filter runs.
FOLDED = "xs = [('AbC' * (2 << 20)) + str(i) for i in range(16)]\ndata = {'xs': xs, 'rows': [{'k': x} for x in xs], " \
         "'m': {x: 1 for x in xs}}\n"
FOLDING = {
    "sort": "xs|sort|length",
    "unique": "xs|unique|list|length",
    "max": "xs|max|length",
    "min": "xs|min|length",
    "groupby": "rows|groupby('k')|length",
    "dictsort": "m|dictsort|length",
}


@pytest.mark.parametrize("name", FOLDING)
def test_case_folding_counts_the_text_it_folds(name):
    template = "{% for i in range(1000000) %}{{ " + FOLDING[name] + " }}{% endfor %}"
    result = finish(child(FOLDED + f"def run(): return zp.render({template!r}, data)"), name)
    assert result["outcome"] == "ZelvoPdfError", result
    assert BUDGET in result["message"]


# Ordinary templates that build their output step by step.
NAMES = "names = ['name %05d' % i for i in range(20000)]\n"
ACCUMULATION_CASES = [
    ("names joined with ~", NAMES + "def run(): return zp.render("
     "'{% set ns = namespace(s=\"\") %}{% for n in names %}{% set ns.s = ns.s ~ n ~ \", \" %}{% endfor %}"
     "{{ ns.s|length }}', {'names': names})"),
    # 6,000 rows make 400 KB; copying the growing text is most of the work.
    ("60-byte rows appended with ~", NAMES + "def run(): return zp.render("
     "'{% set ns = namespace(s=\"\") %}{% for n in names[:6000] %}"
     "{% set ns.s = ns.s ~ \"<p>\" ~ n ~ \" - a row of sixty bytes, give or take ....</p>\" %}{% endfor %}"
     "{{ ns.s|length }}', {'names': names})"),
    ("items appended to a list", NAMES + "def run(): return zp.render("
     "'{% set ns = namespace(acc=[]) %}{% for n in names %}{% set ns.acc = ns.acc + [n] %}{% endfor %}"
     "{{ ns.acc|length }}', {'names': names})"),
    ("membership over rows", NAMES + "def run(): return zp.render("
     "'{% for r in names %}{% if r in selected %}<p>{{ r }}</p>{% endif %}{% endfor %}', "
     "{'names': names, 'selected': names[::2]})"),
]


@pytest.mark.parametrize("name,case", ACCUMULATION_CASES, ids=[c[0] for c in ACCUMULATION_CASES])
def test_ordinary_accumulation_renders(name, case):
    result = finish(child(case), name)
    assert result["outcome"] == "result", result


# A render that would run for minutes: ten million cheap iterations, each
# evaluating a long expression that handles no large value.
LONG_RENDER = """
sum_expr = " + ".join(["i"] * 200)
template = "{% for i in range(3000) %}{% for j in range(3000) %}{% set x = " + sum_expr + " %}{% endfor %}{% endfor %}"
data = None
"""


# Renders that would run for most of a minute, in their templates (cheap
# iterations, or comparisons of large nested values) or in styling (thousands
# of rules that every element is tested against), and how long to wait before
# the signal so that it arrives in that stage.
INTERRUPTED = [
    ("template", LONG_RENDER + "def run(): return zp.render(template, data)", 1),
    ("nested comparison", NESTED_COMPARISON + "def run(): return zp.render(template, data)", 1),
    ("styling", "css = ''.join('*:nth-child(%dn+%d) { margin-left: %dpx }\\n' % (i + 2, i % 5, i) "
                "for i in range(20000))\nhtml = '<div>x</div>' * 100000\n"
                "def run(): return zp.render(html, css=css)", 3),
]


def interrupted(proc, delay, name):
    """Sends SIGINT to a child `delay` seconds after it says it started; its result and how long it took to end."""
    assert proc.stdout.readline().strip() == "started"
    time.sleep(delay)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    result = finish(proc, f"interrupted {name}")
    return result, time.monotonic() - sent


@pytest.mark.parametrize("name,case,delay", INTERRUPTED, ids=[c[0] for c in INTERRUPTED])
def test_sigint_interrupts_a_long_render_with_keyboard_interrupt(name, case, delay):
    result, waited = interrupted(child(case + '\nprint("started", flush=True)\n'), delay, name)
    assert result["outcome"] == "KeyboardInterrupt", result
    # Uninterrupted, the render runs for many seconds; an interrupt seen
    # only when it returned would take that long to arrive. The bound is
    # loose on purpose: it tells the two apart on a loaded machine.
    assert waited < 15, waited


def test_a_signal_handler_that_does_not_raise_lets_the_render_finish():
    proc = child(LONG_RENDER.replace("range(3000) %}{% for j in range(3000)", "range(300) %}{% for j in range(3000)") + """
seen = []
signal.signal(signal.SIGUSR1, lambda *a: seen.append(1))
print("started", flush=True)
def run():
    pdf = zp.render(template)
    assert pdf.startswith(b"%PDF"), pdf[:10]
    return len(seen)
""")
    assert proc.stdout.readline().strip() == "started"
    time.sleep(0.5)
    proc.send_signal(signal.SIGUSR1)
    result = finish(proc, "handled signal")
    assert result == {"outcome": "result", "value": 1, "peak_mib": result["peak_mib"]}


DEFINITION_CASES = [
    ("200,000 sets", "def run(): return zp.render(''.join('{%% set v%d = %d %%}' % (i, i) for i in range(200000)) "
                     "+ '{{ v0 + v199999 }}')"),
    ("80,000 macros", "def run(): return zp.render(''.join('{%% macro m%d() %%}%d{%% endmacro %%}' % (i, i) "
                      "for i in range(80000)) + '{{ m79999() }}')"),
    ("200,000 sets in a macro", "def run(): return zp.render('{% macro f() %}' + ''.join('{%% set v%d = %d %%}' % (i, i) "
                                "for i in range(200000)) + '{{ v5 }}{% endmacro %}{{ f() }}')"),
]


@pytest.mark.parametrize("name,case", DEFINITION_CASES, ids=[c[0] for c in DEFINITION_CASES])
def test_many_definitions_render(name, case):
    result = finish(child(case), name)
    assert result["outcome"] == "result", result


CUSTOM_CASES = [
    # 2,000 custom properties on every one of 6,000 elements.
    ("universal rules", "css = ''.join('* { --x%d: 1 }\\n' % i for i in range(2000))\n"
                        "def run(): return zp.render('<div>x</div>' * 6000, css=css)"),
    # The same change on every element, and values made by var().
    ("shared changes", "css = ''.join(':root { --x%d: 1 }\\n' % i for i in range(2000)) + "
                       "'p { --x5: 2; --y: var(--x5) var(--x6) }'\n"
                       "def run(): return zp.render('<p>x</p>' * 6000, css=css)"),
    # A different value on every element: distinct maps, up to the cap.
    ("distinct maps", "css = ''.join(':root { --x%d: 1 }\\n' % i for i in range(2000))\n"
                      "def run(): return zp.render(''.join('<p style=\"--w: %dpx\">x</p>' % i for i in range(6000)), "
                      "css=css)"),
]


@pytest.mark.parametrize("name,case", CUSTOM_CASES, ids=[c[0] for c in CUSTOM_CASES])
def test_custom_properties_on_many_elements_stay_bounded(name, case):
    result = finish(child(case), name)
    if result["outcome"] == "ZelvoPdfError":
        assert result["message"].startswith("too many custom properties"), result
    else:
        assert result["outcome"] == "result", result
    if not UNDER_ASAN:
        assert result["peak_mib"] < 1024, result


@pytest.mark.parametrize("template,message", [
    ("{{ d|ordinal }}", "ordinal(): the value 18446744073709551615 is out of range"),
    ("{{ d|date }}", "date(): timestamp out of range"),
    ("{{ 1|number(d) }}", "number(): decimals 18446744073709551615 is out of range"),
    ("{{ 1|pad(d) }}", "pad(): width 18446744073709551615 is out of range"),
    ("{{ 'x'|wordwrap(d) }}", "wordwrap(): width 18446744073709551615 is out of range"),
])
def test_integers_out_of_a_filters_range_say_so(template, message):
    with pytest.raises(zp.ZelvoPdfError) as caught:
        zp.render(template, {"d": 2**64 - 1})
    assert caught.value.code == "Render"
    assert message in str(caught.value)


# -------------------------------------------------- pending signals --

# The first render of a fresh process, with an alarm that goes off while it
# converts its data or compiles its template: the handler's exception is
# raised by that call (or at the latest right after it), never lost.
PENDING_CASES = {
    "converting data": "data = {'xs': [{'a': i, 'b': str(i)} for i in range(600000)]}\ntemplate = '<p>{{ xs|length }}</p>'",
    "compiling": "data = {'x': 1}\ntemplate = '<p>{{ x }}</p>' * 400000",
}


@pytest.mark.parametrize("name", PENDING_CASES)
def test_an_alarm_pending_at_the_first_render_raises_its_exception(name):
    result = finish(child(PENDING_CASES[name] + """
class Alarm(Exception):
    pass
def ring(*_):
    raise Alarm()
signal.signal(signal.SIGALRM, ring)
def run():
    signal.setitimer(signal.ITIMER_REAL, 0.02)
    zp.render(template, data)
    return "finished"
"""), name)
    assert result["outcome"] == "Alarm", result


def test_now_survives_a_render_inside_a_signal_handler():
    # The handler renders documents of its own, with their own time, while
    # the outer render is inside its template.
    result = finish(child("""
nested = []
busy = []
def handler(*_):
    # An alarm during the nested render (a slow machine) waits for the next.
    if busy:
        return
    busy.append(1)
    try:
        nested.append(zp.render("<p>{{ now() }}</p>", now=5).startswith(b"%PDF"))
    finally:
        busy.pop()
signal.signal(signal.SIGALRM, handler)
# Six million iterations: long enough for several alarms on a fast machine.
template = ("{% for i in range(3000) %}{% for j in range(2000) %}{% set x = i + j %}{% endfor %}{% endfor %}"
            "<p>{{ now() }}</p>")
def run():
    signal.setitimer(signal.ITIMER_REAL, 0.02, 0.05)
    pdf = zp.render(template, now=1700000000)
    signal.setitimer(signal.ITIMER_REAL, 0)
    assert pdf.startswith(b"%PDF")
    assert nested and all(nested), nested
    return "ok"
"""), "nested render")
    assert result["outcome"] == "result" and result["value"] == "ok", result


# ------------------------------------------------------------ styling --

DOUBLING = "p { --v0: xxxxxxxx;" + "".join(f" --v{i}: var(--v{i - 1}) var(--v{i - 1});" for i in range(1, 41)) + \
    " width: var(--v40) }"
SUBSTITUTION = "too much custom property substitution"

# A document's styling bounded as a whole: under a CPU-time limit far below
# what per-element bounds allowed (about a minute each), the render ends in
# its result or in the document's fault.
STYLING_CASES = [
    ("doubling variables over 16,000 paragraphs", f"css = {DOUBLING!r}\n"
     "def run(): return zp.render('<p>x</p>' * 16000, css=css)"),
    ("doubling variables in the style attribute", f"style = {DOUBLING[4:-2]!r}\n"
     "def run(): return zp.render(('<p style=\"' + style + '\">x</p>') * 16000)"),
    ("100,000 root properties and 8,000 elements declaring the same one",
     "css = ':root {' + ''.join(' --r%d: %d;' % (i, i) for i in range(100000)) + ' } p { --own: 1; width: var(--own) }'\n"
     "def run(): return zp.render('<p>x</p>' * 8000, css=css)"),
    ("100,000 root properties and 8,000 elements declaring one each",
     "css = ':root {' + ''.join(' --r%d: %d;' % (i, i) for i in range(100000)) + ' }'\n"
     "def run(): return zp.render(''.join('<p style=\"--own: %d; width: var(--own)\">x</p>' % i for i in range(8000)), css=css)"),
    ("100,000 root properties and 400 nested elements declaring one each",
     "css = ':root {' + ''.join(' --r%d: %d;' % (i, i) for i in range(100000)) + ' }'\n"
     "def run(): return zp.render(''.join('<div style=\"--n%d: %d\">' % (i, i) for i in range(400)) + 'x')"),
]


@pytest.mark.parametrize("name,case", STYLING_CASES, ids=[c[0] for c in STYLING_CASES])
def test_styling_work_is_bounded_per_document(name, case):
    result = finish(child("resource.setrlimit(resource.RLIMIT_CPU, (40, 40))\n" + case), name)
    if result["outcome"] == "ZelvoPdfError":
        assert result["message"].startswith((SUBSTITUTION, "too many custom properties", "document nested too deeply")), result
    else:
        assert result["outcome"] == "result", result


def test_a_large_variable_used_by_every_row_renders():
    # 50 KB substituted on each of 1,000 cells: the cells are styled alike and
    # substitute once, and the copies they hold fit the document's budget.
    logo = "url(data:image/svg+xml;base64," + "A" * 50000 + ")"
    css = ":root { --logo: %s } td { background-image: var(--logo); color: var(--ink, #333) }" % logo
    pdf = zp.render("<table>" + "<tr><td>x</td></tr>" * 1000 + "</table>", css=css)
    assert pdf.startswith(b"%PDF")


# Variables that double eleven times make a 63 KB value from 372 bytes of CSS;
# 20,000 paragraphs styled alike, or inheriting it from the body, each hold a
# copy of it (1.2 GB together).
REUSED_SUBSTITUTION = (":root { --v0: " + "x" * 30 + ";" +
                       "".join(f" --v{i}: var(--v{i - 1}) var(--v{i - 1});" for i in range(1, 12)) + " } %s: var(--v11) }")


@pytest.mark.parametrize("rule", ["p { width", "p { font-family", "body { font-family", "div { --v: var(--v11); font-family"])
def test_reused_substitutions_count_against_the_documents_budget(rule):
    html = "'<div>' + '<p>x</p>' * 20000 + '</div>'" if rule.startswith("div") else "'<p>x</p>' * 20000"
    result = finish(child(f"css = {REUSED_SUBSTITUTION % rule!r}\nhtml = {html}\n"
                          "def run(): return zp.render(html, css=css)"), "reused substitution")
    assert result["outcome"] == "ZelvoPdfError", result
    assert result["message"].startswith(SUBSTITUTION), result
    if not UNDER_ASAN:
        assert result["peak_mib"] < 512, result


# ------------------------------------------------- boxes split over pages --

TALL = "'<br>'.join('line %d' % i for i in range(2000))"
DECORATED = "style=\"background: #dde; border: 1px solid #888\""
PIECES = "too many pieces of boxes split over pages"

# Thousands of decorated boxes stretched beside one that runs over many
# pages, and hundreds of decorated boxes nested around text over many
# pages: each box is painted on every page it reaches.
PIECES_CASES = [
    ("2,000 cells beside a tall cell",
     f"def run(): return zp.render('<table><tr><td>' + {TALL} + '</td>' + '<td {DECORATED}>x</td>' * 2000"
     " + '</tr></table>')"),
    ("a flex row of 2,000 items beside a tall one",
     f"def run(): return zp.render('<div style=\"display: flex\"><div>' + {TALL} + '</div>'"
     f" + '<div {DECORATED}>x</div>' * 2000 + '</div>')"),
    ("a grid row of 2,000 items beside a tall one",
     "def run(): return zp.render('<div style=\"display: grid; grid-template-columns: repeat(2001, 1fr)\"><div>'"
     f" + {TALL} + '</div>' + '<div {DECORATED}>x</div>' * 2000 + '</div>')"),
    ("a grid row beside a tall item, followed by another row",
     "def run(): return zp.render('<div style=\"display: grid; grid-template-columns: repeat(2001, 1fr)\"><div>'"
     f" + {TALL} + '</div>' + '<div {DECORATED}>x</div>' * 2000"
     " + '<div style=\"grid-column: 1 / -1\">after</div></div>')"),
    ("450 nested boxes over 60 pages",
     f"def run(): return zp.render('<div {DECORATED}>' * 450 + '<p>' + '<br>'.join(['line'] * 3000) + '</p>'"
     " + '</div>' * 450)"),
    ("450 nested boxes over 400 pages",
     f"def run(): return zp.render('<div {DECORATED}>' * 450 + '<p>' + '<br>'.join(['line'] * 20000) + '</p>'"
     " + '</div>' * 450)"),
]


@pytest.mark.parametrize("name,case", PIECES_CASES, ids=[c[0] for c in PIECES_CASES])
def test_pieces_of_boxes_split_over_pages_are_bounded(name, case):
    result = finish(child("resource.setrlimit(resource.RLIMIT_CPU, (40, 40))\n" + case), name)
    if result["outcome"] == "ZelvoPdfError":
        assert result["message"].startswith(PIECES), result
    else:
        assert result["outcome"] == "result", result
    # every decorated box of the 60 pages is painted on each of them
    if name.startswith("450 nested boxes over 60"):
        assert result["outcome"] == "result", result


@pytest.mark.parametrize("name,case", PIECES_CASES[:3] + PIECES_CASES[5:], ids=[c[0] for c in PIECES_CASES[:3] + PIECES_CASES[5:]])
def test_sigint_interrupts_renders_of_many_split_boxes(name, case):
    # The render runs again and again until the signal comes: it must answer
    # it, whichever stage it is in, not only once it returns.
    proc = child(case + "\nrender_once = run\n"
                 "def run():\n    while True:\n        try:\n            render_once()\n"
                 "        except zp.ZelvoPdfError:\n            pass\n"
                 "print('started', flush=True)\n")
    result, waited = interrupted(proc, 2, name)
    assert result["outcome"] == "KeyboardInterrupt", result
    assert waited < 15, waited


# ------------------------------------------------------------ host data --

def test_an_interrupt_during_the_conversion_of_large_data_is_answered_there():
    # The alarm rings a millisecond into converting a million rows, and its
    # handler raises. Looked for only once the conversion ended, it would run
    # inside the sequence at the end of the data, which runs host code.
    proc = child("""
        import collections.abc
        class Last(collections.abc.Sequence):
            def __len__(self):
                return 1
            def __getitem__(self, i):
                if i:
                    raise IndexError(i)
                return 1
        class First(collections.abc.Sequence):
            def __len__(self):
                signal.setitimer(signal.ITIMER_REAL, 0.001)
                return 0
            def __getitem__(self, i):
                raise IndexError(i)
        seen = []
        def ring(signum, frame):
            seen.append(frame.f_code.co_name)
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, ring)
        rows = [First()] + [[1, 2, 3] for _ in range(1000000)] + [Last()]
        def run():
            try:
                return zp.render("{{ rows|length }}", {"rows": rows})
            finally:
                print(json.dumps(seen), flush=True)
    """)
    out, err = proc.communicate(timeout=WALL_SECONDS)
    assert proc.returncode == 0, err[-2000:]
    seen, result = [json.loads(line) for line in out.strip().splitlines()[-2:]]
    assert result["outcome"] == "KeyboardInterrupt", result
    assert seen == ["run"], seen


SHARED = """
lists = [1]
for _ in range(26):
    lists = [lists, lists]
dicts = {"k%d" % i: "v%d" % i for i in range(100)}
for i in range(30):
    dicts = {"a": dicts, "b": dicts, "n": i}
"""


@pytest.mark.parametrize("name,template,outcome", [
    ("read", "{{ lists|length }} {{ dicts.a.b.a.n }}", "result"),
    ("written as JSON", "{{ dicts|tojson|length }}", "ZelvoPdfError"),
    ("compared", "{{ lists == [lists[0], lists[1]] }}", "result"),
])
def test_shared_references_are_converted_once(name, template, outcome):
    # 2**26 leaves and 2**30 maps when expanded: converted once each, the
    # data costs what the host's does; a template that walks it all is
    # bounded as any other work.
    result = finish(child(SHARED + f"def run(): return zp.render({template!r}, {{'lists': lists, 'dicts': dicts}})"),
                    name)
    assert result["outcome"] == outcome, result
    assert result["peak_mib"] < 1024, result
