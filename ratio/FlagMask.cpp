/*
 * Turns a flag mask and the caller's present flags into a new byte for one set. EvaluateFlagMask
 * only computes; ApplyFlagMask stores the result in State.User once the whole mask has proved well
 * formed, so a bad mask changes no flag.
 */
#include "ratio/FlagMask.h"

#include "base/Messages.h"
#include "base/RunState.h"

bool IsSetLetter(char c)
{
    return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

std::uint8_t SetOfLetter(char letter)
{
    // Bit 0x20 folds the case: C (0x43) becomes c (0x63), and less a (0x61) that is set 2. A
    // character that IsSetLetter refuses gives an index outside the four sets.
    return static_cast<std::uint8_t>((letter | 0x20) - 'a');
}

std::string FlagSetText(std::uint8_t value)
{
    std::string text;
    for (unsigned bit = 0; bit < 8; ++bit)
        text += (static_cast<unsigned>(value) >> bit) & 1u ? 'X' : '-';
    return text;
}

bool EvaluateFlagMask(const FlagMask& mask, const std::uint8_t flags[4], std::uint8_t& set, std::uint8_t& value)
{
    if (mask.Length == 0)
        return false;
    char letter = mask.Chars[0];
    if (!IsSetLetter(letter))
        return false;
    set = SetOfLetter(letter);
    if (mask.Length < 9)
        return false;
    // With before at 0x05, the mask B?X------ keeps bit 0, sets bit 1 and clears bit 2: the value
    // is 0x03.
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

StepOutcome ApplyFlagMask(FlagMask mask)
{
    std::uint8_t set = 0;
    std::uint8_t value = 0;
    if (!EvaluateFlagMask(mask, State.User.Flags, set, value))
        return StopWithMessage(0, {MessageBadMask});
    State.User.Flags[set] = value;
    return {};
}
