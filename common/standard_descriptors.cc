#include "common/standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Without a /dev/null (a bare container), a handle of the root that
    // can neither be read nor written keeps the number taken.
    if (null < 0) null = open("/", O_PATH);
    if (null >= 0 && null != fd) {  // the lowest free number is fd itself
      dup2(null, fd);
      close(null);
    }
  }
}
