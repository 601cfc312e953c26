// Synchronet's user base, read only: the host takes the decision back from
// the drop file after the door, so the program never writes user.tab.

#include <cstring>
#include <vector>

#include "hosts/EachHost.h"
#include "hosts/SynchronetUser.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "text/TextUtil.h"

namespace {

// The walk reads this many records at a time.
constexpr std::size_t RecordsPerBlock = 64;
// The fields up to flag set 1 must all be there.
constexpr std::size_t FieldsNeeded = 51;
constexpr std::size_t NumberField = 0;
constexpr std::size_t AliasField = 1;
constexpr std::size_t NameField = 2;
constexpr std::size_t HandleField = 3;
constexpr std::size_t MiscField = 16;
constexpr std::size_t LogonsField = 32;
constexpr std::size_t PostsField = 37;
constexpr std::size_t LevelField = 49;
constexpr std::size_t FlagsField = 50;

std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

// A whole number in the base given below 2^32; an empty field is 0, as the
// host reads it.
bool FieldNumber(std::string_view text, unsigned base, std::uint32_t& value)
{
    std::uint64_t total = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        total = total * base + digit;
        if (total > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<std::uint32_t>(total);
    return true;
}

bool HasControl(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    return false;
}

std::string UserTabPath(std::string_view root)
{
    std::string path(root);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "data/user/user.tab";
}

// user.tab opened through its folders, each opened once from the root's
// descriptor and none a link.
int OpenUserTab(std::string_view root, FileHandle& file)
{
    FileFolder folder;
    if (int code = FileOpenFolderUnder(root, "data/user", folder))
        return code;
    int code = FileOpenReadIn(folder, "user.tab", file);
    (void)FileCloseFolder(folder);
    return code;
}

}  // namespace

bool ParseSynchronetRecord(const char* record, std::size_t size, std::uint32_t number, BoardUser& user,
                           std::string& reason, std::string* chatHandle)
{
    std::string head = "record " + DecimalText(number) + ": ";
    if (size < SynchronetRecordSize) {
        reason = head + "the file ends after " + DecimalText(size) + " of its 1000 bytes";
        return false;
    }
    if (record[SynchronetRecordSize - 1] != '\n') {
        reason = head + "its 1000th byte is no line feed: the record is not where the host puts it";
        return false;
    }
    std::string_view line(record, SynchronetRecordSize - 1);
    if (line.find('\n') != std::string_view::npos) {
        reason = head + "a line ends inside it, at byte " + DecimalText(line.find('\n') + 1);
        return false;
    }
    std::string_view fields[FieldsNeeded];
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < FieldsNeeded && start <= line.size()) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            // The last field runs to the padding; with no tab after it the
            // record was cut.
            break;
        }
        fields[count++] = line.substr(start, tab - start);
        start = tab + 1;
    }
    if (count < FieldsNeeded) {
        // The field that runs on to the record's end counts as one.
        if (start < line.size())
            ++count;
        reason = head + "it has " + DecimalText(count) + " fields before its end, the host's has 68";
        return false;
    }
    bool blank = true;
    for (std::string_view field : fields)
        blank = blank && field.empty();
    if (blank) {
        reason = head + "an empty slot";
        return false;
    }
    const struct {
        std::size_t Field;
        unsigned Base;
        const char* Name;
    } numbers[] = {{NumberField, 10, "user number"},
                   {MiscField, 16, "misc bits"},
                   {LogonsField, 10, "logons"},
                   {PostsField, 10, "messages posted"},
                   {LevelField, 10, "level"}};
    std::uint32_t values[5] = {};
    for (std::size_t i = 0; i < 5; ++i)
        if (!FieldNumber(fields[numbers[i].Field], numbers[i].Base, values[i])) {
            reason = head + "field " + DecimalText(numbers[i].Field) + " (" + numbers[i].Name + ") is \"" +
                     EscapeControls(fields[numbers[i].Field]) + "\", not a number";
            return false;
        }
    if (values[0] != number) {
        reason = head + "field 0 says it is user " + DecimalText(values[0]) + ": the file is out of order";
        return false;
    }
    if (values[4] > 0xFFFF) {
        reason = head + "the level " + DecimalText(values[4]) + " is beyond any the program can hold";
        return false;
    }
    for (std::size_t field : {AliasField, NameField, HandleField})
        if (HasControl(fields[field])) {
            reason = head + "field " + DecimalText(field) + " \"" + EscapeControls(fields[field]) +
                     "\" holds a control byte";
            return false;
        }
    user.Number = number;
    user.Handle = std::string(fields[AliasField]);
    user.RealName = std::string(fields[NameField]);
    user.Level = static_cast<std::uint16_t>(values[4]);
    std::uint32_t flags = 0;
    for (char c : fields[FlagsField]) {
        char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper >= 'A' && upper <= 'Z')
            flags |= 1u << (upper - 'A');
    }
    for (unsigned set = 0; set < 4; ++set)
        user.Flags[set] = static_cast<std::uint8_t>(flags >> (8 * set));
    user.HasFlags = true;
    user.Calls = values[2];
    user.MsgsPosted = values[3];
    user.Deleted = (values[1] & SynchronetDeletedBit) != 0;
    user.Inactive = (values[1] & SynchronetInactiveBit) != 0;
    if (chatHandle != nullptr)
        *chatHandle = std::string(fields[HandleField]);
    return true;
}

struct SynchronetBoard {
    FileHandle File;
    std::string Path;
    std::vector<char> Block;
    std::size_t Filled = 0;  // bytes in Block
    std::size_t At = 0;      // the next record's first byte in Block
    bool AtEnd = false;      // the file has no more bytes
    std::uint32_t Next = 1;
};

