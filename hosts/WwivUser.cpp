#include "hosts/WwivUser.h"

#include "text/TextUtil.h"

namespace {

std::string Number(std::uint64_t value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

// A text field of the record: its bytes up to the first NUL.
std::string Field(const std::uint8_t* record, std::size_t offset, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && record[offset + length] != 0)
        ++length;
    return {reinterpret_cast<const char*>(record + offset), length};
}

bool UserNumber(std::string_view text, std::uint32_t& number)
{
    text = TrimBlanksAndTabs(text);
    if (text.empty() || text.size() > 9)
        return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127 || c == '"' || c == '\\') {
            static const char Hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A JSON string that starts at pos (its opening quote). pos ends after the
// closing quote; plain is false when it holds what the program does not take
// (a character outside ASCII, a NUL). False when the string never ends.
bool JsonString(std::string_view json, std::size_t& pos, std::string& value, bool& plain)
{
    value.clear();
    plain = true;
    ++pos;
    while (pos < json.size()) {
        char c = json[pos++];
        if (c == '"')
            return true;
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            plain = false;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (pos >= json.size())
            return false;
        char e = json[pos++];
        switch (e) {
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u': {
            int code = 0;
            for (int i = 0; i < 4; ++i) {
                int digit = pos < json.size() ? HexDigit(json[pos]) : -1;
                if (digit < 0)
                    return false;
                code = code * 16 + digit;
                ++pos;
            }
            if (code == 0 || code >= 0x80)
                plain = false;
            else
                value += static_cast<char>(code);
            break;
        }
        case '"':
        case '\\':
        case '/':
            value += e;
            break;
        default:
            plain = false;  // no escape of JSON's
            break;
        }
    }
    return false;
}

void SkipBlanks(std::string_view json, std::size_t& pos)
{
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t' || json[pos] == '\r' || json[pos] == '\n'))
        ++pos;
}

// The place just after "key": of the first member named key, or npos. A
// string followed by a colon is a member's name wherever it stands; every
// other string is stepped over whole, so a value never reads as a name.
std::size_t FindMember(std::string_view json, std::string_view key)
{
    std::size_t pos = 0;
    std::string name;
    bool plain = true;
    while (pos < json.size()) {
        if (json[pos] != '"') {
            ++pos;
            continue;
        }
        if (!JsonString(json, pos, name, plain))
            return std::string_view::npos;
        std::size_t after = pos;
        SkipBlanks(json, after);
        if (after < json.size() && json[after] == ':' && plain && name == key)
            return after + 1;
    }
    return std::string_view::npos;
}

}  // namespace

WwivPlace PlaceWwivRecord(const WwivCaller& caller, std::uint64_t fileSize)
{
    WwivPlace place;
    if (!UserNumber(caller.Number, place.Number)) {
        place.Refusal = WwivRefusal::NumberNotANumber;
        return place;
    }
    if (place.Number == 0) {
        place.Refusal = WwivRefusal::NumberZero;
        return place;
    }
    place.Offset = static_cast<std::uint64_t>(place.Number) * WwivRecordSize;
    if (fileSize < place.Offset + WwivRecordSize)
        place.Refusal = WwivRefusal::NumberPastEnd;
    return place;
}

WwivPlan PlanWwivWrite(const WwivCaller& caller, const std::uint8_t record[WwivRecordSize], std::uint16_t newLevel)
{
    WwivPlan plan;
    plan.Handle = Field(record, WwivHandleOffset, WwivHandleSize);
    plan.RealName = Field(record, WwivRealNameOffset, WwivRealNameSize);
    plan.From = record[WwivLevelOffset];
    // The host writes the handle in line 10 when the caller gave no real name.
    std::string_view realName = plan.RealName.empty() ? std::string_view(plan.Handle) : plan.RealName;
    if (TrimBlanksAndTabs(caller.Handle) != plan.Handle)
        plan.Refusal = WwivRefusal::HandleDiffers;
    else if (TrimBlanksAndTabs(caller.RealName) != realName)
        plan.Refusal = WwivRefusal::RealNameDiffers;
    else if (caller.Level != plan.From)
        plan.Refusal = WwivRefusal::LevelDiffers;
    else if (newLevel > WwivHighestLevel)
        plan.Refusal = WwivRefusal::LevelTooHigh;
    if (plan.Refusal != WwivRefusal::None)
        return plan;
    plan.To = static_cast<std::uint8_t>(newLevel);
    plan.Change = plan.To != plan.From;
    return plan;
}

std::string WwivRefusalText(WwivRefusal refusal, const WwivCaller& caller, const WwivPlace& place, const WwivPlan& plan,
                            std::uint64_t fileSize, std::uint16_t newLevel)
{
    std::string record = "record " + Number(place.Number);
    switch (refusal) {
    case WwivRefusal::None:
        return {};
    case WwivRefusal::NumberNotANumber:
        return "DOOR.SYS line 26 (the user number) is " + Quoted(caller.Number) + ", not a number";
    case WwivRefusal::NumberZero:
        return "DOOR.SYS line 26 names user 0, which is no caller's record";
    case WwivRefusal::NumberPastEnd:
        return "DOOR.SYS line 26 names user " + Number(place.Number) + ", but the file holds records up to " +
               Number(fileSize / WwivRecordSize == 0 ? 0 : fileSize / WwivRecordSize - 1) + " (" + Number(fileSize) +
               " bytes)";
    case WwivRefusal::HandleDiffers:
        return record + " is " + Quoted(plan.Handle) + ", DOOR.SYS line 36 " + Quoted(TrimBlanksAndTabs(caller.Handle));
    case WwivRefusal::RealNameDiffers:
        return record + " has the real name " + Quoted(plan.RealName.empty() ? plan.Handle : plan.RealName) +
               ", DOOR.SYS line 10 " + Quoted(TrimBlanksAndTabs(caller.RealName));
    case WwivRefusal::LevelDiffers:
        return record + " holds level " + Number(plan.From) + ", DOOR.SYS line 15 level " + Number(caller.Level) +
               ": the record changed since the host wrote DOOR.SYS";
    case WwivRefusal::LevelTooHigh:
        break;
    }
    return "level " + Number(newLevel) + " does not fit in the record's level byte (0 to 255)";
}

bool FindJsonString(std::string_view json, std::string_view key, std::string& value)
{
    std::size_t pos = FindMember(json, key);
    if (pos == std::string_view::npos)
        return false;
    SkipBlanks(json, pos);
    bool plain = true;
    return pos < json.size() && json[pos] == '"' && JsonString(json, pos, value, plain) && plain;
}

bool FindJsonNumber(std::string_view json, std::string_view key, std::uint32_t& value)
{
    std::size_t pos = FindMember(json, key);
    if (pos == std::string_view::npos)
        return false;
    SkipBlanks(json, pos);
    std::size_t digits = 0;
    std::uint64_t total = 0;
    while (pos + digits < json.size() && json[pos + digits] >= '0' && json[pos + digits] <= '9') {
        total = total * 10 + static_cast<std::uint64_t>(json[pos + digits] - '0');
        if (total > 0xFFFFFFFFu)
            return false;
        ++digits;
    }
    std::size_t end = pos + digits;
    if (digits == 0 || (end < json.size() && (json[end] == '.' || json[end] == 'e' || json[end] == 'E')))
        return false;
    value = static_cast<std::uint32_t>(total);
    return true;
}
