#include "fuzz/FuzzSeam.h"

#include <unistd.h>

#include "platform/linux/files/FaultSeam.h"

std::size_t FuzzReadCap = 0;

// Every other call of the file layer is the plain one, from kb_seam.

ssize_t SeamRead(int fd, void* buffer, std::size_t size)
{
    return read(fd, buffer, FuzzReadCap != 0 && size > FuzzReadCap ? FuzzReadCap : size);
}
