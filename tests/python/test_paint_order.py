"""Painting order read back from the content stream with pikepdf: the backgrounds of the blocks in the
flow first, then floats, then the lines, then positioned boxes by z-index, so that no box hides the
text of one painted before it by mistake. Placement of absolutely positioned boxes of auto width is
checked with poppler's word boxes."""
import io
import re
import subprocess

import pytest

import zelvo_plenix as zp

pikepdf = pytest.importorskip("pikepdf")

PT = 0.75  # PDF points per CSS px
A4_H = 841.8898  # points
MARGIN = 20 / 25.4 * 72  # points


def _unicode_map(font):
    out = {}
    if "/ToUnicode" not in font:
        return out
    data = font.ToUnicode.read_bytes()
    for block in re.findall(rb"beginbfchar(.*?)endbfchar", data, re.S):
        for src, dst in re.findall(rb"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>", block):
            out[int(src, 16)] = bytes.fromhex(dst.decode()).decode("utf-16-be", "replace")
    for block in re.findall(rb"beginbfrange(.*?)endbfrange", data, re.S):
        for lo, hi, dst in re.findall(rb"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>", block):
            start = int(dst, 16)
            for k, code in enumerate(range(int(lo, 16), int(hi, 16) + 1)):
                out[code] = chr(start + k)
    return out


def paint_events(pdf, page=0):
    """In painting order: ("fill", colour, (x0, y0, x1, y1)) and ("glyph", char, (x, y)) with the glyph's
    origin moved a little into its body, in points, y up."""
    document = pikepdf.open(io.BytesIO(pdf))
    page = document.pages[page]
    fonts = page.Resources.get("/Font", pikepdf.Dictionary())
    maps = {str(k): _unicode_map(fonts[k]) for k in fonts.keys()}
    events, colour, pending, font, size, x, y = [], None, [], None, 0.0, 0.0, 0.0
    for operands, op in pikepdf.parse_content_stream(page):
        name = str(op)
        if name in ("rg", "k", "g"):
            colour = tuple(round(float(v), 3) for v in operands)
        elif name == "re":
            rx, ry, rw, rh = (float(v) for v in operands)
            pending.append((min(rx, rx + rw), min(ry, ry + rh), max(rx, rx + rw), max(ry, ry + rh)))
        elif name in ("f", "f*"):
            events += [("fill", colour, r) for r in pending]
            pending = []
        elif name == "Tf":
            font, size = str(operands[0]), float(operands[1])
        elif name == "Tm":
            x, y = float(operands[4]), float(operands[5])
        elif name in ("Tj", "TJ"):
            parts = operands[0] if name == "TJ" else [operands[0]]
            for part in parts:
                if not isinstance(part, pikepdf.String):
                    x -= float(part) / 1000 * size
                    continue
                raw = bytes(part)
                for i in range(0, len(raw) - 1, 2):
                    char = maps.get(font, {}).get(int.from_bytes(raw[i:i + 2], "big"), "?")
                    events.append(("glyph", char, (x + 0.2 * size, y + 0.3 * size)))
                    x += 0.5 * size  # the exact advance does not matter for a point inside the glyph
    return events


def _inside(point, rect):
    return rect[0] < point[0] < rect[2] and rect[1] < point[1] < rect[3]


def hidden_glyphs(pdf, page=0):
    """The characters painted over by a fill that comes after them."""
    events = paint_events(pdf, page)
    hidden = []
    for i, (kind, char, point) in enumerate(events):
        if kind == "glyph" and any(e[0] == "fill" and _inside(point, e[2]) for e in events[i + 1:]):
            hidden.append(char)
    return "".join(hidden)


def first_index(events, kind, value):
    return next(i for i, e in enumerate(events) if e[0] == kind and e[1] == value)


def words(pdf):
    out = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", "-", "-"], input=pdf, capture_output=True,
                         check=True).stdout.decode()
    found = re.findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)
    return {w: tuple(float(v) for v in box) for *box, w in found}


def fills_of(pdf, colour):
    return [e[2] for e in paint_events(pdf) if e[0] == "fill" and e[1] == colour]


RED = (0.8, 0.0, 0.0)
YELLOW = (1.0, 0.8, 0.0)
BLUE = (0.867, 0.933, 1.0)

FLOAT = '<div style="float:left;width:160px;background:#fc0">Aside</div>'
PARAGRAPH = '<div style="background:#def;min-height:80px">Body text beside the float, long enough to wrap.</div>'


# --- floats --------------------------------------------------------------------------------


