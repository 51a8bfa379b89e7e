"""The goal table: every bundled example plus a generated report of 1, 10, 100
and 1,000 pages, rendered with one shared `Program` and `Fonts`.

Per document it prints the warm median, the first render in a fresh process
(import, font load and compile not included; the import time is printed on its
own), ms per page, the peak RSS of a fresh process and its growth per page,
the output size, and, when WeasyPrint is importable, its median time and
output size on the same document, timed interleaved with ours in this process
(on the reports past 10 pages, a single render of it), and the two ratios. A
second table gives the throughput of 1, 2, 4 and 8 threads rendering the
100-page report, relative to one thread, with the cores the process kept busy
(on a loaded machine fewer than the threads). The growth of ms per page from 10
to 1,000 pages is printed for the warm medians of this process (beside
WeasyPrint's heap), for first renders, and for warm renders in the fresh
process, which has loaded nothing else.

Figures only: nothing is asserted. The machine's core count and load are
printed with the table, since both move every figure.

    python3 bench/goal.py [--runs N] [--only NAME] [--no-weasyprint] [--no-threads]
"""
import argparse
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
META = {"creation_date": 1700000000, "title": "bench"}
REPORT_PAGES = (1, 10, 100, 1000)

# ----------------------------------------------------------- documents --

REPORT_CSS = """
@page { size: A4; margin: 22mm 20mm 25mm 20mm; }
body { font-family: "PT Serif"; font-size: 10.5pt; line-height: 1.35; }
h1 { font-family: Inter; font-size: 18pt; }
h2 { font-family: Inter; font-size: 13pt; margin: 10pt 0 4pt 0; }
p { margin: 0 0 5pt 0; text-align: justify; }
table { width: 100%; border-collapse: collapse; margin: 4pt 0 8pt 0; font-size: 9pt; }
th { background: #dde4ee; text-align: left; padding: 2pt 4pt; border-bottom: 1pt solid #333; }
td { padding: 2pt 4pt; border-bottom: 0.5pt solid #bbb; }
td.num { text-align: right; }
.ftr { font-family: Roboto; font-size: 8pt; text-align: center; color: #555; }
"""

# WeasyPrint's own forms of the running footer and the footnotes.
WEASY_REPORT_CSS = REPORT_CSS + """
@page { @bottom-center { content: "Page " counter(page) " of " counter(pages);
                         font-family: Roboto; font-size: 8pt; color: #555; } }
.fn { float: footnote; }
"""

STEMS = ("quarterly", "revenue", "customer", "delivery", "balance", "forecast", "region", "margin",
         "supplier", "inventory", "account", "period", "service", "growth", "contract", "review")

# Sections per page, measured: a section fills about 1.25 A4 pages.
SECTIONS_PER_PAGE = 0.8


def words(k, n):
    return " ".join(STEMS[(k * 7 + i * 3) % 16] + ("" if (k + i) % 5 else str((k * 31 + i) % 997))
                    for i in range(n))


def report_html(pages, ours):
    """The report of about `pages` pages, in our markup or in WeasyPrint's."""
    def note(text):
        return "<t:footnote>%s</t:footnote>" % text if ours else "<span class='fn'>%s</span>" % text

    out = []
    if ours:
        out.append("<t:running-footer><div class='ftr'>Page <t:page/> of <t:pages/></div></t:running-footer>")
    out.append("<h1>Operations report</h1>")
    for s in range(max(1, round(pages * SECTIONS_PER_PAGE))):
        out.append("<h2>Section %d: %s</h2>" % (s + 1, words(s, 3)))
        for p in range(3):
            k = s * 3 + p
            out.append("<p>%s <b>%s</b> %s%s <i>%s</i> %s.</p>" % (
                words(k, 30), words(k + 1, 4), words(k + 2, 25), note(words(k + 3, 9)) if p == 1 else "",
                words(k + 4, 6), words(k + 5, 20)))
        # Every fourth section has a table long enough to cross a page break,
        # so its header row repeats.
        rows = 40 if s % 4 == 3 else 8
        out.append("<table><thead><tr><th>Account</th><th>Region</th><th>Period</th><th>Amount</th></tr></thead>"
                   "<tbody>")
        for r in range(rows):
            out.append("<tr><td>%s</td><td>%s</td><td>Q%d</td><td class='num'>%d.%02d</td></tr>" % (
                words(s + r, 2), STEMS[(s + r) % 16], 1 + r % 4, (s * 977 + r * 131) % 90000, r % 100))
        out.append("</tbody></table>")
    return "".join(out)


