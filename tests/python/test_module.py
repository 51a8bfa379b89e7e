import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import zelvo_plenix as zp
from zelvo_plenix import _zelvo_plenix as ext

RENDER_SIG = ("data=None, css=Ellipsis, fonts=None, images=None, meta=None, now=None, pdf_a=False, "
              "pdf_ua=False, lang=None, cmyk=False, encryption=None, append_pdfs=None")


def test_names_are_registered_in_order():
    names = [n for n in vars(ext) if not n.startswith("__")]
    assert names == ["Program", "Fonts", "compile", "render", "append_pdf", "ZelvoPdfError"]
    for n in names:
        assert getattr(zp, n) is getattr(ext, n)
    assert ext.__doc__ == ("The Python extension module `zelvo_plenix._zelvo_plenix`. Re-exported by\n"
                           "the pure-Python `zelvo_plenix/__init__.py` shim.")


@pytest.mark.parametrize("func, signature", [
    (zp.compile, "(template_html, opts=None)"),
    (zp.render, "(template_html, " + RENDER_SIG + ")"),
    (zp.append_pdf, "(base, extras)"),
    (zp.Program.render, "(self, /, " + RENDER_SIG + ")"),
    (zp.Program.render_full, "(self, /, " + RENDER_SIG + ")"),
    (zp.Program.has_header, "(self, /)"),
    (zp.Program.has_footer, "(self, /)"),
    (zp.Fonts.load, "(fonts)"),
])
def test_text_signatures(func, signature):
    assert str(inspect.signature(func)) == signature


def test_doc_strings():
    assert zp.render.__doc__.startswith("One-shot convenience: compile `template_html`")
    assert zp.Program.__doc__.startswith("A compiled, reusable template program.")
    assert zp.Fonts.__doc__.startswith("A reusable, pre-parsed set of fonts.")
    assert zp.ZelvoPdfError.__doc__ == "Fatal compile/render fault. Carries `.code` (stable string) and `.span`."
    assert zp.Program.has_header.__doc__ == "Whether the source declared a `<t:running-header>`."


def test_classes():
    assert zp.Program.__module__ == "zelvo_plenix" and zp.Program.__qualname__ == "Program"
    assert zp.Fonts.__module__ == "zelvo_plenix" and zp.Fonts.__qualname__ == "Fonts"
    assert zp.ZelvoPdfError.__module__ + "." + zp.ZelvoPdfError.__qualname__ == "zelvo_plenix.ZelvoPdfError"
    assert zp.ZelvoPdfError.__bases__ == (Exception,)
    for cls in (zp.Program, zp.Fonts):
        with pytest.raises(TypeError, match="^No constructor defined for " + cls.__qualname__ + "$"):
            cls()


@pytest.mark.parametrize("call, message", [
    (lambda: zp.render(), r"render\(\) missing 1 required positional argument: 'template_html'"),
    (lambda: zp.render("x", nope=1), r"render\(\) got an unexpected keyword argument 'nope'"),
    (lambda: zp.render("x", None, data=None), r"render\(\) got multiple values for argument 'data'"),
    (lambda: zp.append_pdf(b""), r"append_pdf\(\) missing 1 required positional argument: 'extras'"),
    (lambda: zp.compile("x", 1, 2), r"compile\(\) takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: zp.render("x", css=None), r"^argument 'css': "),
    (lambda: zp.render("x", css=5), r"^argument 'css': "),
    (lambda: zp.render("x", pdf_a=1), r"^argument 'pdf_a': "),
    (lambda: zp.render("x", images=["abc"]), r"^argument 'images': "),
    (lambda: zp.render("x", fonts=3), r"^argument 'fonts': "),
    (lambda: zp.render("x", meta=[]), r"^argument 'meta': "),
    (lambda: zp.render("x", now=1.5), r"^argument 'now': "),
    (lambda: zp.render("x", append_pdfs="pdf"), r"^argument 'append_pdfs': "),
    (lambda: zp.append_pdf("not bytes", []), r"^argument 'base': "),
    (lambda: zp.append_pdf(b"", [b"", 5]), r"^argument 'extras': "),
    (lambda: zp.Fonts.load("x"), r"^argument 'fonts': "),
    (lambda: zp.compile(b"bytes"), r"^argument 'template_html': "),
    (lambda: zp.render("x", **{"a\0b": 1}), "unexpected keyword argument 'a\0b'$"),
    (lambda: zp.render("x", **{"\udc80": 1}), "unexpected keyword argument '.'$"),
])
def test_argument_faults(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_overflow_is_not_prefixed():
    with pytest.raises(OverflowError) as info:
        zp.render("x", now=2 ** 70)
    assert not str(info.value).startswith("argument")
    with pytest.raises(OverflowError):
        zp.append_pdf([1, 256], [b"x"])


def test_append_with_no_extras_returns_base_unread():
    assert zp.append_pdf(b"not a pdf", []) == b"not a pdf"
    assert zp.append_pdf(bytearray(b"ab"), ()) == b"ab"
    assert zp.append_pdf([0, 255], []) == b"\x00\xff"


def test_second_initialisation_fails():
    code = textwrap.dedent("""
        import importlib.util, sys
        import zelvo_plenix._zelvo_plenix as first
        spec = importlib.util.spec_from_file_location("_zelvo_plenix", first.__file__)
        try:
            importlib.util.module_from_spec(spec)
        except ImportError:
            print("ImportError")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zp.__file__))))
    assert out.stdout.strip() == "ImportError", out.stderr


def test_reimport_in_the_same_process_fails():
    code = textwrap.dedent("""
        import importlib, sys
        import zelvo_plenix._zelvo_plenix
        del sys.modules["zelvo_plenix._zelvo_plenix"]
        try:
            importlib.import_module("zelvo_plenix._zelvo_plenix")
        except ImportError:
            print("ImportError")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zp.__file__))))
    assert out.stdout.strip() == "ImportError", out.stderr


def test_pdf_reading_and_crypto_libraries_load_on_first_use():
    # A fresh interpreter: rendering needs neither library; encrypting and
    # appending load them, and their output is readable.
    script = r"""
import sys
sys.path.insert(0, sys.argv[1])
import zelvo_plenix as zp

def loaded():
    with open("/proc/self/maps") as f:
        maps = f.read()
    return [name for name in ("libqpdf", "libcrypto") if name in maps]

plain = zp.render("<p>plain</p>")
print(loaded())
locked = zp.render("<p>secret</p>", encryption={"user_password": "pw"})
joined = zp.append_pdf(plain, [plain])
print(loaded(), locked[:8], len(joined) > len(plain))
try:
    zp.append_pdf(plain, [b"not a pdf"])
except zp.ZelvoPdfError as fault:
    print(fault)
"""
    here = os.path.join(os.path.dirname(__file__), "..", "..", "python")
    out = subprocess.run([sys.executable, "-c", script, here], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "[]", out
    assert lines[1] == "['libqpdf', 'libcrypto'] b'%PDF-1.7' True", out
    assert lines[2].startswith("malformed PDF input"), out
