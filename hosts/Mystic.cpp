// Mystic's user base: not built yet. Every procedure answers that plainly.

#include "hosts/EachHost.h"

struct MysticBoard {};

namespace {

constexpr std::string_view NotBuilt = "the user base of Mystic is not built into this program";

}  // namespace

HostFacts MysticFacts()
{
    HostFacts facts;
    facts.Name = "mystic";
    facts.Title = "Mystic";
    facts.Levels = {0, 65535};
    facts.RereadsUser = true;
    facts.CountsFromBase = false;
    facts.WithoutFlags = NotBuilt;
    return facts;
}

std::uint32_t MysticCallsOfNextCall(const BoardUser& user)
{
    return user.Calls;
}

std::string_view MysticCallCountRule()
{
    return NotBuilt;
}

MysticBoard* OpenMysticBoard(std::string_view, std::string& file, std::string& reason)
{
    file.clear();
    reason = NotBuilt;
    return nullptr;
}

BoardStep NextMysticUser(MysticBoard&, BoardUser&, std::string& reason)
{
    reason = NotBuilt;
    return BoardStep::Failed;
}

void CloseMysticBoard(MysticBoard* board)
{
    delete board;
}

bool FindMysticCaller(std::string_view, const HostCaller&, BoardUser&, std::string& reason)
{
    reason = NotBuilt;
    return false;
}

HostWrite WriteMysticLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "user file: nothing written: " + std::string(NotBuilt)};
}

HostWrite PlanMysticLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "nothing would be written: " + std::string(NotBuilt)};
}
