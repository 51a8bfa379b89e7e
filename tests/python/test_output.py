"""The written file: compressed streams that every reader takes, and the same
bytes from every run and every thread."""
import io
import subprocess
import tempfile
import threading

import pikepdf
import pytest

import zelvo_plenix as zp
from conftest import pdf_text

TEMPLATE = """<t:running-footer><p>Page <t:page/> of <t:pages/></p></t:running-footer>
<h1>{{ title }}</h1>
{% for s in sections %}<h2>Section {{ s }}</h2>
<p>Revenue grew in region {{ s }}<t:footnote>Figures for region {{ s }} are preliminary.</t:footnote>,
and <b>margins</b> held. <i>Caf\u00e9 sales</i> rose by {{ s * 3 }} % over the period.</p>
<table><thead><tr><th>Account</th><th>Amount</th></tr></thead><tbody>
{% for r in rows %}<tr><td>Account {{ s }}-{{ r }}</td><td>{{ r * 17 }}.50</td></tr>{% endfor %}
</tbody></table>{% endfor %}"""
CSS = "p { text-align: justify } td { border-bottom: 1px solid #ccc }"
DATA = {"title": "Quarterly report", "sections": list(range(1, 9)), "rows": list(range(12))}
META = {"creation_date": 1700000000}
TEMPLATE_PROGRAM = zp.compile(TEMPLATE)


@pytest.fixture(scope="module")
def document():
    program = zp.compile(TEMPLATE)
    fonts = zp.Fonts.load([])
    render = lambda: program.render(DATA, css=CSS, fonts=fonts, meta=META)
    return render, render()


def test_every_reader_takes_the_compressed_file(document):
    _, pdf = document
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        check = subprocess.run(["qpdf", "--check", f.name], capture_output=True, text=True)
        assert check.returncode == 0 and "No syntax or stream encoding errors" in check.stdout, check.stdout
        mupdf = subprocess.run(["mutool", "draw", "-o", "/dev/null", f.name], capture_output=True, text=True)
        assert mupdf.returncode == 0 and "error" not in mupdf.stderr.lower(), mupdf.stderr
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        assert len(doc.pages) >= 2
        for page in doc.pages:
            assert page.Contents.Filter == pikepdf.Name.FlateDecode
            ops = [str(op) for _, op in pikepdf.parse_content_stream(page)]
            assert "TJ" in ops and "Tj" not in ops
            for _, font in page.Resources.Font.items():
                descendant = font.DescendantFonts[0]
                program = descendant.FontDescriptor.get("/FontFile2") or descendant.FontDescriptor.FontFile3
                assert program.Filter == pikepdf.Name.FlateDecode and len(program.read_bytes()) > 0
                assert font.ToUnicode.Filter == pikepdf.Name.FlateDecode
                assert b"beginbfchar" in font.ToUnicode.read_bytes()
    text = pdf_text(pdf)
    assert "Revenue grew in region 1" in text and "Caf\u00e9 sales" in text and "Page 1 of" in text


def test_threads_write_the_same_bytes_as_serial_renders(document):
    render, expected = document
    # A second document with other glyphs of the same shared faces: the two
    # alternate, so threads subset the shared faces at the same time.
    program = zp.compile("<h1>Zebra Quartz</h1><p>Vexed <b>jumpy</b> fox, <i>wizard</i> 0-9 %.</p>")
    fonts = zp.Fonts.load([])
    other = lambda: program.render(css=CSS, fonts=fonts, meta=META)
    render_shared = lambda: TEMPLATE_PROGRAM.render(DATA, css=CSS, fonts=fonts, meta=META)
    expected_other = other()
    results, others, faults = [], [], []

    def work():
        try:
            for _ in range(3):
                results.append(render())
                results.append(render_shared())
                others.append(other())
            # A fault raised while other threads render is reported to its own caller.
            with pytest.raises(zp.ZelvoPdfError):
                zp.render("{{ missing }}")
        except BaseException as fault:  # surfaced below
            faults.append(fault)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not faults
    assert len(results) == 36 and all(r == expected for r in results)
    assert len(others) == 18 and all(r == expected_other for r in others)
