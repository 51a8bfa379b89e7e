"""Where flex and grid containers put what does not fit and what is taken out
of the flow: word boxes read back with poppler."""
import pytest

import zelvo_plenix as zp
from test_item_minimum import MARGIN, overlaps, word, words

BEFORE = '<p style="margin:0;height:100px">Before</p>'


@pytest.mark.parametrize("html, axis", [
    # Content larger than its container starts at the start edge; it spills
    # past the end only.
    ('<div style="display:flex;flex-direction:column;height:100px;justify-content:{mode}">'
     '<div style="flex:none;height:200px">FIRST</div></div>', "y"),
    ('<div style="display:flex;flex-direction:column;height:100px;justify-content:{mode}">'
     '<div style="flex:none;height:120px">FIRST</div><div style="flex:none;height:80px">Second</div></div>', "y"),
    ('<div style="display:flex;flex-direction:column-reverse;height:100px;justify-content:{mode}">'
     '<div style="flex:none;height:80px">Second</div><div style="flex:none;height:120px">FIRST</div></div>', "y"),
    ('<div style="display:flex;width:100px;justify-content:{mode}"><div style="flex:none;width:200px">FIRST</div>'
     '</div>', "x"),
    ('<div style="display:flex;flex-direction:row-reverse;width:100px;justify-content:{mode}">'
     '<div style="flex:none;width:80px">Second</div><div style="flex:none;width:80px">FIRST</div></div>', "x"),
    ('<div style="display:grid;width:100px;grid-template-columns:200px;justify-content:{mode}"><div>FIRST</div>'
     '</div>', "x"),
    ('<div style="display:grid;width:100px;grid-template-columns:80px 80px;justify-content:{mode}">'
     '<div>FIRST</div><div>Second</div></div>', "x"),
], ids=["column", "column-two", "column-reverse", "row", "row-reverse", "grid-column", "grid-columns"])
@pytest.mark.parametrize("mode", ["space-around", "space-evenly"])
@pytest.mark.parametrize("before", [False, True], ids=["page-top", "after-text"])
def test_overflowing_content_starts_at_the_start_edge(html, axis, mode, before):
    pdf = zp.render((BEFORE if before else "") + html.format(mode=mode))
    first = word(pdf, "FIRST")
    top = MARGIN + (100 if before else 0)
    if axis == "y":
        assert first[2] == pytest.approx(top, abs=1)
    else:
        assert first[1] == pytest.approx(MARGIN, abs=1)
        assert first[2] == pytest.approx(top, abs=1)


@pytest.mark.parametrize("mode, x", [("space-around", 50), ("space-evenly", 50), ("space-between", 0)])
def test_spacing_with_room_is_unchanged(mode, x):
    pdf = zp.render(f'<div style="display:flex;width:200px;justify-content:{mode}">'
                    '<div style="width:100px">FIRST</div></div>')
    assert word(pdf, "FIRST")[1] == pytest.approx(MARGIN + x, abs=1)


CONTAINER = "position:relative;padding:20px;border:10px solid;width:300px"


@pytest.mark.parametrize("display", ["flex", "grid"])
def test_positioned_children_are_placed_against_the_padding_box(display):
    pdf = zp.render(f'<div style="display:{display};{CONTAINER}"><div style="height:40px">In flow text</div>'
                    '<div style="position:absolute;left:0;top:0">TL</div>'
                    '<div style="position:absolute;right:0;bottom:0;height:19px;line-height:19px">BR</div>'
                    '<div style="position:absolute;left:50%;top:0;margin-left:5px">MID</div></div>')
    tl, br, mid, text = word(pdf, "TL"), word(pdf, "BR"), word(pdf, "MID"), word(pdf, "In")
    inside = MARGIN + 10  # the padding box, within the 10 px border
    assert tl[1] == pytest.approx(inside, abs=0.5) and tl[2] == pytest.approx(inside, abs=1)
    # The padding box is 340 px wide and 80 px tall.
    assert br[3] == pytest.approx(inside + 340, abs=1.5)
    assert br[4] == pytest.approx(inside + 80, abs=1.5)
    assert mid[1] == pytest.approx(inside + 170 + 5, abs=0.5)
    # The in-flow text keeps its place at the content edge, clear of TL.
    assert text[1] == pytest.approx(MARGIN + 30, abs=0.5)
    assert not overlaps(words(pdf))


@pytest.mark.parametrize("rows", ["", "grid-template-rows:40px;"], ids=["implicit-rows", "explicit-rows"])
def test_bottom_inset_in_a_grid_of_set_height(rows):
    pdf = zp.render(f'<div style="display:grid;{rows}height:200px;{CONTAINER}"><div>In flow text</div>'
                    '<div style="position:absolute;left:0;bottom:0;line-height:20px">FOOT</div></div>')
    # Padding box: 10 px inside the border, 200 + 40 px tall.
    assert word(pdf, "FOOT")[4] == pytest.approx(MARGIN + 10 + 240, abs=3)
    assert word(pdf, "FOOT")[2] > MARGIN + 200


@pytest.mark.parametrize("display", ["flex", "grid"])
def test_positioned_children_without_insets_stay_at_the_content_edge(display):
    pdf = zp.render(f'<div style="display:{display};{CONTAINER}">'
                    '<div style="position:absolute">STATIC</div></div>')
    static = word(pdf, "STATIC")
    assert static[1] == pytest.approx(MARGIN + 30, abs=0.5)
    assert static[2] == pytest.approx(MARGIN + 30, abs=1)


@pytest.mark.parametrize("display", ["flex", "grid"])
def test_container_that_is_not_positioned_leaves_insets_to_the_positioned_ancestor(display):
    pdf = zp.render(f'<div style="position:relative;padding:5px"><div style="display:{display};padding:20px;'
                    'margin-left:50px"><div>In flow</div><div style="position:absolute;left:0;top:0">ABS</div>'
                    '</div></div>')
    absolute = word(pdf, "ABS")
    assert absolute[1] == pytest.approx(MARGIN, abs=0.5)
    assert absolute[2] == pytest.approx(MARGIN, abs=1)


PLEX = "font-family:'IBM Plex Mono';font-size:13px;line-height:18px"


@pytest.mark.parametrize("width", [120, 113, 127, 134, 146])
def test_grid_rows_are_as_tall_as_their_cells(width):
    # Texts whose lines exactly fill their auto columns at some of these
    # widths: measured at one width and laid out a fraction narrower, the
    # last line fell below the row, under what follows it.
    pdf = zp.render(f'<div style="width:{width}px;{PLEX}"><div style="display:grid;grid-template-columns:auto auto">'
                    '<div>yltelo&nbsp;tesulom</div><div>sulru</div><div>neterjo omnefi nefitesa 66908</div><div></div>'
                    '</div><p>AFTER</p></div>')
    after = word(pdf, "AFTER")
    assert all(w[4] <= after[2] + 0.5 for w in words(pdf) if w[0] != "AFTER")
    assert not overlaps(words(pdf))
