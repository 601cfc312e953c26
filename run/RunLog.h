#pragma once
// What the operator log is told about the run: which record, the warnings of
// a record that looks wrong for a decision, and at every end one line with
// the decision and the outcome. Nothing here runs unless a log is set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/TextUtil.h"

enum class RunStage : std::uint8_t { Arguments, Record, Link, Configuration, Decision, WriteBack, Done };

struct RunNotes {
    RunStage Stage = RunStage::Arguments;
    bool PortKnown = false;
    std::uint8_t Port = 0;
    bool RecordRead = false;
    std::uint16_t LevelBefore = 0;
    std::uint8_t FlagsBefore[4] = {};
    // What reached the host that runs the program, where the record
    // written back is not all of it: "WWIV keeps level 30, its user file
    // not written". Empty when the record is all the host reads.
    std::string HostOutcome;
};

extern RunNotes Notes;

// What a record shows that the warnings look at.
struct RecordLook {
    bool DoorSys = false;
    std::size_t Size = 0;         // the bytes of the file
    std::uint8_t NameLength = 0;  // EXITINFO.BBS's length byte of the name
    std::uint16_t Baud = 0;
    std::uint16_t Calls = 0;
    std::uint16_t MsgsPosted = 0;
    bool LineAttached = false;  // a line is there that could reach a caller
};

// The largest record of any known layout, and the longest name that one holds.
constexpr std::size_t LargestKnownRecord = 2000;
constexpr std::uint8_t LongestKnownName = 35;

std::vector<std::string> RecordWarnings(const RecordLook& look);

void NoteStage(RunStage stage);
void NotePort(std::uint8_t port);
// After the record is read: what it held before the run changes it.
void NoteRecordRead();
// After the line is open: warnings that need to know whether one is there.
void NoteLineOpened();
// The decision line, for an end with this exit code.
void LogRunEnd(int code);