@pytest.mark.parametrize("html", [
    FLOAT + PARAGRAPH,
    # overhanging the parent it is floated in, over the next block
    '<div>' + FLOAT.replace("160px", "160px;height:120px") + 'Lead</div>' + PARAGRAPH,
    '<div style="display:flex"><div style="width:300px">' + FLOAT + PARAGRAPH + '</div></div>',
    '<table><tr><td style="width:400px">' + FLOAT + PARAGRAPH + '</td></tr></table>',
    '<ul><li>' + FLOAT + PARAGRAPH + '</li></ul>',
], ids=["sibling", "overhanging", "flex item", "table cell", "list item"])
def test_float_is_painted_above_the_blocks_around_it(html):
    pdf = zp.render(html)
    assert hidden_glyphs(pdf) == ""
    events = paint_events(pdf)
    # backgrounds of the flow, then the float, then the lines beside it
    assert first_index(events, "fill", BLUE) < first_index(events, "fill", YELLOW) < first_index(events, "glyph", "B")


@pytest.mark.parametrize("template", [
    "<t:running-header>{}</t:running-header><p>Body</p>",
    "<p>Body<t:footnote>{}</t:footnote></p>",
], ids=["running header", "footnote"])
def test_floats_in_bands_are_painted_above_their_blocks(template):
    band = ('<div style="float:left;width:100px;background:#fc0">Aside</div>'
            '<div style="background:#def">Band text beside it</div>')
    pdf = zp.render(template.format(band))
    assert "Aside" in subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True).stdout.decode()
    assert hidden_glyphs(pdf) == ""


def test_pieces_of_a_float_split_over_pages_stay_above_the_blocks_beside_them():
    words = " ".join("w%d" % i for i in range(10))
    pdf = zp.render('<div style="float:left;width:150px">'
                    + '<div style="background:#fc0;margin:4px">Float block %s</div>' % words * 40 + '</div>'
                    + '<div style="background:#def;margin-bottom:6px">Para %s %s %s</div>' % (words, words, words) * 30)
    for page in (0, 1):
        events = paint_events(pdf, page)
        fills = [e[1] for e in events if e[0] == "fill"]
        assert YELLOW in fills and BLUE in fills
        assert max(i for i, c in enumerate(fills) if c == BLUE) < min(i for i, c in enumerate(fills) if c == YELLOW)
        assert hidden_glyphs(pdf, page) == ""


def test_lines_are_painted_above_a_float_they_run_over():
    # A negative margin lets the lines run under the float: they still show.
    pdf = zp.render('<div style="float:left;width:200px;height:60px;margin-right:-200px;background:#fc0"></div>'
                    '<p style="background:#def">Text over the float</p>')
    assert hidden_glyphs(pdf) == ""
    events = paint_events(pdf)
    assert first_index(events, "fill", BLUE) < first_index(events, "fill", YELLOW) < first_index(events, "glyph", "T")


# --- positioned boxes ----------------------------------------------------------------------

BADGE = '<div style="position:absolute;top:0;right:0;background:#c00;color:#fff">WOW</div>'
# the ribbon comes first, the card's picture and text after it
CARD = ('<div style="position:relative;width:150px">' + BADGE
        + '<div style="background:#def;height:60px">Card text</div></div>')


@pytest.mark.parametrize("html", [
    '<div>' + CARD + '</div>',
    '<div style="display:flex">' + CARD * 3 + '</div>',
    '<div style="display:grid;grid-template-columns:150px 150px">' + CARD * 4 + '</div>',
    # placed against the container, over items that are not positioned
    '<div style="display:grid;grid-template-columns:1fr 1fr;position:relative">' + BADGE
    + '<div style="background:#def;height:80px">Item</div>' * 4 + '</div>',
    # a z-index lifts a ribbon that reaches over a later positioned item
    '<div style="display:flex"><div style="background:#ddd;width:100px;position:relative">x'
    + BADGE.replace("right:0", "right:-30px;z-index:1")
    + '</div><div style="background:#def;width:300px;position:relative">Next item</div></div>',
    '<table><tr><td style="position:relative;width:200px">' + BADGE
    + '<div style="background:#def">Cell text</div></td><td style="background:#def">Next cell</td></tr></table>',
    '<div style="position:relative;top:30px;background:#fc0">WOW</div>'
    '<div style="background:#def;height:60px">Later sibling</div>',
    '<ul><li style="position:relative;left:20px;top:25px;background:#fc0">WOW</li>'
    '<li style="background:#def;height:40px">Second item</li></ul>',
], ids=["block", "flex", "grid", "grid container", "z-index against a positioned sibling", "table cell",
        "relative block", "relative list item"])
def test_positioned_box_is_painted_above_the_flow(html):
    pdf = zp.render(html)
    events = paint_events(pdf)
    assert [e[1] for e in events if e[0] == "glyph" and e[1] in "WO"] == list("WOW" * html.count("WOW"))
    assert not set(hidden_glyphs(pdf)) & set("WO")
    # Nothing of the flow is painted over the positioned box's background either.
    badge = next(e for e in events if e[0] == "fill" and e[1] in (RED, YELLOW))
    after = events[events.index(badge) + 1:]
    assert not [e for e in after if e[0] == "fill" and e[1] not in (RED, YELLOW)
                and _inside(((e[2][0] + e[2][2]) / 2, (e[2][1] + e[2][3]) / 2), badge[2])]


