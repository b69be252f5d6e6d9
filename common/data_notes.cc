#include "common/data_notes.h"

DataNote ShowDataNote(Program& p) {
  DataNote note = p.io.note;
  if (note == kNoNote) return note;
  Text line;
  switch (note) {
    case kLockTimedOut:
      line = MakeText("Sperre von ");
      Append(line, p.io.note_name);
      AppendFormatted(line, " nach %d Sekunden nicht erhalten", kLockWaitMs / 1000);
      break;
    case kForeignOwner:
      line = MakeText(p.io.note_name);
      Append(line, " abgelehnt: geh\x94rt nicht dem Benutzer des Laufs");
      break;
    case kManyLinks:
      line = MakeText(p.io.note_name);
      Append(line, " abgelehnt: hat mehr als einen Namen");
      break;
    case kRecordInOpenedFile:
      line = MakeText(p.io.note_name);
      Append(line,
             " ersetzt: Eintrag in die zuvor ge\x94"
             "ffnete Datei geschrieben");
      break;
    case kForeignLink:
    case kForeignLinkOnPath:
      line = MakeText(note == kForeignLink ? "Datenverzeichnis" : "Zieldatei");
      Append(line,
             " abgelehnt: f\x81hrt \x81"
             "ber einen fremden Link (");
      Append(line, p.io.note_name);
      Append(line, ")");
      break;
    case kNoReader:
      line = MakeText(p.io.note_name);
      AppendFormatted(line, " abgelehnt: kein Leser innerhalb von %d Sekunden",
                      kReaderWaitMs / 1000);
      break;
    case kOthersDirectory:
      line = MakeText("Datenverzeichnis geh\x94rt ");
      Append(line, p.io.note_name);
      Append(line, ": als dieser Benutzer starten (sudo -u ");
      Append(line, p.io.note_name);
      Append(line, " ...)");
      break;
    case kNotWritable:
      line = MakeText(p.io.note_name);
      Append(line, " nicht beschreibbar: Zugriff verweigert");
      break;
    case kNoHandleLeft:
      line = MakeText(p.io.note_name);
      Append(line,
             " nicht ge\x94"
             "ffnet: zu viele offene Dateien");
      break;
    case kNoNote:
      break;
  }
  Append(line, "\r\n");
  NoteData(p.io, kNoNote, nullptr);
  p.console->MarkFailure(kWarningPriority);
  p.console->Show(line.data, line.len);
  return note;
}
