"""Flex items and fr grid tracks never shrink below their content: word
boxes read back with poppler show no text printed over a neighbour's."""
import re
import subprocess
import tempfile

import pytest

import zelvo_plenix as zp

# A4 with the default 20 mm margins, in CSS px.
MARGIN = 20 / 25.4 * 96
LONG = "Unbreakable-reference-KX-2024-000173-B"  # wider than 200 px at 16 px


def words(pdf):
    """(text, x0, y0, x1, y1) per word of page 1, in CSS px from the top left."""
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        out = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", f.name, "-"], capture_output=True,
                             check=True).stdout.decode("utf-8")
    found = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)
    return [(w, *(float(v) / 0.75 for v in box)) for *box, w in found]


def chars(pdf):
    """(character, x0, y0, x1, y1) per glyph of page 1 as mupdf reads it, in CSS px."""
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        out = subprocess.run(["mutool", "draw", "-F", "stext", "-o", "-", f.name], capture_output=True,
                             check=True).stdout.decode("utf-8")
    result = []
    for quad, c in re.findall(r'<char quad="([-\d. ]+)"[^>]* c="([^"]*)"/>', out.split("</page>")[0]):
        q = [float(v) / 0.75 for v in quad.split()]
        result.append((c, min(q[0::2]), min(q[1::2]), max(q[0::2]), max(q[1::2])))
    return result


def word(pdf, text):
    matches = [w for w in words(pdf) if w[0] == text]
    assert len(matches) == 1, (text, words(pdf))
    return matches[0]


def overlaps(boxes):
    """Pairs of boxes printed over each other: more than 1.5 px across and
    over half the height of the lower one on the same line. Glyph boxes of
    neighbouring letters and lines touch or overlap a little, never so much."""
    found = []
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            dx = min(a[3], b[3]) - max(a[1], b[1])
            dy = min(a[4], b[4]) - max(a[2], b[2])
            if dx > 1.5 and dy > 0.5 * min(a[4] - a[2], b[4] - b[2]):
                found.append((a, b))
    return found


@pytest.mark.parametrize("html", [
    # label and value
    f'<div style="display:flex;width:200px"><div>Note:</div><div>{LONG} and more text</div></div>',
    f'<div style="display:flex;width:200px;gap:8px"><div style="flex:1">Customer:</div>'
    f'<div style="flex:1">{LONG}</div></div>',
    f'<div style="display:flex;width:200px"><div style="flex:1 1 0">Ref</div><div style="flex:2 1 0">{LONG}</div>'
    f'<div style="flex:1 1 0">Total</div></div>',
    f'<div style="display:flex;width:200px;justify-content:space-between"><div>Reference</div>'
    f'<div style="width:50%">{LONG}</div></div>',
    # a nested label/value row keeps its parent item wide enough
    f'<div style="display:flex;width:200px"><div style="flex:1"><div style="display:flex">'
    f'<span>Due:</span><span>{LONG}</span></div></div><div style="flex:1">Beside</div></div>',
    # a grid inside an item or a cell needs all its columns
    f'<div style="display:flex;width:300px"><div><div style="display:grid;grid-template-columns:1fr 1fr">'
    f'<div>{LONG}</div><div>{LONG}</div></div></div><div>Neighbour text</div></div>',
    f'<div style="display:grid;grid-template-columns:1fr 1fr;width:300px"><div><div style="display:grid;'
    f'grid-template-columns:auto auto;gap:4px"><div>{LONG}</div><div>{LONG}</div></div></div><div>Beside</div></div>',
    # grids of fr columns
    f'<div style="display:grid;grid-template-columns:1fr 1fr;width:300px"><div>{LONG}</div><div>Second column</div></div>',
    f'<div style="display:grid;grid-template-columns:repeat(3, 1fr);gap:10px;width:300px">'
    f'<div>One</div><div>{LONG}</div><div>Three</div><div>Four</div><div>Five</div><div>Six</div></div>',
    f'<div style="display:grid;grid-template-columns:2fr 1fr;width:300px"><div>Amount</div><div>{LONG}</div></div>',
    f'<div style="display:grid;grid-template-columns:100px 1fr 1fr;width:300px"><div>Fixed</div>'
    f'<div>{LONG}</div><div>Last</div></div>',
    f'<div style="display:grid;grid-template-columns:1fr 1fr;width:300px"><div style="width:60%">{LONG}</div>'
    f'<div>Second</div></div>',
], ids=["label-value", "flex-one", "zero-basis", "percent-width", "nested-row", "grid-in-flex", "grid-in-grid",
        "grid-1fr", "grid-repeat", "grid-2fr", "grid-fixed-and-fr", "grid-percent-width"])
