#pragma once
// The file layer's system calls as the fuzz targets link them: the plain
// calls, except that a read may be held to a few bytes at a time, so that a
// target can check that the way a file arrives does not change what is made
// of it.

#include <cstddef>

// 0: reads take what they ask for; otherwise at most this many bytes a read.
extern std::size_t FuzzReadCap;
