"""Pages and notes, checked through rendered PDFs with poppler and pikepdf: fragments that
layout puts side by side stay so on the page, footnote calls show their marks and find their
notes, the separator rule, three-value page margins, and bands that never cover the body."""
import random
import re
import subprocess

import pytest

import zelvo_plenix as zp
from page_words import find, word_boxes

PT = 0.75  # PDF points per CSS px
MM = 72 / 25.4  # PDF points per millimetre
A4_W, A4_H = 595.2756, 841.8898  # points


def page_text(pdf, number):
    out = subprocess.run(["pdftotext", "-layout", "-f", str(number), "-l", str(number), "-", "-"], input=pdf,
                         capture_output=True, check=True)
    return out.stdout.decode("utf-8")


def words(prefix, count, start=0):
    return " ".join("%s%d" % (prefix, i) for i in range(start, start + count))


# --- side by side --------------------------------------------------------------------------

def test_paragraph_beside_a_float_stays_beside_it():
    template = ("<p>" + words("lead", 300) + "</p>"
                "<div style='float: right; width: 150px; height: 200px'>FLOATBOX</div>"
                "<p>Beside " + words("s", 60) + "</p><p>Closing</p>")
    pdf = zp.render(template)
    pages = word_boxes(pdf)
    float_page, box = find(pages, "FLOATBOX")
    first_page, first = find(pages, "Beside")
    assert float_page == first_page == 1
    # the paragraph's first line starts at the float's top, to its left
    assert first[2] == pytest.approx(box[2], abs=1)
    assert first[3] < box[1]
    beside = [w for w in pages[0] if re.fullmatch(r"s\d+", w[0]) and w[2] < box[4]]
    assert beside and all(w[3] < box[1] for w in beside)  # lines narrowed by the float
    assert find(pages, "Closing")[0] == 1


@pytest.mark.parametrize("style, box_shift, after_shift", [
    ("position: relative; top: -10px", -10, 0),
    ("position: relative; top: 10px", 10, 0),
    ("position: relative; bottom: 6px", -6, 0),
    ("position: relative", 0, 0),
    ("margin-top: -10px", -10, -10),  # an in-flow overlap keeps its offset too
])
def test_offset_boxes_keep_their_offsets(style, box_shift, after_shift):
    def render(style):
        template = "<p>Intro</p><div style='%s'>MOVED</div><p>After</p>" % style
        pages = word_boxes(zp.render(template, css="p { margin: 0 }"))
        return find(pages, "MOVED")[1][2], find(pages, "After")[1][2]

    plain_box, plain_after = render("")
    box, after = render(style)
    assert box - plain_box == pytest.approx(box_shift * PT, abs=0.01)
    assert after - plain_after == pytest.approx(after_shift * PT, abs=0.01)


def test_absolute_box_takes_no_room():
    pages = word_boxes(zp.render("<p>Intro</p><div style='position: absolute; top: 500px'>ABS</div><p>After</p>"))
    plain = word_boxes(zp.render("<p>Intro</p><p>After</p>"))
    assert find(pages, "After") == find(plain, "After")
    page, box = find(pages, "ABS")
    assert page == 1 and box[2] > find(pages, "After")[1][4] + 200


@pytest.mark.parametrize("lead, style, page", [
    (0, "position: relative; top: 10px", 1),  # first on the page, the flow still below its place
    (0, "position: relative; top: -200px", 1),  # above the body: kept at its top edge
    (0, "position: absolute; top: -50px", 1),
    (0, "position: absolute; top: 1500px", 2),  # past the foot: on the page its offset reaches
    (0, "position: absolute; top: 50000px", 2),  # but no further than one new page
])
def test_positioned_boxes_never_move_the_flow(lead, style, page):
    def render(style):
        lead_paragraph = "<p>%s</p>" % words("lead", lead) if lead else ""
        template = "%s<div style='%s'>MOVED</div><p>After %s</p>" % (lead_paragraph, style, words("a", 40))
        pages = word_boxes(zp.render(template, css="p { margin: 0 }"))
        return pages, find(pages, "After")

    plain_pages, plain = render(style.split(";")[0])  # the same box without offsets
    pages, after = render(style)
    assert after == plain
    slot_page, slot = find(plain_pages, "MOVED")
    if "relative" in style and slot_page == after[0]:  # the place it leaves keeps its room
        assert after[1][2] >= slot[4] - 0.01
    number, box = find(pages, "MOVED")
    assert number == page
    assert 20 * MM - 0.01 <= box[2] and box[4] <= A4_H - 20 * MM + 0.01


@pytest.mark.parametrize("template", [
    "<div style='position: relative'><p>x</p><div style='position: absolute; top: 1500px'>ABS</div></div>",
    "<div style='position: relative'><p>x</p><div style='position: absolute; top: -300px'>ABS</div></div>",
    "<div><p>x</p><div style='position: relative; top: 1500px'>ABS</div></div>",
    "<table><thead><tr><th>Head</th></tr></thead><tr><td style='position: relative'>x"
    "<div style='position: absolute; top: 1200px'>ABS</div></td></tr>" + "<tr><td>row</td></tr>" * 80 + "</table>",
])
def test_positioned_box_inside_a_placed_box_stays_on_the_page(template):
    number, box = find(word_boxes(zp.render(template + "<p>After</p>")), "ABS")
    assert number == 1 and 20 * MM - 0.01 <= box[2] and box[4] <= A4_H - 20 * MM + 0.01


