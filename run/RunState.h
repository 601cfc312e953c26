#pragma once
// The one state of the run. It lives from the start of the process to its
// end; every subsystem reads and changes its fields directly.

#include "config/Configuration.h"
#include "run/DoorSys.h"
#include "run/ExitInfo.h"
#include "link/Link.h"
#include "platform/Files.h"
#include "text/ShortText.h"

#include <string>

struct RunState {
    ExitInfoRecord ExitInfo;  // the record as read; only the write-back changes it
    UserRecord User;          // the working copy of the caller's record
    LevelEntry Entry;         // the caller's configuration line
    std::string FilesPath;    // the directory of the program's files, ending in "/", as long as given
    LinkState Link;
    ShortText ExitInfoName;   // the record's name on disk, which the write-back replaces
    FileIdentity ExitInfoFile;  // the file read under that name: the write-back replaces it alone
    bool UseDoorSys = false;  // the host's record is DOOR.SYS, not EXITINFO.BBS
    DoorSysRecord DoorSys;    // DOOR.SYS as read, when it is the record
    ShortText DoorSysName;
    FileIdentity DoorSysFile;  // the file read under that name
};

extern RunState State;
