"""Time and peak memory of renders that grow with their input: a 100,000-row
table, 10,000 footnotes, 50,000 paragraphs, a 5,000-page document, a 12 MB
style sheet, and many small invoices through one shared `Fonts` object (the
shaping caches must stay bounded). One huge text node is bench/huge_text.py.

Each case runs in a child interpreter, so its peak resident memory is its
own. Prints seconds, peak MiB and pages; `--only NAME` runs one case.
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
import zelvo_plenix as zp

def run(name):
    if name == "table_100000_rows":
        rows = "".join("<tr><td>%d</td><td>Item %d</td><td>%d.%02d</td></tr>" % (i, i, i // 7, i % 100)
                       for i in range(100000))
        return zp.compile("<table><thead><tr><th>N</th><th>Item</th><th>Amount</th></tr></thead>" + rows
                          + "</table>").render_full()
    if name == "footnotes_10000":
        return zp.compile("{% for i in range(10000) %}<p>Claim {{ i }}<t:footnote>Source {{ i }}</t:footnote></p>"
                          "{% endfor %}").render_full()
    if name == "paragraphs_50000":
        return zp.compile("{% for i in range(50000) %}<p>Paragraph {{ i }} with a few words of text.</p>"
                          "{% endfor %}").render_full()
    if name == "pages_5000":
        return zp.compile("{% for i in range(5000) %}<p style='break-after: page'>Page {{ i }}</p>"
                          "{% endfor %}").render_full()
    if name == "stylesheet_12mb":
        css = "".join(".c%d > p.a:hover, div#x%d span { color: red; margin: %dpx 2px; padding: 1px }\n" % (i, i, i)
                      for i in range(140000))
        return zp.compile("<p>x</p>").render_full(css=css)
    if name == "invoices_20000_shared_fonts":
        fonts = zp.Fonts.load([])
        program = zp.compile("<h1>Invoice {{ n }}</h1><p>Customer {{ c }} owes {{ a|currency('EUR') }}.</p>"
                             "<table>{% for r in rows %}<tr><td>{{ r }}</td></tr>{% endfor %}</table>")
        for i in range(20000):
            out = program.render_full({"n": i, "c": "Customer %d-%x" % (i, i * 7919), "a": i * 1.37,
                                       "rows": ["Line %d.%d" % (i, k) for k in range(5)]}, fonts=fonts)
        return out
    raise SystemExit("unknown case " + name)

start = time.perf_counter()
pdf, lints, pages = run(sys.argv[1])
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"seconds": seconds, "peak_mib": peak, "pages": pages, "bytes": len(pdf)}))
"""

CASES = ["table_100000_rows", "footnotes_10000", "paragraphs_50000", "pages_5000", "stylesheet_12mb",
         "invoices_20000_shared_fonts"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only")
    args = parser.parse_args()
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(os.path.dirname(__file__), "..", "python") + os.pathsep + env.get("PYTHONPATH", "")
    print(f"{'case':32} {'seconds':>8} {'peak MiB':>9} {'pages':>6}")
    for name in CASES:
        if args.only and name != args.only:
            continue
        done = subprocess.run([sys.executable, "-c", CHILD, name], capture_output=True, env=env)
        if done.returncode != 0:
            print(f"{name:32} failed: {done.stderr.decode()[-300:]}")
            continue
        r = json.loads(done.stdout)
        print(f"{name:32} {r['seconds']:8.2f} {r['peak_mib']:9.0f} {r['pages']:6}")


if __name__ == "__main__":
    main()
