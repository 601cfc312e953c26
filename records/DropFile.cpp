/*
 * Tells which kind of drop file a path names and gives each kind its file name. The name decides
 * first; the leading bytes count only when no known name fits.
 */
#include "records/DropFile.h"

namespace {

// Only name is folded to upper case, so start must be given in capitals. Letters outside a to z
// compare as they are.
bool BeginsWith(std::string_view name, std::string_view start)
{
    if (name.size() < start.size())
        return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
        if (c != start[i])
            return false;
    }
    return true;
}

}  // namespace

DropFile DropFileKind(std::string_view path, const std::uint8_t* head, std::size_t size)
{
    std::size_t slash = path.rfind('/');
    // With no slash the whole path is the name; otherwise the name begins one past the last slash.
    std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const struct {
        std::string_view Start;
        DropFile Kind;
    } names[] = {{"DOOR32.SYS", DropFile::Door32Sys},
                 {"DOOR.SYS", DropFile::DoorSys},
                 {"CHAIN.TXT", DropFile::ChainTxt},
                 {"DORINFO", DropFile::DorInfo},
                 {"EXITINFO", DropFile::ExitInfo}};
    for (const auto& known : names)
        if (BeginsWith(name, known.Start))
            return known.Kind;
    // The size test comes first, so head is not read when fewer than four bytes are there.
    bool portLine = size >= 4 && head[0] == 'C' && head[1] == 'O' && head[2] == 'M' && head[3] >= '0' && head[3] <= '9';
    return portLine ? DropFile::DoorSys : DropFile::ExitInfo;
}

std::string_view DropFileName(DropFile kind)
{
    switch (kind) {
    case DropFile::DoorSys:
        return "DOOR.SYS";
    case DropFile::Door32Sys:
        return "DOOR32.SYS";
    case DropFile::ChainTxt:
        return "CHAIN.TXT";
    case DropFile::DorInfo:
        return "DORINFO1.DEF";
    case DropFile::ExitInfo:
        break;
    }
    return "EXITINFO.BBS";
}
