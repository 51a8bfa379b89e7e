"""Page breaks through rendered PDFs, read back with poppler: relatively positioned boxes break
like static ones, side-by-side items keep one top over pages, forced breaks at any depth, and
running regions taller than their band stay inside it."""
import re

import pytest

import zelvo_plenix as zp
from page_words import find, gray_rows, word_boxes

PT = 0.75  # PDF points per CSS px
MM = 72 / 25.4  # PDF points per millimetre
A4_H = 841.8898  # points


def words(prefix, count):
    return " ".join("%s%d" % (prefix, i) for i in range(count))


def overlapping_lines(pages):
    """Pairs of words of different lines whose boxes overlap, over all pages."""
    found = []
    for number, page in enumerate(pages, 1):
        for i, a in enumerate(page):
            for b in page[i + 1:]:
                if abs(a[2] - b[2]) < 0.5:
                    continue  # the same line
                if a[1] < b[3] - 0.5 and b[1] < a[3] - 0.5 and a[2] < b[4] - 0.5 and b[2] < a[4] - 0.5:
                    found.append((number, a[0], b[0]))
    return found


# --- relatively positioned boxes at page breaks ----------------------------------------------

RELATIVE_DOCUMENTS = {
    # 12 paragraphs on an A5 page, nudged sideways
    "paragraphs": ("".join("<p%%s>%s</p>" % words("p%d_" % i, 60) for i in range(12)), "@page { size: A5 }",
                   "position: relative; left: 2px", 2, 0),
    "list items": ("<ul>" + "".join("<li%%s>%s</li>" % words("li%d_" % i, 25) for i in range(30)) + "</ul>", "",
                   "position: relative; top: 3px", 0, 3),
    "cards": ("".join("<div class='card'%%s><h3>Card%d</h3>%s</div>" % (i, words("c%d_" % i, 40)) for i in range(14)),
              ".card { border: 1px solid #888; background: #eef; padding: 8px; margin-bottom: 10px }",
              "position: relative; top: -4px; left: 5px", 5, -4),
}


@pytest.mark.parametrize("name", sorted(RELATIVE_DOCUMENTS))
def test_relative_boxes_break_like_static_ones_then_take_their_offset(name):
    template, css, style, dx, dy = RELATIVE_DOCUMENTS[name]
    static = word_boxes(zp.render(template.replace("%s", ""), css=css))
    moved = word_boxes(zp.render(template.replace("%s", " style='%s'" % style), css=css))
    assert len(static) > 1 and len(moved) == len(static)
    assert overlapping_lines(moved) == []
    for static_page, moved_page in zip(static, moved):
        assert [w[0] for w in moved_page] == [w[0] for w in static_page]
        for s, m in zip(static_page, moved_page):
            assert m[1] == pytest.approx(s[1] + dx * PT, abs=0.05)
            assert m[2] == pytest.approx(s[2] + dy * PT, abs=0.05)


def test_relative_paragraphs_start_every_page_at_its_top_margin():
    template = "".join("<p style='position: relative'>%s</p>" % words("p%d_" % i, 60) for i in range(12))
    pages = word_boxes(zp.render(template, css="@page { size: A5 }"))
    assert len(pages) > 2
    for page in pages:
        assert min(w[2] for w in page) == pytest.approx(20 * MM, abs=0.5)


@pytest.mark.parametrize("lead", [462, 470])
def test_relative_box_at_the_foot_keeps_its_offset_from_its_place(lead):
    def render(style):
        template = "<p>%s</p><div style='%s'>MOVED</div><p>After %s</p>" % (words("lead", lead), style,
                                                                             words("a", 40))
        return word_boxes(zp.render(template, css="p { margin: 0 }"))

    static = render("")
    moved = render("position: relative; top: 30px")
    assert find(moved, "After") == find(static, "After")
    static_page, slot = find(static, "MOVED")
    page, box = find(moved, "MOVED")
    assert page == static_page
    assert box[2] == pytest.approx(slot[2] + 30 * PT, abs=0.05)


# --- side-by-side items over pages ---------------------------------------------------------

def two_columns(kind, left, right, before=""):
    if kind == "grid":
        return (before + "<div style='display: grid; grid-template-columns: 150px 1fr'>"
                "<div style='padding-top: 30px'>%s</div><div>%s</div></div>" % (left, right))
    if kind == "flex":
        return (before + "<div style='display: flex'><div style='width: 150px; flex: none; padding-top: 30px'>%s</div>"
                "<div style='flex: 1'>%s</div></div>" % (left, right))
    return (before + "<table><tr><td style='width: 150px; padding-top: 30px'>%s</td><td>%s</td></tr></table>"
            % (left, right))


