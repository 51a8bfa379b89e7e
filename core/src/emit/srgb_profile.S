/* The sRGB colour profile of the PDF/A output intent, embedded into the
   core library at build time. pdfa.cpp reads it between the start and end
   symbols. The file is found through the include path (core/icc). */

  .section .rodata.zelvo_srgb_profile, "a", @progbits
  .balign 16
  .globl zelvo_srgb_profile
  .hidden zelvo_srgb_profile
  .type zelvo_srgb_profile, @object
zelvo_srgb_profile:
  .incbin "sRGB.icc"
  .size zelvo_srgb_profile, . - zelvo_srgb_profile
  .globl zelvo_srgb_profile_end
  .hidden zelvo_srgb_profile_end
zelvo_srgb_profile_end:

  .section .note.GNU-stack, "", @progbits
