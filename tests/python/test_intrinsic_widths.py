"""Table columns and shrink-to-fit boxes are as wide as their content needs:
word boxes read back with poppler show no text printed over other text and
neighbours placed where the measured widths put them."""
import pytest

import zelvo_plenix as zp
from test_item_minimum import MARGIN, overlaps, word, words


# ---- table columns ----

STATEMENT = "".join(
    f'<tr><td style="width:30px">0{d}.01.2024</td><td style="width:20px">0{d + 1}.01.</td>'
    f'<td>Transfer{d} payee{d}</td><td style="width:10%">-12,{d}0</td></tr>' for d in range(1, 6))


@pytest.mark.parametrize("html, pairs", [
    (f"<table>{STATEMENT}</table>", [("01.01.2024", "02.01."), ("02.01.", "Transfer1"), ("payee1", "-12,10")]),
    (f'<table style="width:100%">{STATEMENT}</table>', [("01.01.2024", "02.01."), ("payee1", "-12,10")]),
    ('<table><tr><td style="width:40px">Scheduled-Maintenance-Window</td>'
     '<td>The period of planned work.</td></tr></table>',
     [("Scheduled-Maintenance-Window", "The")]),
    # The same with a border-box width, padding and borders.
    ('<table><tr><td style="width:40px;box-sizing:border-box;padding:0 6px;border:2px solid">'
     'Scheduled-Maintenance-Window</td><td>Definition</td></tr></table>',
     [("Scheduled-Maintenance-Window", "Definition")]),
    # A spanning cell needs its columns to hold its longest word.
    ('<table style="width:120px"><tr><td colspan="2">Unbreakable-spanning-reference</td><td>Next</td></tr>'
     '<tr><td>a</td><td>b</td><td>c</td></tr></table>', [("Unbreakable-spanning-reference", "Next")]),
], ids=["statement", "statement-full-width", "term", "term-border-box", "colspan"])
def test_column_is_never_narrower_than_its_cells_words(html, pairs):
    pdf = zp.render(html)
    assert not overlaps(words(pdf))
    for before, after in pairs:
        # On the same line, the next column starts after the word ends.
        a, b = word(pdf, before), word(pdf, after)
        assert abs(a[2] - b[2]) < 1, (a, b)
        assert b[1] >= a[3], (a, b)


def test_table_whose_minimums_do_not_fit_overflows_without_overprinting():
    long_words = "".join(f"<td>Unbreakable-{i}-reference</td>" for i in range(3))
    pdf = zp.render(f'<div style="width:200px"><table><tr>{long_words}</tr></table></div><p>After</p>')
    found = [word(pdf, f"Unbreakable-{i}-reference") for i in range(3)]
    assert not overlaps(words(pdf))
    assert found[0][3] <= found[1][1] and found[1][3] <= found[2][1]
    assert found[2][3] > MARGIN + 200  # overflows its 200 px box rather than overprinting
    assert all(abs(w[2] - found[0][2]) < 1 for w in found)


@pytest.mark.parametrize("other", ["B", "B " + "words that wrap " * 80], ids=["short", "long"])
def test_cell_width_is_kept_when_the_content_fits(other):
    # The column of a set width keeps it while the other columns can still
    # give up room, even beside text that would fill many lines.
    pdf = zp.render('<table style="border-spacing:0"><tr><td style="width:200px;padding:0">A</td>'
                    f'<td style="padding:0">{other}</td></tr></table>')
    assert word(pdf, "B")[1] - word(pdf, "A")[1] == pytest.approx(200, abs=1)


@pytest.mark.parametrize("layout", ["auto", "fixed"])
def test_border_box_cell_width_holds_its_padding(layout):
    pdf = zp.render(f'<table style="border-spacing:0;table-layout:{layout};width:400px"><tr>'
                    '<td style="width:120px;box-sizing:border-box;padding:0 10px;border:0 solid">A</td>'
                    '<td style="padding:0">B</td></tr></table>')
    assert word(pdf, "A")[1] == pytest.approx(MARGIN + 10, abs=1)
    assert word(pdf, "B")[1] == pytest.approx(MARGIN + 120, abs=1)


