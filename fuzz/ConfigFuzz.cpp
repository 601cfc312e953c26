// The configuration reader: lines made from bytes handed in by blocks of
// random sizes, each block in a buffer of exactly its size, against the
// reference line rules; and the level lines decoded against the reference
// number and word rules, in the order of the search for a caller's level.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "fuzz/FuzzInput.h"
#include "tests/fakes/Reference.h"

// The two vectors run in parallel: Numbers[i] is the reader's number for Lines[i].
struct ReadLines {
    std::vector<std::string> Lines;
    std::vector<std::uint32_t> Numbers;
};

// Feeds the data in blocks whose sizes come from seed (0: one block).
static ReadLines ReadInBlocks(const std::string& data, std::uint32_t seed)
{
    ReadLines result;
    LineReader reader;
    std::size_t offset = 0;
    bool ended = false;
    while (offset < data.size()) {
        std::size_t block = data.size() - offset;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            // Gives sizes from 1 to 300, clipped below to what is left. The same seed cuts the
            // same data at the same places, so a failing input can be repeated.
            std::size_t most = (seed >> 16) % 300 + 1;
            if (block > most)
                block = most;
        }
        // A block of its own size, so that a read past its end is seen.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[block]);
        std::memcpy(bytes.get(), data.data() + offset, block);
        std::size_t pos = 0;
        // One block may hold many lines or none; pos carries on from line to line until the reader
        // has nothing more to give.
        while (NextLine(reader, bytes.get(), block, pos)) {
            // The variable ended is updated only after a block, so the line that a Ctrl-Z cuts
            // short passes, while one from a later block fails. Feeding goes on after the Ctrl-Z
            // for the sake of this check.
            FuzzCheck(!ended, "a line after the Ctrl-Z");
            FuzzCheck(pos <= block, "the position stays within the block");
            // The text is copied, because the reader uses Line again for the next line.
            result.Lines.emplace_back(reader.Line.View());
            result.Numbers.push_back(reader.Number);
        }
        FuzzCheck(pos == block || reader.Ended, "a block is used up unless the file has ended");
        ended = reader.Ended;
        offset += block;
    }
    if (FinishLines(reader)) {
        FuzzCheck(!ended, "a last line after the Ctrl-Z");
        result.Lines.emplace_back(reader.Line.View());
        result.Numbers.push_back(reader.Number);
    }
    // ReadConfiguration calls FinishLines until it returns false, so a reader that kept giving the
    // last line would never let that loop end.
    FuzzCheck(!FinishLines(reader), "the last line is given once");
    return result;
}

// Sets searchOver when this line would end the search, by an error or by a match; a skipped line
// leaves it as it was.
static void CheckDecode(const std::string& line, std::uint16_t callerLevel, bool& searchOver)
{
    // A new entry for each line keeps values of an earlier line from passing as decoded ones.
    LevelEntry entry;
    LineKind kind = DecodeLevelLine(MakeText(line), entry);
    if (line.empty() || line[0] == ';') {
        FuzzCheck(kind == LineKind::Skipped, "comment and empty lines are skipped");
        return;
    }
    FuzzCheck(kind != LineKind::Skipped, "any other line is a level line");
    auto level = static_cast<std::uint16_t>(ref::TextToInt(ref::ExtractWords(line, 1, 1)));
    std::int16_t ratio = ref::TextToInt(ref::ExtractWords(line, 2, 1));
    std::string ok = ref::ExtractWords(line, 3, 1);
    std::string bad = ref::ExtractWords(line, 4, 1);
    bool isLevel = ok.empty() || !ref::SetLetter(ok[0]);
    FuzzCheck(entry.Level == level, "Level is word 1 as a number");
    FuzzCheck(entry.Ratio == ratio, "Ratio is word 2 as a number");
    FuzzSame(ok, entry.OkAction.View(), "OkAction is word 3");
    FuzzCheck(entry.ActionIsLevel == isLevel, "ActionIsLevel follows the first letter of word 3");
    std::uint32_t okValue = 0;
    std::uint32_t badValue = 0;
    bool okNumber = ref::Number(ok, okValue);
    bool badNumber = ref::Number(bad, badValue);
    // The decoder gives up at a bad ok action before it takes word 4, so BadAction may be compared
    // only after this return.
    if (isLevel && !okNumber) {
        FuzzCheck(kind == LineKind::Error, "a numeric line with a bad ok action is an error");
        searchOver = true;
        return;
    }
    FuzzSame(bad, entry.BadAction.View(), "BadAction is word 4");
    if (isLevel && !badNumber) {
        FuzzCheck(kind == LineKind::Error, "a numeric line with a bad bad action is an error");
        searchOver = true;
        return;
    }
    FuzzCheck(kind == LineKind::Level, "a good line decodes");
    if (isLevel) {
        // An action of 65546 has to give 10, for example.
        FuzzCheck(entry.OkLevel == (okValue & 0xFFFF), "OkLevel is the low 16 bits");
        FuzzCheck(entry.BadLevel == (badValue & 0xFFFF), "BadLevel is the low 16 bits");
    }
    searchOver = entry.Level == callerLevel;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    std::uint16_t callerLevel = input.Word();
    // The low bit keeps the seed from being 0, which would mean one single block and make both
    // readings below the same.
    std::uint32_t seed = input.Word() | 1u;
    std::string file = input.Rest();

    std::vector<std::string> expected = ref::Lines(file);
    ReadLines whole = ReadInBlocks(file, 0);
    ReadLines blocks = ReadInBlocks(file, seed);
    for (const ReadLines* read : {&whole, &blocks}) {
        // The counts are compared first because the loop below indexes the read lines by the
        // expected count.
        if (read->Lines.size() != expected.size())
            FuzzFail("the number of lines", std::to_string(expected.size()), std::to_string(read->Lines.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            FuzzSame(expected[i], read->Lines[i], "a line");
            // Comment and empty lines count too, so a number is the line's place in the file.
            FuzzCheck(read->Numbers[i] == i + 1, "lines are numbered from 1");
        }
    }

    bool searchOver = false;
    for (const std::string& line : expected) {
        CheckDecode(line, callerLevel, searchOver);
        // ReadConfiguration would not look at the lines after this one either.
        if (searchOver)
            break;
    }
    return 0;
}
