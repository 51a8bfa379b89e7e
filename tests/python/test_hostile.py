"""Hostile input through the Python API.

Each case runs in a child interpreter under an address-space limit, a
CPU-time limit and a far wider wall-clock limit (the machine may be busy),
so a crash, a hang or unbounded memory fails its own case only.
A case must end in a result or a clear fault: a PDF, or ZelvoPdfError, or
the host's TypeError, ValueError (text that cannot be UTF-8) or
RecursionError where the data itself is too deep for the host.
"""
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

# The package folder under test, as conftest picks it (the sanitizer build's).
PYTHON_DIR = os.environ.get("ZELVO_PLENIX_PYTHON") or os.path.join(os.path.dirname(__file__), "..", "..", "python")
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
# A case needs a few seconds of CPU at most (several times that under the
# sanitizers); the wall-clock bound only catches a child that waits forever.
CPU_SECONDS = 300 if "asan" in os.environ.get("LD_PRELOAD", "") else 60
WALL_SECONDS = 900
# Sanitizer runtimes reserve terabytes of address space: no limit under them.
MEMORY = 0 if "asan" in os.environ.get("LD_PRELOAD", "") else 1536 << 20

PRELUDE = """
import json, resource, sys, threading
if {memory}:
    resource.setrlimit(resource.RLIMIT_AS, ({memory}, {memory}))
resource.setrlimit(resource.RLIMIT_CPU, ({cpu_seconds}, {cpu_seconds} + 5))
sys.path.insert(0, {python_dir!r})
sys.path.insert(0, {tests_dir!r})
import zelvo_plenix as zp

from pdf_files import pdf_file

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"

def on_small_stack(call):
    # A thread with a 1 MiB stack, as many servers give their workers.
    threading.stack_size(1 << 20)
    box = []
    def body():
        try:
            box.append(("value", call()))
        except BaseException as e:
            box.append(("error", e))
    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    kind, value = box[0]
    if kind == "error":
        raise value
    return value

{case}

try:
    value = run()
    if isinstance(value, tuple):
        value = value[0]
    sound = isinstance(value, bytes) and value.startswith(b"%PDF") and b"%%EOF" in value[-64:]
    out = {{"outcome": "ok" if sound else "not a PDF"}}
except BaseException as e:
    out = {{"outcome": type(e).__name__, "message": str(e)[:300]}}
print(json.dumps(out))
"""

OK = {"ok"}
FAULT = {"ZelvoPdfError"}
EITHER = {"ok", "ZelvoPdfError"}
BAD_TEXT = {"ZelvoPdfError", "ValueError", "UnicodeEncodeError", "TypeError"}


def nested(open_tag, close_tag, depth):
    return f"def run():\n    return on_small_stack(lambda: zp.render({open_tag!r} * {depth} + 'x' + {close_tag!r} * {depth}))"


def refused(template, reason):
    """A case whose template must fail with `reason` in its message; a plain render follows."""
    return textwrap.dedent(f"""
        def run():
            try:
                zp.render({template})
            except zp.ZelvoPdfError as e:
                assert {reason!r} in str(e), str(e)
            else:
                raise AssertionError("rendered")
            return zp.render('<p>x</p>')""")


def printed_self_nested(filter_, reason):
    """A list holding itself 2^40 times over, printed through a filter."""
    return refused("""('{% set ns = namespace(a=["' + 'x' * 64 + '"]) %}{% for i in range(40) %}'
                   '{% set ns.a = [ns.a, ns.a] %}{% endfor %}{{ ns.a|""" + filter_ + """ }}')""", reason)


def multiplied_text(expression):
    return refused(repr("{{ (" + expression + ")|length }}"), "too long")


