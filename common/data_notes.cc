/*
 * Turns the note that a file step left in the program's I/O state into one German console line and
 * uses it up. The note's kind picks the sentence, while note_name and, for some kinds, note_code
 * fill it in. The finished line gets its CR LF, the note is cleared, and the console is told of a
 * warning just before the line is shown. The kind is returned, so the caller can still act on it
 * afterwards.
 */
#include "common/data_notes.h"

#include "common/failure_words.h"

namespace {

// A text around the name twice: before, name, between, name, after.
Text NamedTwice(const char* before, const char* name, const char* between, const char* after) {
  // With the name /d, the missing directory's line becomes "Datenverzeichnis /d nicht gefunden:
  // mit mkdir -p /d anlegen", so the command can be copied as it stands.
  Text line = Joined(before, name);
  Append(line, between);
  Append(line, name);
  Append(line, after);
  return line;
}

}  // namespace

DataNote ShowDataNote(Program& p) {
  DataNote note = p.io.note;
  // Without a note nothing is printed, and failure_named and the console's mark keep their values.
  if (note == kNoNote) return note;
  Text line;
  switch (note) {
    case kLockTimedOut:
      line = MakeText("Sperre von ");
      Append(line, p.io.note_name);
      // Integer division drops the rest: a wait of 2500 ms would read as 2 seconds. The name is
      // added outside the format, so a % in it is not taken as a conversion.
      AppendFormatted(line, " nach %d Sekunden nicht erhalten", kLockWaitMs / 1000);
      break;
    case kForeignOwner:
      // The literal is split after \x81 because a hex escape takes in every hex digit that
      // follows, and the b of "bergeben" is one.
      line = Joined(p.io.note_name,
                    " abgelehnt: geh\x94rt nicht dem Benutzer des Laufs; als ihr Besitzer starten "
                    "oder sie mit chown \x81"
                    "bergeben");
      break;
    case kManyLinks:
      line = Joined(p.io.note_name,
                    " abgelehnt: hat mehr als einen Namen; den zweiten (harten Link) entfernen");
      break;
    case kRecordInOpenedFile:
      line = Joined(p.io.note_name,
                    " ersetzt: Eintrag in die zuvor ge\x94"
                    "ffnete Datei geschrieben");
      break;
    case kForeignLink:
    // Both kinds share the sentence and differ only in what was refused, the data directory or the
    // target file.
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
      // Here note_name holds a user's name, not a path: it goes into the sudo command.
      line = NamedTwice("Datenverzeichnis geh\x94rt ", p.io.note_name,
                        ": als dieser Benutzer starten (sudo -u ", " ...)");
      break;
    case kNotWritable:
      line = Joined(p.io.note_name, " nicht beschreibbar: Zugriff verweigert");
      break;
    case kNoHandleLeft:
      line = Joined(p.io.note_name,
                    " nicht ge\x94"
                    "ffnet: zu viele offene Dateien");
      break;
    case kNoDataDirectory:
      line = NamedTwice("Datenverzeichnis ", p.io.note_name, " nicht gefunden: mit mkdir -p ",
                        " anlegen");
      break;
    case kDirectoryNotWritable:
      // An empty name stands for the root directory, so the line spells out / and names the
      // setting instead of leaving a gap.
      if (p.io.note_name[0] == '\0') {
        line = MakeText(
            "Datenverzeichnis / nicht beschreibbar: QVPFAD ist nicht gesetzt, also gilt /; "
            "QVPFAD=VERZEICHNIS setzen");
      } else {
        line = MakeText("Datenverzeichnis ");
        Append(line, p.io.note_name);
        Append(line,
               " nicht beschreibbar: Schreibrecht geben (chmod, chown) oder als Besitzer starten");
      }
      break;
    case kNotOpened:
      line = MakeText(p.io.note_name);
      Append(line,
             " nicht ge\x94"
             "ffnet: ");
      Append(line, FailureWords(p.io.note_code));
      break;
    case kNoFileAtName:
      line = Joined(p.io.note_name, " nicht beschreibbar: dort steht ");
      // For this kind note_code is a FileFacts file type, not a failure code, so it must not go to
      // FailureWords.
      Append(line, p.io.note_code == FileFacts::kLink
                       ? "ein symbolischer Link, keine Datei - ihn entfernen"
                   : p.io.note_code == FileFacts::kDirectory
                       ? "ein Verzeichnis, keine Datei - es umbenennen"
                       : "keine gew\x94hnliche Datei (FIFO oder Ger\x84t) - sie entfernen");
      break;
    case kExportIsInput:
      line = Joined(p.io.note_name,
                    ": ist die Eingabe selbst, der Export w\x81rde sie \x81"
                    "berschreiben - einen anderen Namen f\x81r den Export w\x84hlen");
      break;
    case kPartLeft:
      line = Joined(p.io.note_name, ": ");
      Append(line, FailureWords(p.io.note_code));
      Append(line,
             "; der begonnene Eintrag bleibt am Ende stehen (ohne Schreibsperre nicht "
             "zur\x81"
             "ckgenommen): danach die letzte Zeile pr\x81"
             "fen");
      break;
    case kNoNote:
      break;
  }
  Append(line, "\r\n");
  // Cleared only now, since the cases above read the name and code from the same state.
  NoteData(p.io, kNoNote, nullptr);
  p.io.failure_named = true;
  // The mark applies to the next line shown, so nothing may be printed between these two calls.
  p.console->MarkFailure(kWarningPriority);
  p.console->Show(line.data, line.len);
  return note;
}
