#ifndef QV_LOGGER_DATA_FILE_NAMES_H_
#define QV_LOGGER_DATA_FILE_NAMES_H_

/// The log and the three snapshots, by their names in the data directory.
/// The build takes the names from here for the reserved instance names;
/// a test compares the metrics hook's copies with them.
constexpr char kLogName[] = "QV-RS.LOG";
constexpr char kDateSnapshotName[] = "QV-DATM.DAT";
constexpr char kTimeSnapshotName[] = "QV-ZEIT.DAT";
constexpr char kValueSnapshotName[] = "QV-WERT.DAT";
/// The writers' lock file: only those who may write the log can open it,
/// so no reader can hold up a run.
constexpr char kLockFileName[] = "QV-RS.LCK";
/// A lock file that replaces one whose mode must narrow, until it is renamed.
constexpr char kNewLockFileName[] = ".QV-RS.LCK.neu";

#endif  // QV_LOGGER_DATA_FILE_NAMES_H_