CASES = [
    # Deep nesting of markup, template blocks, CSS blocks and data.
    ("markup 100000 deep", "def run(): return zp.render('<div>' * 100000)", FAULT),
    ("template blocks 100000 deep",
     "def run(): return zp.render('{% if true %}' * 100000 + '{% endif %}' * 100000)", FAULT),
    ("template expression 100000 deep", "def run(): return zp.render('{{ ' + '(' * 100000 + '1' + ')' * 100000 + ' }}')",
     FAULT),
    ("CSS blocks 100000 deep",
     "def run(): return zp.render('<p>x</p>', css='@media screen {' * 100000 + 'p { color: red }' + '}' * 100000)", OK),
    ("CSS nested blocks unclosed", "def run(): return zp.render('<p>x</p>', css='p {' * 100000)", OK),
    ("data 100000 deep", textwrap.dedent("""
        def run():
            data = []
            for _ in range(100000):
                data = [data]
            return zp.render('{{ d }}', {'d': data})"""), {"ZelvoPdfError", "RecursionError"}),
    # Layout recursion on a thread with a small stack.
    ("blocks 500 deep on a 1 MiB stack", nested("<div>", "</div>", 500), EITHER),
    ("flex 500 deep on a 1 MiB stack", nested('<div style="display:flex">', "</div>", 500), EITHER),
    ("grid 500 deep on a 1 MiB stack", nested('<div style="display:grid">', "</div>", 500), EITHER),
    ("inline blocks 500 deep on a 1 MiB stack", nested('<div style="display:inline-block">', "</div>", 500), EITHER),
    ("floats 500 deep on a 1 MiB stack", nested('<div style="float:left">', "</div>", 500), EITHER),
    ("tables 120 deep on a 1 MiB stack", nested("<table><tr><td>", "</td></tr></table>", 120), EITHER),
    # Sizes that multiply.
    ("range of 10^9", "def run(): return zp.render('{% for i in range(10**9) %}x{% endfor %}')", FAULT),
    # Each of these renders takes seconds of work to reach the length limit, so each is a case of its own.
    *((f"self-nested list printed through {f}", printed_self_nested(f, "too long"), OK)
      for f in ('string', 'join', 'join(",")', 'lower', 'title', 'e', 'safe', 'indent', 'wordwrap(5)',
                'truncate(5)', 'wordcount', 'striptags', 'tojson', 'pad(3)')),
    ("self-nested list printed through date", printed_self_nested("date", "not a timestamp"), OK),
    *((f"text multiplied by {expression}", multiplied_text(expression), OK)
      for expression in ('("&" * 60000000)|e', '("&" * 60000000) ~ ("x"|safe)', '("<" * 60000000)|tojson',
                         '("ab" * 30000000)|replace("", "yy")', '("&" * 60000000)|urlencode',
                         '"%s"|safe|format("&" * 60000000)', '{"k": "&" * 20000000}|xmlattr')),
    ("var() chains that double", textwrap.dedent("""
        def run():
            css = ':root { --v0: xxxxxxxxxxxxxxxx;' + ''.join(
                f' --v{i}: var(--v{i-1}) var(--v{i-1});' for i in range(1, 60)) + '} p { margin: var(--v59) }'
            return zp.render('<p>x</p>' * 2000, css=css)"""), OK),
    ("large custom property inherited by many elements", textwrap.dedent("""
        def run():
            return zp.render('<p>x</p>' * 5000, css=':root { --big: ' + 'x' * 1000000 + ' }')"""), OK),
    # Extreme numbers.
    ("1e40, NaN and negative lengths", textwrap.dedent("""
        def run():
            css = ('p { width: 1e40px; height: NaNpx; margin: -1e40px 1e40px; padding: -5px; font-size: 1e40px;'
                   ' border: 1e40px solid red; line-height: -1e40; letter-spacing: 1e40px; text-indent: -1e40px }'
                   ' div { width: calc(1e40px - 1e40px); max-width: -1px; min-height: 1e38px }')
            return zp.render('<div><p>x y z</p><p>q</p></div>' * 3, css=css)"""), OK),
    ("page size 1e40", "def run(): return zp.render('<p>x</p>', css='@page { size: 1e40px 1e40px }')", EITHER),
    ("page size NaN", "def run(): return zp.render('<p>x</p>', css='@page { size: NaNpx NaNpx }')", EITHER),
    ("negative page size", "def run(): return zp.render('<p>x</p>', css='@page { size: -10px -20px }')", EITHER),
    ("page margins larger than the page", "def run(): return zp.render('<p>x</p>', css='@page { margin: 1e40px }')",
     EITHER),
    ("tiny page", "def run(): return zp.render('<p>x y z</p>' * 50, css='@page { size: 1px 1px; margin: 0 }')", EITHER),
    # Spans of 10^9.
    ("table spans of 10^9", textwrap.dedent("""
        def run():
            return zp.render('<table><tr><td colspan="1000000000" rowspan="1000000000">x</td><td>y</td></tr>'
                             '<tr><td colspan="-5">z</td></tr></table>')"""), OK),
    ("grid spans of 10^9", textwrap.dedent("""
        def run():
            return zp.render('<div style="display:grid; grid-template-columns: repeat(1000000000, 1px)">'
                             '<div style="grid-column: span 1000000000; grid-row: 1 / 1000000000">x</div>'
                             '<div style="grid-column: -1000000000">y</div></div>')"""), EITHER),
    # PDFs to append.
    ("garbage PDF", "def run(): return zp.append_pdf(zp.render('<p>x</p>'), [b'%PDF-1.7 garbage' * 100])", FAULT),
    ("empty PDF", "def run(): return zp.append_pdf(zp.render('<p>x</p>'), [b''])", FAULT),
    ("truncated PDF", "def run():\n    pdf = zp.render('<p>x</p>')\n    return zp.append_pdf(pdf, [pdf[:len(pdf) // 2]])",
     EITHER),
    ("page tree that loops", textwrap.dedent("""
        def run():
            loop = pdf_file([CATALOG, b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>", PAGE])
            return zp.append_pdf(zp.render('<p>x</p>'), [loop])"""), EITHER),
    ("10^6 pages of the same object", textwrap.dedent("""
        def run():
            kids = b" ".join([b"3 0 R"] * 1000000)
            many = pdf_file([CATALOG, b"<< /Type /Pages /Kids [" + kids + b"] /Count 1000000 >>", PAGE])
            return zp.append_pdf(zp.render('<p>x</p>'), [many])"""), FAULT),
    ("encrypted PDF with a wrong password", textwrap.dedent("""
        def run():
            import io, pikepdf
            doc = pikepdf.new()
            doc.add_blank_page()
            buffer = io.BytesIO()
            doc.save(buffer, encryption=pikepdf.Encryption(user="right", owner="right"))
            return zp.render('<p>x</p>', encryption={'user_password': 'wrong'}, append_pdfs=[buffer.getvalue()])"""),
     FAULT),
    # Fonts that are not fonts.
    ("fonts that are not fonts", textwrap.dedent("""
        def run():
            for blob in (b'', b'\\0' * 1000, b'OTTO' + b'\\xff' * 5000, b'\\0\\1\\0\\0' + b'\\xff' * 5000):
                try:
                    zp.Fonts.load([blob])
                except zp.ZelvoPdfError:
                    pass
            return zp.render('<p>x</p>')"""), OK),
    # NUL bytes, lone surrogates and text that is not UTF-8.
    ("NUL bytes everywhere", textwrap.dedent("""
        def run():
            return zp.render('<p a\\0="\\0">x\\0y {{ d["k\\0"] }}</p>', {'d': {'k\\0': 'v\\0'}, 'k\\0': 1},
                             css='p\\0 { color: red\\0 }',
                             meta={'title': 't\\0', 'author': '\\0', 'subject': 's', 'keywords': 'k\\0'})"""), OK),
    ("lone surrogate in the template", "def run(): return zp.render('<p>\\ud800</p>')", BAD_TEXT),
    ("lone surrogate in a data key", "def run(): return zp.render('{{ 1 }}', {'\\udcff': 1})", BAD_TEXT),
    ("lone surrogate in a data value", "def run(): return zp.render('{{ d }}', {'d': '\\udcff'})", BAD_TEXT),
    ("lone surrogate in the CSS", "def run(): return zp.render('<p>x</p>', css='p { color: \\udcff }')", BAD_TEXT),
    ("lone surrogate in the metadata", "def run(): return zp.render('<p>x</p>', meta={'title': '\\ud800'})", BAD_TEXT),
    # Bytes are refused as data with the converter's plain Exception.
    ("raw bytes that are not UTF-8 as data", "def run(): return zp.render('{{ d }}', {'d': b'\\xff\\xfe'})",
     {"Exception"}),
    # Passwords of 0 and 10,000 bytes.
    ("empty password", "def run(): return zp.render('<p>x</p>', encryption={'user_password': ''})", EITHER),
    ("10,000-byte passwords", textwrap.dedent("""
        def run():
            return zp.render('<p>x</p>', encryption={'user_password': 'u' * 10000, 'owner_password': 'o' * 10000})"""),
     EITHER),
]



@pytest.mark.parametrize("name,case,allowed", CASES, ids=[c[0] for c in CASES])
def test_hostile_input_ends_in_a_result_or_a_clear_fault(name, case, allowed):
    code = PRELUDE.format(memory=MEMORY, cpu_seconds=CPU_SECONDS, python_dir=PYTHON_DIR, tests_dir=TESTS_DIR,
                          case=case)
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=WALL_SECONDS)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{name}: still running after {WALL_SECONDS} s")
    if done.returncode == -signal.SIGXCPU:
        pytest.fail(f"{name}: still running after {CPU_SECONDS} s of CPU time")
    assert done.returncode == 0, f"{name}: the child died ({done.returncode}): {done.stderr.decode()[-2000:]}"
    result = json.loads(done.stdout.decode().strip().splitlines()[-1])
    assert result["outcome"] in allowed, f"{name}: {result}"
