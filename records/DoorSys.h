#pragma once
// DOOR.SYS, the 52-line text record that some hosts write instead of (or
// beside) EXITINFO.BBS and read back after the run. Lines end in CR LF or in
// LF alone; the last one may have no line end, and a Ctrl-Z ends the file.
//
// What the program uses of it: the connect rate (line 2, or 0 when line 1
// is "COM0:" or "COM0", a local logon), the name (10), the level (15), the
// calls this one included (16), ANSI ("GR" on 20), the flags (23: letter L
// in column L - 'A', a blank where the flag is off) and the messages posted
// (52). Line 14 is the caller's password: nothing here ever hands it out.
//
// The file is read in blocks and only the lines used are kept, as much of
// each as the program looks at; the write-back copies everything else from
// the file itself. A record of any length costs a few kilobytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/ExitInfo.h"
#include "text/ShortText.h"

constexpr std::size_t DoorSysLines = 52;
constexpr std::size_t DoorSysFlagColumns = 26;

constexpr std::size_t DoorSysPortLine = 1;
constexpr std::size_t DoorSysRateLine = 2;
constexpr std::size_t DoorSysNodeLine = 4;  // the node's number, for the log
constexpr std::size_t DoorSysNameLine = 10;
constexpr std::size_t DoorSysLevelLine = 15;
constexpr std::size_t DoorSysCallsLine = 16;
constexpr std::size_t DoorSysGraphicsLine = 20;
constexpr std::size_t DoorSysFlagsLine = 23;
constexpr std::size_t DoorSysUserNumberLine = 26;
constexpr std::size_t DoorSysHandleLine = 36;  // the caller's alias, WWIV's handle
constexpr std::size_t DoorSysPostsLine = 52;

// Where one line lies in the file: its text, then its line end (0, 1 or 2 bytes).
struct DoorSysLine {
    std::uint64_t Start = 0;
    std::uint64_t Length = 0;
    std::uint8_t EndLength = 0;
};

// What is kept of a line that the program reads. Its value is the text
// without the blanks and tabs around it; a count is a value of digits only.
constexpr std::size_t DoorSysKept = 255;
struct DoorSysText {
    DoorSysLine Place;
    bool Seen = false;
    std::uint8_t HeadLength = 0;  // the line's first bytes, as written
    char Head[DoorSysKept] = {};
    std::uint64_t ValueLength = 0;  // the whole value's length
    std::uint8_t ValueKept = 0;     // the value's first bytes
    char Value[DoorSysKept] = {};
    bool Digits = true;           // the value holds digits only
    bool DigitsAndCommas = true;  // digits, commas and blanks only
    bool HasDigit = false;
    std::uint32_t Number = 0;      // the value's digits as a count; 0x10000 stands for anything larger
    std::uint32_t LeadNumber = 0;  // the digits that begin the value, the same way
    bool InLead = true;
    std::uint64_t PendingBlanks = 0;  // blanks after the value so far, which a later byte may take in
};

// The lines kept, in this order.
constexpr std::size_t DoorSysKeptLines[] = {
    DoorSysPortLine,     DoorSysRateLine,  DoorSysNodeLine,       DoorSysNameLine,   DoorSysLevelLine, DoorSysCallsLine,
    DoorSysGraphicsLine, DoorSysFlagsLine, DoorSysUserNumberLine, DoorSysHandleLine, DoorSysPostsLine};
constexpr std::size_t DoorSysKeptCount = sizeof DoorSysKeptLines / sizeof DoorSysKeptLines[0];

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
    // Line 23 holds digits and commas (a conference list, as WWIV and
    // ENiGMA½ write it): it carries no flags and is never rewritten.
    bool FlagsAreList = false;
};

enum class DoorSysFault : std::uint8_t { None, TooFewLines, LevelNotNumber, CallsNotNumber, PostsNotNumber };

struct DoorSysRecord {
    DoorSysText Kept[DoorSysKeptCount];
    std::uint64_t Size = 0;     // the bytes read
    std::size_t LineCount = 0;  // lines found, counted up to the last one used
    bool CtrlZ = false;         // the lines ended at a Ctrl-Z, which stays in the file
    DoorSysFields Fields;
    DoorSysFault Fault = DoorSysFault::None;
    std::size_t FaultLine = 0;  // the line that the fault names, counting from 1

    // The reader's place in the file.
    bool Done = false;  // past the last line used, or at a Ctrl-Z
    bool PendingCr = false;
    std::uint64_t LineStart = 0;
    std::uint64_t LineLength = 0;
    int LineKept = -1;  // where in Kept the line now read goes, or -1
};

// The kept line number, or nullptr when the line is not kept or not there.
const DoorSysText* DoorSysKeptLine(const DoorSysRecord& record, std::size_t number);
// The value of a kept line, as far as it is kept.
std::string_view DoorSysValue(const DoorSysText& text);

// Reading: begin, feed the file's bytes in order in blocks of any size,
// finish. Fault then tells what keeps the program from using it.
void DoorSysBegin(DoorSysRecord& record);
void DoorSysFeed(DoorSysRecord& record, const std::uint8_t* data, std::size_t size);
void DoorSysFinish(DoorSysRecord& record);
// All three, on bytes in memory.
void ParseDoorSys(DoorSysRecord& record, const std::uint8_t* data, std::size_t size);

// The caller's record as the run sees it, from DOOR.SYS's fields.
void DoorSysToUser(const DoorSysFields& fields, UserRecord& user);

// The flag line's 26 columns for the four flag sets; the bits of set D above
// Z have no letter and are not written.
void EncodeDoorSysFlags(const std::uint8_t flags[4], char columns[DoorSysFlagColumns]);

// The write-back as pieces in file order: new text, or a range of the file
// as read, copied. Line 15 holds level and line 23 the flags where they
// differ from what was read (a conference list stays); every other byte is
// the host's.
struct DoorSysPiece {
    const char* Data = nullptr;  // new text, or nullptr for a copy
    std::size_t Size = 0;
    std::uint64_t From = 0;  // the copy's range in the file as read
    std::uint64_t Length = 0;
};

struct DoorSysWrite {
    char Level[8] = {};
    char Flags[DoorSysFlagColumns] = {};
    DoorSysPiece Pieces[5];
    std::size_t Count = 0;
    bool LevelChanged = false;
    bool FlagsChanged = false;
    bool FlagsKeptAsList = false;  // the flags changed, but line 23 is a conference list
};

// write refers to its own buffers: keep it where it is while its pieces are used.
void EncodeDoorSys(const DoorSysRecord& record, std::uint16_t level, const std::uint8_t flags[4], DoorSysWrite& write);
// The bytes that the pieces make of the file as read.
std::vector<std::uint8_t> DoorSysBytes(const std::uint8_t* file, std::size_t size, const DoorSysWrite& write);
