#!/usr/bin/env python3
"""Times the reference Jinja2 implementation on the invoice template of
bench/template_engine.cpp (read from that file) with the same 500 rows, so
the two figures can be compared. With the path of the built bench program as
argument it also runs that and prints the ratio.

    python3 bench/template_engine_reference.py [build/bench_template_engine]
"""
import os
import re
import statistics
import subprocess
import sys
import time

from jinja2 import Environment

HERE = os.path.dirname(os.path.abspath(__file__))


def template_text():
    with open(os.path.join(HERE, "template_engine.cpp"), encoding="utf-8") as f:
        source = f.read()
    return re.search(r'R"TEMPLATE\((.*?)\)TEMPLATE"', source, re.S).group(1)


def invoice_data(rows):
    units = ["pcs", "kg", "box", "m"]
    categories = ["tools", "parts", "paint", "garden", "office"]
    origins = ["DE", "PL", "CN", "US", "IT"]
    headers = ["#", "SKU", "Name", "Description", "Qty", "Unit", "Price", "Disc", "Tax", "Net", "VAT",
               "Gross", "Cur", "Category", "WH", "Lot", "Expiry", "Weight", "Origin", "Note"]
    out = []
    for i in range(rows):
        qty = 1 + (i * 7) % 23
        price = 1.25 + (i * 37 % 1000) / 10.0
        discount = (i % 5) * 0.025
        tax_rate = 0.07 if i % 3 == 0 else 0.19
        net = qty * price * (1 - discount)
        tax = net * tax_rate
        r = {
            "sku": "SKU-%d" % (100000 + i),
            "name": "widget number %d deluxe" % i,
            "description": "A very useful item for everyday work, batch %d of the spring series" % (i % 17),
            "qty": qty,
            "unit": units[i % 4],
            "unit_price": price,
            "discount": discount,
            "tax_rate": tax_rate,
            "net": net,
            "tax": tax,
            "gross": net + tax,
            "currency": "EUR",
        }
        if i % 4 != 0:
            r["category"] = categories[i % 5]
        r.update({
            "warehouse": "WH%d" % (i % 9),
            "lot": i * 13 % 997,
            "expiry": "2027-0%d-1%d" % (1 + i % 9, i % 10),
            "weight": (i % 50) * 0.5 + 0.25,
            "origin": origins[i % 5],
            "note": "fragile <handle with care> & keep dry" if i % 10 == 0 else "",
            "flag": i % 11 == 0,
        })
        out.append(r)
    return {"headers": headers, "rows": out}


def main():
    env = Environment(autoescape=True, trim_blocks=True, lstrip_blocks=True)
    template = env.from_string(template_text())
    data = invoice_data(500)
    for _ in range(10):
        html = template.render(**data)
    times = []
    for _ in range(100):
        t0 = time.perf_counter()
        template.render(**data)
        times.append((time.perf_counter() - t0) * 1000)
    ms = statistics.median(times)
    print("reference implementation: invoice table, 500 rows x 20 fields, %d bytes of HTML" % len(html))
    print("  render:                      %.3f ms (median of 100)" % ms)
    if len(sys.argv) > 1:
        result = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True)
        print(result.stdout, end="")
        ours = float(re.search(r"render:\s+([0-9.]+) ms", result.stdout).group(1))
        print("  reference / engine: %.1fx" % (ms / ours))


if __name__ == "__main__":
    main()
