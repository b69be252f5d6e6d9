/*
 * Guards the first pending code and its subject from later calls, while notes simply overwrite.
 */
#include "common/io_state.h"

void SetPending(IoState& io, int code) {
  if (io.pending == 0) io.pending = code;
}

void Concerns(IoState& io, const TextFile& f) {
  if (io.pending == 0 && f.label != nullptr) io.subject = f.label;
}

void NoteData(IoState& io, DataNote note, const char* name) {
  io.note = note;
  io.note_name = name;
}
