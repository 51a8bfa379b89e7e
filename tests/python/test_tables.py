"""Tables through the Python calls, read back with poppler and pikepdf:
captions, the order of row groups, loose content in table boxes."""
import io
import re

import pytest

import zelvo_plenix as zp
from conftest import run_tool

pikepdf = pytest.importorskip("pikepdf")


def pages_of_words(pdf):
    """Per page, (text, x0, y0, x1, y1) per word in reading order, in CSS px."""
    out = run_tool("pdftotext", pdf, "-bbox")
    pages = []
    for page in out.split("<page ")[1:]:
        found = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>',
                           page)
        pages.append([(w, *(float(v) / 0.75 for v in box)) for *box, w in found])
    return pages


def words(pdf):
    return [w for page in pages_of_words(pdf) for w in page]


def word(pdf, text):
    matches = [w for w in words(pdf) if w[0] == text]
    assert len(matches) == 1, (text, words(pdf))
    return matches[0]


ROWS = "<tr><td>Widget</td><td>10</td></tr>"


@pytest.mark.parametrize("html", [
    f"<table><caption>Orders</caption><thead><tr><th>Item</th><th>Amount</th></tr></thead>{ROWS}</table>",
    f"<table><thead><tr><th>Item</th><th>Amount</th></tr></thead>{ROWS}<caption>Orders</caption></table>",
    f"<div style='display: table'><div style='display: table-caption'>Orders</div>"
    f"<div style='display: table-row'><div style='display: table-cell'>Item</div></div></div>",
    f"<div style='display: flex'><div><table><caption>Orders</caption><tr><td>Item</td></tr></table></div></div>",
    f"<table><tr><td><table><caption>Orders</caption><tr><td>Item</td></tr></table></td></tr></table>",
], ids=["first", "written-last", "display", "in-flex-item", "in-cell"])
def test_caption_is_printed_once_above_the_first_row(html):
    pdf = zp.render(html)
    caption, item = word(pdf, "Orders"), word(pdf, "Item")
    assert caption[4] <= item[2] + 0.5
    assert caption[1] == pytest.approx(item[1], abs=3)


def test_caption_is_as_wide_as_the_table_and_takes_the_authors_styles():
    css = "table { width: 400px; margin-left: 50px; border: 2px solid black } caption { text-align: right }"
    pdf = zp.render(f"<table><caption>Right</caption>{ROWS}</table>", css=css)
    widget, right = word(pdf, "Widget"), word(pdf, "Right")
    assert right[3] == pytest.approx(widget[1] - 2 - 1 - 2 + 404, abs=2)  # the table's right border edge
    assert right[4] <= widget[2]


def test_every_caption_keeps_its_text():
    pdf = zp.render(f"<table><caption>One</caption><caption>Two</caption>{ROWS}</table>")
    one, two, widget = word(pdf, "One"), word(pdf, "Two"), word(pdf, "Widget")
    assert one[2] < two[2] < widget[2]


def test_hidden_caption_prints_nothing():
    pdf = zp.render(f"<table><caption style='display: none'>Gone</caption>{ROWS}</table>")
    assert "Gone" not in [w[0] for w in words(pdf)]


HEAD = "<thead><tr><th>Head</th></tr></thead>"
BODY = "<tbody><tr><td>Body1</td></tr><tr><td>Body2</td></tr></tbody>"
FOOT = "<tfoot><tr><td>Foot</td></tr></tfoot>"


@pytest.mark.parametrize("groups", [
    HEAD + BODY + FOOT, FOOT + BODY + HEAD, HEAD + FOOT + BODY, BODY + FOOT + HEAD,
    "<tr><td>Body1</td></tr>" + FOOT + HEAD + "<tr><td>Body2</td></tr>",
])
def test_rows_are_drawn_header_body_footer(groups):
    pdf = zp.render(f"<table>{groups}</table>")
    order = [w[0] for w in sorted(words(pdf), key=lambda w: w[2])]
    assert order == ["Head", "Body1", "Body2", "Foot"]


def test_later_header_and_footer_groups_are_body_groups_in_place():
    html = ("<table><tfoot><tr><td>Foot</td></tr></tfoot><thead><tr><th>Head</th></tr></thead>"
            "<tbody><tr><td>Body</td></tr></tbody><thead><tr><td>Second</td></tr></thead>"
            "<tfoot><tr><td>Third</td></tr></tfoot></table>")
    order = [w[0] for w in sorted(words(zp.render(html)), key=lambda w: w[2])]
    assert order == ["Head", "Body", "Second", "Third", "Foot"]


