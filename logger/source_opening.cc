#include "logger/source_opening.h"

#include <errno.h>

#include <cstring>

const char* RefusalWords(const SourceOpening& o) {
  return o.reason != nullptr ? o.reason : ErrnoWords(o.err);
}

const char* ErrnoWords(int err) {
  switch (err) {
    case ENOENT:
      return "nicht gefunden";
    case ENOTDIR:
      return "Pfad nicht gefunden";
    case EACCES:
    case EPERM:
      return "Zugriff verweigert";
    case EISDIR:
      return "ist ein Verzeichnis, kein Datenstrom";
    case ENOSYS:
      return "direkter Portzugriff wird hier nicht unterstuetzt";
    case ENXIO:
    case ENODEV:
      return "Geraet nicht vorhanden";
    default:
      return strerror(err);
  }
}
