#ifndef QV_LOGGER_PORT_IO_H_
#define QV_LOGGER_PORT_IO_H_

#include <cerrno>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QV_HAVE_PORT_IO 1
#else
#define QV_HAVE_PORT_IO 0
#endif

/// Asks the kernel for direct access to n I/O ports from `first`; 0, or
/// -errno where it refuses (-ENOSYS: the machine has no I/O ports).
[[nodiscard]] inline int RequestPorts(uint16_t first, unsigned n) {
#if QV_HAVE_PORT_IO
  return ioperm(first, n, 1) == 0 ? 0 : -errno;
#else
  (void)first;
  (void)n;
  return -ENOSYS;
#endif
}

/// One byte from an I/O port granted by RequestPorts.
inline uint8_t InByte(uint16_t port) {
#if QV_HAVE_PORT_IO
  return inb(port);
#else
  (void)port;
  return 0;
#endif
}

/// One byte to an I/O port granted by RequestPorts.
inline void OutByte(uint16_t port, uint8_t value) {
#if QV_HAVE_PORT_IO
  outb(value, port);
#else
  (void)port;
  (void)value;
#endif
}

#endif  // QV_LOGGER_PORT_IO_H_
