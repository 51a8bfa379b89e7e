"""Times whole renders: a 500-row invoice and a 50-page text report, each with
a fresh font registry per call and with one shared `Fonts` object.

Prints milliseconds per document and per page. `--save DIR` also writes the
PDFs it renders (fixed creation date, so two builds can be compared byte for
byte); `--only NAME` and `--runs N` narrow the run, e.g. under a profiler.
"""
import argparse
import os
import sys
import time

import zelvo_plenix as zp

META = {"creation_date": 1700000000, "title": "bench"}

INVOICE = """<t:running-header><div class="hdr">Northwind Supplies · Invoice {{ data.number }}
 · page {{ page.number }} of {{ page.total }}</div></t:running-header>
<t:running-footer><div class="ftr">Page <t:page/> of <t:pages/></div></t:running-footer>
<h1>Invoice {{ number }}</h1>
<p class="meta">Issued {{ issued | date("%d %B %Y") }} to <b>{{ customer.name }}</b>, {{ customer.city }}.
Prices include delivery<t:footnote>Delivery within the city limits; elsewhere at cost.</t:footnote>.</p>
<table class="items">
  <thead><tr><th>Item</th><th>Description</th><th>Qty</th><th>Unit</th><th>Amount</th></tr></thead>
  <tbody>
  {% for line in lines %}
    <tr><td>{{ line.sku }}</td><td>{{ line.item }}</td><td class="num">{{ line.qty }}</td>
        <td class="num">{{ line.unit | currency("EUR") }}</td>
        <td class="num">{{ (line.qty * line.unit) | currency("EUR") }}</td></tr>
  {% endfor %}
  </tbody>
</table>
<p class="total">Total: <b>{{ total | currency("EUR") }}</b><t:footnote>All amounts in euro.</t:footnote></p>
<p>Payment within 30 days.<t:footnote>Late payments accrue interest of 1 % per month.</t:footnote>
Questions go to the accounts desk<t:footnote>Open on working days from nine to five.</t:footnote>.</p>
"""

INVOICE_CSS = """
@page { size: A4; margin: 20mm 15mm; }
body { font-family: Inter; font-size: 9pt; }
.hdr { font-size: 8pt; color: #555; border-bottom: 0.5pt solid #999; }
.ftr { font-size: 8pt; text-align: center; }
h1 { font-size: 16pt; }
table.items { width: 100%; border-collapse: collapse; }
th { background: #eee; text-align: left; padding: 2pt 4pt; border-bottom: 1pt solid #333; }
td { padding: 2pt 4pt; border-bottom: 0.5pt solid #ccc; }
td.num { text-align: right; }
.total { text-align: right; font-size: 11pt; }
"""

REPORT_CSS = """
@page { size: A4; margin: 25mm 20mm; }
body { font-family: "PT Serif"; font-size: 11pt; line-height: 1.4; }
h1 { font-family: Inter; font-size: 18pt; }
h2 { font-family: Roboto; font-size: 13pt; margin-top: 12pt; }
p { margin: 0 0 6pt 0; text-align: justify; }
p.mono { font-family: "IBM Plex Mono"; font-size: 9pt; }
p.sans { font-family: Roboto; }
"""

STEMS = ("quarterly", "revenue", "customer", "delivery", "balance", "forecast", "region", "margin",
         "supplier", "inventory", "account", "period", "service", "growth", "contract", "review")


def invoice_data():
    lines = [{"sku": "SKU-%05d" % (i * 37 % 99991), "item": "%s %s part %d" % (STEMS[i % 16], STEMS[(i * 5) % 16], i),
              "qty": 1 + i % 9, "unit": round(3.5 + (i * 7919 % 10000) / 100.0, 2)} for i in range(500)]
    total = sum(l["qty"] * l["unit"] for l in lines)
    return {"number": "2024-0815", "issued": "2024-08-15", "customer": {"name": "Acme GmbH", "city": "Berlin"},
            "lines": lines, "total": round(total, 2)}


def sentence(k, n):
    return " ".join(STEMS[(k * 7 + i * 3) % 16] + ("" if (k + i) % 5 else str((k * 31 + i) % 997)) for i in range(n))


def report_template():
    out = ["<h1>Annual operations report</h1>"]
    for s in range(33):
        out.append("<h2>Section %d: %s</h2>" % (s + 1, sentence(s, 3)))
        for p in range(6):
            k = s * 6 + p
            cls = ("", " class='sans'", " class='mono'")[k % 3] if p else ""
            out.append("<p%s>%s <b>%s</b> %s <i>%s</i> %s <b><i>%s</i></b> %s.</p>" % (
                cls, sentence(k, 25), sentence(k + 1, 4), sentence(k + 2, 30), sentence(k + 3, 5),
                sentence(k + 4, 20), sentence(k + 5, 3), sentence(k + 6, 15)))
    return "".join(out)


def documents():
    return {
        "invoice": (INVOICE, invoice_data(), INVOICE_CSS),
        "report": (report_template(), {}, REPORT_CSS),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=("invoice", "report"))
    ap.add_argument("--fonts", choices=("fresh", "shared"))
    ap.add_argument("--save", metavar="DIR")
    args = ap.parse_args()

    shared = zp.Fonts.load([])
    for name, (template, data, css) in documents().items():
        if args.only and name != args.only:
            continue
        program = zp.compile(template)
        for mode, fonts in (("fresh", None), ("shared", shared)):
            if args.fonts and mode != args.fonts:
                continue
            kw = {"css": css, "meta": META}
            if fonts is not None:
                kw["fonts"] = fonts
            pdf, _, pages = program.render_full(data, **kw)  # warm-up
            if args.save:
                os.makedirs(args.save, exist_ok=True)
                with open(os.path.join(args.save, "%s-%s.pdf" % (name, mode)), "wb") as f:
                    f.write(pdf)
            times = []
            for _ in range(args.runs):
                t0 = time.perf_counter()
                program.render_full(data, **kw)
                times.append((time.perf_counter() - t0) * 1000.0)
            best = min(times)
            mean = sum(times) / len(times)
            print("%-8s %-6s fonts: %3d pages  %8.1f ms/doc (mean %.1f)  %6.2f ms/page"
                  % (name, mode, pages, best, mean, best / pages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
