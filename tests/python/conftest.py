import os
import subprocess
import sys
import tempfile

import pytest

# ZELVO_PLENIX_PYTHON names another build's package folder (the sanitizer build).
sys.path.insert(0, os.environ.get("ZELVO_PLENIX_PYTHON")
                or os.path.join(os.path.dirname(__file__), "..", "..", "python"))


def run_tool(tool, pdf, *args):
    """The output of a PDF reading tool run on a PDF given as bytes."""
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        cmd = [tool, *args, f.name] + (["-"] if tool == "pdftotext" else [])
        out = subprocess.run(cmd, capture_output=True, check=True)
    return out.stdout.decode("utf-8")


def pdf_text(pdf, *args):
    """The text poppler extracts from a PDF given as bytes."""
    return run_tool("pdftotext", pdf, *args)


@pytest.fixture
def text_of():
    return pdf_text