def test_z_index_orders_positioned_boxes():
    def box(colour, z, left):
        return ('<div style="position:absolute;top:0;left:%dpx;width:100px;height:40px;background:%s;z-index:%s">'
                '</div>' % (left, colour, z))
    pdf = zp.render('<div style="position:relative;height:200px">' + box("#c00", 2, 0) + box("#fc0", 1, 50)
                    + box("#00f", -1, 20) + '<p style="background:#def">In the flow</p></div>')
    events = paint_events(pdf)
    order = [e[1] for e in events if e[0] == "fill"]
    # negative below the flow's backgrounds, then the flow, then 1 and 2
    assert order.index((0.0, 0.0, 1.0)) < order.index(BLUE) < order.index(YELLOW) < order.index(RED)
    assert order.index(BLUE) < first_index(events, "glyph", "I") - 0  # lines after the backgrounds


def test_tagged_output_numbers_content_in_document_order_whatever_the_painting_order():
    pdf = zp.render('<div style="float:right;width:100px">Aside</div><p>' + CARD + 'Body</p>', pdf_ua=True,
                    lang="en")
    document = pikepdf.open(io.BytesIO(pdf))
    mcids = [int(operands[1]["/MCID"]) for operands, op in pikepdf.parse_content_stream(document.pages[0])
             if str(op) == "BDC" and len(operands) > 1 and "/MCID" in operands[1]]
    assert sorted(mcids) == list(range(len(mcids))) and mcids != sorted(mcids)
    # The structure tree owns every MCID of the page through its parent tree.
    nums = document.Root.StructTreeRoot.ParentTree.Nums
    assert len(nums[1]) == len(mcids)


# --- absolutely positioned boxes of auto width ----------------------------------------------


def test_badge_of_auto_width_shrinks_to_its_text_and_right_places_it():
    pdf = zp.render('<div style="position:relative;width:300px;height:100px;background:#eee">Card text'
                    '<div style="position:absolute;top:0;right:5px;background:#c00">SALE</div></div>')
    badge = fills_of(pdf, RED)[0]
    sale = words(pdf)["SALE"]
    card_right = MARGIN + 300 * PT
    assert badge[2] == pytest.approx(card_right - 5 * PT, abs=0.2)
    assert sale[2] == pytest.approx(card_right - 5 * PT, abs=1.5)
    assert badge[2] - badge[0] == pytest.approx(sale[2] - sale[0], abs=2)
    assert "Card" in words(pdf) and hidden_glyphs(pdf) == ""


@pytest.mark.parametrize("style, left, width", [
    ("left:0;top:0", 10, None),  # the padding box's corner, inside the border
    ("right:0;top:0", None, None),  # right edge on the padding box's
    ("left:5px;right:5px;top:0", 15, 240 - 10),  # both insets: stretched between them
    ("left:0;top:0;width:50px", 10, 50),
    ("right:0;top:0;width:50%", None, 120),  # a percentage of the padding box
], ids=["left", "right", "both insets", "own width", "percentage width"])
def test_offsets_are_measured_from_the_padding_box(style, left, width):
    pdf = zp.render('<div style="position:relative;width:200px;padding:20px;border:10px solid #000;'
                    'background:#eee">Card text<div style="position:absolute;%s;background:#c00">Tag</div>'
                    '</div>' % style)
    badge = fills_of(pdf, RED)[0]
    top_edge = A4_H - MARGIN - 10 * PT
    assert badge[3] == pytest.approx(top_edge, abs=0.2)
    if left is None:
        assert badge[2] == pytest.approx(MARGIN + (10 + 240) * PT, abs=0.2)
    else:
        assert badge[0] == pytest.approx(MARGIN + left * PT, abs=0.2)
    if width:
        assert badge[2] - badge[0] == pytest.approx(width * PT, abs=0.2)
    else:
        assert badge[2] - badge[0] < 40 * PT  # as wide as "Tag", not as the card


def test_badge_in_a_grid_item_and_a_long_badge_wraps_in_its_room():
    pdf = zp.render('<div style="display:grid;grid-template-columns:200px 200px">'
                    '<div style="position:relative;height:80px;background:#eee">One'
                    '<div style="position:absolute;top:0;right:0;background:#c00">NEW</div></div>'
                    '<div style="position:relative;height:80px;background:#eee">Two'
                    '<div style="position:absolute;top:0;left:100px;background:#fc0">a badge text too long for'
                    ' its room</div></div></div>')
    new = fills_of(pdf, RED)[0]
    assert new[2] == pytest.approx(MARGIN + 200 * PT, abs=0.2)
    assert new[2] - new[0] < 60 * PT
    long = fills_of(pdf, YELLOW)[0]
    assert long[0] == pytest.approx(MARGIN + 300 * PT, abs=0.2)
    assert long[2] == pytest.approx(MARGIN + 400 * PT, abs=0.2)  # the room up to the item's edge
