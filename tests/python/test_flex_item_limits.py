"""A flex item's own min and max main sizes clamp the size it flexes to, not
the base size it flexes from: positions read back with poppler against the
sizes CSS gives."""
import pytest

import zelvo_plenix as zp
from test_item_minimum import MARGIN, word

A, B = "A", "B"
WIDE_A, WIDE_B = '<div style="width:{}px">A</div>', '<div style="width:{}px">B</div>'
TALL_A, TALL_B = '<div style="height:{}px">A</div>', '<div style="height:{}px">B</div>'


@pytest.mark.parametrize("first, first_content, second, second_content, start", [
    # Growing: both items start from their content and share the room.
    ("flex-grow:1;min-width:60px", A, "flex-grow:1", B, 100),
    ("flex-grow:1;min-width:120px", A, "flex-grow:1", B, 120),
    ("flex-grow:1;min-width:100px;padding:0 10px", A, "flex-grow:1", B, 120),
    ("flex-grow:1;min-width:120px;box-sizing:border-box;padding:0 10px", A, "flex-grow:1", B, 120),
    ("flex-grow:1", A, "flex-grow:1;min-width:150px", B, 50),
    ("flex-grow:1;max-width:60px", A, "flex-grow:1", B, 60),
    ("flex:1 1 0;min-width:120px", A, "flex:1 1 0", B, 120),
    # Shrinking: a capped item shrinks from its whole content.
    ("max-width:150px;min-width:0", WIDE_A.format(300), "min-width:0", WIDE_B.format(100), 150),
    ("max-width:120px;min-width:0", WIDE_A.format(200), "min-width:0", WIDE_B.format(200), 100),
    ("min-width:0", WIDE_A.format(200), "max-width:120px;min-width:0", WIDE_B.format(200), 100),
    ("min-width:150px", WIDE_A.format(100), "min-width:0", WIDE_B.format(200), 150),
], ids=["min-60", "min-120", "min-padding", "min-border-box", "second-min-150", "max-60", "zero-basis-min-120",
        "shrink-max-150", "shrink-max-120", "shrink-second-max-120", "shrink-min-150"])
@pytest.mark.parametrize("direction", ["row", "row-reverse"])
def test_row_items_flex_from_their_content(first, first_content, second, second_content, start, direction):
    pdf = zp.render(f'<div style="display:flex;flex-direction:{direction};width:200px">'
                    f'<div style="{first}">{first_content}</div><div style="{second}">{second_content}</div></div>')
    padding = 10 if "padding" in first else 0
    if direction == "row":
        assert word(pdf, "A")[1] == pytest.approx(MARGIN + padding, abs=1)
        assert word(pdf, "B")[1] == pytest.approx(MARGIN + start, abs=1)
    else:
        # The first item sits at the right end, as wide as in a row.
        assert word(pdf, "A")[1] == pytest.approx(MARGIN + 200 - start + padding, abs=1)
        assert word(pdf, "B")[1] == pytest.approx(MARGIN, abs=1)


@pytest.mark.parametrize("first, first_content, second, second_content, start", [
    ("flex-grow:1;min-height:60px", A, "flex-grow:1", B, 100),
    ("flex-grow:1;min-height:120px", A, "flex-grow:1", B, 120),
    ("flex-grow:1;min-height:100px;padding:10px 0", A, "flex-grow:1", B, 120),
    ("flex-grow:1", A, "flex-grow:1;min-height:150px", B, 50),
    ("flex-grow:1;max-height:60px", A, "flex-grow:1", B, 60),
    ("max-height:150px;min-height:0", TALL_A.format(300), "min-height:0", TALL_B.format(100), 150),
    ("max-height:120px;min-height:0", TALL_A.format(200), "min-height:0", TALL_B.format(200), 100),
    ("min-height:150px", TALL_A.format(100), "min-height:0", TALL_B.format(200), 150),
], ids=["min-60", "min-120", "min-padding", "second-min-150", "max-60", "shrink-max-150", "shrink-max-120",
        "shrink-min-150"])
@pytest.mark.parametrize("direction", ["column", "column-reverse"])
def test_column_items_flex_from_their_content(first, first_content, second, second_content, start, direction):
    pdf = zp.render(f'<div style="display:flex;flex-direction:{direction};height:200px">'
                    f'<div style="{first}">{first_content}</div><div style="{second}">{second_content}</div></div>')
    padding = 10 if "padding" in first else 0
    a, b = word(pdf, "A"), word(pdf, "B")
    if direction == "column":
        assert b[2] - a[2] == pytest.approx(start - padding, abs=1)
    else:
        assert a[2] - b[2] == pytest.approx(200 - start + padding, abs=1)


@pytest.mark.parametrize("html, start", [
    # A child's own limit widens the item that holds it.
    ('<div style="display:flex;width:300px"><div><div style="min-width:150px">A</div></div><div>B</div></div>', 150),
    # An item's own limits size a container measured from its content.
    ('<div style="float:left"><div style="display:flex"><div style="min-width:150px">A</div></div></div>B', 150),
    ('<div style="float:left"><div style="display:flex"><div style="max-width:60px">A A A A A A A A A A</div>'
     '</div></div>B', 60),
], ids=["child-min", "float-of-flex-min", "float-of-flex-max"])
def test_own_limits_count_in_what_a_box_contributes(html, start):
    assert word(zp.render(html), "B")[1] == pytest.approx(MARGIN + start, abs=1)
