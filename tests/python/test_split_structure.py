"""Tagged structure of content split over pages: a table, list, paragraph or
section that runs over several pages is one structure element, read back
with pikepdf and checked with qpdf."""
import io
import shutil
import subprocess
from collections import Counter

import pytest

import zelvo_plenix as zp

pikepdf = pytest.importorskip("pikepdf")

BODY_ROWS = "".join(f"<tr><td>Item {i}</td><td>{i}</td></tr>" for i in range(120))
TABLE = ("<p>Before</p><table><caption>Orders</caption><thead><tr><th>Item</th><th>Amount</th></tr></thead>"
         f"<tbody>{BODY_ROWS}</tbody></table><p>After</p>")
LIST = "<ul>" + "".join(f"<li>Entry {i}</li>" for i in range(200)) + "</ul>"
LONG_PARAGRAPH = "<p>" + " ".join(f"word{i}" for i in range(2500)) + "</p>"
SECTION = (f"<section><h2>Orders</h2><table><caption>Cap</caption>"
           + "".join(f"<tr><td>Row {i}</td></tr>" for i in range(80)) + f"</table>{LONG_PARAGRAPH}</section>")
TALL_ROW = (f"<table><thead><tr><th>Head</th></tr></thead><tr><td>First</td></tr><tr><td>{LONG_PARAGRAPH}</td></tr>"
            "<tr><td>Last</td></tr></table>")


def tagged(html):
    return pikepdf.open(io.BytesIO(render_tagged(html)))


def render_tagged(html):
    return zp.render(html, meta={"title": "T"}, pdf_ua=True)


def structure(element):
    """(type, kids) of the structure tree from `element` down."""
    kids = [k for k in element.get("/K", []) if isinstance(k, pikepdf.Dictionary) and "/S" in k]
    return (str(element.S), [structure(k) for k in kids])


def kinds(node):
    return [kid[0] for kid in node[1]]


def test_split_table_is_one_table_element_with_its_caption_first():
    doc = tagged(TABLE)
    assert len(doc.pages) >= 3
    top = structure(doc.Root.StructTreeRoot.K)
    assert kinds(top) == ["/P", "/Table", "/P"]
    table = top[1][1]
    assert kinds(table)[0] == "/Caption" and kinds(table).count("/Caption") == 1
    rows = table[1][1:]
    assert {row[0] for row in rows} == {"/TR"}
    cells = Counter(kinds(row)[0] for row in rows)
    assert cells["/TD"] == 120
    # The header row repeated on every page the table continues on is
    # tagged as a row again, once per page.
    assert 2 <= cells["/TH"] <= len(doc.pages)


def test_split_list_is_one_list_element():
    doc = tagged(LIST)
    assert len(doc.pages) >= 3
    top = structure(doc.Root.StructTreeRoot.K)
    assert kinds(top) == ["/L"]
    assert kinds(top[1][0]) == ["/LI"] * 200


def test_nested_splits_keep_their_nesting():
    doc = tagged(SECTION)
    top = structure(doc.Root.StructTreeRoot.K)
    assert kinds(top) == ["/Div"]
    section = top[1][0]
    assert kinds(section) == ["/H2", "/Table", "/P"]
    assert kinds(section[1][1]) == ["/Caption"] + ["/TR"] * 80
    # The paragraph's content on the pages after its first names its page.
    paragraph = doc.Root.StructTreeRoot.K.K[0].K[2]
    later = [k for k in paragraph.K if isinstance(k, pikepdf.Dictionary) and k.get("/Type") == "/MCR"]
    assert later and all(k.Pg.objgen != paragraph.Pg.objgen for k in later)


def test_rows_repeated_inside_a_split_row_stay_in_their_table():
    doc = tagged(TALL_ROW)
    top = structure(doc.Root.StructTreeRoot.K)
    assert kinds(top) == ["/Table"]
    rows = top[1][0][1]
    data = [row for row in rows if kinds(row) == ["/TD"]]
    assert len(data) == 3
    # The row split over pages is one row, one cell, one paragraph.
    assert kinds(data[1][1][0]) == ["/P"]
    assert sum(kinds(row) == ["/TH"] for row in rows) == len(doc.pages)


