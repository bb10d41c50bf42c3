// Stands before libjpeg's own jpeglib.h in the Windows build of JUCE's modules.
//
// JUCE includes jpeglib.h inside a namespace of its own and then names that
// namespace's `boolean`. libjpeg-turbo's Windows jconfig.h declares `boolean` only
// when windows.h (rpcndr.h) has not, and JUCE has included windows.h by then, so
// the name is declared here, in the including namespace, as the same type that
// both declare: unsigned char.
typedef unsigned char boolean;

#include_next <jpeglib.h>
