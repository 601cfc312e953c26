#include "base/Messages.h"

#include "text/TextUtil.h"

std::string DoorSysFaultText(DoorSysFault fault, std::size_t line, std::string_view name)
{
    std::string text(name);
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
    case DoorSysFault::None:
        break;
    }
    return text;
}
