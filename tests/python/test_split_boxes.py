"""Boxes split over pages: their background and borders are painted on every page they reach, they
keep their top border and padding where they start at a page top, and an item beside a split item
keeps its own. Read back with poppler (rasterised pages, word boxes) and qpdf (the filled rectangles
of each page's content stream)."""
import re
import subprocess
import tempfile

import pytest

import zelvo_plenix as zp
from page_words import find, gray_rows, word_boxes

PT = 0.75  # PDF points per CSS px
A5 = "@page { size: A5 }"
A5_HEIGHT = 595.276  # points


def words(prefix, count):
    return " ".join("%s%d" % (prefix, i) for i in range(count))


def paragraphs(prefix, count, length=30):
    return "".join("<p>%s</p>" % words("%s%d_" % (prefix, i), length) for i in range(count))


def dark_share(rows, box):
    """The share of dark pixels inside a word box given in points."""
    _, x0, y0, x1, y1 = box
    pixels = [row[x] for row in rows[int(y0):int(y1) + 1] for x in range(int(x0), int(x1) + 1)]
    return sum(1 for p in pixels if p < 100) / max(1, len(pixels))


def content_streams(pdf):
    """The uncompressed content stream of every page, as qpdf writes them out."""
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        qdf = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", f.name, "-"],
                             capture_output=True, check=True).stdout.decode("latin-1")
    return [c.split("stream\n", 1)[1].split("endstream", 1)[0]
            for c in re.split(r"%% Contents for page \d+\n", qdf)[1:]]


def page_fills(pdf):
    """Per page, the filled rectangles as (colour, (x0, y0, x1, y1)) in points, y up, in painting order."""
    pages = []
    for stream in content_streams(pdf):
        fills, colour, pending, operands = [], None, [], []
        for token in re.findall(r"/?[A-Za-z*']+|-?[\d.]+", stream):
            if re.fullmatch(r"-?[\d.]+", token):
                operands.append(float(token))
                continue
            if token == "rg":
                colour = tuple(round(v, 3) for v in operands[-3:])
            elif token == "re":
                x, y, w, h = operands[-4:]
                pending.append((min(x, x + w), min(y, y + h), max(x, x + w), max(y, y + h)))
            elif token in ("f", "f*"):
                fills += [(colour, r) for r in pending]
                pending = []
            operands = []
        pages.append(fills)
    return pages


# --- white text on a dark box split over pages -------------------------------------------------

DARK = "background: #223344; color: #fff"
# Words of white text start with "x", the others with "k".
SPLIT_DARK = {
    "block": '<div style="%s; padding: 12px">%s</div>' % (DARK, paragraphs("x", 14)),
    "block over four pages": '<div style="%s; padding: 12px">%s</div>' % (DARK, paragraphs("x", 40)),
    "table cell": '<table><tr><td style="%s; padding: 8px">%s</td><td style="%s">xshort</td></tr></table>'
                  % (DARK, paragraphs("x", 16), DARK),
    "long dark table": '<table style="%s">%s</table>'
                       % (DARK, "".join("<tr><td>x%d</td><td>%s</td></tr>" % (i, words("xr%d_" % i, 4))
                                        for i in range(90))),
    "list item": '<ul><li style="%s">%s</li></ul>' % (DARK, paragraphs("x", 16)),
    "nested cards": '<div style="background: #000; padding: 10px; border: 2px solid #888"><p>xlead</p>'
                    '<div style="%s; padding: 10px; border: 2px solid #c00">%s</div></div>'
                    % (DARK, paragraphs("x", 30)),
    "flex sidebar": '<div style="display: flex"><div style="width: 150px; %s; padding: 10px"><p>xContact'
                    ' xline</p></div><div style="flex: 1; padding-left: 10px">%s</div></div>'
                    % (DARK, paragraphs("k", 16, 20)),
    "grid sidebar": '<div style="display: grid; grid-template-columns: 1fr 150px"><div>%s</div>'
                    '<div style="%s; padding: 10px"><p>xContact xline</p></div></div>'
                    % (paragraphs("k", 16, 20), DARK),
    "dark main column": '<div style="display: flex"><div style="width: 120px">kside</div>'
                        '<div style="flex: 1; %s">%s</div></div>' % (DARK, paragraphs("x", 16, 20)),
}


@pytest.mark.parametrize("name", SPLIT_DARK)
def test_white_text_of_a_split_dark_box_lies_on_dark_pixels_on_every_page(name):
    pdf = zp.render(SPLIT_DARK[name], {}, A5)
    pages = word_boxes(pdf)
    assert len(pages) >= 2
    on_pages = 0
    for number, page in enumerate(pages, 1):
        white = [w for w in page if w[0].startswith("x")]
        if not white:
            continue
        on_pages += 1
        rows = gray_rows(pdf, number)
        unreadable = [w[0] for w in white if dark_share(rows, w) < 0.5]
        assert not unreadable, "page %d: %s" % (number, unreadable[:5])
    assert on_pages >= (1 if "sidebar" in name else 2)