@pytest.mark.parametrize("kind", ["grid", "flex", "table"])
@pytest.mark.parametrize("before", ["<p style='break-after: page'>Intro</p>", "<p>Intro</p>", ""])
def test_second_column_starts_at_the_rows_top(kind, before):
    # A padded sidebar longer than a page beside a main column: the main column's first line is
    # at the row's top, on the row's first page, whatever the sidebar's first content does.
    template = two_columns(kind, words("s", 700), "MAIN " + words("m", 200), before)
    css = "td { vertical-align: top } p { margin: 0 }"
    pages = word_boxes(zp.render(template, css=css))
    assert overlapping_lines(pages) == []
    row_page = 2 if "break-after" in before else 1
    # where the main column starts beside a sidebar that fits
    short = word_boxes(zp.render(two_columns(kind, words("s", 20), "MAIN " + words("m", 200), before), css=css))
    page, main = find(pages, "MAIN")
    assert page == find(short, "MAIN")[0] == row_page
    assert main[2] == pytest.approx(find(short, "MAIN")[1][2], abs=2.5)  # cell padding dropped at a page top
    assert find(pages, "s0")[0] == row_page


@pytest.mark.parametrize("kind", ["grid", "flex", "table"])
def test_long_columns_continue_from_the_top_of_each_page(kind):
    # Both columns longer than a page: every page carries both, from its top (below the left
    # column's padding on the row's first page), and the row takes as many pages as its longer
    # column alone.
    def pages_of(left, right):
        return word_boxes(zp.render(two_columns(kind, left, right, "<p style='break-after: page'>Intro</p>"),
                                    css="td { vertical-align: top }"))

    pages = pages_of(words("s", 500), words("m", 1300))
    alone = max(len(pages_of(words("s", 500), "x")), len(pages_of("x", words("m", 1300))))
    assert len(pages) == alone
    assert overlapping_lines(pages) == []
    for prefix in ("s", "m"):
        holding = [page for page in pages if any(re.fullmatch(prefix + r"\d+", w[0]) for w in page)]
        assert len(holding) > 1 and holding[0] is pages[1]
        for page in holding:
            top = min(w[2] for w in page if re.fullmatch(prefix + r"\d+", w[0]))
            padding = 30 * 0.75 if prefix == "s" and page is holding[0] else 0
            assert top == pytest.approx(20 * MM + padding, abs=1.5)


def test_cells_of_a_row_split_under_a_repeated_header_start_at_the_rows_top():
    rows = "".join("<tr><td>%s</td><td>Short%d</td></tr>" % (words("a%d_" % i, 900 if i == 5 else 10), i)
                   for i in range(20))
    template = ("<p>%s</p><h2>Heading</h2><table><thead><tr><th>Head</th><th>Side</th></tr></thead>%s</table>"
                % (words("x", 200), rows))
    pages = word_boxes(zp.render(template, css="td { vertical-align: top; border: 1px solid #999 }"))
    assert overlapping_lines(pages) == []
    page, first = find(pages, "a5_0")
    short_page, short = find(pages, "Short5")
    assert short_page == page and short[2] == pytest.approx(first[2], abs=0.5)
    later = pages[page:]
    assert len(later) >= 2
    for words_on_page in later:  # the header row first, then the long cell goes on
        assert min(words_on_page, key=lambda w: w[2])[0] in ("Head", "Side")


# --- forced breaks at any depth --------------------------------------------------------------

@pytest.mark.parametrize("wrap", [
    "<section>%s</section>",
    "<article><section><div>%s</div></section></article>",
    "<section style='padding-top: 10px; border-top: 1px solid black'>%s</section>",
])
def test_chapters_start_on_new_pages_from_nested_headings(wrap):
    chapters = "".join(wrap % ("<h2 style='break-before: page'>Chapter%d</h2><p>%s</p>" % (i, words("c%d_" % i, 30)))
                       for i in range(3))
    pages = word_boxes(zp.render("<p>Opening</p>" + chapters))
    assert len(pages) == 4
    assert find(pages, "Opening")[0] == 1
    for i in range(3):
        page, heading = find(pages, "Chapter%d" % i)
        assert page == i + 2
        assert find(pages, "c%d_0" % i)[0] == page
        assert heading[2] < find(pages, "c%d_0" % i)[1][2]


