#ifndef QV_COMMON_LINE_READER_H_
#define QV_COMMON_LINE_READER_H_

#include "common/text.h"
#include "common/text_file.h"

/// Reads a line into `line`: the characters up to a CR, a Ctrl-Z or the end,
/// at most 255, overwrite its first positions and set its length; the other
/// positions keep what they held. Then the rest of the line is skipped
/// through the CR and one LF right behind it. A LF alone is an ordinary
/// character; a read at the end takes nothing.
void ReadLine(IoState& io, TextFile& f, Text& line);

/// True when the next character is a Ctrl-Z or none is left. Consumes
/// nothing.
bool AtEnd(IoState& io, TextFile& f);

/// The next line when it lies whole in the input block (its CR within 255
/// characters, no Ctrl-Z before it, the byte after the CR in the block):
/// its first character and, in n, its length; nothing is consumed. Null
/// when the line needs ReadLine's careful way. `usual` (0: none) is the
/// length most lines have, tried first.
const char* PeekWholeLine(const TextFile& f, size_t* n, size_t usual);

/// Consumes the line that PeekWholeLine gave, n characters long: as
/// ReadLine would, through its CR and one LF behind it.
void SkipPeekedLine(TextFile& f, size_t n);

#endif  // QV_COMMON_LINE_READER_H_
