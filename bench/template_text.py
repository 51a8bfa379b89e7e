"""Times ordinary template text work on 20,000 names: joining, splitting,
replacing, membership tests, sorting and grouping without case, and a
20,000-row table styled with custom properties.

Prints milliseconds of template work per case: the fastest of --runs renders
that run it ten times, less the fastest render of an empty template with the
same data, divided by ten. Each template prints little, so the figure is the
template's own work, not layout or the data's conversion.
"""
import argparse
import time

import zelvo_plenix as zp

NAMES = ["Name %05d %s" % (i, "Smith Jones Brown Lee Garcia".split()[i % 5]) for i in range(20000)]
JOINED = ", ".join(NAMES)
DATA = {"names": NAMES, "joined": JOINED, "rows": [{"name": n, "city": "City %d" % (i % 40)} for i, n in enumerate(NAMES)],
        "selected": NAMES[::3]}

# Each template runs its work ten times over the data it names.
CASES = {
    "20,000 names joined": ("names", "{{ names|join(', ')|length }}"),
    "20,000 names joined with ~": ("names", "{% set ns = namespace(s='') %}{% for n in names %}"
                                            "{% set ns.s = ns.s ~ n ~ ', ' %}{% endfor %}{{ ns.s|length }}"),
    "split of 20,000 names": ("joined", "{{ joined.split(', ')|length }}"),
    "replace in 20,000 names": ("joined", "{{ joined|replace(', ', '; ')|length }}{{ joined.replace('Smith', 'Smyth')|length }}"),
    "a word in each of 20,000 names": ("names", "{% for n in names %}{% if 'Lee' in n %}x{% endif %}{% endfor %}"),
    "200 names in 480 KB of text": ("names joined", "{% for n in names[-200:] %}{% if n in joined %}x{% endif %}{% endfor %}"),
    "200 names in a list of 6,667": ("names selected", "{% for n in names[-200:] %}{% if n in selected %}x{% endif %}{% endfor %}"),
    "sort of 20,000 names": ("names", "{{ names|sort|first }}"),
    "sort of 20,000 rows by name": ("rows", "{{ (rows|sort(attribute='name'))[0].name }}"),
    "unique, min and max of 20,000 names": ("names", "{{ names|unique|list|length }} {{ names|min }} {{ names|max }}"),
    "groupby of 20,000 rows": ("rows", "{{ rows|groupby('city')|length }}"),
}
REPEAT = 10

STYLED_ROWS = ("<table>" + "".join("<tr><td>%d</td><td>Name %05d</td></tr>" % (i, i) for i in range(20000)) + "</table>")
STYLED_CSS = (":root { --ink: #333; --rule: 0.5pt solid #ccc; --pad: 2pt 4pt }"
              " td { color: var(--ink); border-bottom: var(--rule); padding: var(--pad) }")


def timed(render, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        render()
        times.append((time.perf_counter() - start) * 1000)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="run the cases whose name contains this text")
    parser.add_argument("--styled", action="store_true", help="also render the styled 20,000-row table")
    args = parser.parse_args()
    for name, (keys, template) in CASES.items():
        if args.only and args.only not in name:
            continue
        data = {key: DATA[key] for key in keys.split()}
        base = timed(lambda: zp.render("", data), args.runs)
        repeated = "{%% for _ in range(%d) %%}%s{%% endfor %%}" % (REPEAT, template)
        ms = timed(lambda: zp.render(repeated, data), args.runs)
        print("%-40s %8.1f ms" % (name, (ms - base) / REPEAT), flush=True)
    if args.styled:
        print("%-40s %8.1f ms" % ("20,000 styled rows with var()",
                                   timed(lambda: zp.render(STYLED_ROWS, css=STYLED_CSS), max(1, args.runs // 3))))


if __name__ == "__main__":
    main()
