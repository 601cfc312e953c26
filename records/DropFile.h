#pragma once
// The drop files that hosts leave in a node folder. Only EXITINFO.BBS and the
// 52-line DOOR.SYS carry the counts that the program decides by.

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class DropFile : std::uint8_t { ExitInfo, DoorSys, Door32Sys, ChainTxt, DorInfo };

// The kinds that carry no counts, in the order the log names them.
constexpr DropFile CountlessDropFiles[] = {DropFile::Door32Sys, DropFile::ChainTxt, DropFile::DorInfo};

// What a file is, by the name it begins with in any case (DORINFO1.DEF to
// DORINFO9.DEF alike), or, for a name of no kind, DOOR.SYS when its first
// bytes are a port line ("COM" and a digit), else EXITINFO.BBS.
DropFile DropFileKind(std::string_view path, const std::uint8_t* head, std::size_t size);
std::string_view DropFileName(DropFile kind);
