// WWIV's user file and config.json: whatever the bytes, the check of the
// caller's record never reads outside it, and a record it lets be written is
// the caller's as DOOR.SYS describes them; a value found in config.json is
// plain ASCII and is found again when written alone.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "hosts/WwivUser.h"

static std::string_view Trim(std::string_view text)
{
    // Blanks and tabs go from both ends, never from the middle; text of blanks alone ends empty.
    // The result is a view into the caller's text and must not outlive it.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Reads a name field of the record up to its first zero byte, or to its full size where no zero
// ends it, so a completely filled field is not read past its end.
static std::string Field(const std::uint8_t* record, std::size_t offset, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && record[offset + length] != 0)
        ++length;
    return {reinterpret_cast<const char*>(record + offset), length};
}

// Checks a round trip: a folder that the reader takes from arbitrary text is escaped, put into a
// minimal config.json and must come back the same.
static void CheckJson(const std::string& json)
{
    std::string value;
    std::string reason;
    if (!ReadWwivConfig(json, value, reason)) {
        FuzzCheck(!reason.empty(), "a refusal says why");
        return;
    }
    FuzzCheck(!value.empty(), "a data folder taken is not empty");
    for (char c : value)
        FuzzCheck(c != '\0' && static_cast<unsigned char>(c) < 0x80, "a data folder taken is plain ASCII");
    std::string escaped;
    for (char c : value) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        if (static_cast<unsigned char>(c) < 32) {
            static const char Hex[] = "0123456789abcdef";
            escaped += "\\u00";
            escaped += Hex[c >> 4];
            escaped += Hex[c & 15];
            continue;
        }
        escaped += c;
    }
    std::string again;
    FuzzCheck(ReadWwivConfig("{\"config\":{\"datadir\":\"" + escaped + "\",\"userreclen\":1024}}", again, reason),
              "taken again when written alone");
    FuzzSame(value, again, "the data folder taken again");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The fields are taken from the front in a fixed order; changing the order or a size gives
    // every saved input another meaning.
    FuzzInput input{data, size};
    std::uint16_t level = input.Word();
    std::uint16_t newLevel = input.Word();
    // The length byte is reduced first, so the number has at most 11 characters: a byte of 14
    // takes 2.
    std::string number = input.Take(input.Byte() % 12);
    std::string handle = input.Take(input.Byte() % 40);
    std::string realName = input.Take(input.Byte() % 30);
    // Steps of 8 bytes up to 524280 reach files of up to 511 whole records, and also files that
    // end inside a record.
    std::uint64_t fileSize = input.Word() * 8u;
    // The record exactly as large as the layout: a read past it is the
    // sanitizer's to catch.
    std::vector<std::uint8_t> record(WwivRecordSize);
    std::string bytes = input.Take(WwivRecordSize);
    // A short input leaves the rest of the record zero, as the vector was made.
    std::memcpy(record.data(), bytes.data(), bytes.size());
    std::string rest = input.Rest();

    WwivCaller caller{number, handle, realName, level};
    WwivPlace place = PlaceWwivRecord(caller, fileSize);
    if (place.Refusal == WwivRefusal::None) {
        FuzzCheck(place.Number != 0, "record 0 is never the caller's");
        FuzzCheck(place.Offset == std::uint64_t{place.Number} * WwivRecordSize, "record n lies at n x 1024");
        // Record 3 starts at 3072, so the file must hold at least 4096 bytes.
        FuzzCheck(place.Offset + WwivRecordSize <= fileSize, "the record lies in the file");
    }
    WwivPlan plan = PlanWwivWrite(caller, record.data(), newLevel);
    // Holds for a refused plan too, so it stands before the test of the refusal.
    FuzzCheck(plan.From == record[WwivLevelOffset], "the level is the byte at 584");
    if (plan.Refusal == WwivRefusal::None) {
        std::string recordHandle = Field(record.data(), WwivHandleOffset, WwivHandleSize);
        std::string recordReal = Field(record.data(), WwivRealNameOffset, WwivRealNameSize);
        FuzzSame(recordHandle, Trim(handle), "a written record holds the caller's handle");
        // A record without a real name is matched by its handle instead. Only the caller's side is
        // trimmed, so a record's own outer blanks count as a difference.
        FuzzSame(recordReal.empty() ? recordHandle : recordReal, Trim(realName),
                 "a written record holds the caller's real name");
        FuzzCheck(level == plan.From, "a written record holds the level of DOOR.SYS");
        FuzzCheck((record[WwivInactOffset] & (WwivDeletedBit | WwivInactiveBit)) == 0,
                  "a written record is neither deleted nor inactive");
        // newLevel comes from a whole word, so 256 and above must have been refused by here.
        FuzzCheck(newLevel <= 255 && plan.To == newLevel, "the new level fits the byte");
        FuzzCheck(plan.Change == (plan.To != plan.From), "a change only where the level differs");
    }
    (void)WwivRefusalText(plan.Refusal, caller, place, plan, fileSize, newLevel);
    CheckJson(rest);
    return 0;
}