@pytest.mark.parametrize("template, expected", [
    # a break between two children of a section that fits
    ("<section><p>One</p><p style='break-before: page'>Two</p><p>Three</p></section>",
     {"One": 1, "Two": 2, "Three": 2}),
    ("<section><p style='break-after: page'>One</p><p>Two</p></section><p>Three</p>",
     {"One": 1, "Two": 2, "Three": 2}),
    # after a last child: one break after the section
    ("<section><p>One</p><div><p style='break-after: page'>Two</p></div></section><p>Three</p>",
     {"One": 1, "Two": 1, "Three": 2}),
    ("<section style='break-after: page'><p>One</p><p style='break-after: page'>Two</p></section><p>Three</p>",
     {"One": 1, "Two": 1, "Three": 2}),
    # a list item and a block in a table cell
    ("<table><tr><td>One</td></tr><tr><td><p style='break-before: page'>Two</p></td></tr></table><p>Three</p>",
     {"One": 1, "Two": 2, "Three": 2}),
    ("<ul><li>One</li><li style='break-before: page'>Two</li></ul><p>Three</p>", {"One": 1, "Two": 2, "Three": 2}),
    # the break rules of table rows, under a repeated header row
    ("<table><thead><tr><th>Head</th></tr></thead><tr><td>One</td></tr><tr style='break-before: page'><td>Two</td>"
     "</tr><tr style='break-after: page'><td>Three</td></tr><tr><td>Four</td></tr></table>",
     {"One": 1, "Two": 2, "Three": 2, "Four": 3}),
])
def test_forced_breaks_inside_fragments_that_fit(template, expected):
    pages = word_boxes(zp.render(template))
    assert len(pages) == max(expected.values())
    for word, page in expected.items():
        assert find(pages, word)[0] == page


def test_first_fragment_of_the_document_keeps_its_break_before():
    # As at the top level: a break before the document's first content leaves page 1 empty.
    nested = word_boxes(zp.render("<section><h2 style='break-before: page'>Title</h2></section>"))
    top_level = word_boxes(zp.render("<h2 style='break-before: page'>Title</h2>"))
    assert len(nested) == len(top_level) == 2
    assert find(nested, "Title")[0] == 2


# --- running regions taller than their band --------------------------------------------------

TALL = "<div>%s</div>" % "<br>".join("Region%d" % i for i in range(1, 6))
BLANK = "<div style='height: 12mm'></div>"  # exactly the band: the same body, nothing to clip


@pytest.mark.parametrize("region", ["header", "footer"])
def test_region_taller_than_its_band_prints_only_inside_it(region):
    css = "@page { margin: 12mm }"
    body = "<p>%s</p>" % words("body", 600)

    def render(content):
        return zp.compile("<t:running-%s>%s</t:running-%s>%s" % (region, content, region, body)).render_full(css=css)

    tall, diagnostics, _ = render(TALL)
    blank, _, _ = render(BLANK)
    assert any(d["code"] == "RegionOverflow" and "clipped" in d["message"] for d in diagnostics)
    # the text layer holds no region line that the band cuts through
    band_top = 12 * MM if region == "header" else A4_H - 24 * MM
    region_words = [w for w in word_boxes(tall)[0] if w[0].startswith("Region")]
    assert region_words and all(band_top - 0.5 <= w[2] and w[4] <= band_top + 12 * MM + 0.5 for w in region_words)
    dpi = 72
    band = round(12 * MM)  # px at 72 dpi: the band is as tall as the margin
    tall_rows, blank_rows = gray_rows(tall, 1, dpi), gray_rows(blank, 1, dpi)
    assert len(tall_rows) == len(blank_rows)
    if region == "header":
        # nothing of the header below its band (rows from 2 margins down): the body as without it
        assert tall_rows[2 * band + 1:] == blank_rows[2 * band + 1:]
        assert any(min(row) < 128 for row in tall_rows[band:2 * band])
    else:
        # nothing above the band, nothing in the bottom margin below it
        bottom = len(tall_rows)
        assert tall_rows[:bottom - 2 * band - 1] == blank_rows[:bottom - 2 * band - 1]
        assert all(min(row) == 255 for row in tall_rows[bottom - band + 1:])
        assert any(min(row) < 128 for row in tall_rows[bottom - 2 * band:bottom - band])
