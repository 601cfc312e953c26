/*
 * Settles which of the two records to use and words the reason for the log. A name from the sysop
 * wins outright; otherwise a lone file is taken, and two files are compared by their times.
 * ChoiceReasonText works the gap out again, so it needs the same lookup that ChooseRecord got,
 * along with the pick it returned.
 */
#include "records/Choice.h"

#include "text/TextUtil.h"

namespace {

// Only a is folded to upper case, so b must be given in capitals: a lower-case letter in b would
// never match.
bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// Tenths below 10 s, whole seconds above, both rounded.
std::string Seconds(std::int64_t ns)
{
    constexpr std::int64_t Most = 2'000'000'000;
    // Rounding comes before the choice of form: 9.94 s gives 99 tenths and reads 9.9 s, while 9.96
    // s gives 100 and goes on to read 10 s.
    std::int64_t tenths = (ns + 50'000'000) / 100'000'000;
    if (tenths < 100)
        return std::string(IntToText(static_cast<std::int32_t>(tenths / 10)).View()) + "." +
               std::string(IntToText(static_cast<std::int32_t>(tenths % 10)).View()) + " s";
    // The cap at Most keeps the cast to 32 bits in range, as a gap in 64-bit nanoseconds can
    // exceed 9 billion seconds.
    std::int64_t whole = (ns + 500'000'000) / 1'000'000'000;
    return std::string(IntToText(static_cast<std::int32_t>(whole > Most ? Most : whole)).View()) + " s";
}

}  // namespace

RecordPick ChooseRecord(const RecordLookup& lookup)
{
    if (lookup.Named)
        return {lookup.NamedChoice, ChoiceReason::Named};
    // NotAFile counts like Missing from here on.
    bool exitInfo = lookup.ExitInfo == Candidate::File;
    bool doorSys = lookup.DoorSys == Candidate::File;
    if (!doorSys)
        return {RecordChoice::ExitInfo, ChoiceReason::OnlyExitInfo};
    if (!exitInfo)
        return {RecordChoice::DoorSys, ChoiceReason::OnlyDoorSys};
    std::int64_t apart = lookup.DoorSysNs - lookup.ExitInfoNs;
    // A gap of exactly 2 s is still together, whichever record came first.
    if (apart <= TogetherNs && apart >= -TogetherNs)
        return {RecordChoice::ExitInfo, ChoiceReason::WrittenTogether};
    // The older one was left by another program, or by an earlier caller.
    if (apart > 0)
        return {RecordChoice::DoorSys, ChoiceReason::DoorSysNewer};
    return {RecordChoice::ExitInfo, ChoiceReason::ExitInfoNewer};
}

bool RecordNamed(std::string_view value, RecordChoice& choice)
{
    if (SameLetters(value, "DOOR.SYS")) {
        choice = RecordChoice::DoorSys;
        return true;
    }
    if (SameLetters(value, "EXITINFO.BBS")) {
        choice = RecordChoice::ExitInfo;
        return true;
    }
    return false;
}

std::string ChoiceReasonText(const RecordLookup& lookup, const RecordPick& pick)
{
    std::int64_t apart = lookup.DoorSysNs - lookup.ExitInfoNs;
    switch (pick.Reason) {
    case ChoiceReason::Named:
        return "KELBRANT_RECORD names it";
    case ChoiceReason::OnlyExitInfo:
        return "there is no DOOR.SYS file";
    case ChoiceReason::OnlyDoorSys:
        return "there is no EXITINFO.BBS file";
    case ChoiceReason::WrittenTogether:
        return "both are here, written " + Seconds(apart < 0 ? -apart : apart) +
               " apart: a host that writes both writes them together and reads EXITINFO.BBS back";
    case ChoiceReason::DoorSysNewer:
        return "both are here, DOOR.SYS written " + Seconds(apart) +
               " after EXITINFO.BBS: the older one is another program's or an earlier caller's";
    case ChoiceReason::ExitInfoNewer:
        break;
    }
    // apart is negative for this reason, so the minus sign hands Seconds a positive gap.
    return "both are here, EXITINFO.BBS written " + Seconds(-apart) +
           " after DOOR.SYS: the older one is another program's or an earlier caller's";
}