def test_no_text_prints_over_a_neighbour(html):
    pdf = zp.render(html + "<p>After</p>")
    assert LONG in "".join(w[0] for w in words(pdf))
    # Glyph boxes, so that touching words that poppler joins are checked too.
    assert not overlaps(words(pdf))
    assert not overlaps([c for c in chars(pdf) if c[0] != " "])


def test_content_that_cannot_fit_overflows_the_row():
    pdf = zp.render(f'<div style="display:flex;width:200px;gap:10px"><div>Note:</div><div>{LONG}</div></div>')
    note, long = word(pdf, "Note:"), word(pdf, LONG)
    # The value starts where the label ends: the label keeps its width and
    # the value its longest word, so the row runs past the 200 px.
    assert long[1] == pytest.approx(note[3] + 10, abs=1)
    assert long[3] > MARGIN + 200
    assert note[1] == pytest.approx(MARGIN, abs=0.5)


@pytest.mark.parametrize("html, target, x", [
    # An explicit zero minimum, a clipping item and minmax(0, 1fr) may all
    # shrink below their content.
    (f'<div style="display:flex;width:200px"><div style="flex:1;min-width:0">A</div>'
     f'<div style="flex:1;min-width:0">{LONG}</div></div>', LONG, 100),
    (f'<div style="display:flex;width:200px"><div style="flex:1">A</div>'
     f'<div style="flex:1;overflow:hidden">{LONG}</div></div>', LONG, 100),
    (f'<div style="display:flex;width:200px"><div style="flex:1">A</div>'
     f'<div style="flex:1;min-width:auto;overflow:hidden">{LONG}</div></div>', LONG, 100),
    (f'<div style="display:grid;grid-template-columns:1fr 1fr;width:300px">'
     f'<div style="overflow:hidden">{LONG}</div><div>Second</div></div>', "Second", 150),
    (f'<div style="display:grid;grid-template-columns:minmax(0, 1fr) minmax(0, 1fr);width:300px">'
     f'<div>{LONG}</div><div>Second</div></div>', "Second", 150),
    (f'<div style="display:grid;grid-template-columns:1fr 1fr;width:300px">'
     f'<div style="min-width:0">{LONG}</div><div>Second</div></div>', "Second", 150),
    # A definite width smaller than the content caps the minimum.
    (f'<div style="display:flex;width:100px"><div style="width:60px">{LONG}</div>'
     f'<div style="width:80px">Second</div></div>', "Second", 60),
    # So does a maximum width.
    (f'<div style="display:flex;width:100px"><div style="max-width:70px">{LONG}</div>'
     f'<div style="width:80px">Second</div></div>', "Second", 70),
], ids=["min-width-0", "overflow-hidden", "auto-but-clipped", "grid-item-clipped", "minmax-0", "grid-item-min-width-0", "width-caps", "max-width-caps"])
def test_explicit_or_capped_minimum_lets_items_shrink(html, target, x):
    assert word(zp.render(html), target)[1] == pytest.approx(MARGIN + x, abs=1)


