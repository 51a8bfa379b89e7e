import collections
import math
import subprocess
import time

import pytest

import zelvo_plenix as zp
from conftest import run_tool


def printed(data, text_of):
    """What a template prints for `data` as JSON (the data as the engine sees it)."""
    pdf = zp.render("<p>{{ d | tojson }}</p>", {"d": data})
    return text_of(pdf).strip()


class Pairs(collections.UserDict):
    pass


@pytest.mark.parametrize("value, expected", [
    (None, "null"),
    (True, "true"),
    (-2 ** 63, "-9223372036854775808"),
    (2 ** 64 - 1, "18446744073709551615"),
    ([1, (2, 3)], "[1, [2, 3]]"),
    ({"b": 1, "a": 2}, '{"a": 2, "b": 1}'),  # tojson sorts keys
    (float("nan"), "null"),
    (float("inf"), "null"),
    ({7}, "[7]"),
    (Pairs({"k": "v"}), '{"k": "v"}'),
    (range(3), "[0, 1, 2]"),
])
def test_data_conversion(value, expected, text_of):
    got = printed(value, text_of).replace("\n", "")
    assert got.replace(" ", "") == expected.replace(" ", "")


@pytest.mark.parametrize("value, exc, message", [
    (2 ** 64, Exception, "JSON number out of range"),
    (-2 ** 63 - 1, Exception, "JSON number out of range"),
    ({1: "x"}, TypeError, "dict keys must have type str"),
    (b"raw", Exception, "invalid type: byte array, expected any valid JSON value"),
    (bytearray(b"raw"), TypeError, "unexpected type: "),
    (object(), TypeError, "unsupported type object"),
])
def test_data_conversion_faults(value, exc, message):
    with pytest.raises(exc) as info:
        zp.render("x", {"d": value})
    assert type(info.value) is exc
    assert str(info.value).startswith(message)


def test_object_keys_keep_their_order(text_of):
    pdf = zp.render("<p>{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}</p>", {"d": {"b": 1, "a": 2, "c": 3}})
    assert text_of(pdf).strip() == "b=1;a=2;c=3;"


def test_self_referential_data_raises_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        zp.render("x", loop)


def test_faults_come_in_signature_order():
    with pytest.raises(TypeError, match="argument 'append_pdfs'"):
        zp.render("{% if %}", append_pdfs="x")
    with pytest.raises(zp.ZelvoPdfError) as info:  # compiling comes before the dicts
        zp.render("{% if %}", encryption={})
    assert info.value.code == "TemplateSyntax"
    with pytest.raises(TypeError, match="argument 'css'"):
        zp.render("fine", css=5)


def test_encryption_and_meta_dicts():
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render("x", encryption={})
    assert str(info.value) == "encryption requires a 'user_password' string"
    assert not hasattr(info.value, "code") and not hasattr(info.value, "span")
    with pytest.raises(TypeError):
        zp.render("x", encryption={"user_password": None})
    with pytest.raises(TypeError):
        zp.render("x", encryption={"user_password": "u", "print": 1})
    with pytest.raises(TypeError):
        zp.render("x", meta={"title": None})
    with pytest.raises(TypeError):
        zp.render("x", meta={"creation_date": 1.5})
    with pytest.raises(OverflowError):
        zp.render("x", meta={"creation_date": 2 ** 70})


def test_meta_reaches_the_information_dictionary():
    pdf = zp.render("<p>x</p>", meta={"title": "Quarterly ü", "author": "A", "whatever": 1,
                                       "creation_date": 1700000000})
    info = run_tool("pdfinfo", pdf)
    assert "Quarterly ü" in info and "Author:          A" in info
    assert "2023" in info


@pytest.mark.parametrize("template, code, line", [
    ("<p>\n{{ missing }}</p>", "UndefinedValue", 2),
    ("{% for %}", "TemplateSyntax", 1),
    ("{{ x | nosuchfilter }}", "UnknownFilter", 1),
    ("<t:nonsense/>", "UnknownElement", 0),
])
def test_faults_carry_code_and_span(template, code, line):
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render(template, {"x": 1})
    e = info.value
    assert e.code == code and str(e) == e.message and e.args == (e.message,)
    assert list(vars(e)) == ["code", "span", "message"]
    assert list(e.span) == ["line", "col", "byte_offset"]
    assert e.span["line"] == line and e.span["col"] == 0
    if line == 0:
        assert e.span == {"line": 0, "col": 0, "byte_offset": 0}


def test_bad_page_size_is_a_render_fault():
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render("<p>x</p>", css="@page { size: B7 }")
    assert info.value.code == "Render"
    assert info.value.span == {"line": 0, "col": 0, "byte_offset": 0}


