// Synchronet's user base: not built yet. Every procedure answers that plainly.

#include "hosts/EachHost.h"

struct SynchronetBoard {};

namespace {

constexpr std::string_view NotBuilt = "the user base of Synchronet is not built into this program";

}  // namespace

HostFacts SynchronetFacts()
{
    HostFacts facts;
    facts.Name = "synchronet";
    facts.Title = "Synchronet";
    // The host takes a level back from DOOR.SYS or EXITINFO.BBS only below
    // its sysop level, 90, and keeps the old one otherwise.
    facts.Levels = {0, 89};
    facts.RereadsUser = false;
    facts.CountsFromBase = false;
    facts.WithoutFlags = "Synchronet takes the flags back from the record";
    return facts;
}

std::uint32_t SynchronetCallsOfNextCall(const BoardUser& user)
{
    return user.Calls;
}

std::string_view SynchronetCallCountRule()
{
    return NotBuilt;
}

SynchronetBoard* OpenSynchronetBoard(std::string_view, std::string& file, std::string& reason)
{
    file.clear();
    reason = NotBuilt;
    return nullptr;
}

BoardStep NextSynchronetUser(SynchronetBoard&, BoardUser&, std::string& reason)
{
    reason = NotBuilt;
    return BoardStep::Failed;
}

void CloseSynchronetBoard(SynchronetBoard* board)
{
    delete board;
}

bool FindSynchronetCaller(std::string_view, const HostCaller&, BoardUser&, std::string& reason)
{
    reason = NotBuilt;
    return false;
}

HostWrite WriteSynchronetLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "user file: nothing written: " + std::string(NotBuilt)};
}

HostWrite PlanSynchronetLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "nothing would be written: " + std::string(NotBuilt)};
}
