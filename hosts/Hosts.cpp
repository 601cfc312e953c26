#include "hosts/Hosts.h"

#include "hosts/EachHost.h"

// An open board: the host, and that host's own state.
struct BoardReader {
    HostKind Host = HostKind::Wwiv;
    WwivBoard* Wwiv = nullptr;
    SynchronetBoard* Synchronet = nullptr;
    EnigmaBoard* Enigma = nullptr;
    MysticBoard* Mystic = nullptr;
};

namespace {

constexpr HostKind EveryHost[] = {HostKind::Synchronet, HostKind::Wwiv, HostKind::Enigma, HostKind::Mystic};

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

}  // namespace

HostFacts FactsOfHost(HostKind host)
{
    switch (host) {
    case HostKind::Synchronet:
        return SynchronetFacts();
    case HostKind::Wwiv:
        return WwivFacts();
    case HostKind::Enigma:
        return EnigmaFacts();
    case HostKind::Mystic:
        break;
    }
    return MysticFacts();
}

std::string_view HostName(HostKind host)
{
    return FactsOfHost(host).Name;
}

bool HostFromName(std::string_view name, HostKind& host)
{
    for (HostKind each : EveryHost)
        if (SameName(name, HostName(each))) {
            host = each;
            return true;
        }
    return false;
}

HostLevelRange HostLevels(HostKind host)
{
    return FactsOfHost(host).Levels;
}

bool HostKeepsLevel(HostKind host, std::uint16_t level)
{
    HostLevelRange range = HostLevels(host);
    return level >= range.Lowest && level <= range.Highest;
}

std::uint32_t HostCallsOfNextCall(HostKind host, const BoardUser& user)
{
    switch (host) {
    case HostKind::Synchronet:
        return SynchronetCallsOfNextCall(user);
    case HostKind::Wwiv:
        return WwivCallsOfNextCall(user);
    case HostKind::Enigma:
        return EnigmaCallsOfNextCall(user);
    case HostKind::Mystic:
        break;
    }
    return MysticCallsOfNextCall(user);
}

std::string_view HostCallCountRule(HostKind host)
{
    switch (host) {
    case HostKind::Synchronet:
        return SynchronetCallCountRule();
    case HostKind::Wwiv:
        return WwivCallCountRule();
    case HostKind::Enigma:
        return EnigmaCallCountRule();
    case HostKind::Mystic:
        break;
    }
    return MysticCallCountRule();
}

BoardReader* OpenBoard(HostKind host, std::string_view root, std::string& file, std::string& reason)
{
    BoardReader reader;
    reader.Host = host;
    bool open = false;
    switch (host) {
    case HostKind::Synchronet:
        reader.Synchronet = OpenSynchronetBoard(root, file, reason);
        open = reader.Synchronet != nullptr;
        break;
    case HostKind::Wwiv:
        reader.Wwiv = OpenWwivBoard(root, file, reason);
        open = reader.Wwiv != nullptr;
        break;
    case HostKind::Enigma:
        reader.Enigma = OpenEnigmaBoard(root, file, reason);
        open = reader.Enigma != nullptr;
        break;
    case HostKind::Mystic:
        reader.Mystic = OpenMysticBoard(root, file, reason);
        open = reader.Mystic != nullptr;
        break;
    }
    return open ? new BoardReader(reader) : nullptr;
}

BoardStep NextBoardUser(BoardReader& board, BoardUser& user, std::string& reason)
{
    user = BoardUser();
    reason.clear();
    switch (board.Host) {
    case HostKind::Synchronet:
        return NextSynchronetUser(*board.Synchronet, user, reason);
    case HostKind::Wwiv:
        return NextWwivUser(*board.Wwiv, user, reason);
    case HostKind::Enigma:
        return NextEnigmaUser(*board.Enigma, user, reason);
    case HostKind::Mystic:
        break;
    }
    return NextMysticUser(*board.Mystic, user, reason);
}

void CloseBoard(BoardReader* board)
{
    if (board == nullptr)
        return;
    CloseSynchronetBoard(board->Synchronet);
    CloseWwivBoard(board->Wwiv);
    CloseEnigmaBoard(board->Enigma);
    CloseMysticBoard(board->Mystic);
    delete board;
}

bool FindHostCaller(HostKind host, std::string_view root, const HostCaller& caller, BoardUser& user,
                    std::string& reason)
{
    switch (host) {
    case HostKind::Synchronet:
        return FindSynchronetCaller(root, caller, user, reason);
    case HostKind::Wwiv:
        return FindWwivCaller(root, caller, user, reason);
    case HostKind::Enigma:
        return FindEnigmaCaller(root, caller, user, reason);
    case HostKind::Mystic:
        break;
    }
    return FindMysticCaller(root, caller, user, reason);
}

HostWrite WriteHostLevel(HostKind host, std::string_view root, const HostCaller& caller, std::uint16_t newLevel)
{
    switch (host) {
    case HostKind::Synchronet:
        return WriteSynchronetLevel(root, caller, newLevel);
    case HostKind::Wwiv:
        return WriteWwivLevel(root, caller, newLevel);
    case HostKind::Enigma:
        return WriteEnigmaLevel(root, caller, newLevel);
    case HostKind::Mystic:
        break;
    }
    return WriteMysticLevel(root, caller, newLevel);
}

HostWrite PlanHostLevel(HostKind host, std::string_view root, const HostCaller& caller, std::uint16_t newLevel)
{
    switch (host) {
    case HostKind::Synchronet:
        return PlanSynchronetLevel(root, caller, newLevel);
    case HostKind::Wwiv:
        return PlanWwivLevel(root, caller, newLevel);
    case HostKind::Enigma:
        return PlanEnigmaLevel(root, caller, newLevel);
    case HostKind::Mystic:
        break;
    }
    return PlanMysticLevel(root, caller, newLevel);
}

HostLevelDefinitions DefinedHostLevels(HostKind host, std::string_view root)
{
    if (host == HostKind::Mystic)
        return MysticDefinedLevels(root);
    return {};
}
