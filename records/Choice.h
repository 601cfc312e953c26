#pragma once
// Which record the host meant, EXITINFO.BBS or DOOR.SYS, from what lies in
// the node folder under their names and from what the sysop named.

#include <cstdint>
#include <string>
#include <string_view>

enum class RecordChoice : std::uint8_t { ExitInfo, DoorSys };

// What stands under a record's name, as the folder shows it.
enum class Candidate : std::uint8_t { Missing, File, NotAFile };

enum class ChoiceReason : std::uint8_t {
    Named,         // KELBRANT_RECORD names it
    OnlyExitInfo,  // no DOOR.SYS file, or neither (EXITINFO.BBS then fails as always)
    OnlyDoorSys,
    WrittenTogether,  // both, written within TogetherNs of each other
    ExitInfoNewer,
    DoorSysNewer,
};

// A host that writes both records writes them together.
constexpr std::int64_t TogetherNs = 2'000'000'000;

struct RecordLookup {
    Candidate ExitInfo = Candidate::Missing;
    std::int64_t ExitInfoNs = 0;  // the time of its last change
    Candidate DoorSys = Candidate::Missing;
    std::int64_t DoorSysNs = 0;
    bool Named = false;  // KELBRANT_RECORD names one
    RecordChoice NamedChoice = RecordChoice::ExitInfo;
};

struct RecordPick {
    RecordChoice Choice = RecordChoice::ExitInfo;
    ChoiceReason Reason = ChoiceReason::OnlyExitInfo;
};

RecordPick ChooseRecord(const RecordLookup& lookup);
// KELBRANT_RECORD's value: DOOR.SYS or EXITINFO.BBS, in any case. False for
// anything else.
bool RecordNamed(std::string_view value, RecordChoice& choice);
// Why, for the log: "both are here, DOOR.SYS written 3600 s after EXITINFO.BBS".
std::string ChoiceReasonText(const RecordLookup& lookup, const RecordPick& pick);
