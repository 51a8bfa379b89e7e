"""Renders with large host data, against the host's own walk of the same data
(json.dumps), in one run: 50,000 small rows, the 1.5 million items of the
data test, 5 MB of JSON as parsed by the host, and sorting and grouping
100,000 rows.

Each case runs in a child interpreter that builds its data and renders a
small document once, then times the first render of the data (a fresh
process), the median of the renders after it (a long-lived worker), and the
median of json.dumps of the same data, and prints their ratios and the minor
page faults of a warm render. Figures only: nothing is asserted.
bench/json_data.cpp times the driver with JSON data, without the host.

    python3 bench/host_data.py [--runs N] [--only NAME]

ZELVO_PLENIX_PYTHON names another build's package folder to time instead.
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, statistics, sys, time
import zelvo_plenix as zp

name, runs = sys.argv[1], int(sys.argv[2])
template = "<p>{{ rows|length }}</p>"
if name == "rows_50000":
    data = {"rows": [{"id": i, "name": "row %d" % i, "qty": i % 9, "price": i * 0.25} for i in range(50000)]}
elif name == "items_1500000":
    data = {"rows": ["item %d" % i for i in range(1500000)]}
elif name == "json_5mb":
    text = json.dumps({"rows": [{"id": i, "customer": {"name": "Customer %d" % i, "city": "City %d" % (i % 97)},
                                 "lines": [{"sku": "SKU-%d" % (i * 7 + k), "qty": k + 1, "unit": 2.5 + k}
                                           for k in range(3)]} for i in range(20000)]})
    data = json.loads(text)
elif name == "sort_group_100000":
    data = {"rows": [{"id": i, "group": "g%d" % (i % 50), "value": (i * 7919) % 100003} for i in range(100000)]}
    template = ("{% for g in rows|groupby('group') %}<p>{{ g.grouper }} {{ g.list|length }}</p>{% endfor %}"
                "<p>{{ (rows|sort(attribute='value')|first).id }}</p>")
else:
    raise SystemExit("unknown case " + name)
program = zp.compile(template)
zp.render("<p>x</p>")  # loads what every render needs, so that the first figure is the data's

def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start

first = timed(lambda: program.render(data))
warm, faults = [], []
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    warm.append(timed(lambda: program.render(data)))
    faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
dumps = [timed(lambda: json.dumps(data)) for _ in range(max(3, runs))]
print(json.dumps({"first": first, "warm": statistics.median(warm), "dumps": statistics.median(dumps),
                  "faults": statistics.median(faults)}))
"""

CASES = ["rows_50000", "items_1500000", "json_5mb", "sort_group_100000"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only")
    args = parser.parse_args()
    env = dict(os.environ)
    package = env.get("ZELVO_PLENIX_PYTHON") or os.path.join(os.path.dirname(__file__), "..", "python")
    env["PYTHONPATH"] = package + os.pathsep + env.get("PYTHONPATH", "")
    print(f"{'case':20} {'first ms':>9} {'warm ms':>8} {'dumps ms':>9} {'first/dumps':>12} {'warm/dumps':>11}"
          f" {'warm faults':>12}")
    for name in CASES:
        if args.only and name != args.only:
            continue
        done = subprocess.run([sys.executable, "-c", CHILD, name, str(args.runs)], capture_output=True, env=env)
        if done.returncode != 0:
            print(f"{name:20} failed: {done.stderr.decode()[-300:]}")
            continue
        r = json.loads(done.stdout)
        print(f"{name:20} {r['first'] * 1e3:9.1f} {r['warm'] * 1e3:8.1f} {r['dumps'] * 1e3:9.1f}"
              f" {r['first'] / r['dumps']:12.2f} {r['warm'] / r['dumps']:11.2f} {r['faults']:12.0f}")


if __name__ == "__main__":
    main()