def test_item_with_a_set_width_shrinks_to_its_content():
    # Its own 300 px is more than its content needs: it shrinks as far as
    # its widest word, no further.
    pdf = zp.render('<div style="display:flex;width:200px"><div style="width:300px">Short words only</div>'
                    '<div style="width:300px">Second</div></div>')
    short, second = word(pdf, "Short"), word(pdf, "Second")
    assert second[1] == pytest.approx(MARGIN + 100, abs=1)
    assert not overlaps(words(pdf))
    assert short[1] == pytest.approx(MARGIN, abs=0.5)


@pytest.mark.parametrize("container, item, body, top", [
    # Set heights larger than their one line of content shrink to share
    # the container's 100 px.
    (100, "height:80px", "One", 50),
    # Content taller than the set height: the set height is the minimum,
    # and the column overflows its container instead.
    (50, "height:40px;line-height:20px", "One<br>two<br>three", 40),
    # Content height is the minimum of an item with a zero basis.
    (50, "flex:1 1 0;line-height:20px", "One<br>two<br>three", 60),
])
def test_column_items_shrink_no_further_than_their_minimum(container, item, body, top):
    pdf = zp.render(f'<div style="display:flex;flex-direction:column;height:{container}px">'
                    f'<div style="{item}">{body}</div><div style="{item}">Next</div></div>')
    assert word(pdf, "Next")[2] == pytest.approx(MARGIN + top, abs=4)


@pytest.mark.parametrize("width", [205, 253, 311, 336, 337])
def test_flex_items_are_laid_out_at_the_width_they_were_measured_at(width):
    # At these widths the items' shares are fractional; laid out a fraction
    # narrower than measured, the text took one more line than the row had
    # room for and ran over the row below.
    text = "Delivery address and invoice reference for the customer account number"
    html = "".join('<div style="display:flex;width:%.2fpx"><div style="flex:1">%s</div>'
                   '<div style="flex:1;padding-left:3px">%s more words</div></div>' % (width + k / 3, text, text)
                   for k in range(3)) + "<p>AFTER</p>"
    pdf = zp.render(html, {})
    assert overlaps(words(pdf)) == []
    after = word(pdf, "AFTER")
    assert all(w[4] <= after[2] + 0.5 for w in words(pdf) if w[0] != "AFTER")


EDGES = "box-sizing:border-box;padding:10px;border:10px solid"


@pytest.mark.parametrize("html, axis", [
    # A set size below the padding and border: the item keeps 40 px, and the
    # next item starts past its border, down a column, in a grid row, and
    # across a row or a column track.
    (f'<div style="display:flex;flex-direction:column"><div style="height:30px;{EDGES}">A</div>'
     '<div>NEXT</div></div>', "y"),
    (f'<div style="display:flex;flex-direction:column;height:60px"><div style="height:30px;flex:0 1 100px;{EDGES}">'
     'A</div><div style="flex:0 0 20px">NEXT</div></div>', "y"),
    (f'<div style="display:grid"><div style="height:30px;{EDGES}">A</div><div>NEXT</div></div>', "y"),
    (f'<div style="display:grid;grid-template-rows:auto auto"><div style="height:30px;{EDGES}">A</div>'
     '<div>NEXT</div></div>', "y"),
    (f'<div style="display:flex"><div style="width:30px;{EDGES};padding:0 10px">A</div>'
     '<div>NEXT</div></div>', "x"),
    (f'<div style="display:grid;grid-template-columns:auto 1fr"><div style="width:30px;{EDGES};padding:0 10px">'
     'A</div><div>NEXT</div></div>', "x"),
    (f'<div style="display:grid;grid-template-columns:min-content 1fr"><div style="width:30px;{EDGES};'
     'padding:0 10px">A</div><div>NEXT</div></div>', "x"),
], ids=["column", "column-shrunk", "grid-row", "grid-explicit-rows", "row", "grid-auto-column",
        "grid-min-content-column"])
def test_items_are_never_smaller_than_their_padding_and_border(html, axis):
    nxt = word(zp.render(html), "NEXT")
    start = nxt[2] if axis == "y" else nxt[1]
    assert start >= MARGIN + 40 - 0.5
    assert start == pytest.approx(MARGIN + 40, abs=1)