# --- borders of a split box --------------------------------------------------------------------

RED = (0.8, 0.0, 0.0)
BORDERED = {
    "terms box": '<h2>Terms</h2><div style="border: 4px solid #c00; padding: 20px">%s</div><p>after</p>'
                 % paragraphs("t", 40),
    "table": '<table style="border: 4px solid #c00; padding: 20px">%s</table>'
             % "".join("<tr><td>%s</td></tr>" % words("r%d_" % i, 8) for i in range(120)),
    "nested in a card": '<div style="background: #eee; padding: 8px"><div style="border: 4px solid #c00;'
                        ' padding: 20px">%s</div></div>' % paragraphs("t", 40),
}


@pytest.mark.parametrize("name", BORDERED)
def test_split_bordered_box_has_its_sides_on_every_page_its_top_first_and_its_bottom_last(name):
    pdf = zp.render(BORDERED[name], {}, A5)
    pages = page_fills(pdf)
    texts = word_boxes(pdf)
    assert len(pages) >= 3
    for number, fills in enumerate(pages, 1):
        bands = [r for colour, r in fills if colour == RED]
        tall = [r for r in bands if r[3] - r[1] > r[2] - r[0]]
        wide = [r for r in bands if r[2] - r[0] > r[3] - r[1]]
        assert len(tall) == 2, "page %d: %s" % (number, tall)
        left, right = sorted(tall)
        assert right[0] - left[0] > 200
        # every word of the page lies between the two sides, over their height
        page_words = [w for w in texts[number - 1] if w[0] != "after" and w[0] != "Terms"]
        assert all(left[2] < w[1] and w[3] < right[0] for w in page_words)
        tops = [A5_HEIGHT - w[2] for w in page_words]
        bottoms = [A5_HEIGHT - w[4] for w in page_words]
        assert left[1] < min(bottoms) + 1 and left[3] > max(tops) - 1
        top_bands = [r for r in wide if r[1] > max(tops)]
        bottom_bands = [r for r in wide if r[3] < min(bottoms)]
        assert len(top_bands) == (1 if number == 1 else 0), "page %d" % number
        assert len(bottom_bands) == (1 if number == len(pages) else 0), "page %d" % number
        # the padding stays between the border and the text where the box starts and ends
        if top_bands:
            assert top_bands[0][1] - max(tops) >= 20 * PT - 1
        if bottom_bands:
            assert min(bottoms) - bottom_bands[0][3] >= 20 * PT - 1


def test_split_box_decorations_are_artifacts_in_tagged_output():
    pdf = zp.render(SPLIT_DARK["block"], {}, A5, pdf_ua=True, lang="en")
    streams = content_streams(pdf)
    assert len(streams) >= 2
    for stream in streams:
        # every fill sits in an artifact section
        depth_artifact = False
        fills = 0
        for token in re.findall(r"/Artifact BMC|BDC|EMC|\bre\b", stream):
            if token == "/Artifact BMC":
                depth_artifact = True
            elif token == "EMC" or token == "BDC":
                depth_artifact = False
            else:
                assert depth_artifact
                fills += 1
        assert fills >= 1


# --- top border and padding where a split box starts ------------------------------------------


def first_word_top(template, word, css=A5):
    number, box = find(word_boxes(zp.render(template, {}, css)), word)
    return number, box[2]


def test_split_box_starting_a_page_keeps_its_top_border_and_padding():
    body = paragraphs("b", 12)
    _, reference = first_word_top('<p style="margin: 0">ref</p>', "ref")
    number, top = first_word_top(
        '<p>lead</p><div style="break-before: page; padding-top: 40px; border-top: 5px solid #000">'
        '<p style="margin-top: 10px">first line</p>%s</div>' % body, "first")
    assert number == 2
    assert top == pytest.approx(reference + (5 + 40 + 10) * PT, abs=0.5)
    # pushed over by its first lines: no sliver of it is left at the foot of the page before
    lead = "".join("<p>%s</p>" % words("l%d_" % i, 8) for i in range(17))
    pdf = zp.render(lead + '<div style="padding-top: 20px; border-top: 3px solid #c00">'
                    '<p style="margin-top: 0">%s</p>%s</div>' % (words("first", 40), body), {}, A5)
    number, box = find(word_boxes(pdf), "first0")
    assert number == 2 and box[2] == pytest.approx(reference + (3 + 20) * PT, abs=0.5)
    assert [c for c, _ in page_fills(pdf)[0] if c == RED] == []
    # a margin at the page top is still dropped
    number, top = first_word_top('<p>lead</p><div style="break-before: page; margin-top: 40px">'
                                 '<p style="margin-top: 0">first line</p>%s</div>' % body, "first")
    assert number == 2 and top == pytest.approx(reference, abs=0.5)