@pytest.mark.parametrize("template, css, first, beside", [
    ("<p>Intro</p><div style='display: flex'><div style='width: 50%'>" + words("left", 700) + "</div>"
     "<div style='width: 50%'>RIGHT " + words("right", 20) + "</div></div>", "", "left0", "RIGHT"),
    ("<table><tr><td>" + words("left", 800) + "</td><td>RIGHT " + words("right", 30) + "</td></tr></table>",
     "td { vertical-align: top }", "left0", "RIGHT"),
    ("<div style='float: left; width: 200px'>" + words("left", 500) + "</div><p style='margin: 0'>RIGHT "
     + words("right", 30) + "</p>", "", "left0", "RIGHT"),
], ids=["flex", "table", "float"])
def test_columns_longer_than_a_page_stay_side_by_side(template, css, first, beside):
    # The second column starts beside the first one, not below its last line on a later page.
    pages = word_boxes(zp.render(template, css=css))
    assert find(pages, beside)[0] == find(pages, first)[0] == 1
    assert find(pages, beside)[1][2] == pytest.approx(find(pages, first)[1][2], abs=1)


def test_both_columns_continue_side_by_side_on_the_next_page():
    template = ("<div style='display: flex'><div style='width: 50%'>" + words("l", 900) + "</div>"
                "<div style='width: 50%'>" + words("r", 900) + "</div></div>")
    pages = word_boxes(zp.render(template))
    assert len(pages) == 3
    for page in pages:
        left = [w for w in page if re.fullmatch(r"l\d+", w[0])]
        right = [w for w in page if re.fullmatch(r"r\d+", w[0])]
        assert left and right
        assert min(w[2] for w in left) == pytest.approx(min(w[2] for w in right), abs=1)
        assert max(w[3] for w in left) < min(w[1] for w in right)


# --- footnote calls -------------------------------------------------------------------------

def test_calls_are_numbered_in_document_order():
    # The absolutely positioned box is laid out after the paragraph, on page 2, but its call
    # comes first in the document.
    template = ("<div style='position: relative'>"
                "<div style='position: absolute; top: 1200px; right: 0'>Boxed<t:footnote>note of the box</t:footnote>"
                "</div>"
                "<p>Opening<t:footnote>note of the opening</t:footnote> " + words("w", 900) + "</p></div>")
    pdf, _, count = zp.compile(template).render_full()
    assert count == 2
    first, second = page_text(pdf, 1), page_text(pdf, 2)
    assert "Opening2" in first and "2 note of the opening" in first and "note of the box" not in first
    assert "Boxed1" in second and "1 note of the box" in second


@pytest.mark.parametrize("css, expected", [
    ("", "Alpha1 beta* gamma2 end"),
    (".footnote-ref { display: none }", "Alpha beta gamma end"),  # the marks can be styled
])
def test_call_mark_follows_the_called_word(css, expected):
    template = ("<p>Alpha<t:footnote>first</t:footnote> beta<t:footnote mark='*'>starred</t:footnote>"
                " gamma<t:footnote>second</t:footnote> end<t:footnote mark=''>unmarked</t:footnote></p>")
    text = page_text(zp.render(template, css=css), 1)
    assert " ".join(text.split("\n")[0].split()) == expected
    assert "1 first" in text and "* starred" in text and "2 second" in text


def test_footnote_inside_a_note_is_printed_in_it():
    template = ("<p>Outer<t:footnote>outer <t:footnote>inner</t:footnote> end</t:footnote>"
                " after<t:footnote>second</t:footnote></p>")
    text = page_text(zp.render(template), 1)
    assert "Outer1 after2" in text and "1 outer inner end" in text and "2 second" in text


def test_per_page_marks_agree_at_call_and_note():
    def note(text, reset=""):
        return "<t:footnote%s>note %s</t:footnote>" % (reset, text)

    template = ("<p>A%s B%s \U0001F600</p><p style='break-before: page'>C%s D%s</p>"
                % (note("a", " footnote-reset='page'"), note("b"), note("c"), note("d")))
    pdf, lints, count = zp.compile(template).render_full()
    assert count == 2
    assert [lint["code"] for lint in lints] == ["NotdefGlyph"]  # the body is laid out twice, linted once
    first, second = page_text(pdf, 1), page_text(pdf, 2)
    assert "A1 B2" in first and "1 note a" in first and "2 note b" in first
    assert "C1 D2" in second and "1 note c" in second and "2 note d" in second


