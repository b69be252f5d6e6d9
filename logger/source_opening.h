#ifndef QV_LOGGER_SOURCE_OPENING_H_
#define QV_LOGGER_SOURCE_OPENING_H_

/// How a sample source's opening ended: ready; refused, with a German
/// reason (code page 437) or, where there is none, the errno whose words say it; or
/// broken by a Ctrl-C that ended a wait.
struct SourceOpening {
  enum Status { kReady, kRefused, kBroken };
  Status status = kReady;
  const char* reason = nullptr;
  int err = 0;
};

/// The source is ready.
inline SourceOpening OpeningReady() { return SourceOpening{}; }

/// Refused for a reason of the source's own.
inline SourceOpening RefusedFor(const char* reason) {
  return SourceOpening{SourceOpening::kRefused, reason, 0};
}

/// Refused by the system: errno err tells why.
inline SourceOpening RefusedBy(int err) {
  return SourceOpening{SourceOpening::kRefused, nullptr, err};
}

/// A Ctrl-C ended the opening.
inline SourceOpening OpeningBroken() { return SourceOpening{SourceOpening::kBroken, nullptr, 0}; }

/// The reason of a refusal in words a user understands: the source's own,
/// or errno's (common/failure_words.h).
const char* RefusalWords(const SourceOpening& o);

#endif  // QV_LOGGER_SOURCE_OPENING_H_
