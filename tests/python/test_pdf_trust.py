"""Conformance claims, metadata, tagged links, owner rights and appending, read
back with independent readers (pikepdf, an XML parser, qpdf, pdftotext)."""
import io
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

import zelvo_plenix as zp

pikepdf = pytest.importorskip("pikepdf")

LINKS = """<t:running-header><a href="#end">Header jump</a></t:running-header>
<h1>Contents</h1>
<p>See <a href="#end">the end</a> or <a href="#middle">the middle</a>.</p>
<a href="#end" style="display: block">Block link</a>
{% for i in range(60) %}<p>Paragraph {{ i }}.</p>{% if i == 30 %}<p><t:anchor name="middle"></t:anchor>Middle</p>{% endif %}{% endfor %}
<p><t:anchor name="end"></t:anchor>The end.</p>"""
CSS = "@page { margin-top: 30mm }"

NS = {
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "dc": "http://purl.org/dc/elements/1.1/",
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
    "pdfuaid": "http://www.aiim.org/pdfua/ns/id/",
}


def opened(pdf, password=""):
    return pikepdf.open(io.BytesIO(pdf), password=password)


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True)


class Unconvertible:
    """Data whose conversion fails: reaching it means work had started."""


# ------------------------------------------------ conformance refused --

@pytest.mark.parametrize("options, message", [
    ({"pdf_a": True, "encryption": {"user_password": "u"}}, "PDF/A forbids encryption"),
    ({"pdf_a": True, "cmyk": True}, "PDF/A forbids device CMYK"),
    ({"pdf_a": True, "append_pdfs": ["APPEND"]}, "cannot be known to conform"),
    ({"pdf_ua": True, "append_pdfs": ["APPEND"]}, "cannot be known to conform"),
])
def test_conformance_a_file_cannot_have_is_refused_first(options, message):
    extra = zp.render("<p>extra</p>")
    options = {k: [extra] if v == ["APPEND"] else v for k, v in options.items()}
    program = zp.compile("<p>x</p>")
    for call in (lambda: zp.render("<p>x</p>", {"d": Unconvertible()}, **options),
                 lambda: program.render({"d": Unconvertible()}, **options),
                 lambda: program.render_full(**options)):
        # The data is never converted: the fault comes before any work.
        with pytest.raises(zp.ZelvoPdfError) as info:
            call()
        assert info.value.code == "Render" and message in info.value.message


def test_each_option_alone_or_with_nothing_to_append_still_renders():
    for options in ({"pdf_a": True, "append_pdfs": []}, {"encryption": {"user_password": "u"}, "cmyk": True},
                    {"pdf_a": True, "pdf_ua": True}):
        assert zp.render("<p>x</p>", **options).startswith(b"%PDF-")


# ------------------------------------------------------------- XMP --

def metadata_packets(pdf):
    """Every XMP stream of the file, parsed as XML (a parse error fails)."""
    doc = opened(pdf)
    packets = [obj for obj in doc.objects
               if isinstance(obj, pikepdf.Stream) and obj.get("/Type") == "/Metadata"]
    return doc, [ET.fromstring(p.read_bytes()) for p in packets]


@pytest.mark.parametrize("pdf_a, pdf_ua", [(True, False), (False, True), (True, True)])
def test_metadata_is_well_formed_xml_whatever_the_title(pdf_a, pdf_ua):
    title = "A\x01 & <B>\x1f \"q\"\tend\r\x00"
    meta = {"title": title, "author": "Ann\x02", "subject": "S\x0b", "keywords": "k\x7f"}
    doc, packets = metadata_packets(zp.render("<p>x</p>", meta=meta, pdf_a=pdf_a, pdf_ua=pdf_ua))
    assert len(packets) == 1  # the catalog's, and no second one
    titles = [li.text for li in packets[0].iterfind(".//dc:title//rdf:li", NS)]
    assert titles == ["A & <B> \"q\"\tend\r"]
    assert doc.open_metadata()["dc:title"] == "A & <B> \"q\"\tend\r"
    if pdf_a:  # the information dictionary says what the packet says
        assert str(doc.docinfo.Title) == "A & <B> \"q\"\tend\r" and str(doc.docinfo.Author) == "Ann"


def test_pdf_a_with_pdf_ua_carries_both_identifications_in_one_packet():
    doc, (packet,) = metadata_packets(zp.render("<p>x</p>", pdf_a=True, pdf_ua=True))
    ids = {name: packet.findtext(f".//{name}", namespaces=NS)
           for name in ("pdfaid:part", "pdfaid:conformance", "pdfuaid:part")}
    assert ids == {"pdfaid:part": "2", "pdfaid:conformance": "B", "pdfuaid:part": "1"}
    assert doc.open_metadata().pdfa_status == "2B"
    assert packet.findtext(".//dc:title//rdf:li", namespaces=NS) == "Untitled"


