"""Word boxes of rendered PDFs as poppler reads them, shared by the page tests."""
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
