#pragma once
// DOOR.SYS, the 52-line text record that some hosts write instead of (or
// beside) EXITINFO.BBS and read back after the run. Lines end in CR LF or in
// LF alone; the last one may have no line end.
//
// What the program uses of it: the connect rate (line 2, or 0 when line 1
// is "COM0:", a local logon), the name (10), the level (15), the calls this
// one included (16), ANSI ("GR" on 20), the flags (23: letter L in column
// L - 'A', a blank where the flag is off) and the messages posted (52).
// Line 14 is the caller's password: nothing here ever hands it out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/RunState.h"

constexpr std::size_t DoorSysLines = 52;
constexpr std::size_t DoorSysFlagColumns = 26;

// Splits and decodes the bytes of a DOOR.SYS. Fault tells what keeps the
// program from using it.
void ParseDoorSys(DoorSysRecord& record);

// The flag line's 26 columns for the four flag sets; the bits of set D above
// Z have no letter and are not written.
void EncodeDoorSysFlags(const std::uint8_t flags[4], char columns[DoorSysFlagColumns]);

// The file with line 15 holding level and line 23 the flags, where they
// differ from what was read; every other byte as the host wrote it.
std::vector<std::uint8_t> EncodeDoorSys(const DoorSysRecord& record, std::uint16_t level, const std::uint8_t flags[4]);
