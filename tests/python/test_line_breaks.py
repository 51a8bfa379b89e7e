"""Where lines break and where they go: zero-width spaces as break opportunities, forced breaks after
words too long for their line, and lines that meet floats leaving them too little room. Positions are
read back from poppler's word boxes, the glyphs painted from the content stream."""
import pytest

import zelvo_plenix as zp
from conftest import pdf_text
from test_layout import MARGIN, words
from test_paint_order import paint_events

ZWSP = "\u200b"
# An account reference and a URL as documents break them: at the zero-width spaces only.
REFERENCE = ZWSP.join(["DE44", "5001", "0517", "5407", "3249", "3100", "REF-24"])
URL = ZWSP.join(["https://", "billing.", "example.", "com/", "acct/", "4711/", "stmt"])


def no_overlap(found):
    for i, a in enumerate(found):
        for b in found[i + 1:]:
            overlap_x = min(a[3], b[3]) - max(a[1], b[1])
            overlap_y = min(a[4], b[4]) - max(a[2], b[2])
            assert overlap_x <= 0.5 or overlap_y <= 0.5, (a, b)


def ends_of(parts):
    """Where each of a sequence of texts ends in their concatenation."""
    end, ends = 0, []
    for part in parts:
        end += len(part)
        ends.append(end)
    return ends


def painted_characters(pdf):
    return "".join(event[1] for event in paint_events(pdf) if event[0] == "glyph")


@pytest.mark.parametrize("text", [REFERENCE, URL], ids=["reference", "url"])
@pytest.mark.parametrize("wrapper", [
    '<div style="width:80px">{}</div>',
    '<div style="width:80px"><span style="display:inline-block">{}</span></div>',
    '<div style="width:80px"><div style="float:left">{}</div></div>',
    '<div style="display:flex;width:160px"><div>{}</div><div style="width:80px;flex:none">NEXT</div></div>',
    '<div style="display:grid;grid-template-columns:auto 80px;width:160px"><div>{}</div><div>NEXT</div></div>',
    '<table style="width:160px"><tr><td>{}</td><td style="width:80px">NEXT</td></tr></table>',
], ids=["block", "inline-block", "float", "flex item", "grid item", "table cell"])
def test_zero_width_spaces_wrap_a_long_string_inside_its_box(text, wrapper):
    pdf = zp.render(wrapper.format(text))
    found = words(pdf)
    pieces = [w for w in found if w[0] != "NEXT"]
    # The string wraps at its zero-width spaces only: each line holds whole pieces, nothing is lost.
    assert "".join(w[0] for w in pieces) == text.replace(ZWSP, "")
    assert len({round(w[2]) for w in pieces}) > 1
    assert set(ends_of(w[0] for w in pieces)) <= set(ends_of(text.split(ZWSP)))
    assert max(w[3] for w in pieces) <= MARGIN + 80 + 0.5
    no_overlap(found)
    # Nothing is drawn for the zero-width spaces, and none reaches the text layer.
    assert painted_characters(pdf) == text.replace(ZWSP, "") + ("NEXT" if "NEXT" in wrapper else "")
    assert ZWSP not in pdf_text(pdf)


@pytest.mark.parametrize("html, expected", [
    # Room enough: the pieces join up with no gap, as one word.
    ('<div style="width:400px">{}</div>'.format(REFERENCE), [REFERENCE.replace(ZWSP, "")]),
    # A zero-width space beside a real space keeps the space, and adds no line of its own.
    (f'<div style="width:400px">Ref{ZWSP} 42 {ZWSP}end{ZWSP}</div>', ["Ref", "42", "end"]),
    # No wrapping: the string stays on one line however long.
    (f'<div style="width:80px;white-space:nowrap">{REFERENCE}</div>', [REFERENCE.replace(ZWSP, "")]),
])
def test_zero_width_spaces_draw_nothing_where_the_line_does_not_break(html, expected):
    found = words(zp.render(html))
    assert [w[0] for w in found] == expected
    assert len({round(w[2]) for w in found}) == 1


