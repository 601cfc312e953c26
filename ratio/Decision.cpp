/*
 * Weighs the user's calls against the messages posted, applies the one action that the level entry
 * holds for the outcome, and plays the display file of that class. DecideRatio drives this on the
 * shared State: DecideAction works out the result, then SetSecLevel or ApplyFlagMask makes the
 * change. A flag mask step that stops returns before any display is played.
 */
#include "ratio/Decision.h"

#include "base/RunState.h"
#include "platform/Files.h"
#include "ratio/DisplayPlayer.h"
#include "ratio/FlagMask.h"

RatioClass ClassifyRatio(std::int16_t ratio, std::uint16_t calls, std::uint16_t msgsPosted)
{
    // -1 and 0 are markers and must be taken out before the comparison; any other negative ratio
    // would come out as RatioBad.
    if (ratio == -1)
        return RatioClass::Special;
    if (ratio == 0)
        return RatioClass::Exempt;
    // 0 counts as 1 here only; the record keeps its own values.
    std::int32_t c = calls == 0 ? 1 : calls;
    std::int32_t m = msgsPosted == 0 ? 1 : msgsPosted;
    // With ratio 10 and 5 messages, 50 calls are still RatioOk and 51 are RatioBad. The largest
    // product, 32767 * 65535, still fits in 32 bits.
    return c > ratio * m ? RatioClass::RatioBad : RatioClass::RatioOk;
}

std::string_view RatioClassName(RatioClass ratioClass)
{
    switch (ratioClass) {
    case RatioClass::Special:
        return "Special";
    case RatioClass::Exempt:
        return "Exempt";
    case RatioClass::RatioBad:
        return "RatioBad";
    case RatioClass::RatioOk:
        break;
    }
    return "RatioOk";
}

std::string_view DisplayFileName(RatioClass ratioClass, bool ansi)
{
    switch (ratioClass) {
    case RatioClass::Special:
        return ansi ? "Special.ans" : "Special.ASC";
    case RatioClass::Exempt:
        return ansi ? "Exempt.ans" : "Exempt.ASC";
    case RatioClass::RatioBad:
        return ansi ? "RatioBad.ans" : "RatioBad.ASC";
    case RatioClass::RatioOk:
        break;
    }
    // Spelled with a hyphen, unlike RatioClassName's "RatioOk", so file names cannot be built from
    // class names.
    return ansi ? "Ratio-Ok.ans" : "Ratio-Ok.ASC";
}

void SetSecLevel(std::uint16_t level)
{
    State.User.SecLevel = level;
}

ActionResult DecideAction(const LevelEntry& entry, std::uint16_t calls, std::uint16_t msgsPosted,
                          const std::uint8_t flags[4])
{
    ActionResult result;
    result.Class = ClassifyRatio(entry.Ratio, calls, msgsPosted);
    result.Bad = result.Class == RatioClass::RatioBad;
    result.IsLevel = entry.ActionIsLevel;
    // Only one side is filled in, so IsLevel must be checked before Level or the mask fields are
    // read.
    if (entry.ActionIsLevel)
        result.Level = result.Bad ? entry.BadLevel : entry.OkLevel;
    else
        result.MaskValid =
            EvaluateFlagMask(result.Bad ? entry.BadAction : entry.OkAction, flags, result.Set, result.Value);
    return result;
}

StepOutcome DecideRatio(DecidedNote decided)
{
    const LevelEntry& entry = State.Entry;
    ActionResult action = DecideAction(entry, State.User.Calls, State.User.MsgsPosted, State.User.Flags);
    RatioClass ratioClass = action.Class;
    bool bad = action.Bad;
    // Exactly one action, applied before anything is shown.
    if (action.IsLevel) {
        SetSecLevel(action.Level);
    } else {
        StepOutcome applied = ApplyFlagMask(bad ? entry.BadAction : entry.OkAction);
        if (Stops(applied))
            return applied;
    }
    return PlayDisplayFile(FileResolvePath(State.FilesPath, DisplayFileName(ratioClass, State.Link.Ansi)), decided);
}