# The sidebar item itself carries the border, padding and background.
SIDEBAR = "padding-top: 30px; border-top: 4px solid #000; background: #234; color: #fff"
CONTACT = '<p style="margin-top: 10px">Contact</p><p>Street 1</p>'
LONG = paragraphs("m", 16, 20)
BESIDE = {
    "flex": '<div style="display: flex"><div style="width: 160px; {side}">{contact}</div>'
            '<div style="flex: 1">{long}</div></div>',
    "flex, sidebar second": '<div style="display: flex"><div style="flex: 1">{long}</div>'
                            '<div style="width: 160px; {side}">{contact}</div></div>',
    "grid": '<div style="display: grid; grid-template-columns: 160px 1fr"><div style="{side}">{contact}</div>'
            '<div>{long}</div></div>',
    "table": '<table style="border-spacing: 0"><tr><td style="padding-left: 0; width: 160px; vertical-align: top;'
             ' {side}">{contact}</td><td style="padding: 0">{long}</td></tr></table>',
}


@pytest.mark.parametrize("name", BESIDE)
def test_item_beside_a_split_item_keeps_its_border_padding_and_first_margin(name):
    html = BESIDE[name].format(side=SIDEBAR, contact=CONTACT, long=LONG)
    _, reference = first_word_top('<p style="margin: 0">ref</p>', "ref")
    pdf = zp.render(html, {}, A5)
    assert len(word_boxes(pdf)) >= 2
    number, box = find(word_boxes(pdf), "Contact")
    assert number == 1
    assert box[2] == pytest.approx(reference + (4 + 30 + 10) * PT, abs=0.5)
    # and its border is painted above it, its background under it
    fills = page_fills(pdf)[0]
    assert any(colour == (0.0, 0.0, 0.0) and r[1] > A5_HEIGHT - box[2] for colour, r in fills)
    assert dark_share(gray_rows(pdf, 1), box) > 0.5


@pytest.mark.parametrize("name", BESIDE)
def test_stretched_item_beside_a_split_item_is_painted_on_every_page_of_its_row(name):
    # the sidebar's background goes on down the pages its row takes, its bottom border on the last
    html = BESIDE[name].format(side=SIDEBAR + "; border-bottom: 4px solid #c00", contact=CONTACT, long=LONG)
    pdf = zp.render(html, {}, A5)
    pages = page_fills(pdf)
    assert len(pages) >= 2
    sidebar = (round(0x22 / 255, 3), round(0x33 / 255, 3), round(0x44 / 255, 3))
    for number, fills in enumerate(pages, 1):
        assert any(colour == sidebar for colour, _ in fills), "page %d" % number
        assert any(colour == RED for colour, _ in fills) == (number == len(pages)), "page %d" % number


# --- stretched items of a row that other rows follow --------------------------------------------

SIDE = (round(0x22 / 255, 3), round(0x33 / 255, 3), round(0x44 / 255, 3))
A5_BODY = (56.69, A5_HEIGHT - 56.69)  # the body's top and foot, points from the page's top
# A dark sidebar ("Side") stretched over a row whose other item runs over pages, and a row ("Foot")
# after it.
FOLLOWED = {
    "grid areas": '<div style="display: grid; grid-template-columns: 150px 1fr;'
                  ' grid-template-areas: \'head head\' \'side main\' \'foot foot\'">'
                  '<div style="grid-area: head">Head</div><div style="grid-area: side; {side}">Side</div>'
                  '<div style="grid-area: main">{long}</div><div style="grid-area: foot">Foot</div></div>',
    "grid rows, side second": '<div style="display: grid; grid-template-columns: 1fr 150px">'
                              '<div>{long}</div><div style="{side}">Side</div>'
                              '<div style="grid-column: 1 / 3">Foot</div></div>',
    "flex wrap": '<div style="display: flex; flex-wrap: wrap"><div style="width: 30%; {side}">Side</div>'
                 '<div style="width: 70%">{long}</div><div style="width: 100%">Foot</div></div>',
    "flex wrap, a line of two after": '<div style="display: flex; flex-wrap: wrap">'
                                      '<div style="width: 70%">{long}</div><div style="width: 30%; {side}">Side</div>'
                                      '<div style="width: 50%">Foot</div><div style="width: 50%">After</div></div>',
    "table": '<table style="border-spacing: 0"><tr><td style="width: 150px; vertical-align: top; {side}">Side</td>'
             '<td>{long}</td></tr><tr><td colspan="2">Foot</td></tr></table>',
}


