// A shared library whose one export crashes inside the library itself. Its
// exports are named with KVX_CRASH_LIBRARY_PREFIX ("Crash" unless the build
// gives another of five letters): a build with another prefix is a different
// library of the same layout, for the file that replaces a loaded one.
#include "CrashKinds.h"

#ifndef KVX_CRASH_LIBRARY_PREFIX
#define KVX_CRASH_LIBRARY_PREFIX Crash
#endif
#define KVX_JOIN(a, b)         a##b
#define KVX_NAME(prefix, name) KVX_JOIN(prefix, name)
#define KVX_TEXT(a)            #a
#define KVX_STRING(a)          KVX_TEXT(a)
#define KVX_EXPORT(name)       KVX_NAME(KVX_CRASH_LIBRARY_PREFIX, name)

extern "C" __attribute__((visibility("default"))) void KVX_EXPORT(InLibrary)()
{
    CrashByNullWrite();
}

// An export of no size, as hand-written assembly has its labels, and right
// after it a function of the library's own that no export covers.
#define KVX_LABEL KVX_STRING(KVX_EXPORT(SizeZeroLabel))
asm(".pushsection .text\n"
    ".globl " KVX_LABEL "\n"
    ".type " KVX_LABEL ", @function\n"
    KVX_LABEL ":\n"
    "    nop\n"
    ".type kvx_code_after_label, @function\n"
    "kvx_code_after_label:\n"
    "    .fill 32, 1, 0x90\n"
    "    ret\n"
    ".size kvx_code_after_label, .-kvx_code_after_label\n"
    ".popsection\n");
