"""Table cells that span rows across page breaks: the rows such a cell covers move to the next page
together when they fit there, and a group taller than a page carries the cell's content on with its
rows, its background painted on every page. Nothing of the table reaches below the body's foot or
the running footer, repeated header rows still repeat, and no glyph is drawn over another. Read back
with poppler (word boxes), qpdf (the filled rectangles of each page) and the overprint checker kept
beside the repository."""
import os
import subprocess
import sys
import tempfile

import pytest

import zelvo_plenix as zp
from page_words import find, word_boxes
from test_split_boxes import page_fills

MM = 72 / 25.4  # points per millimetre
PAGE_H = 148 * MM  # A6-sized sheet, 10 mm margins
BODY_FOOT = PAGE_H - 10 * MM
DARK = (0.133, 0.2, 0.267)  # #223344
INTEGRITY = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "tools", "pdf_integrity.py")

TABLE_STYLES = {
    "separate": "",
    "collapsed": "border-collapse: collapse",
    "fixed collapsed": "table-layout: fixed; border-collapse: collapse; width: 100%",
}


def span_table(before, lines, span, table_style="", footer=True, padding=0):
    """A table with a header row, `before` plain rows, then a dark cell of `lines` lines spanning
    `span` rows (its first row "g0", the others "g1"...), three rows after it and a paragraph."""
    css = ("@page { size: 105mm 148mm; margin: 10mm } body { font-size: 9pt; margin: 0 } tr { height: 24px }"
           " td, th { padding: 0; border: 1px solid #888 } table { %s }" % table_style)
    rows = "".join("<tr><td>row%d</td><td>cell%d</td><td>c</td></tr>" % (i, i) for i in range(before))
    cell = "<br>".join("dark%d" % i for i in range(lines))
    group = ('<tr><td rowspan="%d" style="background: #223344; color: #fff; padding: %dpx">%s</td>'
             "<td>g0</td><td>x0</td></tr>" % (span, padding, cell))
    group += "".join("<tr><td>g%d</td><td>x%d</td></tr>" % (i, i) for i in range(1, span))
    after = "".join("<tr><td>after%d</td><td>x</td><td>y</td></tr>" % i for i in range(3))
    running = "<t:running-footer><p>Footer</p></t:running-footer>" if footer else ""
    html = (running + "<table><thead><tr><th>Head</th><th>H2</th><th>H3</th></tr></thead>%s%s%s</table><p>tail</p>"
            % (rows, group, after))
    pdf, _, _ = zp.compile(html).render_full(css=css)
    return pdf


def overprints(pdf):
    """What the overprint checker reports, or None when it is clean (or not beside the
    repository: the word-box checks still run)."""
    if not os.path.exists(INTEGRITY):
        return None
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        run = subprocess.run([sys.executable, INTEGRITY, f.name], capture_output=True, text=True)
    return None if run.returncode == 0 else run.stdout


def check_body(pdf, lines):
    """Every word of the body above the footer (or the body's foot), each line of the dark cell
    printed once, nothing drawn over anything; the word boxes per page."""
    pages = word_boxes(pdf)
    for number, words in enumerate(pages, 1):
        foot = min([w[2] for w in words if w[0] == "Footer"], default=BODY_FOOT)
        low = [w for w in words if w[0] != "Footer" and w[4] > foot + 0.5]
        assert not low, "page %d: %r below the body's foot %.1f" % (number, low[:3], foot)
    texts = [w[0] for words in pages for w in words]
    assert all(texts.count("dark%d" % i) == 1 for i in range(lines))
    assert overprints(pdf) is None, overprints(pdf)
    return pages


def dark_fills(pdf):
    """Per page, the dark cell's filled rectangles."""
    return [[r for colour, r in fills if colour == DARK] for fills in page_fills(pdf)]


# --- a group that fits on a page moves there whole ----------------------------------------------

