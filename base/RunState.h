#pragma once
// The ground floor of the house: the one state of the run and the records in
// it. It lives from the start of the process to its end; every subsystem
// reads and changes its fields directly. Nothing here includes a subsystem.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "text/ShortText.h"

// EXITINFO.BBS, the record that the host writes before the run and reads back
// after it; the caller's record lies inside it. The layout of the fields is
// the exchange record's own (run/ExitInfo.h).
constexpr std::size_t ExitInfoSize = 476;
constexpr std::size_t UserRecordSize = 158;

struct ExitInfoRecord {
    std::uint8_t Bytes[ExitInfoSize] = {};
    std::uint16_t Baud = 0;
};

// The caller's record: the named fields decoded, and the bytes as read, which
// carry every byte that has no name back to the host unchanged.
struct UserRecord {
    std::uint8_t Raw[UserRecordSize] = {};
    ShortText Name;
    std::uint8_t Attribute = 0;
    std::uint8_t Flags[4] = {};
    std::uint16_t MsgsPosted = 0;
    std::uint16_t SecLevel = 0;
    std::uint16_t Calls = 0;
};

// DOOR.SYS as read, when the host left it instead (run/DoorSys.h).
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

// The caller's line of KELBRANT.CFG, decoded (config/Configuration.h).
struct LevelEntry {
    std::uint16_t Level = 0;
    std::int16_t Ratio = 0;  // -1 special, 0 exempt, else calls allowed per message
    ShortText OkAction;
    ShortText BadAction;
    bool ActionIsLevel = false;  // both actions are new levels; else both are flag masks
    std::uint16_t OkLevel = 0;
    std::uint16_t BadLevel = 0;
};

// The caller link's state (link/Link.h).
struct LinkState {
    bool StopCheck = false;     // stop keys are honoured by SendText
    bool Stopped = false;       // a stop key has ended a SendText
    bool CarrierLost = false;   // the carrier was found missing
    bool Ansi = false;          // the caller's terminal takes ANSI
    std::uint16_t Baud = 0;     // 0: a local logon, nothing goes to the line
    std::uint8_t Port = 0;      // the driver's port number
    bool RemoteActive = false;  // bytes still go to the caller's line
};

struct RunState {
    ExitInfoRecord ExitInfo;  // the record as read; only the write-back changes it
    UserRecord User;          // the working copy of the caller's record
    LevelEntry Entry;         // the caller's configuration line
    std::string FilesPath;    // the directory of the program's files, ending in "/", as long as given
    LinkState Link;
    ShortText ExitInfoName;     // the record's name on disk, which the write-back replaces
    FileIdentity ExitInfoFile;  // the file read under that name: the write-back replaces it alone
    bool UseDoorSys = false;    // the host's record is DOOR.SYS, not EXITINFO.BBS
    DoorSysRecord DoorSys;      // DOOR.SYS as read, when it is the record
    ShortText DoorSysName;
    FileIdentity DoorSysFile;  // the file read under that name
};

extern RunState State;
