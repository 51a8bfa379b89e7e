import os

import zelvo_plenix as zp

FONTS = os.path.join(os.path.dirname(__file__), "..", "..", "core", "fonts")


def font_bytes(name):
    with open(os.path.join(FONTS, name), "rb") as f:
        return f.read()


def test_load_gives_a_fonts_object():
    assert type(zp.Fonts.load([])) is zp.Fonts
    fonts = zp.Fonts.load([font_bytes("Roboto-Regular.ttf"), b"not a font", bytearray(font_bytes("Inter-Bold.otf"))])
    assert type(fonts) is zp.Fonts
    assert type(zp.Fonts.load(fonts=[list(b"junk")])) is zp.Fonts