def read_example(name, ext, default=None):
    path = os.path.join(EXAMPLES, name + ext)
    if not os.path.exists(path):
        return default
    with open(path, encoding="utf-8") as f:
        return json.load(f) if ext.endswith(".json") else f.read()


def example_names():
    return sorted(os.path.basename(p)[:-5] for p in glob.glob(os.path.join(EXAMPLES, "*.html")))


def document(name):
    """(template, data, render kwargs) of a document name."""
    if name.startswith("report-"):
        return report_html(int(name[7:]), True), {}, {"css": REPORT_CSS, "meta": META}
    options = read_example(name, ".options.json", {}) or {}
    options.pop("meta", None)
    kw = {"css": read_example(name, ".css", ""), "meta": META}
    kw.update(options)
    return read_example(name, ".html"), read_example(name, ".json", {}), kw


def document_names():
    return example_names() + ["report-%d" % n for n in REPORT_PAGES]


# WeasyPrint reads plain HTML: the examples are expanded with Jinja2 (the
# template language is close enough for them), our elements are mapped to
# WeasyPrint's forms. A document it cannot expand is left out of the comparison.
def weasy_html(name):
    if name.startswith("report-"):
        return report_html(int(name[7:]), False), WEASY_REPORT_CSS
    import jinja2

    template, data, kw = document(name)
    source = template
    source = re.sub(r"<t:running-(header|footer)>.*?</t:running-\1>", "", source, flags=re.S)
    source = re.sub(r"<t:footnote>(.*?)</t:footnote>", r"<span style='float: footnote'>\1</span>", source, flags=re.S)
    source = re.sub(r"<t:endnote>(.*?)</t:endnote>", r"<span>\1</span>", source, flags=re.S)
    source = re.sub(r"<t:(page|pages)\s*/>", "", source)
    # switch/case/default as if/elif/else.
    source = re.sub(r"{%-?\s*switch\s+(.*?)\s*-?%}\s*", r"{% set __switch = \1 %}{% if false %}", source)
    source = re.sub(r"{%-?\s*case\s+(.*?)\s*-?%}", r"{% elif __switch == \1 %}", source)
    source = re.sub(r"{%-?\s*default\s*-?%}", r"{% else %}", source)
    source = re.sub(r"{%-?\s*endswitch\s*-?%}", r"{% endif %}", source)
    env = jinja2.Environment()
    env.filters["currency"] = lambda v, code="EUR": "%s %.2f" % (code, float(v))
    env.filters["date"] = lambda v, fmt="%Y-%m-%d": str(v)
    env.filters["number"] = lambda v, *a, **k: str(v)
    env.filters["percent"] = lambda v, digits=0: "%.*f %%" % (digits, float(v) * 100)
    html = env.from_string(source).render(data=data, **(data if isinstance(data, dict) else {}))
    return html, kw.get("css", "")


# -------------------------------------------------- fresh-process figures --