def test_runaway_nesting_fails_fast():
    start = time.process_time()
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render("<div>" * 100_000)
    assert info.value.code == "Render"
    assert "nesting" in info.value.message
    # CPU time, which a busy machine does not stretch; generous, the point is "not minutes".
    assert time.process_time() - start < 5


def test_program_renders_many_times_identically(text_of):
    program = zp.compile("<h1>{{ title }}</h1><p>{{ body }}</p>")
    a = program.render({"title": "T", "body": "B"})
    b = program.render(data={"title": "T", "body": "B"})
    assert a == b and a.startswith(b"%PDF-1.7")
    assert text_of(a).split() == ["T", "B"]
    assert zp.compile("x", {"anything": 1}).render() == zp.compile("x").render()


def test_running_regions_and_page_context(text_of):
    template = ("<t:running-header><p>Page {{ page.number }} of {{ page.total }}"
                "{% if page.is_first %} first{% endif %}{% if page.is_last %} last{% endif %}"
                " {{ data.name }}</p></t:running-header>"
                + "".join("<p style='break-after: page'>Body %d</p>" % i for i in range(3)))
    program = zp.compile(template)
    assert program.has_header() and not program.has_footer()
    pdf, lints, pages = program.render_full({"name": "Acme"})
    assert pages == 3 and lints == []
    texts = [text_of(pdf, "-f", str(i), "-l", str(i)) for i in (1, 2, 3)]
    assert "Page 1 of 3 first Acme" in texts[0]
    assert "Page 2 of 3 Acme" in texts[1]
    assert "Page 3 of 3 last Acme" in texts[2]


def test_unchanging_header_with_changing_footer(text_of):
    # The header renders the same markup on every page, the footer does not:
    # each page still shows its own footer, and the header's lint comes from
    # each of its renders (the measuring one and one per page).
    template = ("<t:running-header><p>Acme \U0001F600</p></t:running-header>"
                "<t:running-footer><p>Folio <t:page/></p></t:running-footer>"
                + "".join("<p style='break-after: page'>Body %d</p>" % i for i in range(3)))
    pdf, lints, pages = zp.compile(template).render_full()
    assert pages == 3
    assert [lint["code"] for lint in lints] == ["NotdefGlyph"] * 4
    for page in (1, 2, 3):
        text = text_of(pdf, "-f", str(page), "-l", str(page))
        assert "Acme" in text and "Folio %d" % page in text and "Body %d" % (page - 1) in text


def test_region_without_data_prefix_is_undefined():
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render("<t:running-footer>{{ name }}</t:running-footer><p>x</p>", {"name": "n"})
    assert info.value.code == "UndefinedValue"


def test_tall_header_is_clipped_with_a_lint():
    header = "<t:running-header>" + "<p>line</p>" * 30 + "</t:running-header><p>body</p>"
    _, lints, pages = zp.compile(header).render_full()
    assert pages == 1
    assert {"code": "RegionOverflow", "message": "running region content taller than its band was clipped",
            "line": 0, "col": 0} in lints


def test_footnotes_numbered_and_placed(text_of):
    template = ("<p>A<t:footnote>first note</t:footnote> B<t:footnote mark='*'>starred</t:footnote>"
                " C<t:footnote>second note</t:footnote></p>")
    text = text_of(zp.render(template))
    for line in ("1 first note", "* starred", "2 second note"):
        assert line in text


def test_endnotes(text_of):
    template = "<p>See<t:endnote>Alpha</t:endnote> and<t:endnote>Beta</t:endnote>.</p><t:endnotes/>"
    text = text_of(zp.render(template))
    assert "1. Alpha" in text and "2. Beta" in text


def test_caller_fonts_are_numbered_by_position():
    import os
    fonts_dir = os.path.join(os.path.dirname(__file__), "..", "..", "core", "fonts")
    files = [open(os.path.join(fonts_dir, n), "rb").read() for n in ("Roboto-Regular.ttf", "PTSerif-Regular.ttf")]
    fonts = zp.Fonts.load([files[0], b"not a font", files[1]])
    pdf = zp.render("<p style='font-family: font2'>x</p><p style='font-family: font1'>y</p>", fonts=fonts)
    listing = run_tool("pdffonts", pdf)
    assert "+font2 " in listing  # the third file
    assert "+font1 " not in listing and "+font0 " in listing  # font1 does not exist: font0 stands in


def test_encryption_and_appending(text_of):
    extra = zp.render("<p>second</p>")
    pdf, _, pages = zp.compile("<p>first</p>").render_full(
        encryption={"user_password": "u", "owner_password": "o", "copy": False}, append_pdfs=[extra])
    assert pages == 1  # appended pages are not counted
    assert text_of(pdf, "-upw", "u").split() == ["first", "second"]
    with pytest.raises(subprocess.CalledProcessError):
        text_of(pdf, "-upw", "wrong")
    run_tool("qpdf", pdf, "--check", "--password=o")


