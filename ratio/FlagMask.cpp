#include "ratio/FlagMask.h"

#include "driver/Ending.h"
#include "driver/RunState.h"

bool EvaluateFlagMask(const FlagMask& mask, const std::uint8_t flags[4], std::uint8_t& set, std::uint8_t& value)
{
    if (mask.Length == 0)
        return false;
    char letter = mask.Chars[0];
    if (letter >= 'a' && letter <= 'd')
        set = static_cast<std::uint8_t>(letter - 'a');
    else if (letter >= 'A' && letter <= 'D')
        set = static_cast<std::uint8_t>(letter - 'A');
    else
        return false;
    if (mask.Length < 9)
        return false;
    std::uint8_t before = flags[set];
    value = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        auto mark = static_cast<std::uint8_t>(1u << bit);
        switch (mask.Chars[1 + bit]) {
        case 'X':
        case 'x':
            value |= mark;
            break;
        case '-':
            break;
        case '?':
            value |= before & mark;
            break;
        default:
            return false;
        }
    }
    return true;
}

void ApplyFlagMask(FlagMask mask)
{
    std::uint8_t set = 0;
    std::uint8_t value = 0;
    if (!EvaluateFlagMask(mask, State.User.Flags, set, value))
        EndWithMessage(0, {" Command Line Error - Program Terminating!"});
    State.User.Flags[set] = value;
}