def child(name, memory):
    """Runs in a fresh process: the import and first render, or (with
    `memory`) the peak memory of three renders after a warm-up render of a
    one-line document, which loads what every render shares."""
    t0 = time.perf_counter()
    import zelvo_plenix as zp
    import_ms = (time.perf_counter() - t0) * 1000.0
    template, data, kw = document(name)
    fonts = zp.Fonts.load([])
    program = zp.compile(template)
    if memory:
        zp.render("<p>warm-up</p>", fonts=fonts, css=kw.get("css", ""))
        base_kib = status_kib("VmRSS")
        for _ in range(3):
            pdf, _, pages = program.render_full(data, fonts=fonts, **kw)
        peak_kib = status_kib("VmHWM")
        json.dump({"base_kib": base_kib, "peak_kib": peak_kib}, sys.stdout)
        return 0
    t0 = time.perf_counter()
    pdf, _, pages = program.render_full(data, fonts=fonts, **kw)
    first_ms = (time.perf_counter() - t0) * 1000.0
    # Warm renders in this process, which has loaded nothing else: our own
    # scaling, without another library's heap beside ours.
    alone = []
    for _ in range(3 if pages > 100 else 15):
        t0 = time.perf_counter()
        program.render_full(data, fonts=fonts, **kw)
        alone.append((time.perf_counter() - t0) * 1000.0)
    json.dump({"import_ms": import_ms, "first_ms": first_ms, "alone_ms": statistics.median(alone),
               "pages": pages, "bytes": len(pdf)}, sys.stdout)
    return 0


def status_kib(field):
    """VmRSS or VmHWM (the peak) of this process; unlike ru_maxrss, the peak
    is not carried over from the parent that started it."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def fresh_figures(name):
    result = {}
    for extra in ([], ["--memory"]):
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", name] + extra,
                             capture_output=True, text=True, check=True)
        result.update(json.loads(out.stdout))
    return result


# ------------------------------------------------------- warm figures --

def warm_figures(name, runs, weasy):
    """Median warm times of ours and WeasyPrint's, interleaved run by run."""
    import zelvo_plenix as zp

    template, data, kw = document(name)
    fonts = zp.Fonts.load([])
    program = zp.compile(template)
    program.render_full(data, fonts=fonts, **kw)
    weasy_doc = None
    theirs = []
    if weasy is not None:
        try:
            html, css = weasy_html(name)
            stylesheet = weasy.CSS(string=css)
            weasy_doc = lambda: weasy.HTML(string=html).write_pdf(stylesheets=[stylesheet])
            t0 = time.perf_counter()
            weasy_bytes = len(weasy_doc())
            first_weasy_ms = (time.perf_counter() - t0) * 1000.0
        except Exception as fault:  # a document it cannot take: no comparison
            print("   (WeasyPrint skipped for %s: %s)" % (name, str(fault).splitlines()[0][:80]))
            weasy_doc = None
    # WeasyPrint takes seconds to minutes on the long reports: there its
    # first render (already warm from the shorter documents) is its figure.
    long_document = name.startswith("report-") and int(name[7:]) > 10
    if weasy_doc is not None and long_document:
        theirs.append(first_weasy_ms)
    ours = []
    for _ in range(runs):
        t0 = time.perf_counter()
        program.render_full(data, fonts=fonts, **kw)
        ours.append((time.perf_counter() - t0) * 1000.0)
        if weasy_doc is not None and not long_document:
            t0 = time.perf_counter()
            weasy_doc()
            theirs.append((time.perf_counter() - t0) * 1000.0)
    result = {"warm_ms": statistics.median(ours)}
    if theirs:
        result["weasy_ms"] = statistics.median(theirs)
        result["weasy_bytes"] = weasy_bytes
    return result


def thread_figures(name, seconds=3.0):
    """Renders per second with 1, 2, 4 and 8 threads; checks the outputs match."""
    import zelvo_plenix as zp

    template, data, kw = document(name)
    fonts = zp.Fonts.load([])
    program = zp.compile(template)
    reference = program.render(data, fonts=fonts, **kw)
    rates, busy = {}, {}
    identical = True
    for threads in (1, 2, 4, 8):
        done = [0] * threads
        stop = time.perf_counter() + seconds
        mismatch = []

        def work(slot):
            while time.perf_counter() < stop:
                if program.render(data, fonts=fonts, **kw) != reference:
                    mismatch.append(slot)
                done[slot] += 1

        pool = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
        cpu0, t0 = os.times(), time.perf_counter()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        wall = time.perf_counter() - t0
        cpu1 = os.times()
        rates[threads] = sum(done) / wall
        busy[threads] = (cpu1.user - cpu0.user + cpu1.system - cpu0.system) / wall
        identical = identical and not mismatch
    return rates, busy, identical