namespace {

// Reads on until Block holds a whole record after At, or the file ends.
int Fill(SynchronetBoard& board)
{
    if (board.At != 0) {
        std::memmove(board.Block.data(), board.Block.data() + board.At, board.Filled - board.At);
        board.Filled -= board.At;
        board.At = 0;
    }
    while (!board.AtEnd && board.Filled < SynchronetRecordSize) {
        std::size_t got = 0;
        if (int code = FileRead(board.File, board.Block.data() + board.Filled, board.Block.size() - board.Filled, got))
            return code;
        board.AtEnd = got == 0;
        board.Filled += got;
    }
    return 0;
}

}  // namespace

HostFacts SynchronetFacts()
{
    HostFacts facts;
    facts.Name = "synchronet";
    facts.Title = "Synchronet";
    // The host takes a level back from DOOR.SYS or EXITINFO.BBS only below
    // its sysop level, and keeps the old one otherwise.
    facts.Levels = {0, SynchronetSysopLevel - 1};
    facts.HighestPosts = SynchronetHighestCount;
    facts.PostsInDoorSys = true;
    return facts;
}

std::uint32_t SynchronetCallsOfNextCall(const BoardUser& user)
{
    std::uint64_t calls = std::uint64_t{user.Calls} + 1;
    return calls > SynchronetHighestCount ? SynchronetHighestCount : static_cast<std::uint32_t>(calls);
}

std::string_view SynchronetCallCountRule()
{
    return "Synchronet counts the call at logon: DOOR.SYS line 16 gives the logons kept plus this one, at most "
           "32767";
}

SynchronetBoard* OpenSynchronetBoard(std::string_view root, std::string& file, std::string& reason)
{
    std::string path = UserTabPath(root);
    file = path;
    FileHandle handle;
    if (int code = OpenUserTab(root, handle)) {
        reason = path + ": " + ErrorText(code);
        return nullptr;
    }
    auto* board = new SynchronetBoard;
    board->File = handle;
    board->Path = path;
    board->Block.resize(RecordsPerBlock * SynchronetRecordSize);
    // A file whose first record is none of the host's is not its user base.
    if (int code = Fill(*board)) {
        reason = path + ": " + ErrorText(code);
        CloseSynchronetBoard(board);
        return nullptr;
    }
    BoardUser first;
    std::string why;
    if (board->Filled != 0 && !ParseSynchronetRecord(board->Block.data(), board->Filled, 1, first, why) &&
        (board->Filled < SynchronetRecordSize || board->Block[SynchronetRecordSize - 1] != '\n')) {
        reason = path + " is not Synchronet's user.tab: " + why;
        CloseSynchronetBoard(board);
        return nullptr;
    }
    return board;
}

BoardStep NextSynchronetUser(SynchronetBoard& board, BoardUser& user, std::string& reason)
{
    if (board.Filled - board.At < SynchronetRecordSize)
        if (int code = Fill(board)) {
            reason = board.Path + ": cannot read record " + DecimalText(board.Next) + ": " + ErrorText(code);
            return BoardStep::Failed;
        }
    std::size_t left = board.Filled - board.At;
    if (left == 0)
        return BoardStep::End;
    std::size_t size = left < SynchronetRecordSize ? left : SynchronetRecordSize;
    bool read = ParseSynchronetRecord(board.Block.data() + board.At, size, board.Next, user, reason);
    board.At += size;
    ++board.Next;
    return read ? BoardStep::User : BoardStep::Skipped;
}

void CloseSynchronetBoard(SynchronetBoard* board)
{
    if (board == nullptr)
        return;
    (void)FileClose(board->File);
    delete board;
}

bool FindSynchronetCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason)
{
    std::uint32_t number = 0;
    if (!ParseNumber(TrimBlanksAndTabs(caller.Number), number) || number == 0) {
        reason = "DOOR.SYS line 26 (the user number) is \"" + EscapeControls(caller.Number) + "\", not a user";
        return false;
    }
    std::string path = UserTabPath(root);
    FileHandle file;
    if (int code = OpenUserTab(root, file)) {
        reason = path + ": " + ErrorText(code);
        return false;
    }
    std::vector<char> record(SynchronetRecordSize);
    std::uint64_t size = 0;
    std::uint64_t offset = std::uint64_t{number - 1} * SynchronetRecordSize;
    int code = FileSize(file, size);
    if (code == 0 && size >= offset + SynchronetRecordSize)
        code = FileReadAt(file, offset, record.data(), record.size());
    (void)FileClose(file);
    if (code != 0) {
        reason = path + ": " + ErrorText(code);
        return false;
    }
    if (size < offset + SynchronetRecordSize) {
        reason = path + ": DOOR.SYS line 26 names user " + DecimalText(number) + ", but the file holds " +
                 DecimalText(size / SynchronetRecordSize) + " records";
        return false;
    }
    std::string chatHandle;
    if (!ParseSynchronetRecord(record.data(), record.size(), number, user, reason, &chatHandle)) {
        reason = path + ": " + reason;
        return false;
    }
    std::string_view name = TrimBlanksAndTabs(caller.RealName);
    if (TrimBlanksAndTabs(caller.Handle) != chatHandle || (name != user.Handle && name != user.RealName)) {
        reason = path + ": record " + DecimalText(number) + " is \"" + EscapeControls(user.Handle) +
                 "\", not the caller of DOOR.SYS";
        return false;
    }
    return true;
}

HostWrite WriteSynchronetLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "user file: nothing written: Synchronet takes the level back from the record"};
}

HostWrite PlanSynchronetLevel(std::string_view, const HostCaller&, std::uint16_t)
{
    return {HostWriteOutcome::Refused, "nothing would be written: Synchronet takes the level back from the record"};
}
