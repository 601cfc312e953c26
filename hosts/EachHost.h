/*
 * Declares one matching set of procedures for each of four hosts, so that a dispatch can choose by
 * host and treat the results alike. A walk over the users opens a board, asks for the next user
 * until the end or a failure, and closes the board. The board types stay incomplete here: a caller
 * can only hand the pointer on, and gives it up through the host's own close procedure. Finding a
 * caller and planning or writing a level start from the root folder and need no open board.
 */
#pragma once
// What each host's file gives the dispatch in hosts/Hosts.cpp: the same
// procedures under the host's name, one set per host, each set in a file of
// its own (hosts/Wwiv.cpp, hosts/Synchronet.cpp, hosts/Enigma.cpp,
// hosts/Mystic.cpp). The face's comments in hosts/Hosts.h say what they do.

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/Hosts.h"

// Each host's own state of an open board.
struct WwivBoard;
struct SynchronetBoard;
struct EnigmaBoard;
struct MysticBoard;

HostFacts WwivFacts();
std::uint32_t WwivCallsOfNextCall(const BoardUser& user);
std::string_view WwivCallCountRule();
WwivBoard* OpenWwivBoard(std::string_view root, std::string& file, std::string& reason);
BoardStep NextWwivUser(WwivBoard& board, BoardUser& user, std::string& reason);
void CloseWwivBoard(WwivBoard* board);
bool FindWwivCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason);
HostWrite WriteWwivLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);
HostWrite PlanWwivLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);

HostFacts SynchronetFacts();
std::uint32_t SynchronetCallsOfNextCall(const BoardUser& user);
std::string_view SynchronetCallCountRule();
SynchronetBoard* OpenSynchronetBoard(std::string_view root, std::string& file, std::string& reason);
BoardStep NextSynchronetUser(SynchronetBoard& board, BoardUser& user, std::string& reason);
void CloseSynchronetBoard(SynchronetBoard* board);
bool FindSynchronetCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason);
HostWrite WriteSynchronetLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);
HostWrite PlanSynchronetLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);

HostFacts EnigmaFacts();
// The stored count plus one: 41 gives 42.
std::uint32_t EnigmaCallsOfNextCall(const BoardUser& user);
std::string_view EnigmaCallCountRule();
// Returns null on failure, with the reason set; file is filled in either way, so a message can
// name it.
EnigmaBoard* OpenEnigmaBoard(std::string_view root, std::string& file, std::string& reason);
// A skipped user leaves a reason and the walk can go on; after a failure it cannot.
BoardStep NextEnigmaUser(EnigmaBoard& board, BoardUser& user, std::string& reason);
void CloseEnigmaBoard(EnigmaBoard* board);
// The host has already counted this call, so user.Calls comes back one lower than stored, and a
// stored count of 0 is refused.
bool FindEnigmaCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason);
// Takes the write lock before it reads the user, so the check and the change see the same state.
HostWrite WriteEnigmaLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);
// Opens the base read-only; the outcome Written here means that the change would be made.
HostWrite PlanEnigmaLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);

HostFacts MysticFacts();
std::uint32_t MysticCallsOfNextCall(const BoardUser& user);
std::string_view MysticCallCountRule();
MysticBoard* OpenMysticBoard(std::string_view root, std::string& file, std::string& reason);
BoardStep NextMysticUser(MysticBoard& board, BoardUser& user, std::string& reason);
void CloseMysticBoard(MysticBoard* board);
bool FindMysticCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason);
HostWrite WriteMysticLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);
HostWrite PlanMysticLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel);
// Only this host has such a procedure, so a dispatch needs an answer of its own for the others.
HostLevelDefinitions MysticDefinedLevels(std::string_view root);
