"""A box that starts its own formatting context goes beside the floats when
its border box fits between them: a margin on a float's side may lie under
the float, a margin on the other side may stick out of the container, and a
negative margin makes no room. Word boxes read back with poppler."""
import pytest

import zelvo_plenix as zp
from test_item_minimum import MARGIN, word

LEFT = '<div style="float:left;width:50px;height:20px"></div>'
RIGHT = '<div style="float:right;width:50px;height:20px"></div>'
BOTH = ('<div style="float:left;width:30px;height:20px"></div>'
        '<div style="float:right;width:30px;height:20px"></div>')
BELOW = None
SIDES = {LEFT: "left", RIGHT: "right", BOTH: "both"}

BOXES = [
    (LEFT, "width:50px", 50),
    (LEFT, "width:50px;margin-right:10px", 50),
    (LEFT, "width:50px;margin-left:10px", 50),
    (LEFT, "width:40px;margin-left:50px", 50),
    (LEFT, "width:40px;margin-left:60px", 60),
    (LEFT, "width:45px;margin-left:60px", BELOW),
    (LEFT, "width:60px;margin-right:-10px", BELOW),
    (LEFT, "width:60px;margin-left:-10px", BELOW),
    (LEFT, "width:50px;margin-left:-10px", 50),
    (LEFT, "width:50px;padding-left:5px;box-sizing:border-box;margin:0 10px", 50),
    (LEFT, "width:46px;padding-right:5px;margin:0 10px", BELOW),
    (RIGHT, "width:50px", 0),
    (RIGHT, "width:50px;margin-left:10px", 0),
    (RIGHT, "width:50px;margin-right:10px", 0),
    (RIGHT, "width:40px;margin-right:60px", 0),
    (RIGHT, "width:45px;margin-right:60px", BELOW),
    (RIGHT, "width:40px;margin-left:10px", 10),
    (RIGHT, "width:60px;margin-left:-10px", BELOW),
    (RIGHT, "width:60px;margin-right:-10px", BELOW),
    (BOTH, "width:40px;margin:0 10px", 30),
    (BOTH, "width:40px;margin:0 30px", 30),
    (BOTH, "width:30px;margin-left:40px", 40),
    (BOTH, "width:40px;margin-left:40px", BELOW),
    (BOTH, "width:30px;margin-right:40px", 30),
    (BOTH, "width:40px;margin-right:40px", BELOW),
]


@pytest.mark.parametrize("floats, box, x", BOXES, ids=[f"{SIDES[f]}-{b}" for f, b, _ in BOXES])
def test_box_beside_floats_by_its_border_box(floats, box, x):
    pdf = zp.render(f'<div style="width:100px">{floats}<div style="overflow:hidden;{box}">Word</div></div>'
                    '<p style="margin:0">After</p>')
    found = word(pdf, "Word")
    padding = 5 if "padding-left" in box else 0
    if x is BELOW:
        assert found[2] >= MARGIN + 20 - 0.5, found
    else:
        assert found[2] == pytest.approx(MARGIN, abs=1), found
        assert found[1] == pytest.approx(MARGIN + x + padding, abs=1), found


@pytest.mark.parametrize("floats, margins, left, right", [
    (LEFT, "", 50, 100),
    (LEFT, "margin-left:10px", 50, 100),
    (LEFT, "margin-left:60px", 60, 100),
    (LEFT, "margin-right:10px", 50, 90),
    (LEFT, "margin-right:-10px", 50, 100),
    (RIGHT, "", 0, 50),
    (RIGHT, "margin-left:10px", 10, 50),
    (RIGHT, "margin-right:10px", 0, 50),
    (RIGHT, "margin-left:-10px", 0, 50),
    (BOTH, "margin:0 10px", 30, 70),
], ids=["left", "left-ml", "left-ml-past", "left-mr", "left-mr-negative", "right", "right-ml", "right-mr",
        "right-ml-negative", "both"])
def test_auto_width_box_fills_the_room_its_margins_leave(floats, margins, left, right):
    # Its text is aligned at both ends of its content box.
    pdf = zp.render(f'<div style="width:100px">{floats}<div style="overflow:hidden;{margins}">'
                    '<div style="text-align:left">L</div><div style="text-align:right">R</div></div></div>')
    assert word(pdf, "L")[1] == pytest.approx(MARGIN + left, abs=1)
    assert word(pdf, "R")[3] == pytest.approx(MARGIN + right, abs=1.5)


def test_box_without_floats_beside_it_keeps_its_margins():
    pdf = zp.render('<div style="width:100px"><div style="float:left;width:50px;height:20px"></div>'
                    '<div style="height:30px"></div>'
                    '<div style="overflow:hidden;width:50px;margin-left:-10px">Word</div></div>')
    assert word(pdf, "Word")[1] == pytest.approx(MARGIN - 10, abs=1)
