/*
 * Words a DOOR.SYS fault or a file's kind for the console, with one fixed phrase for each case.
 */
#include "base/Messages.h"

#include "text/TextUtil.h"

std::string DoorSysFaultText(DoorSysFault fault, std::size_t line, std::string_view name)
{
    std::string text(name);
    // Copied into a string, so the digits stay valid after IntToText's temporary result is gone.
    std::string number(IntToText(static_cast<std::int32_t>(line)).View());
    switch (fault) {
    case DoorSysFault::TooFewLines:
        return text + " ends before line " + number + ": all 52 lines are needed.";
    case DoorSysFault::LevelNotNumber:
        return text + " line " + number + " (security level) is not a number.";
    case DoorSysFault::CallsNotNumber:
        return text + " line " + number + " (number of calls) is not a number.";
    case DoorSysFault::PostsNotNumber:
        return text + " line " + number + " (messages posted) is not a number.";
    // Without a fault the answer is the bare name.
    case DoorSysFault::None:
        break;
    }
    return text;
}

std::string_view FileKindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Folder:
        return "a folder";
    case FileKind::Fifo:
        return "a FIFO";
    case FileKind::Device:
        return "a device";
    case FileKind::Link:
        return "a symbolic link";
    case FileKind::Socket:
        return "a socket";
    // These kinds share the general phrase below, which is true only of a name already found not
    // to be a regular file.
    case FileKind::None:
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    return "not a regular file";
}
