/*
 * Passes reads straight to read(2), its result and errno unchanged.
 */
#include "platform/linux/files/FaultSeam.h"

#include <unistd.h>

ssize_t SeamRead(int fd, void* buffer, std::size_t size)
{
    return read(fd, buffer, size);
}
