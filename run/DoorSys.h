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

#include "text/ShortText.h"

constexpr std::size_t DoorSysLines = 52;
constexpr std::size_t DoorSysFlagColumns = 26;

// Where one line lies in the file: its text, then its line end (0, 1 or 2 bytes).
struct DoorSysLine {
    std::size_t Start = 0;
    std::size_t Length = 0;
    std::size_t EndLength = 0;
};

struct DoorSysFields {
    std::uint16_t Baud = 0;
    ShortText Name;
    std::uint16_t SecLevel = 0;
    std::uint16_t Calls = 0;
    std::uint16_t MsgsPosted = 0;
    bool Ansi = false;
    // Flag sets A to D as the bytes of the 32-bit word in which letter L is
    // bit L - 'A': the same bytes as EXITINFO.BBS keeps at 361 to 364.
    std::uint8_t Flags[4] = {};
};

enum class DoorSysFault : std::uint8_t { None, TooFewLines, LevelNotNumber, CallsNotNumber, PostsNotNumber };

struct DoorSysRecord {
    std::vector<std::uint8_t> Bytes;  // the file as the host wrote it
    std::vector<DoorSysLine> Lines;
    DoorSysFields Fields;
    DoorSysFault Fault = DoorSysFault::None;
    std::size_t FaultLine = 0;  // the line that the fault names, counting from 1
};

// Splits and decodes the bytes of a DOOR.SYS. Fault tells what keeps the
// program from using it.
void ParseDoorSys(DoorSysRecord& record);

// The flag line's 26 columns for the four flag sets; the bits of set D above
// Z have no letter and are not written.
void EncodeDoorSysFlags(const std::uint8_t flags[4], char columns[DoorSysFlagColumns]);

// The file with line 15 holding level and line 23 the flags, where they
// differ from what was read; every other byte as the host wrote it.
std::vector<std::uint8_t> EncodeDoorSys(const DoorSysRecord& record, std::uint16_t level,
                                        const std::uint8_t flags[4]);
