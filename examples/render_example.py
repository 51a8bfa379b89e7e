"""Renders every example document in this folder.

Each example is `<name>.html` with `<name>.css` and `<name>.json` beside it, and optionally
`<name>.options.json` holding extra keyword arguments for `zelvo_plenix.render`. The invoice is
written to the path named on the command line; every other example goes next to it as `<name>.pdf`.
"""
import glob
import json
import os
import sys

import zelvo_plenix

here = os.path.dirname(os.path.abspath(__file__))


def read(name, ext, default=None):
    path = os.path.join(here, name + ext)
    if not os.path.exists(path):
        return default
    with open(path, encoding="utf-8") as f:
        return json.load(f) if ext.endswith(".json") else f.read()


def render_one(name, out_path):
    data = read(name, ".json", {})
    options = read(name, ".options.json", {})
    meta = options.pop("meta", {"title": name})
    if name == "invoice":
        meta = {"title": "Invoice " + data["number"]}
    pdf = zelvo_plenix.render(read(name, ".html"), data, css=read(name, ".css", ""), meta=meta, **options)
    with open(out_path, "wb") as f:
        f.write(pdf)
    print("wrote %s (%d bytes)" % (out_path, len(pdf)))


def main(out_path):
    out_dir = os.path.dirname(os.path.abspath(out_path))
    names = sorted(os.path.basename(p)[:-5] for p in glob.glob(os.path.join(here, "*.html")))
    for name in names:
        render_one(name, out_path if name == "invoice" else os.path.join(out_dir, name + ".pdf"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "example.pdf"))
