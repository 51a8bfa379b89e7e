"""Layout read back from rendered PDFs: word boxes from poppler, character
boxes from mupdf, fill colours and rectangles from the content stream."""
import io
import json
import os
import re
import subprocess
import tempfile

import pytest

import zelvo_plenix as zp

pikepdf = pytest.importorskip("pikepdf")

# A4 with the default 20 mm margins, in CSS px.
PAGE_WIDTH = 210 / 25.4 * 96
MARGIN = 20 / 25.4 * 96
CONTENT_RIGHT = PAGE_WIDTH - MARGIN


def _tool(cmd, pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        return subprocess.run([*cmd, f.name, *(["-"] if cmd[0] == "pdftotext" else [])], capture_output=True,
                              check=True).stdout.decode("utf-8")


def words(pdf):
    """(text, x0, y0, x1, y1) per word of page 1, in CSS px from the top left."""
    out = _tool(["pdftotext", "-bbox", "-f", "1", "-l", "1"], pdf)
    found = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)
    return [(w, *(float(v) / 0.75 for v in box)) for *box, w in found]


def word(pdf, text):
    matches = [w for w in words(pdf) if w[0] == text]
    assert len(matches) == 1, (text, words(pdf))
    return matches[0]


def chars(pdf):
    """(character, x0, y0, x1, y1) per character of page 1, in CSS px."""
    out = _tool(["mutool", "draw", "-F", "stext", "-o", "-"], pdf)
    found = re.findall(r'<char quad="([-\d. ]+)"[^>]* c="([^"]*)"/>', out.split("</page>")[0])
    result = []
    for quad, c in found:
        q = [float(v) / 0.75 for v in quad.split()]
        result.append((c, min(q[0::2]), min(q[1::2]), max(q[0::2]), max(q[1::2])))
    return result


def fills(pdf):
    """(colour, x, y, width, height) of every filled rectangle of page 1, in PDF points."""
    document = pikepdf.open(io.BytesIO(pdf))
    colour, pending, out = None, [], []
    for operands, op in pikepdf.parse_content_stream(document.pages[0]):
        name = str(op)
        if name == "rg":
            colour = tuple(round(float(v), 3) for v in operands)
        elif name == "re":
            pending.append(tuple(float(v) for v in operands))
        elif name in ("f", "f*"):
            out += [(colour, *r) for r in pending]
            pending = []
        elif name == "n":
            pending = []
    return out


def test_text_directly_in_flex_and_grid_containers_is_laid_out():
    pdf = zp.render('<div style="display:flex">Rotterdam <b>98%</b></div>'
                    '<div style="display:grid">Loose <i>text</i></div>')
    found = "".join(c[0] for c in chars(pdf))
    assert "Rotterdam" in found and "98%" in found and "Loose" in found and "text" in found
    # Two flex items side by side: the bold item starts where the text item ends.
    line = chars(pdf)
    m = next(c for c in line if c[0] == "m")
    nine = next(c for c in line if c[0] == "9")
    assert nine[1] >= m[3] - 0.5 and abs(nine[2] - m[2]) < 2
    # Two grid items: one row each.
    assert word(pdf, "text")[2] >= word(pdf, "Loose")[4] - 0.5


def test_whitespace_between_flex_items_makes_no_item():
    pdf = zp.render('<div style="display:flex;justify-content:space-between">\n  <b>Left</b>\n  <b>Right</b>\n</div>')
    assert word(pdf, "Left")[1] == pytest.approx(MARGIN, abs=1)
    assert word(pdf, "Right")[3] == pytest.approx(CONTENT_RIGHT, abs=1)


@pytest.mark.parametrize("container", [
    '<div style="display:flex;flex-direction:column">{}</div>',
    '<div style="display:grid">{}</div>',
], ids=["flex", "grid"])
def test_item_is_drawn_at_the_size_the_engine_gave_it(container):
    # A border-box minimum of 100 px with 20 px padding: the item is 100 px
    # tall, not 100 px of content plus its padding over the item below.
    items = ('<div style="box-sizing:border-box;min-height:100px;padding:20px;background:#00ff00">A</div>'
             '<div style="background:#ff0000">B</div>')
    pdf = zp.render(container.format(items))
    green = [f for f in fills(pdf) if f[0] == (0, 1, 0)]
    red = [f for f in fills(pdf) if f[0] == (1, 0, 0)]
    assert len(green) == 1 and len(red) == 1
    assert green[0][4] == pytest.approx(75, abs=0.5)  # 100 px
    assert green[0][2] >= red[0][2] + red[0][4] - 0.5  # PDF y grows upwards
    assert word(pdf, "B")[2] >= MARGIN + 100 - 0.5