@pytest.mark.parametrize("before", [12, 14, 15, 16])
@pytest.mark.parametrize("span", [2, 3, 4, 6])
def test_rows_under_a_spanning_cell_move_to_the_next_page_together(before, span):
    pdf = span_table(before, 6, span)
    pages = check_body(pdf, 6)
    page_of = {w[0]: number for number, words in enumerate(pages, 1) for w in words}
    group = ["g%d" % i for i in range(span)] + ["dark%d" % i for i in range(6)]
    assert len({page_of[word] for word in group}) == 1, {word: page_of[word] for word in group}
    # the dark cell's background lies on that page only, and within the body
    fills = dark_fills(pdf)
    assert [number for number, rects in enumerate(fills, 1) if rects] == [page_of["g0"]]
    assert all(r[1] >= PAGE_H - BODY_FOOT - 0.5 for r in fills[page_of["g0"] - 1])


@pytest.mark.parametrize("style", TABLE_STYLES)
def test_issue_group_cell_no_longer_runs_over_the_footer(style):
    # fourteen rows of 24 px before a six-line cell: it used to cover the running footer,
    # with fifteen it ran past the sheet's edge
    for before in (14, 15):
        pdf = span_table(before, 6, 6, TABLE_STYLES[style])
        pages = check_body(pdf, 6)
        assert find(pages, "dark0")[0] == find(pages, "g0")[0] == find(pages, "g5")[0] == 2


# --- a group taller than a page continues with its rows ------------------------------------------

@pytest.mark.parametrize("style", TABLE_STYLES)
@pytest.mark.parametrize("before, lines, span, footer, padding", [
    (0, 60, 2, True, 0),
    (10, 60, 4, True, 11),
    (17, 40, 3, False, 0),
    (5, 100, 4, True, 6),
])
def test_spanning_cell_taller_than_a_page_continues_on_the_pages_of_its_rows(style, before, lines, span,
                                                                           footer, padding):
    pdf = span_table(before, lines, span, TABLE_STYLES[style], footer, padding)
    pages = check_body(pdf, lines)
    first, _ = find(pages, "dark0")
    last, _ = find(pages, "dark%d" % (lines - 1))
    assert last > first
    assert find(pages, "g0")[0] == first
    fills = dark_fills(pdf)
    for number in range(first, last + 1):
        words = pages[number - 1]
        # the header row repeats above the cell's continuation
        heads = [w for w in words if w[0] == "Head"]
        darks = [w for w in words if w[0].startswith("dark")]
        assert heads and darks and heads[0][4] <= min(w[2] for w in darks) + 0.5
        # its background is painted under every one of its words on the page
        rects = fills[number - 1]
        assert rects, "page %d has no dark background" % number
        for w in darks:
            y = PAGE_H - (w[2] + w[4]) / 2
            assert any(r[1] <= y <= r[3] and r[0] <= w[1] and w[3] <= r[2] for r in rects), (number, w)
    # the rows after the group follow the cell's last line
    after_page, after = find(pages, "after0")
    assert after_page > last or (after_page == last and after[2] >= max(
        w[4] for w in pages[last - 1] if w[0].startswith("dark")) - 0.5)
    assert find(pages, "tail")[0] >= after_page


def test_two_spanning_cells_side_by_side_continue_together():
    css = "@page { size: 105mm 148mm; margin: 10mm } body { font-size: 9pt; margin: 0 } tr { height: 24px }"
    left = "<br>".join("left%d" % i for i in range(50))
    right = "<br>".join("right%d" % i for i in range(30))
    html = ("<t:running-footer><p>Footer</p></t:running-footer><table>"
            + "".join("<tr><td>r%d</td><td>s</td><td>t</td></tr>" % i for i in range(8))
            + '<tr><td rowspan="3" style="background: #223344; color: #fff">%s</td><td>m0</td>'
              '<td rowspan="2">%s</td></tr><tr><td>m1</td></tr><tr><td>m2</td><td>n2</td></tr>' % (left, right)
            + "<tr><td>end</td><td>e</td><td>e</td></tr></table>")
    pdf, _, _ = zp.compile(html).render_full(css=css)
    pages = word_boxes(pdf)
    for number, words in enumerate(pages, 1):
        foot = min([w[2] for w in words if w[0] == "Footer"], default=BODY_FOOT)
        assert all(w[4] <= foot + 0.5 for w in words if w[0] != "Footer"), number
    texts = [w[0] for words in pages for w in words]
    assert all(texts.count("left%d" % i) == 1 for i in range(50))
    assert all(texts.count("right%d" % i) == 1 for i in range(30))
    assert overprints(pdf) is None, overprints(pdf)
    # the row after the group starts below both cells
    end_page, end = find(pages, "end")
    for word in ("left49", "right29"):
        page, box = find(pages, word)
        assert page < end_page or box[4] <= end[2] + 0.5