def test_per_page_marks_count_from_one_on_every_page():
    # The per-page marks are narrower than the continuous ones and move calls to an earlier
    # page; the marks are taken again from the pages they give.
    rng = random.Random(3)
    paragraphs, count = [], 0
    for p in range(40):
        body = words("b", rng.randrange(20, 80), start=100 * p).split()
        for _ in range(rng.randrange(0, 4)):
            reset = " footnote-reset='page'" if count == 0 else ""
            body[rng.randrange(len(body))] += "<t:footnote%s>n%d text of note</t:footnote>" % (reset, count)
            count += 1
        paragraphs.append("<p>" + " ".join(body) + "</p>")
    pdf, lints, pages_count = zp.compile("".join(paragraphs)).render_full(css="p { font-size: 13px }")
    assert lints == [] and pages_count > 3
    for page in word_boxes(pdf):
        marks = [page[i - 1][0] for i, w in enumerate(page) if re.fullmatch(r"n\d+", w[0])]
        assert marks == [str(i) for i in range(1, len(marks) + 1)]


def test_call_in_a_split_paragraph_brings_its_note_to_its_page():
    template = "<p>" + words("w", 700) + " Called<t:footnote>the late note</t:footnote> " + words("v", 20) + "</p>"
    pdf, _, count = zp.compile(template).render_full()
    assert count == 2
    assert "Called1" in page_text(pdf, 2) and "1 the late note" in page_text(pdf, 2)
    assert "the late note" not in page_text(pdf, 1)


# --- the band ------------------------------------------------------------------------------

def test_separator_is_a_third_of_the_content_width():
    pikepdf = pytest.importorskip("pikepdf")
    import io
    css = "@page { size: a4; margin: 20mm 30mm }"
    pdf = pikepdf.open(io.BytesIO(zp.render("<p>x<t:footnote>note</t:footnote></p>", css=css)))
    rects = [[float(v) for v in operands] for operands, op in pikepdf.parse_content_stream(pdf.pages[0])
             if str(op) == "re"]
    rules = [r for r in rects if r[3] == pytest.approx(PT, abs=1e-3)]
    content_width = A4_W - 60 * MM
    assert len(rules) == 1
    assert rules[0][0] == pytest.approx(30 * MM, abs=0.01)
    assert rules[0][2] == pytest.approx(content_width / 3, abs=0.01)


@pytest.mark.parametrize("margin, box", [
    # top, right, bottom, left in mm
    ("14mm 20mm 30mm", (14, 20, 30, 20)),
    ("14mm 20mm", (14, 20, 14, 20)),
    ("10mm 20mm 30mm 40mm", (10, 20, 30, 40)),
])
def test_page_margins(margin, box):
    top, right, bottom, left = (v * MM for v in box)
    pdf = zp.render("<p>" + words("w", 1500) + "</p>", css="@page { margin: %s } p { margin: 0 }" % margin)
    pages = word_boxes(pdf)
    first = pages[0]
    assert min(w[1] for w in first) == pytest.approx(left, abs=0.01)
    assert min(w[2] for w in first) == pytest.approx(top, abs=0.01)
    assert max(w[3] for w in first) <= A4_W - right + 0.01
    last_line = max(w[4] for w in first)
    assert A4_H - bottom - 20 < last_line <= A4_H - bottom + 0.01


def generated_document(seed):
    """Four to six paragraphs of 70 to 110 words, each calling a note of 60 to 100 words; also
    the pairs of (the word that calls a note, the note's first word)."""
    rng = random.Random(seed)
    paragraphs, calls = [], []
    for p in range(rng.randrange(4, 7)):
        body = words("b", rng.randrange(70, 110), start=200 * p).split()
        cut = rng.randrange(5, 60)
        note = words("n", rng.randrange(60, 100), start=200 * p)
        paragraphs.append("<p>%s<t:footnote>%s</t:footnote> %s</p>" % (" ".join(body[:cut]), note, " ".join(body[cut:])))
        calls.append((body[cut - 1], "n%d" % (200 * p)))
    css = "p { font-size: %dpx; line-height: %s } @page { size: %s; margin: %dmm }" % (
        rng.choice([12, 14, 16, 18]), rng.choice(["1.2", "1.5"]), rng.choice(["a5", "a4"]), rng.choice([10, 20, 30]))
    return "".join(paragraphs), css, calls


def overlaps(a, b):
    return a[1] < b[3] and b[1] < a[3] and a[2] < b[4] and b[2] < a[4]


@pytest.mark.parametrize("seed", range(20))
def test_body_never_runs_into_the_footnote_band(seed):
    template, css, calls = generated_document(seed)
    pdf, lints, _ = zp.compile(template).render_full(css=css)
    assert lints == []  # the passes settle
    pages = word_boxes(pdf)
    seen = set()
    for words_of_page in pages:
        body = [w for w in words_of_page if re.match(r"b\d", w[0])]
        notes = [w for w in words_of_page if re.match(r"n\d", w[0])]
        seen.update(w[0] for w in notes)
        assert not [(b, n) for b in body for n in notes if overlaps(b, n)]
    expected = set(re.findall(r"n\d+", template))
    assert seen == expected  # every note word is printed
    for called, note in calls:  # each note starts on the page of its call
        assert find(pages, called)[0] == find(pages, note)[0]
