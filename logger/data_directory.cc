#include "logger/data_directory.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <initializer_list>

#include "common/file_steps.h"
#include "common/foreign_links.h"
#include "common/io_codes.h"
#include "logger/data_file_names.h"

const char* FullName(const char* dir_value, const char* name, char* buf, size_t size) {
  size_t d = strlen(dir_value);
  size_t n = strlen(name);
  if (d + 1 + n + 1 > size) return nullptr;
  memcpy(buf, dir_value, d);
  buf[d] = '/';
  memcpy(buf + d + 1, name, n + 1);
  return buf;
}

int OpenDataDirectory(IoState& io, const char* dir_value) {
  char buf[kFullNameSize];
  const char* path = FullName(dir_value, "", buf, sizeof buf);
  if (path == nullptr) return kNoDirectory;
  // A link on the way that someone else than root or the run's owner made
  // could lead the run's files anywhere, whatever the system's link
  // protection says: every link met is looked at, those in a link's text
  // too, on handles that no one can swap under the run.
  bool foreign = false;
  int dir = OpenWalkedDirectory(io, path, &foreign);
  if (foreign) NoteData(io, kForeignLink, dir_value);
  if (dir >= 0 || io.note != kNoNote) return dir < 0 ? kNoDirectory : dir;
  if (dir == -EMFILE) {
    NoteData(io, kNoHandleLeft, "Datenverzeichnis");
  } else if (dir == -ENOENT || dir == -ENOTDIR) {
    NoteData(io, kNoDataDirectory, dir_value);
  } else {
    NoteData(io, kNotOpened, "Datenverzeichnis");
    io.note_code = CodeForErrno(-dir, false);
  }
  return dir < 0 ? kNoDirectory : dir;
}

bool RootInOthersDirectory(IoState& io, int dir, char* owner, size_t size) {
  FileFacts d;
  if (dir == kNoDirectory || io.fs->RunOwner() != 0 || io.fs->Facts(dir, &d) < 0 || d.uid == 0) {
    return false;
  }
  bool roots = true;
  for (const char* name : {kLogName, kDateSnapshotName, kTimeSnapshotName, kValueSnapshotName}) {
    FileFacts f;
    roots =
        roots && io.fs->FactsAt(dir, name, &f) == 0 && f.kind == FileFacts::kRegular && f.uid == 0;
  }
  if (roots) return false;
  io.fs->UserName(d.uid, owner, size);
  NoteData(io, kOthersDirectory, owner);
  return true;
}

void CloseDataDirectory(IoState& io, int dir) {
  if (dir != kNoDirectory) io.fs->Close(dir);
}
