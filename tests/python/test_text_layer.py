"""What readers get back from the text of a PDF: word spaces, no-break spaces
and invisible characters, line breaks of Chinese text and of `pre` blocks,
and lines of fonts with very tall metrics."""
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


WORD_BOX = re.compile(r'<word xMin="[^"]+" yMin="([^"]+)" xMax="([^"]+)"[^>]*>([^<]*)</word>')


def words_with_tops(pdf):
    """(word, yMin) of every word pdftotext -bbox finds, in reading order."""
    return [(word, float(top)) for top, _, word in WORD_BOX.findall(pdf_text(pdf, "-bbox"))]


def right_edge(pdf):
    """The greatest xMax of the words pdftotext -bbox finds."""
    return max(float(right) for _, right, _ in WORD_BOX.findall(pdf_text(pdf, "-bbox")))


@pytest.mark.parametrize("template,data", [
    ("<div style='width: 70px'>{{ 1234.5 | currency('EUR', 'de-DE') }}</div>", None),
    ("<div style='width: 20px'>{{ v }}</div>", {"v": "1\u2007234\u202f\u20ac"}),
    ("<div style='width: 5px'>&nbsp;x&nbsp;y z&nbsp;</div>", None),
    # An automatic table column is at least as wide as the joined amount.
    ("<table style='width: 80px'><tr><td>{{ 1234.5 | currency('EUR', 'de-DE') }}</td>"
     "<td>a long description of the item</td></tr></table>", None),
])
def test_no_break_space_keeps_its_neighbours_on_one_line(template, data):
    words = words_with_tops(zp.render(template, data))
    joined = [w for w in words if w[0] in ("1.234,50", "€", "1", "234", "x", "y")]
    assert len(joined) >= 2 and len({top for _, top in joined}) == 1, words


def test_no_break_spaces_each_keep_their_width():
    def right_of(template):
        return right_edge(zp.render(template))
    one, two, three = (right_of("<p>A%sB</p>" % ("&nbsp;" * n)) for n in (1, 2, 3))
    assert one < two < three and abs((three - two) - (two - one)) < 0.01
    # Leading no-break spaces indent; plain spaces do not.
    assert right_of("<p>&nbsp;&nbsp;B</p>") > right_of("<p>  B</p>")
    # A block or cell holding only a no-break space keeps its line.
    tops = dict(words_with_tops(zp.render("<p>a</p><div>&nbsp;</div><p>b</p>")))
    plain = dict(words_with_tops(zp.render("<p>a</p><div> </div><p>b</p>")))
    assert tops["b"] > plain["b"]


@pytest.mark.parametrize("invisible", ["\u200b", "\ufeff", "\u2060", "\u00ad", "\u200d", "\u200e", "\ufe0f"])
def test_invisible_characters_leave_spaces_alone(invisible):
    pdf = zp.render("<p>alpha beta gamma</p><p>zero{{ c }}width</p>", {"c": invisible})
    assert pdf_text(pdf).split("\n")[:2] == ["alpha beta gamma", "zerowidth"]
    chars = "".join(c for _, c, _, _ in drawn_glyphs(pdf))
    assert chars == "alpha beta gammazerowidth"
    # The markup spelling too, at the start of a data value as a byte-order mark.
    pdf = zp.render("<p>alpha beta zero&#8203;width</p><p>Total: {{ v }}</p>", {"v": "\ufeff12 EUR"})
    assert pdf_text(pdf).split("\n")[:2] == ["alpha beta zerowidth", "Total: 12 EUR"]


def test_text_map_depends_on_its_document_alone():
    plain = ("<p>alpha beta gamma</p>", None)
    fresh = zp.render(*plain, fonts=zp.Fonts.load([]))
    for template, data in [
        ("<p>Total: {{ v }}</p>", {"v": "\ufeff12.50"}),
        ("<p>x zero&#8203;width co&shy;op</p>", None),
        ("<p>x {{ v }}</p>", {"v": "1\u00a0000"}),
    ]:
        fonts = zp.Fonts.load([])
        zp.render(template, data, fonts=fonts)
        assert zp.render(*plain, fonts=fonts) == fresh, template


def test_no_break_space_missing_from_the_face_is_its_own_space():
    fonts = zp.Fonts.load([make_font("ab01")])  # a space but no no-break spaces

    def render(body):
        pdf = zp.render("<p>%s</p>" % body, css="body { font-family: font0 }", fonts=fonts)
        with pikepdf.open(io.BytesIO(pdf)) as doc:
            assert len(doc.pages[0].Resources.Font.keys()) == 1  # no fallback face
        return right_edge(pdf)
    assert render("a&nbsp;b") == render("a b")
    # The figure space is as wide as a digit (one em in this font), the narrow one narrower.
    assert render("0&#8199;1") > render("0 1") > render("0&#8239;1") > render("01")


def test_link_text_of_a_tagged_document_reads_like_its_text_layer():
    pdf = zp.render("<p><a href='#x'>zero&#8203;width&nbsp;link</a></p><p><t:anchor name='x'/>x</p>",
                    pdf_ua=True, lang="en")
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        assert [str(a.Contents) for a in doc.pages[0].Annots] == ["zerowidth link"]


def test_invisible_data_raises_no_missing_glyph_lint():
    program = zp.compile("<p>{{ v }}</p>")
    _, lints, _ = program.render_full({"v": "\ufeffab\u200bc\u2060d\ufe0f"})
    assert [l for l in lints if l["code"] == "NotdefGlyph"] == []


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
