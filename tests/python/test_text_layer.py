"""What readers get back from the text of a PDF: word spaces, line breaks of
Chinese text and of `pre` blocks, and lines of fonts with very tall metrics."""
import io
import re

import pikepdf
import pytest

import zelvo_plenix as zp
from conftest import pdf_text, run_tool
from tiny_fonts import make_font

BFCHAR = re.compile(rb"<([0-9A-Fa-f]{4})>\s*<([0-9A-Fa-f]+)>")


def to_unicode_map(font):
    data = font.ToUnicode.read_bytes()
    return {int(code, 16): bytes.fromhex(text.decode()).decode("utf-16-be") for code, text in BFCHAR.findall(data)}


def drawn_glyphs(pdf):
    """(page index, character, x, y in points) of every glyph the content
    streams show, read through each font's ToUnicode map."""
    out = []
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        for index, page in enumerate(doc.pages):
            fonts = page.Resources.get("/Font", {})
            maps = {name: to_unicode_map(fonts[name]) for name in fonts.keys()}
            cmap, x, y = {}, 0.0, 0.0
            for operands, op in pikepdf.parse_content_stream(page):
                op = str(op)
                if op == "Tf":
                    cmap = maps[str(operands[0])]
                elif op == "Tm":
                    x, y = float(operands[4]), float(operands[5])
                elif op in ("Tj", "TJ"):
                    strings = [operands[0]] if op == "Tj" else [s for s in operands[0] if isinstance(s, pikepdf.String)]
                    for s in strings:
                        raw = bytes(s)
                        for k in range(0, len(raw) - 1, 2):
                            out.append((index, cmap.get(raw[k] << 8 | raw[k + 1], "\ufffd"), x, y))
    return out


def mutool_text(pdf):
    return run_tool("mutool", pdf, "draw", "-q", "-F", "txt", "-o", "-")


@pytest.mark.parametrize("template,data,expected", [
    ("<p>1 2 9</p>", None, "1 2 9"),
    ("<p>a <b>b</b> c</p>", None, "a b c"),
    ("<p>{{ v }}</p>", {"v": "x &"}, "x &"),
    ("<p>  many   spaces\n collapse  </p>", None, "many spaces collapse"),
])
def test_word_spaces_reach_the_text_layer(template, data, expected):
    pdf = zp.render(template, data)
    assert "".join(c for _, c, _, _ in drawn_glyphs(pdf)) == expected
    assert pdf_text(pdf, "-raw").strip() == expected
    assert mutool_text(pdf).strip() == expected


def test_shared_glyph_reads_as_the_text_of_each_render():
    # PT Serif draws MICRO SIGN and GREEK SMALL LETTER MU with one glyph, so
    # both renders draw the same glyphs of the face their fonts share; each
    # must map it to the character it was drawn for.
    fonts = zp.Fonts.load([])
    for character in ("\u00b5", "\u03bc"):
        pdf = zp.render("<p style='font-family: PT Serif'>5 %sm</p>" % character, fonts=fonts)
        assert "".join(c for _, c, _, _ in drawn_glyphs(pdf)) == "5 %sm" % character


def test_space_glyphs_sit_in_the_gap_and_end_no_line():
    narrow = zp.render("<p style='width: 30px'>alpha beta gamma</p>")
    # One word per line: no space is written at a line end.
    assert " " not in [c for _, c, _, _ in drawn_glyphs(narrow)]
    assert pdf_text(narrow, "-raw").split("\n")[:3] == ["alpha", "beta", "gamma"]
    glyphs = drawn_glyphs(zp.render("<p>ab cd</p>"))
    chars = [c for _, c, _, _ in glyphs]
    assert chars == list("ab cd")
    xs = [x for _, _, x, _ in glyphs]
    assert xs == sorted(xs) and len({y for _, _, _, y in glyphs}) == 1
    # A space before a forced break ends its line too.
    broken = zp.render("<p>a <br>b <b>c</b> <br>d</p>")
    assert [c for _, c, _, _ in drawn_glyphs(broken)] == list("ab cd")
    assert mutool_text(broken).split("\n")[:3] == ["a", "b c", "d"]


