/*
 * Prints one row for each class of caller at each reachable level: the level or flag change that
 * the class gets, and the display file it sees with and without ANSI. ActionText judges a flag
 * mask by running it, and MaskEffect runs it twice more to learn which bits it changes. The uses
 * must already be filled for the same dir and text, since no file is opened here: FileCell only
 * words the result of an earlier open.
 */
#include "tools/check/Callers.h"

#include <cstdio>

#include "base/Messages.h"
#include "ratio/FlagMask.h"
#include "tools/ToolText.h"

namespace {

std::string BitList(const std::vector<unsigned>& bits)
{
    if (bits.size() == 8)
        return "all bits";
    std::string text = bits.size() == 1 ? "bit " : "bits ";
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (i != 0)
            text += ",";
        text += Number(bits[i]);
    }
    return text;
}

// What a valid mask does: "B: bit 4 on", "A: bits 0,1 on, bit 7 off". The
// bits that the mask sets on flags of all zeros, and those it keeps clear on
// flags of all ones, are the ones it turns on and off.
std::string MaskEffect(const ShortText& mask, std::uint8_t set)
{
    const std::uint8_t none[4] = {}, all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::uint8_t fromNone = 0, fromAll = 0;
    EvaluateFlagMask(mask, none, set, fromNone);
    EvaluateFlagMask(mask, all, set, fromAll);
    std::vector<unsigned> on, off;
    // If fromNone is 0x03 and fromAll is 0x7F, bits 0 and 1 are on and bit 7 is off; bits 2 to 6
    // follow the input flags and are left out.
    for (unsigned bit = 0; bit < 8; ++bit) {
        unsigned mark = 1u << bit;
        if ((fromNone & mark) != 0)
            on.push_back(bit);
        else if ((fromAll & mark) == 0)
            off.push_back(bit);
    }
    std::string text(1, static_cast<char>('A' + set));
    text += ": ";
    if (on.empty() && off.empty())
        return text + "unchanged";
    if (!on.empty())
        text += BitList(on) + " on";
    if (!off.empty())
        text += (on.empty() ? "" : ", ") + BitList(off) + " off";
    return text;
}

std::string ActionText(const LevelEntry& e, bool ok)
{
    if (e.ActionIsLevel)
        return "level " + Number(ok ? e.OkLevel : e.BadLevel);
    const ShortText& mask = ok ? e.OkAction : e.BadAction;
    // The value computed from these zero flags is not used: the call is made for its verdict on
    // the mask and for the set, which MaskEffect then needs.
    const std::uint8_t flags[4] = {};
    std::uint8_t set = 0, value = 0;
    if (!EvaluateFlagMask(mask, flags, set, value))
        return (mask.Length == 0 ? std::string("no mask") : Printable(mask.View())) + " - invalid, the run ends";
    return Printable(mask.View().substr(0, 9)) + " (" + MaskEffect(mask, set) + ")";
}

std::string FileCell(const DisplayUse& use, std::size_t dirLength)
{
    // The path begins with the directory, so cutting dirLength bytes leaves the file name; a path
    // shorter than that would make substr throw.
    std::string name = Printable(use.Path.substr(dirLength));
    if (use.Opens)
        return name;
    return name + (use.Error == 2 ? " (missing)" : " (unreadable)");
}

}  // namespace

void PrintCallerTable(const std::string& dir, const ConfigText& text, const DisplayUses& uses)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"LINE", "LEVEL", "RATIO", "CALLER", "GETS", "SEES (ANSI)", "SEES (PLAIN)"});
    for (const ConfigLine& line : text.Lines) {
        if (!Reachable(line, text.FirstRejected))
            continue;
        const LevelEntry& e = line.Entry;
        std::string ratio = e.Ratio == -1 ? "special" : e.Ratio == 0 ? "exempt" : Number(e.Ratio) + ":1";
        bool firstRow = true;
        for (unsigned c = 0; c < 4; ++c) {
            // c indexes Classes and uses.Use alike, so both must keep the same class order.
            if (!ClassPossible(e, Classes[c]))
                continue;
            bool ok = Classes[c] != RatioClass::RatioBad;
            rows.push_back({firstRow ? Number(line.Number) : "", firstRow ? Number(e.Level) : "", firstRow ? ratio : "",
                            ClassName(Classes[c]), ActionText(e, ok), FileCell(uses.Use[c][0], dir.size()),
                            FileCell(uses.Use[c][1], dir.size())});
            // Line, level and ratio stand only in the level's first printed row, which need not be
            // the one for c equal to 0.
            firstRow = false;
        }
    }
    std::printf("\n");
    if (rows.size() == 1)
        std::printf("No caller reaches a level line.\n");
    else
        PrintTable(rows);
    if (text.FirstRejected != 0)
        std::printf("Lines from line %u on are not listed: every caller who gets to line %u stops there.\n",
                    static_cast<unsigned>(text.FirstRejected), static_cast<unsigned>(text.FirstRejected));
    if (rows.size() > 1)
        std::printf("Callers of any other level stop with \"%s\" (exit 1).\n", std::string(MessageNoLevel).c_str());
}
