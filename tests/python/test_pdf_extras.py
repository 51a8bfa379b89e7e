"""Links, tagging and PDF/A through the Python calls, read back with pikepdf."""
import io

import pytest

import zelvo_plenix as zp

pikepdf = pytest.importorskip("pikepdf")

TEMPLATE = """<h1>Contents</h1>
<a href="#end" style="display: block">Jump to the end</a>
<table><tr><th>Item</th><td>Pen</td></tr></table>
{% for i in range(80) %}<p>Paragraph {{ i }}.</p>{% endfor %}
<p><t:anchor name="end"></t:anchor>The end.</p>"""


def opened(pdf):
    return pikepdf.open(io.BytesIO(pdf))


def test_link_jumps_to_the_anchor_page():
    pdf = opened(zp.render(TEMPLATE))
    pages = [p.objgen for p in pdf.pages]
    assert len(pages) > 1
    annots = pdf.pages[0].Annots
    assert len(annots) == 1 and annots[0].A.S == "/GoTo" and annots[0].A.D == "/end"
    assert pages.index(pdf.Root.Dests.end[0].objgen) == len(pages) - 1
    assert "/Lang" not in pdf.Root and "/StructTreeRoot" not in pdf.Root
    assert "/ID" not in pdf.trailer


@pytest.mark.parametrize("lang, expected", [(None, "en-US"), ("de-CH", "de-CH")])
def test_tagged_render(lang, expected):
    pdf = opened(zp.render(TEMPLATE, meta={"title": "Report"}, pdf_ua=True, lang=lang))
    assert str(pdf.Root.Lang) == expected
    assert pdf.Root.MarkInfo.Marked is True
    assert pdf.Root.ViewerPreferences.DisplayDocTitle is True
    kinds = set()
    work = [pdf.Root.StructTreeRoot.K]
    while work:
        element = work.pop()
        kinds.add(str(element.S))
        work += [k for k in element.get("/K", []) if isinstance(k, pikepdf.Dictionary) and "/S" in k]
    assert {"/Document", "/H1", "/P", "/Table", "/TR", "/TH", "/TD"} <= kinds
    assert "pdfuaid" in pdf.Root.Metadata.read_bytes().decode()


def test_pdf_a_render_is_deterministic():
    meta = {"title": "A & B", "author": "Ann", "creation_date": 1700000000}
    first = zp.render(TEMPLATE, meta=meta, pdf_a=True)
    assert first == zp.render(TEMPLATE, meta=meta, pdf_a=True)
    pdf = opened(first)
    assert pdf.open_metadata().pdfa_status == "2B"
    assert pdf.Root.OutputIntents[0].S == "/GTS_PDFA1"
    ids = pdf.trailer.ID
    assert bytes(ids[0]) == bytes(ids[1]) and len(bytes(ids[0])) == 16
    assert pdf.pages[0].Annots[0].F == 4
