#pragma once
// The ground floor of the house: the one state of the run and the records in
// it. It lives from the start of the process to its end; every subsystem
// reads and changes its fields directly. Nothing here includes a subsystem.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "records/DoorSys.h"
#include "records/ExitInfo.h"
#include "text/ShortText.h"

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
    DoorSysRecord DoorSys;      // what is kept of DOOR.SYS as read, when it is the record
    ShortText DoorSysName;
    FileIdentity DoorSysFile;  // the file read under that name
};

extern RunState State;
