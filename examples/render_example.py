"""Renders the example invoice in this folder to the PDF file named on the command line."""
import json
import os
import sys

import zelvo_plenix

here = os.path.dirname(os.path.abspath(__file__))


def main(out_path):
    with open(os.path.join(here, "invoice.html"), encoding="utf-8") as f:
        template = f.read()
    with open(os.path.join(here, "invoice.css"), encoding="utf-8") as f:
        css = f.read()
    with open(os.path.join(here, "invoice.json"), encoding="utf-8") as f:
        data = json.load(f)
    try:
        pdf = zelvo_plenix.render(template, data, css=css, meta={"title": "Invoice " + data["number"]})
    except NotImplementedError as e:
        print("The example cannot be rendered yet: " + str(e), file=sys.stderr)
        return 1
    with open(out_path, "wb") as f:
        f.write(pdf)
    print("wrote %s (%d bytes)" % (out_path, len(pdf)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "example.pdf"))