# ---------------------------------------------------- tagged links --

def link_elements(doc):
    """The parent tree's entries by key."""
    nums = doc.Root.StructTreeRoot.ParentTree.Nums
    return {int(nums[k]): nums[k + 1] for k in range(0, len(nums), 2)}


def test_every_link_annotation_is_tagged():
    pdf = zp.render(LINKS, css=CSS, pdf_ua=True, meta={"title": "Links"})
    doc = opened(pdf)
    entries = link_elements(doc)
    page_ids = [p.objgen for p in doc.pages]
    assert int(doc.Root.StructTreeRoot.ParentTreeNextKey) == max(entries) + 1
    texts = []
    for page in doc.pages:
        annots = page.obj.get("/Annots", [])
        if annots:
            assert page.obj.Tabs == "/S"
        marked = {int(ops[1].MCID) for ops, op in pikepdf.parse_content_stream(page) if str(op) == "BDC"
                  and isinstance(ops[1], pikepdf.Dictionary)}
        for annot in annots:
            key = int(annot.StructParent)
            assert key >= len(doc.pages)  # the pages' own keys come first
            link = entries[key]
            assert link.S == "/Link" and link.Pg.objgen == page.objgen
            kids = list(link.K)
            objr = [k for k in kids if isinstance(k, pikepdf.Dictionary) and k.get("/Type") == "/OBJR"]
            assert [k.Obj.objgen for k in objr] == [annot.objgen]
            assert objr[0].Pg.objgen == page.objgen
            mcids = [int(k) for k in kids if not isinstance(k, pikepdf.Dictionary)]
            assert set(mcids) <= marked
            texts.append((page_ids.index(page.objgen), str(annot.Contents), bool(mcids)))
    # Body links hold their marked content; the header's (an artifact) only
    # the annotation.
    first_page = sorted(t for t in texts if t[0] == 0)
    assert first_page == sorted([(0, "Header jump", False), (0, "the end", True), (0, "the middle", True),
                                 (0, "Block link", True)])
    assert len(doc.pages) > 1 and all(t[1] == "Header jump" for t in texts if t[0] > 0)


def test_tagged_links_pass_qpdf_check(tmp_path):
    qpdf = shutil.which("qpdf") or pytest.skip("qpdf not installed")
    path = tmp_path / "links.pdf"
    path.write_bytes(zp.render(LINKS, css=CSS, pdf_ua=True, pdf_a=True))
    result = run(qpdf, "--check", str(path))
    assert result.returncode == 0, result.stdout + result.stderr


def test_untagged_links_stay_as_they_were():
    doc = opened(zp.render(LINKS, css=CSS))
    annot = doc.pages[0].Annots[0]
    assert "/StructParent" not in annot and "/Contents" not in annot and "/Tabs" not in doc.pages[0].obj


# ---------------------------------------------------- owner rights --

@pytest.mark.parametrize("owner", [None, ""])
@pytest.mark.parametrize("user", ["u", ""])
def test_without_an_owner_password_nobody_gets_owner_rights(tmp_path, user, owner):
    qpdf = shutil.which("qpdf") or pytest.skip("qpdf not installed")
    encryption = {"user_password": user, "print": False, "copy": False}
    if owner is not None:
        encryption["owner_password"] = owner
    path = tmp_path / "restricted.pdf"
    path.write_bytes(zp.render("<p>Secret words</p>", encryption=encryption))
    shown = run(qpdf, "--show-encryption", f"--password={user}", str(path)).stdout
    assert "Supplied password is user password" in shown
    assert "print low resolution: not allowed" in shown and "extract for any purpose: not allowed" in shown
    doc = pikepdf.open(path, password=user)
    assert doc.user_password_matched and not doc.owner_password_matched
    assert not doc.allow.print_lowres and not doc.allow.extract and doc.allow.modify_other
    if shutil.which("pdftotext"):
        without = run("pdftotext", str(path), "-")
        if user:
            assert without.returncode != 0 and "Secret" not in without.stdout
        else:
            assert "Secret words" in without.stdout


def test_a_given_owner_password_still_opens_as_owner():
    doc = opened(zp.render("<p>x</p>", encryption={"user_password": "u", "owner_password": "o", "print": False}), "o")
    assert doc.owner_password_matched


@pytest.mark.parametrize("encryption", [{"user_password": "u\x00v"}, {"user_password": "u", "owner_password": "\x00"}])
def test_passwords_with_nul_are_refused(encryption):
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render("<p>x</p>", encryption=encryption)
    assert info.value.code == "Render" and "NUL" in info.value.message


