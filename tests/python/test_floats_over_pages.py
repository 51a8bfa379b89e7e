"""Text beside a float that runs on over pages: on every page the paragraphs follow one another in
document order, lines laid out below the float stay below its continuation, and no word of the text
shares ink with a word of the float. Read back with poppler's word boxes, and with the shared
overprint checker where it is at hand."""
import os
import subprocess
import sys
import tempfile

import pytest

import zelvo_plenix as zp
from page_words import word_boxes

PT = 0.75  # PDF points per CSS px
INTEGRITY = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "tools", "pdf_integrity.py")


def words(prefix, count):
    return " ".join("%s%d" % (prefix, i) for i in range(count))


def main_paragraphs(count, length, first=""):
    return "".join("<p>%sm%d_0 %s</p>" % (first if i == 0 else "", i, words("m%d_" % i, length)[len("m%d_0 " % i):])
                   for i in range(count))


def overlap(a, b):
    return a[1] < b[3] - 0.3 and b[1] < a[3] - 0.3 and a[2] < b[4] - 0.3 and b[2] < a[4] - 0.3


def check_pages(pdf, paragraphs, foot_pt):
    """Every paragraph is there, each starts below the last line of the one before it, no word lies
    below the body's foot, and no word of the text overlaps a word of the float."""
    pages = word_boxes(pdf)
    spans = {}
    for number, page in enumerate(pages):
        for w in page:
            assert w[4] <= foot_pt + 0.5, "%r below the body on page %d" % (w[0], number + 1)
            if w[0].startswith("m") and "_" in w[0]:
                i = int(w[0][1:].split("_")[0])
                first, last = spans.setdefault(i, [(number, w[2]), (number, w[4])])
                spans[i] = [min(first, (number, w[2])), max(last, (number, w[4]))]
        text = [w for w in page if not w[0].startswith("f")]
        floated = [w for w in page if w[0].startswith("f")]
        for t in text:
            for f in floated:
                assert not overlap(t, f), "%r over %r on page %d" % (t[0], f[0], number + 1)
    assert sorted(spans) == list(range(paragraphs))
    for i in range(1, paragraphs):
        page, top = spans[i][0]
        before_page, before_bottom = spans[i - 1][1]
        assert (page, top) >= (before_page, before_bottom - 1.0), "paragraph %d starts over paragraph %d" % (i, i - 1)
    if os.path.exists(INTEGRITY):
        with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
            f.write(pdf)
            f.flush()
            report = subprocess.run([sys.executable, INTEGRITY, f.name], capture_output=True, text=True).stdout
        assert "glyphs drawn on another" not in report, report
    return pages


A6 = "@page { size: 105mm 148mm; margin: 10mm } body { font-size: 9pt }"
A6_FOOT = (148 - 10) / 25.4 * 72


@pytest.mark.parametrize("side", ["left", "right"])
@pytest.mark.parametrize("wrap", ["", "section"])
@pytest.mark.parametrize("keep", [1, 3])
@pytest.mark.parametrize("float_words", [200, 400])
def test_paragraphs_beside_a_float_longer_than_the_page_follow_each_other(side, wrap, keep, float_words):
    body = main_paragraphs(14, 25)
    if wrap:
        body = "<%s>%s</%s>" % (wrap, body, wrap)
    html = '<div style="float: %s; width: 120px">%s</div>%s' % (side, words("f", float_words), body)
    css = A6 + " p { orphans: %d; widows: %d }" % (keep, keep)
    pages = check_pages(zp.render(html, {}, css), 14, A6_FOOT)
    assert len(pages) >= 3


SMALL = "@page { size: 300px 260px; margin: 20px }"
SMALL_FOOT = 240 * PT


@pytest.mark.parametrize("side", ["left", "right"])
@pytest.mark.parametrize("float_words", [60, 150, 300])
def test_a_line_that_fits_nowhere_beside_the_float_goes_below_it_where_it_ends(side, float_words):
    html = '<div style="float: %s; width: 190px; background: #eef">%s</div>%s' % (
        side, words("f", float_words), main_paragraphs(1, 20, "Besidelongerword "))
    pdf = zp.render(html, {}, SMALL)
    pages = check_pages(pdf, 1, SMALL_FOOT)
    # the long word lies below the float's last word, on the float's last page
    last_float_page = max(n for n, page in enumerate(pages) if any(w[0].startswith("f") for w in page))
    long_word = [(n, w) for n, page in enumerate(pages) for w in page if w[0] == "Besidelongerword"]
    assert len(long_word) == 1
    number, box = long_word[0]
    float_bottom = max(w[4] for w in pages[last_float_page] if w[0].startswith("f"))
    assert (number, box[2]) >= (last_float_page, float_bottom - 0.5)


def test_text_after_the_float_ends_and_cleared_blocks_go_below_its_continuation():
    body = main_paragraphs(3, 12) + '<p style="clear: both">m3_0 %s</p>' % words("m3_", 30)[5:]
    html = '<div style="float: right; width: 150px; background: #fee; padding: 4px">%s</div>%s' % (
        words("f", 330), body)
    pages = check_pages(zp.render(html, {}, SMALL), 4, SMALL_FOOT)
    last_float_page = max(n for n, page in enumerate(pages) if any(w[0].startswith("f") for w in page))
    cleared = [(n, w[2]) for n, page in enumerate(pages) for w in page if w[0] == "m3_0"]
    float_bottom = max(w[4] for w in pages[last_float_page] if w[0].startswith("f"))
    assert cleared[0] >= (last_float_page, float_bottom)


def test_floats_that_end_on_their_page_place_the_text_as_before():
    # the text beside a float that fits takes its lines beside it, from the float's top
    html = '<p>lead</p><div style="float: left; width: 120px">%s</div>%s' % (words("f", 30), main_paragraphs(2, 12))
    pages = word_boxes(zp.render(html, {}, SMALL))
    f0 = [w for w in pages[0] if w[0] == "f0"][0]
    m0 = [w for w in pages[0] if w[0] == "m0_0"][0]
    assert m0[2] == pytest.approx(f0[2], abs=0.5)
    assert m0[1] > f0[1] + 100 * PT


CONTEXTS = {
    "table cell": "<table><tr><td>{inner}</td><td>{side}</td></tr><tr><td>closing row</td><td>x</td></tr></table>",
    "flex item": '<div style="display: flex; gap: 8px"><div style="flex: 1">{inner}</div>'
                 '<div style="width: 80px">{side}</div></div><p>closing</p>',
    "grid item": '<div style="display: grid; grid-template-columns: 1fr 80px"><div>{inner}</div><div>{side}</div>'
                 '<div>closing</div></div>',
    "list item": "<ul><li>{inner}</li><li>closing</li></ul>",
    "bordered box": '<blockquote style="border-left: 3px solid #999; padding: 10px">{inner}</blockquote><p>closing</p>',
}


@pytest.mark.parametrize("side", ["left", "right"])
@pytest.mark.parametrize("name", CONTEXTS)
def test_text_beside_a_float_over_pages_inside_boxes(name, side):
    inner = '<div style="float: %s; width: 90px; background: #eef">%s</div>%s' % (
        side, words("f", 250), main_paragraphs(6, 30))
    html = CONTEXTS[name].format(inner=inner, side=words("c", 30))
    pages = check_pages(zp.render(html, {}, "@page { size: 300px 400px; margin: 20px }"), 6, 380 * PT)
    assert len(pages) >= 3
