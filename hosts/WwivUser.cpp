#include "hosts/WwivUser.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "text/TextUtil.h"

namespace {

// A text field of the record: its bytes up to the first NUL.
std::string Field(const std::uint8_t* record, std::size_t offset, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && record[offset + length] != 0)
        ++length;
    return {reinterpret_cast<const char*>(record + offset), length};
}

}  // namespace

WwivPlace PlaceWwivRecord(const WwivCaller& caller, std::uint64_t fileSize)
{
    WwivPlace place;
    if (!ParseDigits(caller.Number, place.Number)) {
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
    // A record that the host keeps from calling is no caller's to change,
    // whatever its names.
    if ((record[WwivInactOffset] & WwivDeletedBit) != 0)
        plan.Refusal = WwivRefusal::RecordDeleted;
    else if ((record[WwivInactOffset] & WwivInactiveBit) != 0)
        plan.Refusal = WwivRefusal::RecordInactive;
    else if (TrimBlanksAndTabs(caller.Handle) != plan.Handle)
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
    std::string record = "record " + DecimalText(place.Number);
    switch (refusal) {
    case WwivRefusal::None:
        return {};
    case WwivRefusal::NumberNotANumber:
        return "DOOR.SYS line 26 (the user number) is " + QuotedText(caller.Number) + ", not a number";
    case WwivRefusal::NumberZero:
        return "DOOR.SYS line 26 names user 0, which is no caller's record";
    case WwivRefusal::NumberPastEnd:
        return "DOOR.SYS line 26 names user " + DecimalText(place.Number) + ", but the file holds records up to " +
               DecimalText(fileSize / WwivRecordSize == 0 ? 0 : fileSize / WwivRecordSize - 1) + " (" +
               DecimalText(fileSize) + " bytes)";
    case WwivRefusal::RecordDeleted:
        return record + " \"" + EscapeControls(plan.Handle) + "\" is marked deleted in the user file";
    case WwivRefusal::RecordInactive:
        return record + " \"" + EscapeControls(plan.Handle) + "\" is marked inactive in the user file";
    case WwivRefusal::HandleDiffers:
        return record + " is " + QuotedText(plan.Handle) + ", DOOR.SYS line 36 " +
               QuotedText(TrimBlanksAndTabs(caller.Handle));
    case WwivRefusal::RealNameDiffers:
        return record + " has the real name " + QuotedText(plan.RealName.empty() ? plan.Handle : plan.RealName) +
               ", DOOR.SYS line 10 " + QuotedText(TrimBlanksAndTabs(caller.RealName));
    case WwivRefusal::LevelDiffers:
        return record + " holds level " + DecimalText(plan.From) + ", DOOR.SYS line 15 level " +
               DecimalText(caller.Level) + ": the record changed since the host wrote DOOR.SYS";
    case WwivRefusal::LevelTooHigh:
        break;
    }
    return "level " + DecimalText(newLevel) + " does not fit in the record's level byte (0 to 255)";
}

bool ReadWwivConfig(std::string_view json, std::string& dataDir, std::string& reason)
{
    rapidjson::Document document;
    // Iterative, so that no depth of nesting can run the stack out.
    document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (document.HasParseError()) {
        reason = std::string("is not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) + " (at byte " +
                 DecimalText(document.GetErrorOffset()) + ")";
        return false;
    }
    // Members are looked up by name, never by comparing iterators, whose
    // operators C++20 finds ambiguous in this version of the library.
    if (!document.IsObject() || !document.HasMember("config") || !document["config"].IsObject()) {
        reason = "holds no \"config\" object";
        return false;
    }
    const rapidjson::Value& config = document["config"];
    if (!config.HasMember("datadir") || !config["datadir"].IsString() || config["datadir"].GetStringLength() == 0) {
        reason = "names no data folder (config.datadir)";
        return false;
    }
    const rapidjson::Value& data = config["datadir"];
    std::string_view folder(data.GetString(), data.GetStringLength());
    for (char c : folder)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) {
            reason = "gives config.datadir " + QuotedText(folder) + ", which holds a NUL or a byte outside ASCII";
            return false;
        }
    if (!config.HasMember("userreclen")) {
        reason = "gives no config.userreclen: the length of a user record is not known";
        return false;
    }
    const rapidjson::Value& length = config["userreclen"];
    if (!length.IsUint() || length.GetUint() != WwivRecordSize) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        length.Accept(writer);
        reason = "gives config.userreclen " + EscapeControls(std::string_view(text.GetString(), text.GetSize())) +
                 ", not 1024: another layout";
        return false;
    }
    dataDir = folder;
    return true;
}
