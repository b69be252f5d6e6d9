/*
 * Maps a failure code to fixed German words in code page 437, and builds on that for an errno and
 * for a whole console line. All three functions go through the one switch, so a wording changed
 * there changes everywhere.
 */
#include "common/failure_words.h"

#include "common/io_codes.h"

// The result is a string literal, never null, and needs no freeing; a code without a case gives
// "Fehler".
const char* FailureWords(int code) {
  switch (code) {
    case kFileNotFound:
      return "nicht gefunden: Namen und Pfad pr\x81"
             "fen";
    case kPathNotFound:
      return "Pfad nicht gefunden: das Verzeichnis anlegen (mkdir -p) oder den Pfad pr\x81"
             "fen";
    case kTooManyOpenFiles:
      return "zu viele offene Dateien: die Grenze (ulimit -n) erh\x94hen";
    case kAccessDenied:
      return "Zugriff verweigert: die Rechte pr\x81"
             "fen (ls -l) oder als Besitzer starten";
    case kReadPastEnd:
      return "vorzeitig zu Ende";
    case kDiskFull:
      return "Datentr\x84ger voll: Platz schaffen";
    case kNotOpenForInput:
      return "nicht zum Lesen ge\x94"
             "ffnet";
    case kNotOpenForOutput:
      return "nicht zum Schreiben ge\x94"
             "ffnet";
    case kWriteProtected:
      return "schreibgesch\x81tzt: beschreibbar einh\x84ngen (mount -o remount,rw)";
    case kDriveNotReady:
      return "Laufwerk nicht bereit: das Ger\x84t pr\x81"
             "fen";
    case kWriteFault:
      return "Schreibfehler des Ger\x84ts: den Datentr\x84ger pr\x81"
             "fen (dmesg)";
    case kReadFault:
      return "Lesefehler des Ger\x84ts: den Datentr\x84ger pr\x81"
             "fen (dmesg)";
    default:
      return "Fehler";
  }
}

// Takes the positive errno, so a negative result of a file call has to be negated first.
const char* ErrnoWords(int err) { return FailureWords(CodeForErrno(err, true)); }

Text FailureLine(int code, const char* subject) {
  // An empty subject counts as none: kDiskFull with "A.DAT" starts "A.DAT: ", with "" or null
  // "Datei: ".
  Text t = MakeText(subject != nullptr && subject[0] != '\0' ? subject : "Datei");
  Append(t, ": ");
  Append(t, FailureWords(code));
  return t;
}