@pytest.mark.parametrize("pages_long", [2, 3])
@pytest.mark.parametrize("name", FOLLOWED)
def test_stretched_item_is_painted_down_every_page_of_its_row_when_another_row_follows(name, pages_long):
    html = FOLLOWED[name].format(side="background: #223344; color: #fff",
                                 long=paragraphs("m", 9 * pages_long, 20))
    pdf = zp.render(html, {}, A5)
    texts = word_boxes(pdf)
    fills = page_fills(pdf)
    first, _ = find(texts, "Side")
    last, foot = find(texts, "Foot")
    assert last >= first + pages_long - 1
    for number in range(1, len(fills) + 1):
        # the sidebar's pieces as (top, bottom) from the page's top, in points
        pieces = [(A5_HEIGHT - r[3], A5_HEIGHT - r[1]) for colour, r in fills[number - 1] if colour == SIDE]
        if not first <= number <= last:
            assert pieces == [], "page %d" % number
            continue
        assert len(pieces) == 1, "page %d: %s" % (number, pieces)
        top, bottom = pieces[0]
        if number > first:
            assert top == pytest.approx(A5_BODY[0], abs=1), "page %d" % number
        if number < last:
            assert bottom == pytest.approx(A5_BODY[1], abs=1), "page %d" % number
        else:
            # down to the end of its row: below the row's last word, above the next row
            row = [w for w in texts[number - 1] if w[0].startswith("m")]
            assert bottom <= foot[2] + 0.5, "page %d" % number
            if row:
                assert bottom >= max(w[4] for w in row) - 0.5, "page %d" % number


# --- a kept top inset that leaves its first content no room is dropped --------------------------


TINY = "@page { size: 200px 100px; margin: 0 } body { margin: 0; font-size: 8px; line-height: 10px } p { margin: 0 }"
INSET_BOXES = {
    "block": '<div style="padding-top: {inset}px; background: #ccc"><p>{text}</p></div>',
    "nested": '<div style="padding-top: {inset}px"><div style="border-top: 1px solid #c00"><p>{text}</p></div></div>',
    "cell": '<table style="border-spacing: 0"><tr><td style="padding: 0; padding-top: {inset}px">'
            '<p>{text}</p></td></tr></table>',
    "flex item": '<div style="display: flex"><div style="width: 150px; padding-top: {inset}px"><p>{text}</p></div></div>',
    "after a forced break": '<p>lead</p><div style="break-before: page; padding-top: {inset}px"><p>{text}</p></div>',
    "moved on": '<p>lead</p><div style="padding-top: {inset}px"><p>{text}</p></div>',
}


@pytest.mark.parametrize("inset", [40, 93, 95, 99])
@pytest.mark.parametrize("name", INSET_BOXES)
def test_kept_top_inset_never_pushes_the_first_line_past_the_body(name, inset):
    text = "first " + words("w", 80)
    pages = word_boxes(zp.render(INSET_BOXES[name].format(inset=inset, text=text), {}, TINY))
    assert all(pages), "an empty page"
    assert all(w[4] <= 100 * PT + 0.5 for page in pages for w in page)
    assert [w[0] for page in pages for w in page if w[0].startswith("w") or w[0] == "first"] == text.split()
    number, box = find(pages, "first")
    expected = inset if inset + 10 <= 100 else 0
    assert box[2] == pytest.approx(expected * PT + (PT if name == "nested" else 0), abs=0.5)


@pytest.mark.parametrize("lead", ["", "<p>lead</p>"])
@pytest.mark.parametrize("box", ["div", "td"])
def test_unsplittable_first_child_taller_than_the_room_below_the_inset_starts_at_the_top(box, lead):
    figure = '<div style="height: 950px; background: #88a"></div><p>after</p>'
    if box == "td":
        html = '<table style="border-spacing: 0"><tr><td style="border: 2px solid #000; padding: 30px">%s</td></tr></table>'
    else:
        html = '<div style="border: 2px solid #000; padding: 30px">%s</div>'
    pdf = zp.render(lead + html % figure, {}, "@page { size: A4 }")
    a4_foot = 841.89 - 56.69
    fills = page_fills(pdf)
    figure_pages = [n for n, page in enumerate(fills) if any(c == (0.533, 0.533, 0.667) for c, _ in page)]
    assert figure_pages == [1 if lead else 0]
    # within the body, from its top
    rect = [r for c, r in fills[figure_pages[0]] if c == (0.533, 0.533, 0.667)][0]
    assert rect[1] >= 841.89 - a4_foot - 0.5 and rect[3] == pytest.approx(a4_foot, abs=0.5)
    pages = word_boxes(pdf)
    assert len(pages) == 2 + (1 if lead else 0)
    assert find(pages, "after")[0] == len(pages)
