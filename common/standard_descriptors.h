#ifndef QV_COMMON_STANDARD_DESCRIPTORS_H_
#define QV_COMMON_STANDARD_DESCRIPTORS_H_

/// Puts /dev/null (where there is none, a handle of / that takes no
/// bytes) on each of descriptors 0 to 2 that is closed, so that no file the
/// program opens later becomes its standard input, output or error. Call
/// it before anything is opened.
void OpenStandardDescriptors();

#endif  // QV_COMMON_STANDARD_DESCRIPTORS_H_
