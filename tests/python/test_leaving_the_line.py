"""Inline elements that float or are absolutely positioned are laid out as block-level boxes, as the
same element written as a div would be, while the text around them stays one paragraph. Positions
are read back from poppler's word boxes, painting order and links with pikepdf."""
import io
import shutil
import subprocess

import pytest

import zelvo_plenix as zp
from test_paint_order import A4_H, MARGIN, PT, RED, fills_of, hidden_glyphs, paint_events, words

pikepdf = pytest.importorskip("pikepdf")

TOP = A4_H - MARGIN  # the page content's top edge, in points, y down as poppler gives it


@pytest.mark.parametrize("html", [
    '<div style="width:300px"><span style="float:right;background:#fc0">RIGHT</span>Total due now</div>',
    '<div style="width:300px">Total due <span style="float:right">RIGHT</span> now</div>',
    '<div style="width:300px"><span style="display:inline-block;float:right">RIGHT</span>Total due now</div>',
    '<p style="width:300px;margin:0"><b>Total <i>due <span style="float:right">RIGHT</span></i></b> now</p>',
    '<div style="width:300px">Total due now <a href="#end" style="float:right">RIGHT</a></div>'
    '<p><t:anchor name="end"></t:anchor>End</p>',
], ids=["leading span", "mid-line span", "inline-block", "inside inline elements", "internal link"])
def test_floated_inline_element_sits_at_the_edge_beside_its_line(html):
    pdf = zp.render(html)
    found = words(pdf)
    right, total, now = found["RIGHT"], found["Total"], found["now"]
    assert right[2] == pytest.approx(MARGIN + 300 * PT, abs=1)
    assert total[0] == pytest.approx(MARGIN, abs=0.5)
    # One line: the float is beside the text, the text is not split around it.
    assert total[1] == pytest.approx(right[1], abs=1) and now[1] == pytest.approx(total[1], abs=1)
    assert now[2] < right[0]


def test_floated_internal_link_keeps_its_link():
    pdf = zp.render('<div style="width:300px">Total <a href="#end" style="float:right">RIGHT</a></div>'
                    '<p><t:anchor name="end"></t:anchor>End</p>')
    document = pikepdf.open(io.BytesIO(pdf))
    annots = document.pages[0].obj.get("/Annots", [])
    assert len(annots) == 1
    x0, _, x1, _ = (float(v) for v in annots[0].Rect)
    assert x1 == pytest.approx(MARGIN + 300 * PT, abs=1) and x1 - x0 < 60 * PT


CARD = ('<div style="position:relative;padding:8px;background:#f8f8f8%s"><span style="position:absolute;top:0;'
        'right:5px;background:#c00;color:white">SALE</span><h3>Product</h3><p>Fine goods</p></div>')
GREY = (0.973, 0.973, 0.973)


@pytest.mark.parametrize("html, card_right", [
    ('<div style="display:grid;grid-template-columns:200px 200px">' + CARD % "" + '<div>Other</div></div>', 200),
    ('<div style="display:flex;gap:10px">' + CARD % ";width:200px" + '<div>Other</div></div>', 216),
], ids=["grid", "flex row"])
def test_badge_span_is_placed_against_the_cards_padding_box_above_its_background(html, card_right):
    pdf = zp.render(html)
    badge = fills_of(pdf, RED)[0]
    card = fills_of(pdf, GREY)[0]
    assert badge[2] == pytest.approx(MARGIN + (card_right - 5) * PT, abs=0.2)
    assert badge[3] == pytest.approx(card[3], abs=0.2)  # top:0 on the padding box's top edge
    assert badge[2] - badge[0] < 50 * PT  # as wide as its text
    events = paint_events(pdf)
    assert events.index(("fill", GREY, card)) < events.index(("fill", RED, badge))
    assert "SALE" in words(pdf) and not set(hidden_glyphs(pdf)) & set("SALE")
    # The badge leaves the flow: the heading starts at the card's content top.
    assert words(pdf)["Product"][0] == pytest.approx(MARGIN + 8 * PT, abs=0.5)


def test_absolutely_positioned_inline_block_lands_at_its_offsets():
    pdf = zp.render('<div style="position:relative;width:300px;height:100px">Text here '
                    '<span style="display:inline-block;position:absolute;left:50px;top:40px">ABS</span> and more'
                    '</div>')
    found = words(pdf)
    assert found["ABS"][0] == pytest.approx(MARGIN + 50 * PT, abs=0.5)
    assert found["ABS"][1] == pytest.approx(A4_H - TOP + 40 * PT, abs=1.5)
    # The line closes up where the box stood.
    assert found["Text"][1] == pytest.approx(found["more"][1], abs=0.5)
    assert found["and"][0] - found["here"][2] < 6 * PT


@pytest.mark.parametrize("html, expected", [
    # In a shrink-to-fit table cell the float sits beside the text, not over it.
    ('<table><tr><td>Total <span style="float:right">TEN</span></td><td>x</td></tr></table>',
     ["Total", "TEN", "x"]),
    # Relative positioning keeps the element in its line.
    ('<p>Total <span style="position:relative;left:0">TEN</span> x</p>', ["Total", "TEN", "x"]),
    # Float has no effect on a flex item.
    ('<div style="display:flex"><span style="float:right">TEN</span><span>&nbsp;x</span></div>', ["TEN", "x"]),
], ids=["table cell", "relative", "flex item"])
def test_words_stay_in_order_on_one_line_without_overlapping(html, expected):
    found = words(zp.render(html))
    boxes = [found[w] for w in expected]
    assert all(b[1] == pytest.approx(boxes[0][1], abs=1) for b in boxes)
    assert all(a[2] <= b[0] + 0.2 for a, b in zip(boxes, boxes[1:]))
    assert boxes[0][0] == pytest.approx(MARGIN, abs=3)


def test_tagged_output_with_floated_and_positioned_spans_passes_qpdf_check(tmp_path):
    qpdf = shutil.which("qpdf") or pytest.skip("qpdf not installed")
    path = tmp_path / "tagged.pdf"
    path.write_bytes(zp.render('<p>Total <span style="float:right">TEN<t:footnote>Net</t:footnote></span> due</p>'
                               + CARD % "", pdf_ua=True, lang="en"))
    result = subprocess.run([qpdf, "--check", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True).stdout
    assert "Net" in text and "SALE" in text