def test_long_table_with_its_footer_written_first():
    rows = "".join(f"<tr><td>item{i}</td><td>{i}</td></tr>" for i in range(120))
    html = (f"<p>Intro</p><table><caption>Order</caption><tfoot><tr><td>Total</td><td>7140</td></tr></tfoot>"
            f"<thead><tr><th>Item</th><th>Amount</th></tr></thead><tbody>{rows}</tbody></table>")
    pages = pages_of_words(zp.render(html))
    assert len(pages) > 2
    texts = [[w[0] for w in page] for page in pages]
    assert [t.count("Order") for t in texts] == [1] + [0] * (len(pages) - 1)  # printed once
    for page in pages:
        head = [w for w in page if w[0] == "Item"]
        assert len(head) == 1 and all(head[0][2] <= w[2] + 0.5 for w in page if w[0].startswith("item"))
    assert texts[-1][-2:] == ["Total", "7140"]
    assert sum(t.count("Total") for t in texts) == 1
    items = [w for t in texts for w in t if w.startswith("item")]
    assert items == [f"item{i}" for i in range(120)]


@pytest.mark.parametrize("height", [880, 910, 935, 960])
@pytest.mark.parametrize("head", ["", HEAD])
def test_caption_is_not_left_alone_at_the_foot_of_a_page(height, head):
    rows = "".join(f"<tr><td>row{i}</td></tr>" for i in range(60))
    html = f"<div style='height: {height}px'></div><table><caption>Cap</caption>{head}<tbody>{rows}</tbody></table>"
    pages = pages_of_words(zp.render(html))
    where = [i for i, page in enumerate(pages) if any(w[0] == "Cap" for w in page)]
    assert len(where) == 1
    page = pages[where[0]]
    cap = next(w for w in page if w[0] == "Cap")
    below = [w for w in page if w[2] > cap[4] - 0.5]
    assert any(w[0].startswith("row") for w in below), [w[0] for w in page]


@pytest.mark.parametrize("html, kept", [
    ("<div style='display: table'>Loose words <b>bold</b><div style='display: table-row'>"
     "<div style='display: table-cell'>Cell</div></div></div>", ["Loose", "words", "bold", "Cell"]),
    ("<div style='display: table'><div style='display: table-row-group'>Group text"
     "<div style='display: table-row'><div style='display: table-cell'>Cell</div></div></div></div>",
     ["Group", "text", "Cell"]),
    ("<div style='display: table'><div style='display: table-row'>Row text</div></div>", ["Row", "text"]),
    ("<div style='display: table'><div style='display: table-cell'>First</div>"
     "<div style='display: table-cell'>Second</div></div>", ["First", "Second"]),
])
def test_loose_content_in_table_boxes_is_kept(html, kept):
    found = [w[0] for w in words(zp.render(html))]
    for text in kept:
        assert text in found, (text, found)


def test_cells_directly_in_a_table_box_share_one_row():
    pdf = zp.render("<div style='display: table'><div style='display: table-cell'>First</div>"
                    "<div style='display: table-cell'>Second</div></div>")
    first, second = word(pdf, "First"), word(pdf, "Second")
    assert first[2] == pytest.approx(second[2], abs=0.5)
    assert first[3] < second[1]


def structure(pdf):
    """(type, kids) of the structure tree below the document element."""
    def walk(element):
        kids = [k for k in element.get("/K", []) if isinstance(k, pikepdf.Dictionary) and "/S" in k]
        return (str(element.S), [walk(k) for k in kids])
    return walk(pdf.Root.StructTreeRoot.K)


def find(node, kind):
    if node[0] == kind:
        yield node
    for kid in node[1]:
        yield from find(kid, kind)


def test_caption_is_a_caption_element_inside_the_table_under_pdf_ua():
    html = (f"<table><caption>Orders</caption><thead><tr><th>Item</th></tr></thead>{ROWS}"
            "</table><div style='display: table'>Loose</div>")
    pdf = pikepdf.open(io.BytesIO(zp.render(html, meta={"title": "T"}, pdf_ua=True)))
    tables = list(find(structure(pdf), "/Table"))
    assert len(tables) == 1
    kinds = [kid[0] for kid in tables[0][1]]
    assert kinds[0] == "/Caption" and kinds.count("/Caption") == 1
    assert set(kinds[1:]) == {"/TR"}
    # Loose text in a table box that is no table element belongs to that
    # element: a row and cell under a Div would be out of place.
    loose = list(find(structure(pdf), "/Div"))
    assert [kid[0] for kid in loose[0][1]] == []
    div = [k for k in pdf.Root.StructTreeRoot.K.K if k.S == "/Div"][0]
    assert len(div.K) == 1 and not isinstance(div.K[0], pikepdf.Dictionary)  # its text, marked


def test_table_is_at_least_as_wide_as_its_captions_words():
    html = ("<table style='float: left'><caption>Quarterly</caption><tr><td>1</td></tr></table>"
            "<p>Beside</p>")
    pdf = zp.render(html)
    caption, beside = word(pdf, "Quarterly"), word(pdf, "Beside")
    assert caption[3] <= beside[1] + 0.1