def test_append_pdf_faults():
    good = zp.render("<p>x</p>")
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.append_pdf(b"not a pdf", [good])
    assert info.value.code == "Render" and info.value.message.startswith("malformed PDF input: ")
    assert info.value.span == {"line": 0, "col": 0, "byte_offset": 0}
    pikepdf = pytest.importorskip("pikepdf")
    import io
    buffer = io.BytesIO()
    pikepdf.new().save(buffer)
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.append_pdf(buffer.getvalue(), [buffer.getvalue()])
    assert str(info.value) == "no pages to append: inputs contain no pages" and info.value.code == "Render"
    joined = zp.append_pdf(good, [good, bytearray(good)])
    info = run_tool("pdfinfo", joined)
    assert "Pages:           3" in info


@pytest.mark.parametrize("resets, marks", [
    (("page", None), ["1a", "2b", "1c"]),
    (("page", "continuous"), ["1a", "2b", "1c"]),
    (("Page", "page"), ["1a", "2b", "3c"]),  # the first reset value decides
    (("pages", None), ["1a", "2b", "3c"]),
])
def test_footnote_numbering_mode(resets, marks, text_of):
    def note(text, reset=None):
        return "<t:footnote%s>%s</t:footnote>" % (" footnote-reset='%s'" % reset if reset else "", text)
    template = ("<p>A%s B%s</p><p style='break-before: page'>C%s</p>"
                % (note("a", resets[0]), note("b", resets[1]), note("c")))
    pdf, _, pages = zp.compile(template).render_full()
    assert pages == 2
    notes = [line.replace(" ", "") for line in text_of(pdf).split("\n")]
    for mark in marks:
        assert mark in notes


def test_header_fault_on_a_later_page_fails_the_render():
    header = "<t:running-header>{% if page.number > 1 %}{{ missing }}{% endif %}</t:running-header><p>one</p>"
    assert zp.render(header).startswith(b"%PDF")  # one page: no fault
    with pytest.raises(zp.ZelvoPdfError) as info:
        zp.render(header + "<p style='break-before: page'>two</p>")
    assert info.value.code == "UndefinedValue"


def test_region_sees_the_render_time(text_of):
    pdf = zp.render("<t:running-footer><p>F{{ now() }}</p></t:running-footer><p>B{{ now() }}</p>", now=86400)
    assert text_of(pdf).split() == ["B86400", "F86400"]


def test_arguments_without_effect_leave_the_file_unchanged():
    plain = zp.render("<p>x</p>")
    assert zp.render("<p>x</p>", append_pdfs=[]) == plain
    assert zp.render("<p>x</p>", images=[b"\x89PNG", bytearray(b"x"), [1, 2]]) == plain


def test_user_password_alone_grants_every_permission_but_not_ownership():
    pikepdf = pytest.importorskip("pikepdf")
    import io
    pdf = pikepdf.open(io.BytesIO(zp.render("<p>x</p>", encryption={"user_password": "u"})), password="u")
    assert pdf.is_encrypted and pdf.user_password_matched and not pdf.owner_password_matched
    allow = pdf.allow
    assert all(getattr(allow, name) for name in ("accessibility", "extract", "modify_annotation", "modify_assembly",
                                                 "modify_form", "modify_other", "print_lowres", "print_highres"))


def test_deep_data_never_overflows_the_stack():
    # Past the template engine's nesting limit the conversion stops, however
    # far the host's recursion limit was raised.
    code = ("import sys, zelvo_plenix as zp\n"
            "sys.setrecursionlimit(1_000_000)\n"
            "d = []\n"
            "for _ in range(300_000): d = [d]\n"
            "try:\n    zp.render('x', d)\nexcept zp.ZelvoPdfError as e:\n    print(e)\n")
    import os, sys
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zp.__file__))))
    assert out.stdout.strip() == "invalid operation: data nested too deeply", (out.returncode, out.stderr[-500:])


def test_shared_data_reads_as_copies_would(text_of):
    # Values the host holds in several places are converted once and shared.
    row = {"name": "x" * 40, "tags": ["a", "b"]}
    text = "y" * 100
    shared = printed({"rows": [row, row, row], "texts": [text, text], "tuple": (row, row)}, text_of)
    copies = printed({"rows": [dict(row, tags=list(row["tags"])) for _ in range(3)],
                      "texts": ["y" * 100, "y" * 100], "tuple": (dict(row), dict(row))}, text_of)
    assert shared == copies and shared.count('"a"') == 5


def test_data_changed_while_converting_is_read_as_it_was(text_of):
    class Clearing(collections.UserDict):
        def items(self):
            outer.clear()  # caller code that empties the list being converted
            return super().items()
    outer = [Clearing({"k": 1}), "after"]
    assert printed(outer, text_of).replace(" ", "") == '[{"k":1},"after"]'