# ------------------------------------------------------- appending --

@pytest.mark.parametrize("how", ["append_pdf", "render"])
def test_appending_keeps_the_base_catalog(how):
    extra = zp.render("<p>Extra one</p><p style='break-before: page'>Extra two</p>")
    if how == "render":
        joined = zp.render(LINKS, css=CSS, append_pdfs=[extra])
        base = zp.render(LINKS, css=CSS)
    else:
        base = zp.render(LINKS, css=CSS, pdf_ua=True, lang="de-CH")
        joined = zp.append_pdf(base, [extra])
    before, after = opened(base), opened(joined)
    assert len(after.pages) == len(before.pages) + 2
    old_index = {p.objgen: i for i, p in enumerate(before.pages)}
    new_index = {p.objgen: i for i, p in enumerate(after.pages)}
    for name in ("/end", "/middle"):
        assert new_index[after.Root.Dests[name][0].objgen] == old_index[before.Root.Dests[name][0].objgen]
    assert new_index[after.Root.Dests["/end"][0].objgen] == len(before.pages) - 1
    # Every link of the base still finds its destination.
    for page in after.pages[:len(before.pages)]:
        for annot in page.obj.get("/Annots", []):
            assert annot.A.D in after.Root.Dests
    if how == "append_pdf":
        assert str(after.Root.Lang) == "de-CH" and after.Root.MarkInfo.Marked is True
        tree = after.Root.StructTreeRoot
        assert tree.K.S == "/Document"
        assert "/Metadata" not in after.Root  # the joined file claims no conformance
        for page in after.pages[len(before.pages):]:
            assert "/StructParents" not in page.obj


def test_appended_tagged_file_checks_clean(tmp_path):
    qpdf = shutil.which("qpdf") or pytest.skip("qpdf not installed")
    base = zp.render(LINKS, css=CSS, pdf_ua=True)
    tagged_extra = zp.render("<p><a href='#x'>x</a><t:anchor name='x'></t:anchor></p>", pdf_ua=True)
    path = tmp_path / "joined.pdf"
    path.write_bytes(zp.append_pdf(base, [tagged_extra]))
    result = run(qpdf, "--check", str(path))
    assert result.returncode == 0, result.stdout + result.stderr
    doc = pikepdf.open(path)
    last = doc.pages[-1].obj
    assert "/StructParents" not in last and all("/StructParent" not in a for a in last.get("/Annots", []))


def as_name_tree(pdf):
    """The same file with its named destinations moved into /Names /Dests."""
    doc = opened(pdf)
    dests = doc.Root.Dests
    pairs = pikepdf.Array()
    for name in sorted(dests.keys()):
        pairs.extend([pikepdf.String(name[1:]), dests[name]])
    doc.Root.Names = pikepdf.Dictionary(Dests=doc.make_indirect(pikepdf.Dictionary(Names=pairs)))
    del doc.Root["/Dests"]
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


def test_appending_keeps_destinations_held_in_a_name_tree():
    base = zp.render(LINKS, css=CSS)
    before = opened(base)
    joined = opened(zp.append_pdf(as_name_tree(base), [zp.render("<p>extra</p>")]))
    old_index = {p.objgen: i for i, p in enumerate(before.pages)}
    new_index = {p.objgen: i for i, p in enumerate(joined.pages)}
    tree = pikepdf.NameTree(joined.Root.Names.Dests)
    for name in ("end", "middle"):
        assert new_index[tree[name][0].objgen] == old_index[before.Root.Dests["/" + name][0].objgen]


def test_appended_files_keep_their_own_link_targets():
    # The same document twice: the copy's links must reach the copy's own
    # pages, not the base's pages of the same name.
    links = "<p><a href='#end'>end</a> <a href='#nowhere'>nowhere</a></p>" + \
        "<p style='break-before: page'><t:anchor name='end'></t:anchor>The end.</p>"
    one = zp.render(links)
    doc = opened(zp.append_pdf(one, [one, as_name_tree(one)]))
    index = {p.objgen: i for i, p in enumerate(doc.pages)}
    assert len(doc.pages) == 6
    targets = []
    for page in doc.pages:
        for annot in page.obj.get("/Annots", []):
            target = annot.A.D if "/A" in annot else None
            targets.append(index[target[0].objgen] if isinstance(target, pikepdf.Array) else target)
    # The base keeps its names; in the copies "end" leads to their own second
    # page and a name their file never defined leads nowhere.
    assert targets == ["/end", "/nowhere", 3, None, 5, None]
    assert index[doc.Root.Dests["/end"][0].objgen] == 1
