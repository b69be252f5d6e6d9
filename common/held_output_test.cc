#include "common/held_output.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/io_codes.h"
#include "tests/memory_file_system.h"

namespace {

// A file of fs open for output, allowed to hold `limit` bytes of pieces.
struct HeldFile {
  HeldFile(MemoryFileSystem& fs, size_t limit) : io(&fs) {
    f.fd = fs.OpenAt(AT_FDCWD, "/f", O_RDWR | O_CREAT, 0644);
    f.mode = TextFile::kOutput;
    HoldPieces(io, f, limit);
  }
  // Fills the buffer to n bytes of 'p'; each whole piece is noted as
  // filled at the check `at` gives for it (all at `at[0]` when at has one).
  void Fill(size_t n, const Location* at, size_t count) {
    memset(f.out, 'p', n);
    f.out_len = n;
    for (size_t end = kPieceSize; end <= n; end += kPieceSize) {
      size_t piece = end / kPieceSize - 1;
      kept = KeepPiece(io, f, end, &at[piece < count ? piece : 0]);
    }
  }
  IoState io;
  TextFile f;
  bool kept = false;
};

constexpr Location kHere{0x1234, 0x0001};

// Pieces stay held below the limit and go out when it is reached, or when
// anything else is to be seen; output to the holding file itself stays
// behind them; an appended file never holds.
TEST(HeldOutput, HeldUntilTheLimitOrOtherOutput) {
  MemoryFileSystem fs;
  HeldFile t(fs, 4 * kPieceSize);
  t.Fill(2 * kPieceSize + 5, &kHere, 1);
  EXPECT_TRUE(t.kept);
  EXPECT_EQ(fs.files["/f"], "");
  ReleaseHeldOutput(t.io, &t.f);  // the next bytes go to the same file
  EXPECT_EQ(fs.files["/f"], "");
  ReleaseHeldOutput(t.io);  // a console line, say
  EXPECT_EQ(fs.files["/f"], std::string(2 * kPieceSize, 'p'));
  EXPECT_EQ(t.f.out_len, 5u);  // the partial piece stays in front

  HeldFile full(fs, 2 * kPieceSize);
  full.Fill(2 * kPieceSize, &kHere, 1);
  EXPECT_FALSE(full.kept);  // at the limit the buffer goes out now

  HeldFile appended(fs, 4 * kPieceSize);
  appended.f.appending = true;
  appended.Fill(kPieceSize, &kHere, 1);
  EXPECT_FALSE(appended.kept);
}

// A held piece that fails on its way to the disk came before anything
// pending now: its code replaces that one, and it is named by the check
// that filled it.
TEST(HeldOutput, AFailedHeldPieceIsTheCheckThatFilledIt) {
  MemoryFileSystem fs;
  HeldFile t(fs, 4 * kPieceSize);
  const Location checks[] = {{0x1234, 1}, {0x1234, 2}, {0x1234, 3}};
  t.Fill(3 * kPieceSize, checks, 3);
  ASSERT_TRUE(t.kept);
  fs.device_path = "/f";
  fs.write_fails_at = kPieceSize + 7;  // within the second piece
  fs.device_errno = EIO;
  t.io.pending = kDiskFull;  // a later failure, found first
  ReleaseHeldOutput(t.io);
  EXPECT_EQ(fs.files["/f"], std::string(kPieceSize + 7, 'p'));
  EXPECT_EQ(t.io.pending, CodeForErrno(EIO, false));
  EXPECT_EQ(t.io.held.failed_at, checks[1]);
  EXPECT_EQ(t.f.out_len, 0u);  // nothing more goes out
}

}  // namespace
