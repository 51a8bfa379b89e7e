"""Small TrueType fonts made on the fly for tests: a box glyph for each given
character, a blank space, and chosen vertical metrics."""
import io

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def _box(upem):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, upem * 7 // 10))
    pen.lineTo((upem - 50, upem * 7 // 10))
    pen.lineTo((upem - 50, 0))
    pen.closePath()
    return pen.glyph()


def make_font(chars, upem=1000, ascent=800, descent=-200, line_gap=0):
    """Font bytes that map every character of `chars` (and the space) to a glyph
    of its own, each one em wide; the space is a quarter em."""
    names = [".notdef", "space"] + ["g%d" % i for i in range(len(chars))]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    cmap = {0x20: "space"}
    cmap.update({ord(c): "g%d" % i for i, c in enumerate(chars)})
    fb.setupCharacterMap(cmap)
    glyphs = {n: _box(upem) for n in names}
    glyphs["space"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (upem // 4 if n == "space" else upem, 0) for n in names})
    fb.setupHorizontalHeader(ascent=ascent, descent=descent, lineGap=line_gap)
    fb.setupNameTable({"familyName": "Tiny", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=descent, sTypoLineGap=line_gap,
                usWinAscent=ascent, usWinDescent=-descent)
    fb.setupPost()
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()
