#pragma once

#include <string_view>
// kelbrant-check --record FILE DIR: a dry run on a real record.

// Prints what a run on FILE (EXITINFO.BBS or DOOR.SYS) with the files in
// DIR would do, writing nothing. 0 when the run would end normally, 1 when
// it would stop early, 2 when FILE cannot be read.
int CheckRecord(std::string_view file, std::string_view dir);
