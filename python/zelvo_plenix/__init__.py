"""Render HTML templates with data and CSS into PDF documents."""

from ._zelvo_plenix import Program, Fonts, compile, render, append_pdf, ZelvoPdfError

__all__ = ["Program", "Fonts", "compile", "render", "append_pdf", "ZelvoPdfError"]