@pytest.mark.parametrize("wrapper", [
    '<div style="display:flex"><div style="width:300px">x</div><div>{}</div></div>',
    '<div style="display:grid;grid-template-columns:300px 1fr"><div>x</div><div>{}</div></div>',
    '<div>x <span style="display:inline-block">{}</span></div>',
    '<table><tr><td style="width:300px">x</td><td>{}</td></tr></table>',
    '<div style="width:300px;margin:0 auto">{}</div>',
    '<div style="text-align:right"><div style="width:300px">{}</div></div>',
], ids=["flex item", "grid item", "inline-block", "table cell", "centred block", "block pushed right"])
def test_absolutely_positioned_descendant_is_placed_once(wrapper):
    inner = 'in<div style="position:absolute;left:100px;top:200px;text-align:left">Badge</div>'
    badge = word(zp.render(wrapper.format(inner)), "Badge")
    assert badge[1] == pytest.approx(MARGIN + 100, abs=1)
    assert badge[2] == pytest.approx(MARGIN + 200, abs=2)


def test_positioned_descendant_of_a_positioned_atom_moves_with_it():
    pdf = zp.render('<div>Lead text <span style="display:inline-block;position:relative;padding-left:30px">'
                    'in<div style="position:absolute;left:5px;top:0">Tag</div></span></div>')
    # Placed against the atom's padding box, it moves onto the line with it.
    assert word(pdf, "Tag")[1] == pytest.approx(word(pdf, "in")[1] - 30 + 5, abs=1)


def test_flex_number_gives_items_their_content_height_in_an_auto_height_column():
    pdf = zp.render('<div style="display:flex;flex-direction:column">'
                    '<div style="flex:1">One</div><div style="flex:2">Two</div>'
                    '<div style="flex-basis:50%">Three</div><div>Four</div></div>')
    boxes = [word(pdf, w) for w in ("One", "Two", "Three", "Four")]
    for above, below in zip(boxes, boxes[1:]):
        assert below[2] >= above[4] - 0.5, (above, below)


@pytest.mark.parametrize("item", ["flex:1 1 0px", "flex-basis:0", "flex:1 1 0;min-height:auto", "flex:1 0 0px"])
def test_zero_length_basis_keeps_content_height_in_a_column(item):
    pdf = zp.render(f'<div style="display:flex;flex-direction:column"><div style="{item}">One</div>'
                    f'<div style="{item}">Two<br>lines</div><div>Three</div></div><p>After</p>'
                    f'<div style="display:flex;flex-direction:column;height:30px">'
                    f'<div style="{item}">Four</div><div style="{item}">Five</div></div>')
    boxes = [word(pdf, w) for w in ("One", "Two", "lines", "Three", "After", "Four", "Five")]
    for above, below in zip(boxes, boxes[1:]):
        assert below[2] >= above[4] - 0.5, (above, below)


def test_flex_number_shares_a_definite_main_size():
    pdf = zp.render('<div style="display:flex"><div style="flex:1">A</div><div style="flex:3">B</div></div>')
    width = CONTENT_RIGHT - MARGIN
    assert word(pdf, "B")[1] == pytest.approx(MARGIN + width / 4, abs=1)


def test_calc_widths_and_bases_keep_their_px_part():
    cards = "".join(f'<div style="width:calc(33.3% - 8px)">C{i}</div>' for i in range(1, 7))
    pdf = zp.render(f'<div style="display:flex;flex-wrap:wrap;gap:12px">{cards}</div>'
                    '<div style="display:flex;gap:20px"><div style="flex:0 0 calc(50% - 10px)">L</div>'
                    '<div style="flex:0 0 calc(50% - 10px)">R</div></div>')
    width = CONTENT_RIGHT - MARGIN
    c = {i: word(pdf, f"C{i}") for i in range(1, 7)}
    assert c[1][2] == c[2][2] == c[3][2] and c[4][2] == c[5][2] == c[6][2] > c[1][2]
    assert c[2][1] == pytest.approx(MARGIN + width * 0.333 - 8 + 12, abs=1.5)
    assert word(pdf, "R")[1] == pytest.approx(MARGIN + width / 2 + 10, abs=1.5)


KEY_VALUES = ('<table><tr><td>Invoice number</td><td>INV-2024-000172</td></tr>'
              '<tr><td>Payment due</td><td>31 January 2025</td></tr></table>')


@pytest.mark.parametrize("html", [
    '<div style="display:flex;gap:16px"><div>{}</div><div style="flex:1">Notes beside the table</div></div>',
    '<div><div style="float:right">{}</div><p>Text beside the floated table.</p></div>',
    '<div>Before <span style="display:inline-block">{}</span></div>',
    '<div style="display:grid;grid-template-columns:auto 1fr"><div>{}</div><div>Beside</div></div>',
], ids=["flex item", "float", "inline-block", "grid item"])
def test_table_takes_its_natural_width_when_shrink_wrapped(html):
    pdf = zp.render(html.format(KEY_VALUES))
    for label, value in (("number", "INV-2024-000172"), ("due", "31")):
        # Each label and its value stay on one line: nothing was squeezed.
        assert word(pdf, label)[2] == pytest.approx(word(pdf, value)[2], abs=0.5)
        assert word(pdf, value)[1] > word(pdf, label)[3]
    assert max(w[3] for w in words(pdf)) <= CONTENT_RIGHT + 0.5


