/* The built-in font files, embedded into the core library at build time.
   Each file gets a start and an end symbol; bundled.cpp turns them into
   spans. The files are found through the include path (core/fonts). */

.macro ZELVO_FONT index, file
  .balign 16
  .globl zelvo_builtin_font_\index
  .hidden zelvo_builtin_font_\index
  .type zelvo_builtin_font_\index, @object
zelvo_builtin_font_\index:
  .incbin "\file"
  .size zelvo_builtin_font_\index, . - zelvo_builtin_font_\index
  .globl zelvo_builtin_font_\index\()_end
  .hidden zelvo_builtin_font_\index\()_end
zelvo_builtin_font_\index\()_end:
.endm

  .section .rodata.zelvo_builtin_fonts, "a", @progbits
  ZELVO_FONT 0, Inter-Regular.otf
  ZELVO_FONT 1, Inter-Bold.otf
  ZELVO_FONT 2, Inter-Italic.otf
  ZELVO_FONT 3, Inter-BoldItalic.otf
  ZELVO_FONT 4, Roboto-Regular.ttf
  ZELVO_FONT 5, Roboto-Bold.ttf
  ZELVO_FONT 6, Roboto-Italic.ttf
  ZELVO_FONT 7, Roboto-BoldItalic.ttf
  ZELVO_FONT 8, LiberationSerif-Regular.ttf
  ZELVO_FONT 9, LiberationSerif-Bold.ttf
  ZELVO_FONT 10, LiberationSerif-Italic.ttf
  ZELVO_FONT 11, LiberationSerif-BoldItalic.ttf
  ZELVO_FONT 12, PTSerif-Regular.ttf
  ZELVO_FONT 13, PTSerif-Bold.ttf
  ZELVO_FONT 14, PTSerif-Italic.ttf
  ZELVO_FONT 15, PTSerif-BoldItalic.ttf
  ZELVO_FONT 16, FiraCode-Regular.ttf
  ZELVO_FONT 17, FiraCode-Bold.ttf
  ZELVO_FONT 18, IBMPlexMono-Regular.ttf
  ZELVO_FONT 19, IBMPlexMono-Bold.ttf
  ZELVO_FONT 20, IBMPlexMono-Italic.ttf
  ZELVO_FONT 21, IBMPlexMono-BoldItalic.ttf

  .section .note.GNU-stack, "", @progbits
