/*
 * Gives each check of the logger a fixed pair of numbers as its location. An enumerator's value is
 * also the index of its row in the table, so a new check needs its enumerator and its row at the
 * same place in both lists. Callers pass the result of At to Check, as LockDataDirectory does
 * after it has set the pending code.
 */
#ifndef QV_LOGGER_CHECK_LOCATIONS_H_
#define QV_LOGGER_CHECK_LOCATIONS_H_

#include <cstddef>

#include "common/check_location.h"

/// Every check of the logger, in the order of its run.
enum class LoggerCheck {
  kBlankBeforeBanner,
  kBanner,
  kBlankAfterBanner,
  kSourceNotice,
  kSourceEndedLine,
  kSourceEnded,
  kTemperatureLine,
  kBlankAfterTemperature,
  kDateTimeLine,
  kLogOpenedAndRecordWritten,  // a log that could not be opened fails here too
  kRecordClosed,
  kBlankAfterDateTime,
  kLogLine,
  // Reached only when the writers' lock fails: a lock on the directory that is not had is gone
  // without, and a Ctrl-C ends the run through EndOnBreak instead.
  kDataDirectoryLocked,
  kDateSnapshotOpened,
  kDateSnapshotWritten,
  kDateSnapshotClosed,
  kDateSnapshotLine,
  kTimeSnapshotOpened,
  kTimeSnapshotWritten,
  kTimeSnapshotClosed,
  kTimeSnapshotLine,
  kValueSnapshotOpened,
  kValueSnapshotWritten,
  kValueSnapshotClosed,
  kValueSnapshotLine,
  kFlatLineWarning,
  kRunEnd,
  // No check but the number of those above, 28; it has no row, so At must not be given it.
  kCount
};

/// The logger's check locations, as its users have seen them.
constexpr LocationRow<LoggerCheck> kLoggerLocations[] = {
    {LoggerCheck::kBlankBeforeBanner, {0xA339, 0x0040}},
    {LoggerCheck::kBanner, {0xF3CB, 0x0040}},
    {LoggerCheck::kBlankAfterBanner, {0x0929, 0x0040}},
    {LoggerCheck::kSourceNotice, {0xEF3F, 0x0043}},
    {LoggerCheck::kSourceEndedLine, {0xEF3F, 0x0059}},
    {LoggerCheck::kSourceEnded, {0x8EFF, 0x005C}},
    {LoggerCheck::kTemperatureLine, {0x69B8, 0x0061}},
    {LoggerCheck::kBlankAfterTemperature, {0xDC98, 0x0061}},
    {LoggerCheck::kDateTimeLine, {0x69B8, 0x0062}},
    {LoggerCheck::kLogOpenedAndRecordWritten, {0x2591, 0x0047}},
    {LoggerCheck::kRecordClosed, {0x2E10, 0x004D}},
    {LoggerCheck::kBlankAfterDateTime, {0xA339, 0x0065}},
    {LoggerCheck::kLogLine, {0xF3CB, 0x0065}},
    {LoggerCheck::kDataDirectoryLocked, {0x2E10, 0x0037}},
    {LoggerCheck::kDateSnapshotOpened, {0x59EA, 0x0015}},
    {LoggerCheck::kDateSnapshotWritten, {0xF785, 0x0015}},
    {LoggerCheck::kDateSnapshotClosed, {0x7860, 0x0015}},
    {LoggerCheck::kDateSnapshotLine, {0xEF3F, 0x0016}},
    {LoggerCheck::kTimeSnapshotOpened, {0x59EA, 0x0017}},
    {LoggerCheck::kTimeSnapshotWritten, {0xF785, 0x0017}},
    {LoggerCheck::kTimeSnapshotClosed, {0x7860, 0x0017}},
    {LoggerCheck::kTimeSnapshotLine, {0xEF3F, 0x0018}},
    {LoggerCheck::kValueSnapshotOpened, {0x59EA, 0x0019}},
    {LoggerCheck::kValueSnapshotWritten, {0xF785, 0x0019}},
    {LoggerCheck::kValueSnapshotClosed, {0x7860, 0x0019}},
    {LoggerCheck::kValueSnapshotLine, {0xB384, 0x0071}},
    {LoggerCheck::kFlatLineWarning, {0xEF3F, 0x0078}},
    {LoggerCheck::kRunEnd, {0x8EFF, 0x007C}},
};
// At compares no row's key, it only indexes: kBanner is 1 and takes the second row, whichever
// check that row names.
static_assert(IsLocationTable(kLoggerLocations, static_cast<size_t>(LoggerCheck::kCount)));

/// The location of one of the logger's checks.
constexpr Location At(LoggerCheck c) { return kLoggerLocations[static_cast<size_t>(c)].at; }

#endif  // QV_LOGGER_CHECK_LOCATIONS_H_
