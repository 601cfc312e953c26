#pragma once
// WWIV's user file, user.lst in the data folder that the board's config.json
// names. It is an array of records of 1024 bytes: record n lies at n x 1024,
// and record 0 holds no caller. Within a record (packed, little-endian): the
// handle at 0 (31 bytes, NUL-padded, upper case), the real name at 31 (21
// bytes), the deleted and inactive marks at 576, the security level at 584
// and the transfer level at 585 (one byte each), the messages posted at 694,
// the board and directory access words at 706 and 708, the restrictions at
// 710 and the logons at 720 (16 bits each). Nothing in the file sums or
// indexes the levels, so one byte changes one caller's level.
//
// The host hands the caller's number to a door in DOOR.SYS line 26, the
// handle in line 36, the real name (or the handle when there is none) in
// line 10 and the level in line 15. The program changes the level byte of
// that record and nothing else, and only when the record proves to be the
// caller's as DOOR.SYS describes them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/Hosts.h"
#include "platform/Files.h"

constexpr std::size_t WwivRecordSize = 1024;
constexpr std::size_t WwivHandleOffset = 0;
constexpr std::size_t WwivHandleSize = 31;
constexpr std::size_t WwivRealNameOffset = 31;
constexpr std::size_t WwivRealNameSize = 21;
constexpr std::size_t WwivLevelOffset = 584;
// The highest level that the one byte holds.
constexpr std::uint16_t WwivHighestLevel = 255;

constexpr std::size_t WwivInactOffset = 576;
constexpr std::uint8_t WwivDeletedBit = 0x01;
constexpr std::uint8_t WwivInactiveBit = 0x02;
constexpr std::size_t WwivPostsOffset = 694;
constexpr std::size_t WwivLogonsOffset = 720;

// How long the program waits for the host to let go of the user file's lock.
// The host holds it for one read or write at a time.
constexpr std::uint32_t WwivLockWaitMs = 5000;
constexpr std::uint32_t WwivLockStepMs = 50;

// Who DOOR.SYS says the caller is.
using WwivCaller = HostCaller;

enum class WwivRefusal : std::uint8_t {
    None,
    NumberNotANumber,  // line 26 is not a user number
    NumberZero,        // record 0 is no caller's
    NumberPastEnd,     // the file holds no whole record of that number
    RecordDeleted,     // the host marked the record deleted
    RecordInactive,    // the host marked the record inactive
    HandleDiffers,
    RealNameDiffers,
    LevelDiffers,  // the record's level is not the one DOOR.SYS gave
    LevelTooHigh,  // the new level does not fit in the byte
};

// Where the caller's record lies: its number and its first byte.
struct WwivPlace {
    WwivRefusal Refusal = WwivRefusal::None;
    std::uint32_t Number = 0;
    std::uint64_t Offset = 0;
};

// The record's place for a file of fileSize bytes, or the refusal.
WwivPlace PlaceWwivRecord(const WwivCaller& caller, std::uint64_t fileSize);

// What the write-back would do to the record as read: the level byte from
// From to To, or the refusal. A record that already holds the new level
// needs no write (Change false).
struct WwivPlan {
    WwivRefusal Refusal = WwivRefusal::None;
    std::string Handle;    // the record's handle, as it holds it
    std::string RealName;  // the record's real name
    std::uint8_t From = 0;
    std::uint8_t To = 0;
    bool Change = false;
};

WwivPlan PlanWwivWrite(const WwivCaller& caller, const std::uint8_t record[WwivRecordSize], std::uint16_t newLevel);

// Why nothing is written, in words for the log: what the record holds
// against what DOOR.SYS says.
std::string WwivRefusalText(WwivRefusal refusal, const WwivCaller& caller, const WwivPlace& place, const WwivPlan& plan,
                            std::uint64_t fileSize, std::uint16_t newLevel);

// The user file of the board at root, found from root/config.json and
// opened through the folders on the way, each opened once from the root's
// descriptor and none a link: for reading (as FileOpenReadIn), or for
// reading and writing (as FileOpenSharedIn). path is its name for the log.
// False with the reason when it is not found, or with openError set when
// it was found and did not open.
bool OpenWwivUserFile(std::string_view root, bool forWriting, FileHandle& file, std::string& path, std::string& reason,
                      int& openError);

// The board's config.json as the host writes it: an object whose member
// "config" is an object that holds "datadir", the data folder (a string of
// ASCII), and "userreclen", the integer 1024. False otherwise, with the
// reason in words that follow the file's name ("is not JSON: ...").
bool ReadWwivConfig(std::string_view json, std::string& dataDir, std::string& reason);