def owners_from_tree(doc):
    """(page index, MCID) -> the element that holds it, read from the tree."""
    page_of = {p.objgen: i for i, p in enumerate(doc.pages)}
    owners = {}
    work = [doc.Root.StructTreeRoot.K]
    while work:
        element = work.pop()
        for kid in element.get("/K", []):
            if isinstance(kid, pikepdf.Dictionary):
                if "/S" in kid:
                    work.append(kid)
                    continue
                if kid.get("/Type") != "/MCR":
                    continue
                key = (page_of[kid.Pg.objgen], int(kid.MCID))
            else:
                key = (page_of[element.Pg.objgen], int(kid))
            assert key not in owners, key
            owners[key] = element.objgen
    return owners


@pytest.mark.parametrize("html", [TABLE, LIST, SECTION, TALL_ROW], ids=["table", "list", "section", "tall-row"])
def test_marked_content_of_every_page_is_owned_where_the_parent_tree_says(html, tmp_path):
    pdf = render_tagged(html)
    doc = pikepdf.open(io.BytesIO(pdf))
    owners = owners_from_tree(doc)
    nums = doc.Root.StructTreeRoot.ParentTree.Nums
    parent_tree = {int(nums[k]): nums[k + 1] for k in range(0, len(nums), 2)}
    for i, page in enumerate(doc.pages):
        marked = [int(ops[1].MCID) for ops, op in pikepdf.parse_content_stream(page)
                  if str(op) == "BDC" and isinstance(ops[1], pikepdf.Dictionary)]
        assert sorted(marked) == sorted(m for p, m in owners if p == i)
        for m in marked:
            assert parent_tree[i][m].objgen == owners[(i, m)]
    qpdf = shutil.which("qpdf") or pytest.skip("qpdf not installed")
    path = tmp_path / "split.pdf"
    path.write_bytes(pdf)
    result = subprocess.run([qpdf, "--check", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


# Table parts outside any table: an element styled as a row or cell, with
# loose text (which goes into an anonymous cell), alone, in flex items, in a
# list, split over pages, and around or inside a real table.
STRAY_PARTS = {
    "row": '<div style="display:table-row">row</div>',
    "cell": '<div style="display:table-cell">cell</div>',
    "row group": '<div style="display:table-row-group">group text</div>',
    "flex items": '<div style="display:flex;flex-wrap:wrap">'
                  + "".join(f'<span style="display:table-row">item {i}</span>' for i in range(600)) + "</div>",
    "list item": '<ul><li style="display:table-row">entry</li></ul>',
    "table inside a row": '<div style="display:table-row">before<table><tr><td>inner</td></tr></table></div>',
    "row inside a cell": '<table><tr><td><div style="display:table-row">nested</div></td></tr></table>',
}


def table_parts_out_of_place(element, parent="/Document"):
    """The table parts whose parent element is not their row or table."""
    kind = str(element.S)
    wrong = []
    if (kind in ("/TD", "/TH") and parent != "/TR") or (kind == "/TR" and parent not in ("/Table", "/THead", "/TBody", "/TFoot")):
        wrong.append(f"{kind} in {parent}")
    for kid in element.get("/K", []):
        if isinstance(kid, pikepdf.Dictionary) and "/S" in kid:
            wrong += table_parts_out_of_place(kid, kind)
    return wrong


@pytest.mark.parametrize("name", STRAY_PARTS)
def test_table_parts_outside_a_table_are_tagged_in_a_valid_structure(name):
    html = STRAY_PARTS[name]
    doc = tagged(html)
    root = doc.Root.StructTreeRoot.K
    assert table_parts_out_of_place(root) == []
    # Their text is still tagged content: every marked sequence has an owner.
    owners = owners_from_tree(doc)
    marked = sum(1 for page in doc.pages for ops, op in pikepdf.parse_content_stream(page)
                 if str(op) == "BDC" and isinstance(ops[1], pikepdf.Dictionary))
    assert len(owners) == marked > 0
    # A real table keeps its cells.
    if "<td>" in html:
        assert "/TD" in str(structure(root))