CHINESE = "".join(chr(0x4E00 + k * 37 % 5000) for k in range(200))


def test_chinese_paragraph_wraps_inside_the_page():
    fonts = zp.Fonts.load([make_font(set(CHINESE))])
    pdf = zp.render("<p>{{ t }}</p>", {"t": CHINESE}, css="body { font-family: font0; font-size: 20px }",
                    fonts=fonts)
    glyphs = drawn_glyphs(pdf)
    assert "".join(c for _, c, _, _ in glyphs) == CHINESE  # nothing lost, no space added
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        page_width = float(doc.pages[0].MediaBox[2])
    assert len({y for _, _, _, y in glyphs}) >= 5
    assert all(0 <= x and x + 15 <= page_width for _, _, x, _ in glyphs)  # 20 px = 15 pt per glyph
    lines = [line for line in pdf_text(pdf, "-raw").splitlines() if line.strip()]
    assert len(lines) >= 5 and "".join(lines) == CHINESE


def test_chinese_punctuation_never_starts_or_ends_a_line():
    # Every other character is a closing or opening mark; at one glyph per line
    # the marks stay with their neighbours.
    text = "\u4e00\u3002\u300c\u4e8c\u300d\uff0c\u4e09"
    fonts = zp.Fonts.load([make_font(set(text))])
    pdf = zp.render("<p style='width: 1px'>{{ t }}</p>", {"t": text}, css="body { font-family: font0 }",
                    fonts=fonts)
    lines = [line for line in pdf_text(pdf, "-raw").splitlines() if line.strip()]
    assert lines == ["\u4e00\u3002", "\u300c\u4e8c\u300d\uff0c", "\u4e09"]


@pytest.mark.parametrize("text,lines", [
    ("one\ntwo\nthree\nfour\nfive", ["one", "two", "three", "four", "five"]),
    ("a  b\r\nc\n\nd\n", ["a  b", "c", "", "d"]),
])
def test_pre_keeps_its_lines(text, lines):
    pdf = zp.render("<pre>{{ t }}</pre>", {"t": text}, css="pre { white-space: pre }")
    drawn = [line for line in lines if line]
    glyphs = drawn_glyphs(pdf)
    tops = sorted({y for _, _, _, y in glyphs}, reverse=True)
    assert ["".join(c for _, c, _, y in glyphs if y == top) for top in tops] == drawn
    # Readers see the same lines (they squeeze runs of spaces and blank lines).
    for reader in (pdf_text(pdf, "-raw"), mutool_text(pdf)):
        assert [" ".join(line.split()) for line in reader.splitlines() if line.strip()] == \
            [" ".join(line.split()) for line in drawn]
    # An empty line keeps its height: "d" sits three lines below "a".
    if "" in lines:
        assert tops[0] - tops[2] == pytest.approx(3 * (tops[0] - tops[1]))


def test_nowrap_keeps_one_line():
    pdf = zp.render("<p style='white-space: nowrap'>{{ t }}</p>", {"t": "one\ntwo"})
    assert pdf_text(pdf, "-raw").strip() == "one two"


def test_empty_line_of_a_very_tall_font_keeps_its_height():
    # ascender - descender passes 32767 font units.
    fonts = zp.Fonts.load([make_font("xy", upem=16384, ascent=24000, descent=-9000)])
    pdf = zp.render("<p>x<br><br>y</p>", css="body { font-family: font0; font-size: 16px }", fonts=fonts)
    (_, _, _, y_x), (_, _, _, y_y) = drawn_glyphs(pdf)
    line = 33000 / 16384 * 16 * 0.75  # points
    assert y_x - y_y == pytest.approx(2 * line, abs=0.01)
