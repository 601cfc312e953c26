// Enigma's user base: not built yet. Every procedure answers that plainly.

#include "hosts/EachHost.h"

struct EnigmaBoard {};

namespace {

constexpr std::string_view NotBuilt = "the user base of ENiGMA\xAB is not built into this program";

}  // namespace

HostFacts EnigmaFacts()
{
    HostFacts facts;
    facts.Name = "enigma";
    facts.Title = "ENiGMA\xAB";
    facts.Levels = {0, 65535};
    facts.RereadsUser = true;
    facts.CountsFromBase = true;
    facts.WithoutFlags = NotBuilt;
    return facts;
}

std::uint32_t EnigmaCallsOfNextCall(const BoardUser& user)
{
    return user.Calls;
}

std::string_view EnigmaCallCountRule()
{
    return NotBuilt;
}

EnigmaBoard* OpenEnigmaBoard(std::string_view, std::string& file, std::string& reason)
{
    file.clear();
    reason = NotBuilt;
    return nullptr;
}

BoardStep NextEnigmaUser(EnigmaBoard&, BoardUser&, std::string& reason)
{
    reason = NotBuilt;
    return BoardStep::Failed;
}

void CloseEnigmaBoard(EnigmaBoard* board)
{
    delete board;
}

bool FindEnigmaCaller(std::string_view, const HostCaller&, BoardUser&, std::string& reason)
{
    reason = NotBuilt;
    return false;
}

HostWrite WriteEnigmaLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "user file: nothing written: " + std::string(NotBuilt)};
}

HostWrite PlanEnigmaLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "nothing would be written: " + std::string(NotBuilt)};
}