@pytest.mark.parametrize("style", ["collapsed", "fixed collapsed"])
@pytest.mark.parametrize("content", ["Monday", ""])
def test_short_spanning_cell_is_painted_beside_its_rows_on_every_page(style, content):
    # a one-word or empty cell spanning forty rows: its text lies on one page, its background
    # and borders reach over the rows on every page they take
    css = ("@page { size: 105mm 148mm; margin: 10mm } body { font-size: 9pt; margin: 0 } td { border: 1px solid #888 }"
           " table { %s }" % TABLE_STYLES[style])
    rows = ('<tr><td rowspan="40" style="background: #223344; color: #fff; width: 40px">%s</td><td>r0</td></tr>'
            % content + "".join("<tr><td>r%d</td></tr>" % i for i in range(1, 40)))
    html = ("<t:running-footer><p>Footer</p></t:running-footer><p>lead</p><table><thead><tr><th>Day</th>"
            "<th>Slot</th></tr></thead>%s<tr><td>end</td><td>e</td></tr></table>" % rows)
    pdf, _, _ = zp.compile(html).render_full(css=css)
    pages = check_body(pdf, 0)
    fills = dark_fills(pdf)
    row_pages = sorted({find(pages, "r%d" % i)[0] for i in range(40)})
    assert len(row_pages) >= 2 and row_pages[0] == find(pages, "lead")[0] == 1
    for number in row_pages:
        rects = fills[number - 1]
        assert rects, "page %d has no dark background" % number
        for w in pages[number - 1]:
            if w[0].startswith("r") and w[0][1:].isdigit():
                y = PAGE_H - (w[2] + w[4]) / 2
                assert any(r[1] <= y <= r[3] for r in rects), (number, w)
        # and nothing of it below the body
        foot = min(w[2] for w in pages[number - 1] if w[0] == "Footer")
        assert all(r[1] >= PAGE_H - foot - 0.5 for r in rects)
    # the row after the group is not beside the cell
    end_page, end = find(pages, "end")
    assert all(r[1] >= PAGE_H - end[2] - 0.5 for r in fills[end_page - 1])


def test_tagged_spanning_cell_split_over_pages_stays_its_rows_first_cell():
    pikepdf = pytest.importorskip("pikepdf")
    import io
    css = "@page { size: 105mm 148mm; margin: 10mm } body { font-size: 9pt; margin: 0 } tr { height: 24px }"
    cell = "<br>".join("dark%d" % i for i in range(60))
    html = ("<table>" + "".join("<tr><td>row%d</td><td>c</td></tr>" % i for i in range(5))
            + '<tr><td rowspan="3">%s</td><td>g0</td></tr><tr><td>g1</td></tr><tr><td>g2</td></tr>' % cell
            + "<tr><td>after</td><td>x</td></tr></table>")
    pdf = zp.render(html, {}, css, pdf_ua=True, lang="en")
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        subprocess.run(["qpdf", "--check", f.name], capture_output=True, check=True)
    doc = pikepdf.open(io.BytesIO(pdf))
    assert len(doc.pages) >= 3

    def kids(element):
        k = element.get("/K")
        return [] if k is None else list(k) if isinstance(k, pikepdf.Array) else [k]

    def elements(element, kind):
        found = [element] if element.get("/S") == kind else []
        for k in kids(element):
            if isinstance(k, pikepdf.Dictionary) and "/S" in k:
                found += elements(k, kind)
        return found

    rows = elements(doc.Root.StructTreeRoot, "/TR")
    assert len(rows) == 9
    contents = [[len(kids(cell)) for cell in kids(row)] for row in rows]
    # the spanning cell is one element holding all its lines, before the other cell of its row
    assert contents[5][0] >= 60 and len(contents[5]) == 2
    assert all(n < 60 for i, row in enumerate(contents) for j, n in enumerate(row) if (i, j) != (5, 0))
