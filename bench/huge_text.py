"""Times a render whose body is one huge text node, and reports its peak memory.

Each size runs in a fresh child process so that the peak resident size belongs
to that render alone. The text is words of a small vocabulary in one `p`, as
data pasted into a template, e.g. a log or a contract body. `--script cjk`
uses Chinese text (no spaces) in a caller font given with `--font`.

    python3 bench/huge_text.py                 # 1, 2, 5 and 10 MB
    python3 bench/huge_text.py --sizes 2 --save out/huge.pdf
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

WORDS = ("quarterly", "revenue", "customer", "delivery", "balance", "forecast", "region", "margin",
         "supplier", "inventory", "account", "period", "service", "growth", "contract", "review",
         "a", "of", "to", "in", "and", "the", "1", "2024", "net", "per", "unit", "total")


def latin_text(size):
    out = []
    n = 0
    k = 0
    while n < size:
        w = WORDS[(k * 7 + k // 5) % len(WORDS)]
        out.append(w)
        n += len(w) + 1
        k += 1
    return " ".join(out)[:size]


def cjk_text(size):
    base = "".join(chr(0x4E00 + (k * 37) % 2000) for k in range(97)) + "，"
    reps = size // len(base.encode()) + 1
    return (base * reps)[: size // 3]


def child(args):
    import zelvo_plenix as zp

    text = (cjk_text if args.script == "cjk" else latin_text)(int(args.child * 1_000_000))
    kw = {"css": "body { font-size: 10pt; }", "meta": {"creation_date": 1700000000}}
    if args.font:
        with open(args.font, "rb") as f:
            kw["fonts"] = zp.Fonts.load([f.read()])
        kw["css"] = "body { font-family: font0; font-size: 10pt; }"
    program = zp.compile("<p>{{ text }}</p>")
    t0 = time.perf_counter()
    pdf, _, pages = program.render_full({"text": text}, **kw)
    seconds = time.perf_counter() - t0
    if args.save:
        with open(args.save, "wb") as f:
            f.write(pdf)
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"seconds": seconds, "peak_mb": peak_mb, "pages": pages, "pdf_mb": len(pdf) / 1e6}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1,2,5,10", help="text sizes in MB, comma-separated")
    ap.add_argument("--script", choices=("latin", "cjk"), default="latin")
    ap.add_argument("--font", help="font file for --script cjk")
    ap.add_argument("--save", help="write the PDF of the (last) render here")
    ap.add_argument("--child", type=float, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child is not None:
        child(args)
        return 0
    base = [sys.executable, os.path.abspath(__file__), "--script", args.script]
    if args.font:
        base += ["--font", args.font]
    if args.save:
        base += ["--save", args.save]
    for size in args.sizes.split(","):
        out = subprocess.run(base + ["--child", size], capture_output=True, text=True)
        if out.returncode != 0:
            print("%5s MB: failed (%s)" % (size, out.stderr.strip().splitlines()[-1:] or out.returncode))
            continue
        r = json.loads(out.stdout)
        print("%5s MB %-5s text: %7.2f s  peak %7.1f MB  %5d pages  PDF %6.1f MB"
              % (size, args.script, r["seconds"], r["peak_mb"], r["pages"], r["pdf_mb"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
