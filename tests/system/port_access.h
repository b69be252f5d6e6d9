// Port I/O for the test machine's helpers: the x86's own, elsewhere a port
// that cannot be opened (ENOSYS) and is never read or written.
#ifndef QV_TESTS_SYSTEM_PORT_ACCESS_H_
#define QV_TESTS_SYSTEM_PORT_ACCESS_H_

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#else
#include <cerrno>
inline int ioperm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}
inline unsigned char inb(unsigned short) { return 0; }
inline void outb(unsigned char, unsigned short) {}
#endif

#endif  // QV_TESTS_SYSTEM_PORT_ACCESS_H_