@pytest.mark.parametrize("html, css, left", [
    ('<ul style="padding:0"><li>Item</li></ul>', "", 0),
    ('<ul class="plain"><li>Item</li></ul>', "ul.plain { padding: 0 }", 0),
    ('<ul><li>Item</li></ul>', "", 40),
    ('<div class="a b">Item</div>', ".a { margin-left: 60px } .a.b { margin: 0 }", 0),
    ('<div class="a">Item</div>', ".a { margin: 0 } .a { margin-left: 60px }", 60),
    ('<div class="a">Item</div>', ".a { margin-left: 60px } .a { margin: 0 }", 0),
    ('<div class="a">Item</div>', ".a { margin-left: 60px !important } .a { margin: 0 }", 60),
    ('<div class="a" style="margin: 0 0 0 10px">Item</div>', ".a { margin-left: 60px }", 10),
    ('<div class="a" style="padding-left: 25px; padding: 5px">Item</div>', "", 5),
    ('<div class="a" style="padding: 5px; padding-left: 25px">Item</div>', "", 25),
], ids=["inline shorthand", "sheet shorthand", "built-in indent", "more specific", "later longhand",
        "later shorthand", "important longhand", "style attribute", "same block, shorthand last",
        "same block, longhand last"])
def test_shorthand_and_longhands_follow_the_cascade(html, css, left):
    assert word(zp.render(html, css=css), "Item")[1] == pytest.approx(MARGIN + left, abs=0.5)


@pytest.mark.parametrize("style", [
    "border: 3px solid rgba(0, 0, 255, 0.3)",
    "border-left: 3px solid rgb(0, 0, 255)",
    "border: 3px solid red; border-color: rgb( 0 , 0 , 255 )",
])
def test_border_colour_with_spaces_inside_parentheses(style):
    pdf = zp.render(f'<div style="{style}">Boxed</div>')
    colours = {f[0] for f in fills(pdf)}
    assert (0, 0, 1) in colours and (0, 0, 0) not in colours


def test_inline_atoms_beside_a_float_take_the_narrowed_line():
    sentence = ("this is a long internal link whose words would run well past the edge of the line "
                "beside the float and be lost beyond the page")
    block = "an inline block without a width holding many words that must wrap inside the narrowed line"
    pdf = zp.render(f'<div><div style="float:left;width:220px;height:400px">Float</div>'
                    f'<p>Start <a href="#end">{sentence}</a> middle '
                    f'<span style="display:inline-block">{block}</span> tail</p><p id="end">End</p></div>')
    found = words(pdf)
    expected = ["Float", "Start", *sentence.split(), "middle", *block.split(), "tail", "End"]
    assert [w[0] for w in found] == expected
    assert all(w[1] >= MARGIN + 220 - 0.5 for w in found[1:])
    assert max(w[3] for w in found) <= CONTENT_RIGHT + 0.5


def test_script_and_style_elements_print_nothing():
    pdf = zp.render('<p>Body text</p><style>p { color: red }</style><script>var total = 1;</script>'
                    '<div style="display:flex"><script>flexScript()</script><span>Item</span></div>'
                    '<template><p>Row template</p></template><ul><li>Last<template>x</template></li>'
                    '<script>tail()</script></ul><table><tr><td>Cell</td><style>td{}</style></tr></table>'
                    '<div style="display:grid">Grid <template>y</template>text</div>')
    text = " ".join(w[0] for w in words(pdf))
    assert text == "Body text Item Last Cell Grid text"


def test_dashboard_example_loses_nothing_and_overlaps_nothing():
    here = os.path.join(os.path.dirname(__file__), "..", "..", "examples")

    def read(ext):
        with open(os.path.join(here, "dashboard" + ext), encoding="utf-8") as f:
            return f.read()

    data = json.loads(read(".json"))
    pdf = zp.render(read(".html"), data, css=read(".css"))
    found = words(pdf)
    text = " ".join(w[0] for w in found)
    for expected in ["Generated", "Orders by region", "Next steps agreed", "Ingrid Valtersen", "NW-FR-2024-0117",
                     *(r["name"] for r in data["regions"]), "regional contacts list", "before they reach"]:
        assert expected in text
    assert "dashboard\":" not in text and "{" not in text
    assert all(0 <= w[1] and w[3] <= PAGE_WIDTH for w in found)
    # No word is drawn over another.
    for i, a in enumerate(found):
        for b in found[i + 1:]:
            overlap_x = min(a[3], b[3]) - max(a[1], b[1])
            overlap_y = min(a[4], b[4]) - max(a[2], b[2])
            assert overlap_x <= 0.5 or overlap_y <= 0.5, (a, b)