@pytest.mark.parametrize("long_word", [
    "averyverylongwordindeed",
    "accounts.receivable@northwind-trading.example.com",
])
def test_line_break_after_an_overflowing_word_adds_no_empty_line(long_word):
    def tops(body):
        found = words(zp.render(f'<div style="width:100px;line-height:20px">{body}</div>'))
        return [w[2] - found[0][2] for w in found]

    # One line each, as with a short word: the long word one line below "x" and "next" one below it;
    # two breaks in a row still make one empty line.
    expected = [0, 20, 40, 80]
    assert tops(f"x<br>{long_word}<br>next<br><br>after") == pytest.approx(expected, abs=0.5)
    assert tops("x<br>short<br>next<br><br>after") == pytest.approx(expected, abs=0.5)


BOX = 92
FLOAT_CASES = [
    # (float, text): the float leaves the line no room, or less than its first word needs.
    ('<span style="float:left;width:110px">FLOAT</span>', "Alpha {float} beta"),
    ('<span style="float:left;width:92px">FLOAT</span>', "Alpha {float} beta"),
    ('<span style="float:right;width:110px">FLOAT</span>', "Alpha {float} beta"),
    ('<div style="float:left;width:70px">FLOAT</div>', "{float}Alphabet beta"),
    ('<span style="float:left;width:50px;height:60px">FLOAT</span>', "{float}Alphabet beta"),
    ('<span style="float:left;width:110px">FLOAT</span>', '{float}<span style="display:inline-block">Alpha beta</span>'),
]


@pytest.mark.parametrize("float_, text", FLOAT_CASES,
                         ids=["wider", "as wide", "wider right", "first word too wide", "two lines tall",
                              "inline block"])
@pytest.mark.parametrize("wrapper", [
    "{}",
    '<div style="display:flex"><div style="width:92px">{}</div><div style="width:80px">OTHER</div></div>',
    '<div style="display:grid;grid-template-columns:92px 80px"><div>{}</div><div>OTHER</div></div>',
], ids=["alone", "flex item", "grid cell"])
def test_line_that_does_not_fit_beside_a_float_moves_below_it(float_, text, wrapper):
    paragraph = f'<div style="width:{BOX}px">{text.format(float=float_)}</div>'
    pdf = zp.render(wrapper.format(paragraph) + "<p>AFTER</p>")
    found = words(pdf)
    by_text = {w[0]: w for w in found}
    float_box = by_text["FLOAT"]
    first = by_text.get("Alpha") or by_text["Alphabet"]
    # The text stays inside its box and starts below the float; the float overflows alone.
    for w in (first, by_text["beta"]):
        assert MARGIN - 0.5 <= w[1] and w[3] <= MARGIN + BOX + 0.5, w
        assert w[2] >= float_box[4] - 0.5, (w, float_box)
    assert by_text["AFTER"][2] >= by_text["beta"][4] - 0.5
    no_overlap(found)


def test_line_with_room_beside_a_float_stays_beside_it():
    pdf = zp.render('<div style="width:200px"><span style="float:left;width:100px">FLOAT</span>'
                    'Alpha beta gamma</div>')
    by_text = {w[0]: w for w in words(pdf)}
    assert by_text["Alpha"][1] >= by_text["FLOAT"][1] + 100 - 0.5
    assert by_text["Alpha"][2] == pytest.approx(by_text["FLOAT"][2], abs=0.5)


@pytest.mark.parametrize("float_width, sibling", [
    (110, '<div style="overflow:hidden">Alpha beta</div>'),
    (110, '<div style="display:flex;gap:8px"><span>Alpha</span><span>beta</span></div>'),
    (92, '<table><tr><td>Alpha</td><td>beta</td></tr></table>'),
    (70, '<table><tr><td>Alpha</td><td>beta</td></tr></table>'),
    (70, '<div style="overflow:hidden;width:60px">Alpha beta</div>'),
], ids=["overflow hidden", "flex", "table", "table wider than the room", "set width wider than the room"])
def test_formatting_context_that_does_not_fit_beside_a_float_goes_below_it(float_width, sibling):
    pdf = zp.render(f'<div style="width:{BOX}px"><div style="float:left;width:{float_width}px">FLOAT</div>'
                    f'{sibling}</div>')
    by_text = {w[0]: w for w in words(pdf)}
    for name in ("Alpha", "beta"):
        w = by_text[name]
        assert MARGIN - 0.5 <= w[1] and w[3] <= MARGIN + BOX + 0.5, w
        assert w[2] >= by_text["FLOAT"][4] - 0.5, w