# ---- intrinsic widths of shrink-to-fit boxes ----

NEXT = '<div style="float:left">Beside</div>'


@pytest.mark.parametrize("wrap", [
    '<div style="float:left">{}</div>' + NEXT,
    '<span style="display:inline-block">{}</span><span style="display:inline-block">Beside</span>',
    '<table style="border-spacing:0"><tr><td style="padding:0">{}</td><td style="padding:0">Beside</td></tr></table>',
    '<div style="display:flex"><div>{}</div><div>Beside</div></div>',
    '<div style="position:relative"><div style="position:absolute">{}</div></div>',
], ids=["float", "inline-block", "table-cell", "flex-item", "absolute"])
def test_children_margins_count_in_shrink_to_fit_widths(wrap):
    pdf = zp.render(wrap.format('<div style="margin:0 40px 0 60px">Xx Yy</div>'))
    xx, yy = word(pdf, "Xx"), word(pdf, "Yy")
    assert xx[1] == pytest.approx(MARGIN + 60, abs=1.5)
    assert abs(xx[2] - yy[2]) < 1  # one line: the child got its natural width
    if "Beside" in wrap:
        assert word(pdf, "Beside")[1] >= yy[3] + 40 - 1.5


@pytest.mark.parametrize("inner, width", [
    # min-width of a flex item and of a block child
    ('<div style="display:flex"><div style="min-width:120px;padding:0 5px;border:0.5px solid">ab</div></div>', 131),
    ('<div><div style="min-width:120px">ab</div></div>', 120),
    ('<div><div style="min-width:50%;width:30px">ab</div></div>', 30),
    # a max-width caps what the content would take
    ('<div style="max-width:60px">Some words that would take a long line</div>', 60),
    # a border-box width counts its padding and border once
    ('<div style="width:100px;box-sizing:border-box;padding:20px;border:5px solid">ab</div>', 100),
    ('<div style="width:10px;box-sizing:border-box;padding:20px">ab</div>', 40),
    # grid tracks: fixed ones count empty, an empty fr track takes its share
    ('<div style="display:grid;grid-template-columns:50px 50px 50px;height:20px;position:relative">'
     '<div style="position:absolute">ab</div></div>', 150),
    ('<div style="display:grid;grid-template-columns:40px 1fr 1fr"><div></div><div style="width:100px">ab</div></div>',
     240),
    ('<div style="display:grid;grid-template-columns:40px 1fr 1fr;column-gap:10px"><div></div>'
     '<div style="width:100px">ab</div></div>', 260),
    ('<div style="display:grid;grid-template-columns:repeat(2, auto)"><div style="width:70px">ab</div>'
     '<div style="width:30px">cd</div><div style="width:10px">ef</div></div>', 100),
    ('<div style="display:grid;grid-template-columns:1fr 1fr"><div style="grid-column:1 / 3;width:90px">ab</div>'
     '</div>', 90),
    # a table's set width does not stand for its columns' minimums
    ('<table style="width:20px;border-spacing:0;margin-right:10px"><tr><td style="padding:0">Overlong-reference</td></tr></table>',
     None),
], ids=["flex-min-width", "block-min-width", "percent-min-width", "max-width", "border-box", "border-box-floor",
        "grid-fixed-empty", "grid-empty-fr", "grid-fr-gap", "grid-auto-placed", "grid-span", "table-set-width"])
def test_float_is_as_wide_as_its_content_measures(inner, width):
    pdf = zp.render(f'<div style="float:left">{inner}</div>{NEXT}')
    if width is None:
        width = word(pdf, "Overlong-reference")[3] + 10 - MARGIN
    assert word(pdf, "Beside")[1] == pytest.approx(MARGIN + width, abs=1.5)
    assert not overlaps(words(pdf))
