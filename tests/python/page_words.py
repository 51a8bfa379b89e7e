"""Word boxes and rasterised pages of rendered PDFs as poppler reads them, shared by the page tests."""
import re
import subprocess


def word_boxes(pdf):
    """Per page, the words poppler finds as (text, x_min, y_min, x_max, y_max) in points."""
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True)
    pages = []
    for line in out.stdout.decode("utf-8").splitlines():
        if "<page " in line:
            pages.append([])
        m = re.search(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', line)
        if m:
            pages[-1].append((m.group(5),) + tuple(float(v) for v in m.group(1, 2, 3, 4)))
    return pages


def find(pages, text):
    """(page number from 1, box) of the first word equal to `text`."""
    for number, words in enumerate(pages, 1):
        for w in words:
            if w[0] == text:
                return number, w
    raise AssertionError("%r not found" % text)


def gray_rows(pdf, page=1, dpi=72):
    """The rows of a rasterised page as bytes of gray levels (255 white)."""
    out = subprocess.run(["pdftoppm", "-gray", "-r", str(dpi), "-f", str(page), "-l", str(page), "-"],
                         input=pdf, capture_output=True, check=True).stdout
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", out)
    width, height = int(header.group(1)), int(header.group(2))
    data = out[header.end():]
    return [data[y * width:(y + 1) * width] for y in range(height)]
