/*
 * Gives each check of a converter run the fixed pair of numbers that names its place. The code
 * that performs a step passes its enumerator to At, which indexes the table directly, and hands
 * the resulting Location to Check or to the Show functions. Everything is constexpr, so no state
 * is shared and a location can be a compile-time constant.
 */
#ifndef QV_CONVERTER_CHECK_LOCATIONS_H_
#define QV_CONVERTER_CHECK_LOCATIONS_H_

#include <cstddef>

#include "common/check_location.h"

/// Every check of the converter, in the order of its run.
enum class ConverterCheck {
  kBlankBeforeBanner,
  kBanner,
  kBlankAfterBanner,
  kUsageLine,
  kUsageBlank,
  kUsageLogLine,
  kUsageExportLine,
  kUsageAllValuesLine,
  kUsageDayExtremesLine,
  kUsageEnd,
  kInputOpened,
  // One check covers opening the export, setting its hold and showing the data note.
  kExportCreated,
  kAnnouncement,
  // Passed over for an unknown action, which is still run but only reads.
  kActionLine,
  kPassStart,
  // Reached only when the whole-line path did not take the record.
  kCarefulRecordRead,
  kPassNextLine,
  // Shared by both ways of reading a record, so a failure reports the same place either way.
  kValuesLine,
  kDaysStart,
  kDaysRecordRead,
  kDaysNextLine,
  kDayRecordRead,
  kDayNextLine,
  kDayLine,
  kCsvHeader,
  kCsvLine,
  kSkippedLines,
  kInputClosed,
  kExportClosed,
  kLastLine,
  // Not a check: its value, 30, is the number of enumerators before it, so it must stay last.
  kCount
};

/// The converter's check locations, as its users have seen them.
constexpr LocationRow<ConverterCheck> kConverterLocations[] = {
    {ConverterCheck::kBlankBeforeBanner, {0x03CD, 0x0048}},
    {ConverterCheck::kBanner, {0x5323, 0x0048}},
    {ConverterCheck::kBlankAfterBanner, {0xE71C, 0x0048}},
    {ConverterCheck::kUsageLine, {0x070B, 0x0012}},
    {ConverterCheck::kUsageBlank, {0x3CCA, 0x0013}},
    {ConverterCheck::kUsageLogLine, {0x070B, 0x0014}},
    {ConverterCheck::kUsageExportLine, {0x070B, 0x0016}},
    {ConverterCheck::kUsageAllValuesLine, {0x070B, 0x0018}},
    {ConverterCheck::kUsageDayExtremesLine, {0x070B, 0x0019}},
    {ConverterCheck::kUsageEnd, {0x3CCA, 0x001B}},
    {ConverterCheck::kInputOpened, {0xD7F4, 0x004D}},
    {ConverterCheck::kExportCreated, {0xD7F4, 0x0050}},
    {ConverterCheck::kAnnouncement, {0x02D4, 0x0057}},
    {ConverterCheck::kActionLine, {0x5323, 0x005A}},
    {ConverterCheck::kPassStart, {0xF3A0, 0x0036}},
    {ConverterCheck::kCarefulRecordRead, {0xD9A1, 0x003C}},
    {ConverterCheck::kPassNextLine, {0x4D20, 0x0041}},
    {ConverterCheck::kValuesLine, {0xB004, 0x001B}},
    {ConverterCheck::kDaysStart, {0x9A2D, 0x0059}},
    {ConverterCheck::kDaysRecordRead, {0xC9DC, 0x005F}},
    {ConverterCheck::kDaysNextLine, {0x6AAA, 0x0063}},
    {ConverterCheck::kDayRecordRead, {0xC9DC, 0x0043}},
    {ConverterCheck::kDayNextLine, {0x6AAA, 0x0048}},
    {ConverterCheck::kDayLine, {0xFD11, 0x0053}},
    {ConverterCheck::kCsvHeader, {0x1037, 0x0094}},
    {ConverterCheck::kCsvLine, {0x1037, 0x0060}},
    {ConverterCheck::kSkippedLines, {0x6426, 0x009E}},
    {ConverterCheck::kInputClosed, {0xD7F4, 0x005E}},
    {ConverterCheck::kExportClosed, {0xD7F4, 0x0060}},
    {ConverterCheck::kLastLine, {0x3CCA, 0x0061}},
};
// Rows must stand in enumerator order, since At does not compare the row's key: kPassStart is 14
// and gets row 14, {0xF3A0, 0x0036}.
static_assert(IsLocationTable(kConverterLocations, static_cast<size_t>(ConverterCheck::kCount)));

/// The location of one of the converter's checks.
constexpr Location At(ConverterCheck c) { return kConverterLocations[static_cast<size_t>(c)].at; }

#endif  // QV_CONVERTER_CHECK_LOCATIONS_H_