# --------------------------------------------------------------- table --

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--only", action="append", help="document name (repeatable)")
    ap.add_argument("--no-weasyprint", action="store_true")
    ap.add_argument("--no-threads", action="store_true")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    ap.add_argument("--memory", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(args.child, args.memory)

    weasy = None
    if not args.no_weasyprint:
        try:
            import weasyprint as weasy
        except ImportError:
            weasy = None
    load = os.getloadavg()
    print("cores: %d   load average: %.2f %.2f %.2f   WeasyPrint: %s" % (
        os.cpu_count(), load[0], load[1], load[2], weasy.__version__ if weasy else "not importable"))
    header = ("%-12s %5s %9s %9s %8s %9s %8s %10s %10s %9s %7s %7s" % (
        "document", "pages", "warm ms", "first ms", "ms/page", "peak MiB", "KiB/page", "bytes",
        "W bytes", "W ms", "speed×", "size×"))
    print(header)
    print("-" * len(header))
    names = args.only or document_names()
    imports = []
    per_page, first_per_page, alone_per_page = {}, {}, {}
    for name in names:
        fresh = fresh_figures(name)
        imports.append(fresh["import_ms"])
        warm = warm_figures(name, args.runs, weasy)
        pages = max(1, fresh["pages"])
        per_page[name] = warm["warm_ms"] / pages
        first_per_page[name] = fresh["first_ms"] / pages
        alone_per_page[name] = fresh["alone_ms"] / pages
        growth = max(0, fresh["peak_kib"] - fresh["base_kib"]) / pages
        w_ms = warm.get("weasy_ms")
        w_bytes = warm.get("weasy_bytes")
        print("%-12s %5d %9.2f %9.2f %8.3f %9.1f %8.1f %10d %10s %9s %7s %7s" % (
            name, fresh["pages"], warm["warm_ms"], fresh["first_ms"], warm["warm_ms"] / pages,
            fresh["peak_kib"] / 1024.0, growth, fresh["bytes"],
            w_bytes if w_bytes else "-", "%.1f" % w_ms if w_ms else "-",
            "%.1f" % (w_ms / warm["warm_ms"]) if w_ms else "-",
            "%.2f" % (fresh["bytes"] / w_bytes) if w_bytes else "-"), flush=True)
    print()
    print("import: median %.1f ms over %d fresh processes" % (statistics.median(imports), len(imports)))
    if "report-10" in per_page and "report-1000" in per_page:
        print("ms/page at 1,000 pages over ms/page at 10 pages: %.2f warm, %.2f first render in a fresh process" % (
            per_page["report-1000"] / per_page["report-10"],
            first_per_page["report-1000"] / first_per_page["report-10"]))
        print("  warm alone (median of further renders in the fresh process, no WeasyPrint loaded): "
              "%.3f and %.3f ms/page, %.2f" % (
                  alone_per_page["report-10"], alone_per_page["report-1000"],
                  alone_per_page["report-1000"] / alone_per_page["report-10"]))
    print("speed× = WeasyPrint ms / our warm ms; size× = our bytes / WeasyPrint bytes; "
          "KiB/page = peak RSS growth of a fresh process over its RSS after one warm-up render")

    if not args.no_threads:
        rates, busy, identical = thread_figures("report-100")
        print()
        print("threads rendering report-100 (renders/s, × one thread, cores kept busy; outputs %s):" % (
            "byte-identical" if identical else "DIFFER"))
        print("   ".join("%d: %.2f/s %.2f× on %.1f cores" % (t, r, r / rates[1], busy[t]) for t, r in rates.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
