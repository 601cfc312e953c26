#include "hosts/Enigma.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "text/Cp437.h"
#include "text/TextUtil.h"

namespace {

// The largest count the host can hold as an integer of its own.
constexpr std::uint32_t LargestCount = 0x7FFFFFFF;

// The user's row and what the program reads of their properties and groups,
// in this order after the id.
constexpr const char* UserColumns =
    "u.user_name,"
    " (SELECT prop_value FROM user_property WHERE user_id = u.id AND prop_name = 'real_name'),"
    " (SELECT prop_value FROM user_property WHERE user_id = u.id AND prop_name = 'login_count'),"
    " (SELECT prop_value FROM user_property WHERE user_id = u.id AND prop_name = 'post_count'),"
    " (SELECT prop_value FROM user_property WHERE user_id = u.id AND prop_name = 'account_status'),"
    " (SELECT prop_value FROM user_property WHERE user_id = u.id AND prop_name = 'kelbrant_level'),"
    " EXISTS (SELECT 1 FROM user_group_member WHERE user_id = u.id AND group_name = 'sysops'),"
    " EXISTS (SELECT 1 FROM user_group_member WHERE user_id = u.id AND group_name = 'users')";
enum Column : int { Name, RealName, Logins, Posts, Status, Level, Sysop, Member, Columns };

// The text of a column as the host stored it, and whether there is one.
bool ColumnText(sqlite3_stmt* statement, int column, std::string& text)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return false;
    const unsigned char* bytes = sqlite3_column_text(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    text.assign(reinterpret_cast<const char*>(bytes), bytes == nullptr ? 0 : static_cast<std::size_t>(size));
    return true;
}

// One code point of UTF-8 text at i, which moves past it; a byte that starts
// no character is U+FFFD, as the host reads it.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    std::uint8_t lead = byte(i++);
    if (lead < 0x80)
        return lead;
    std::size_t more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    if (more == 0 || i + more > text.size())
        return 0xFFFD;
    std::uint32_t cp = lead & (0x3Fu >> more);
    for (std::size_t k = 0; k < more; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    i += more;
    return cp;
}

std::size_t Utf8Length(std::uint32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// The code page's byte for a character, "?" where it has none.
std::uint8_t Cp437Byte(std::uint32_t cp)
{
    if (cp < 0x80)
        return static_cast<std::uint8_t>(cp);
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        std::uint8_t form[4];
        std::size_t size = Cp437CharToUtf8(static_cast<std::uint8_t>(b), form);
        std::string_view text(reinterpret_cast<const char*>(form), size);
        std::size_t at = 0;
        if (NextCodePoint(text, at) == cp)
            return static_cast<std::uint8_t>(b);
    }
    return '?';
}

// UTF-8 text in the DOS code page, as the host writes it into DOOR.SYS.
std::string ToCp437(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();)
        out += static_cast<char>(Cp437Byte(NextCodePoint(text, i)));
    return out;
}

// What the program reads of a user: the row's name, the properties in
// Column order from RealName to Level (absent or NULL: no text), and the
// two groups.
struct UserRow {
    std::string Name;
    std::array<bool, Columns> Has = {};
    std::array<std::string, Columns> Text;
    bool Sysop = false;
    bool Member = false;
};

std::size_t At(int column)
{
    return static_cast<std::size_t>(column);
}

// The row of a statement whose columns, from first on, are UserColumns.
void RowOfColumns(sqlite3_stmt* statement, int first, UserRow& row)
{
    row = UserRow();
    (void)ColumnText(statement, first + Name, row.Name);
    for (int column = RealName; column <= Level; ++column)
        row.Has[At(column)] = ColumnText(statement, first + column, row.Text[At(column)]);
    row.Sysop = sqlite3_column_int(statement, first + Sysop) != 0;
    row.Member = sqlite3_column_int(statement, first + Member) != 0;
}

// A count or level as the host writes it: decimal digits only, at most
// largest. The reason names the property and the text it holds.
bool ReadCount(const UserRow& row, int column, std::string_view name, std::uint32_t largest, bool& present,
               std::uint32_t& value, std::string& reason)
{
    value = 0;
    present = row.Has[At(column)];
    if (!present)
        return true;
    const std::string& text = row.Text[At(column)];
    bool digits = !text.empty() && text.size() <= 10;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || number > largest) {
        reason = std::string(name) + " " + QuotedText(ToCp437(text)) + " is no " +
                 (largest == 0xFFFF ? "level (0 to 65535)" : "count (0 to 2147483647)");
        return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

// The user of a row, the names in the DOS code page as the program holds
// every name; the host's own (UTF-8) in names.
struct HostNames {
    std::string Handle;
    std::string RealName;
};
bool RowUser(const UserRow& row, std::uint32_t id, BoardUser& user, HostNames& names, std::string& reason)
{
    user = BoardUser();
    user.Number = id;
    names = HostNames();
    names.Handle = row.Name;
    if (row.Has[At(RealName)])
        names.RealName = row.Text[At(RealName)];
    user.Handle = ToCp437(names.Handle);
    user.RealName = ToCp437(names.RealName);
    bool present = false;
    std::uint32_t value = 0;
    if (!ReadCount(row, Logins, "login_count", LargestCount, present, user.Calls, reason) ||
        !ReadCount(row, Posts, "post_count", LargestCount, present, user.MsgsPosted, reason))
        return false;
    if (!ReadCount(row, Level, EnigmaLevelProperty, 0xFFFF, present, value, reason))
        return false;
    user.Level = present ? static_cast<std::uint16_t>(value) : EnigmaLegacyLevel(id, row.Sysop, row.Member);
    // The host lets in only an active account (status 2).
    user.Inactive = !row.Has[At(Status)] || row.Text[At(Status)] != "2";
    return true;
}

bool IsDeviceName(const std::vector<std::uint32_t>& name)
{
    auto lower = [&](std::size_t at) { return name[at] >= 'A' && name[at] <= 'Z' ? name[at] + 32 : name[at]; };
    auto is = [&](std::string_view word) {
        if (name.size() < word.size())
            return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (lower(k) != static_cast<std::uint32_t>(word[k]))
                return false;
        return true;
    };
    std::size_t length = 0;
    for (std::string_view word : {"con", "prn", "aux", "nul"})
        if (is(word))
            length = 3;
    for (std::string_view word : {"com", "lpt"})
        if (is(word) && name.size() > 3 && name[3] >= '0' && name[3] <= '9')
            length = 4;
    return length > 0 && (name.size() == length || name[length] == '.');
}

// An open database in its folder, held open: sqlite reaches the database
// and the files beside it through the folder's descriptor alone. Its
// statements are finalised when it closes.
struct Base {
    FileFolder Folder;
    bool Held = false;
    sqlite3* Db = nullptr;
    std::vector<sqlite3_stmt*> Statements;
    ~Base()
    {
        for (sqlite3_stmt* statement : Statements)
            (void)sqlite3_finalize(statement);
        (void)sqlite3_close_v2(Db);
        if (Held)
            FileSqliteLetGo(Folder);
        (void)FileCloseFolder(Folder);
    }
    std::string Error() const { return Db == nullptr ? std::string("out of memory") : std::string(sqlite3_errmsg(Db)); }
    sqlite3_stmt* Prepare(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        Statements.push_back(statement);
        return statement;
    }
    bool Exec(const char* sql) const { return sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

std::string ErrorWords(int code)
{
    return std::string(LogErrorText(code).View());
}

// Opens the database of the board at root (named path in the log), which
// must be a regular file, and neither it nor its folder a link; for writing
// only where it can be written. Each name is opened once, from the folder
// above it: what stands under it is looked at through that descriptor.
bool OpenBase(std::string_view root, const std::string& path, bool write, std::uint32_t busyWaitMs, Base& base,
              std::string& reason)
{
    std::string_view relative = EnigmaUserBase;
    std::size_t slash = relative.rfind('/');
    std::string_view name = relative.substr(slash + 1);
    if (int code = FileOpenFolderUnder(root, relative.substr(0, slash), base.Folder)) {
        reason = code == ENOENT  ? "no such file"
                 : code == ELOOP ? "a link on the way to it, not the host's database"
                                 : "cannot open its folder: " + ErrorWords(code);
        return false;
    }
    // The file layer's own test for a regular file, and for one that is ours
    // to write, which holds whoever we run as: a file with no write
    // permission at all is not. It comes before sqlite opens the file:
    // closing a descriptor of a file drops every lock that the process holds
    // on it, sqlite's among them.
    FileHandle file;
    FileKind kind = FileKind::None;
    int code = write ? FileOpenSharedIn(base.Folder, name, file, kind) : FileOpenReadIn(base.Folder, name, file, kind);
    (void)FileClose(file);
    if (code != 0) {
        switch (kind) {
        case FileKind::None:
            reason = "no such file";
            break;
        case FileKind::Link:
            reason = "a link, not the host's database";
            break;
        case FileKind::Regular:
        case FileKind::Other:
            reason = std::string(write ? "cannot open it for writing: " : "cannot open it: ") + ErrorWords(code);
            break;
        default:
            reason = "not a regular file";
            break;
        }
        return false;
    }
    if (int held = FileSqliteHold(base.Folder, path)) {
        reason =
            held == ELOOP ? "a link on the way to it, not the host's database" : "cannot open it: " + ErrorWords(held);
        return false;
    }
    base.Held = true;
    // One thread uses a connection: no lock of sqlite's own around each call.
    int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &base.Db, flags, nullptr) != SQLITE_OK) {
        reason = "cannot open it: " + base.Error();
        return false;
    }
    // sqlite opens a file that it may not write read-only without a word.
    if (write && sqlite3_db_readonly(base.Db, "main") != 0) {
        reason = "it cannot be written (read-only)";
        return false;
    }
    (void)sqlite3_busy_timeout(base.Db, static_cast<int>(busyWaitMs));
    return true;
}

// The caller of line 26 read and proved theirs, within the open database.
// failed tells a base that cannot be read from a caller who is not theirs.
bool ReadCaller(Base& base, const HostCaller& caller, BoardUser& user, bool& failed, std::string& reason)
{
    failed = false;
    std::uint32_t id = 0;
    std::string_view number = TrimBlanksAndTabs(caller.Number);
    bool digits = !number.empty() && number.size() <= 10;
    for (char c : number)
        digits = digits && c >= '0' && c <= '9';
    if (!digits || !ParseNumber(number, id) || id == 0 || id > LargestCount) {
        reason = "DOOR.SYS line 26 " + QuotedText(caller.Number) + " is no user id";
        return false;
    }
    sqlite3_stmt* statement = base.Prepare(std::string("SELECT ") + UserColumns + " FROM user AS u WHERE u.id = ?1");
    if (statement == nullptr) {
        failed = true;
        reason = "not the host's user base: " + base.Error();
        return false;
    }
    (void)sqlite3_bind_int64(statement, 1, id);
    int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) {
        reason = "no user " + DecimalText(id);
        return false;
    }
    if (step != SQLITE_ROW) {
        failed = true;
        reason = "cannot read user " + DecimalText(id) + ": " + base.Error();
        return false;
    }
    std::string why;
    HostNames names;
    UserRow row;
    RowOfColumns(statement, 0, row);
    if (!RowUser(row, id, user, names, why)) {
        reason = "user " + DecimalText(id) + ": " + why;
        return false;
    }
    std::string handle = EnigmaDropFileName(names.Handle, id);
    std::string realName = EnigmaDropFileName(names.RealName.empty() ? names.Handle : names.RealName, id);
    std::string which = "user " + DecimalText(id) + " " + QuotedText(user.Handle);
    if (TrimBlanksAndTabs(handle) != TrimBlanksAndTabs(caller.Handle)) {
        reason = which + " is not DOOR.SYS line 36 " + QuotedText(caller.Handle);
        return false;
    }
    if (TrimBlanksAndTabs(realName) != TrimBlanksAndTabs(caller.RealName)) {
        reason = which + " has the real name " + QuotedText(user.RealName.empty() ? user.Handle : user.RealName) +
                 ", not DOOR.SYS line 10 " + QuotedText(caller.RealName);
        return false;
    }
    return true;
}

// The program's groups that the user is in: "kelbrant-" and digits.
bool OwnGroups(Base& base, std::uint32_t id, std::vector<std::string>& groups, std::string& reason)
{
    sqlite3_stmt* statement = base.Prepare(
        "SELECT group_name FROM user_group_member WHERE user_id = ?1 AND group_name GLOB 'kelbrant-[0-9]*'"
        " AND NOT substr(group_name, 10) GLOB '*[^0-9]*' ORDER BY group_name");
    if (statement == nullptr) {
        reason = "not the host's user base: " + base.Error();
        return false;
    }
    (void)sqlite3_bind_int64(statement, 1, id);
    int step = 0;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string name;
        (void)ColumnText(statement, 0, name);
        groups.push_back(name);
    }
    if (step != SQLITE_DONE) {
        reason = "cannot read the groups: " + base.Error();
        return false;
    }
    return true;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What the change is: the level's property from and to, the groups to go.
struct Change {
    std::string Which;  // user 2 "alice"
    std::string Group;
    std::vector<std::string> Others;
    bool Property = false;  // the property needs writing
    bool Needed = false;
};

// Reads, proves and plans, within the open database.
bool PlanChange(Base& base, const HostCaller& caller, std::uint16_t newLevel, BoardUser& user, Change& change,
                bool& failed, std::string& reason)
{
    if (!ReadCaller(base, caller, user, failed, reason))
        return false;
    std::vector<std::string> groups;
    if (!OwnGroups(base, user.Number, groups, reason)) {
        failed = true;
        return false;
    }
    std::string property;
    sqlite3_stmt* statement =
        base.Prepare("SELECT prop_value FROM user_property WHERE user_id = ?1 AND prop_name = 'kelbrant_level'");
    if (statement == nullptr) {
        failed = true;
        reason = "not the host's user base: " + base.Error();
        return false;
    }
    (void)sqlite3_bind_int64(statement, 1, user.Number);
    int step = sqlite3_step(statement);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        failed = true;
        reason = "cannot read " + std::string(EnigmaLevelProperty) + ": " + base.Error();
        return false;
    }
    bool hasProperty = step == SQLITE_ROW && ColumnText(statement, 0, property);
    change.Which = "user " + DecimalText(user.Number) + " " + QuotedText(user.Handle);
    change.Group = EnigmaGroupOfLevel(newLevel);
    bool hasGroup = false;
    for (const std::string& group : groups) {
        if (group == change.Group)
            hasGroup = true;
        else
            change.Others.push_back(group);
    }
    change.Property = !hasProperty || property != DecimalText(newLevel);
    change.Needed = change.Property || !hasGroup || !change.Others.empty();
    return true;
}

std::string Head(const std::string& path)
{
    return "user base: " + path + ": ";
}

HostWrite Outcome(HostWriteOutcome outcome, std::string text)
{
    HostWrite write;
    write.Outcome = outcome;
    write.Text = std::move(text);
    return write;
}

bool Write(Base& base, std::uint32_t id, std::uint16_t newLevel, const Change& change, std::string& reason)
{
    sqlite3_stmt* property = base.Prepare(
        "INSERT INTO user_property (user_id, prop_name, prop_value) VALUES (?1, 'kelbrant_level', ?2)"
        " ON CONFLICT (user_id, prop_name) DO UPDATE SET prop_value = excluded.prop_value");
    sqlite3_stmt* others = base.Prepare(
        "DELETE FROM user_group_member WHERE user_id = ?1 AND group_name GLOB 'kelbrant-[0-9]*'"
        " AND NOT substr(group_name, 10) GLOB '*[^0-9]*' AND group_name <> ?2");
    sqlite3_stmt* group =
        base.Prepare("INSERT INTO user_group_member (group_name, user_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
    if (property == nullptr || others == nullptr || group == nullptr) {
        reason = "not the host's user base: " + base.Error();
        return false;
    }
    std::string level = DecimalText(newLevel);
    (void)sqlite3_bind_int64(property, 1, id);
    (void)sqlite3_bind_text(property, 2, level.data(), static_cast<int>(level.size()), SQLITE_TRANSIENT);
    (void)sqlite3_bind_int64(others, 1, id);
    (void)sqlite3_bind_text(others, 2, change.Group.data(), static_cast<int>(change.Group.size()), SQLITE_TRANSIENT);
    (void)sqlite3_bind_text(group, 1, change.Group.data(), static_cast<int>(change.Group.size()), SQLITE_TRANSIENT);
    (void)sqlite3_bind_int64(group, 2, id);
    for (sqlite3_stmt* statement : {property, others, group})
        if (sqlite3_step(statement) != SQLITE_DONE) {
            reason = "cannot write: " + base.Error();
            return false;
        }
    return true;
}

}  // namespace

HostFacts EnigmaFacts()
{
    HostFacts facts;
    facts.Name = "enigma";
    facts.Title = "ENiGMA\xAB";
    facts.RootVariable = "KELBRANT_ENIGMA";
    facts.Levels = {0, 65535};
    facts.RereadsUser = true;
    facts.CountsFromBase = true;
    facts.WithoutFlags =
        "ENiGMA\xAB keeps no flag sets; give the level a level action, and gate areas and menus with its group "
        "(GM[kelbrant-20])";
    return facts;
}

std::uint32_t EnigmaCallsOfNextCall(const BoardUser& user)
{
    return user.Calls + 1;
}

std::string_view EnigmaCallCountRule()
{
    return "ENiGMA\xAB"
           " counts the call at logon: DOOR.SYS line 16 gives login_count plus this one";
}

std::string EnigmaBasePath(std::string_view root)
{
    std::string path(root);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + std::string(EnigmaUserBase);
}

std::uint16_t EnigmaLegacyLevel(std::uint32_t id, bool sysop, bool member)
{
    if (id == 1 || sysop)
        return 100;
    return member ? 30 : 10;
}

std::string EnigmaGroupOfLevel(std::uint16_t level)
{
    return std::string(EnigmaGroupPrefix) + DecimalText(level);
}

std::string EnigmaDropFileName(std::string_view name, std::uint32_t id)
{
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t cp = NextCodePoint(name, i);
        bool control = cp < 0x20 || (cp >= 0x80 && cp < 0xA0);
        bool illegal =
            cp < 0x80 && std::string_view("/?<>\\:*|\"").find(static_cast<char>(cp)) != std::string_view::npos;
        if (!control && !illegal)
            kept.push_back(cp);
    }
    bool dots = !kept.empty();
    for (std::uint32_t cp : kept)
        dots = dots && cp == '.';
    if (dots || IsDeviceName(kept))
        kept.clear();
    while (!kept.empty() && (kept.back() == '.' || kept.back() == ' '))
        kept.pop_back();
    std::string out;
    std::size_t bytes = 0;
    for (std::uint32_t cp : kept) {
        bytes += Utf8Length(cp);
        if (bytes > 255)
            break;
        out += static_cast<char>(Cp437Byte(cp));
    }
    return out.empty() ? "user" + DecimalText(id) : out;
}

namespace {

// One of the walk's statements, ordered by user id, and the row it stands
// on: the walk goes down the users and each of these once, side by side,
// so that no user costs a lookup of its own.
struct Cursor {
    sqlite3_stmt* Statement = nullptr;
    bool Row = false;  // it stands on a row
    sqlite3_int64 Id = 0;

    // The next row whose user id is an integer (the host writes no other).
    bool Advance(Base& base, std::string& reason)
    {
        for (;;) {
            int step = sqlite3_step(Statement);
            if (step == SQLITE_DONE) {
                Row = false;
                return true;
            }
            if (step != SQLITE_ROW) {
                Row = false;
                reason = "cannot read on: " + base.Error();
                return false;
            }
            if (sqlite3_column_type(Statement, 0) != SQLITE_INTEGER)
                continue;
            Row = true;
            Id = sqlite3_column_int64(Statement, 0);
            return true;
        }
    }
    // Past the rows of the users before id; true when it stands on id's.
    bool Reach(Base& base, sqlite3_int64 id, bool& failed, std::string& reason)
    {
        while (Row && Id < id)
            if (!Advance(base, reason)) {
                failed = true;
                return false;
            }
        return Row && Id == id;
    }
};

// The properties read, by name, and the column of UserRow each fills.
struct PropertyName {
    std::string_view Name;
    int Column;
};
constexpr PropertyName Properties[] = {{"real_name", RealName},
                                       {"login_count", Logins},
                                       {"post_count", Posts},
                                       {"account_status", Status},
                                       {EnigmaLevelProperty, Level}};

}  // namespace

struct EnigmaBoard {
    Base Db;
    Cursor Users;       // id, user_name
    Cursor Properties;  // user_id, prop_name, prop_value
    Cursor Sysops;      // user_id of group "sysops"
    Cursor Members;     // user_id of group "users"
};

EnigmaBoard* OpenEnigmaBoard(std::string_view root, std::string& file, std::string& reason)
{
    file = EnigmaBasePath(root);
    auto* board = new EnigmaBoard;
    std::string why;
    if (!OpenBase(root, file, false, EnigmaBusyWaitMs, board->Db, why)) {
        reason = file + ": " + why;
        delete board;
        return nullptr;
    }
    // Each in the order of an index that the host's schema has: the walk
    // reads every row once and sorts nothing.
    Base& db = board->Db;
    board->Users.Statement = db.Prepare("SELECT id, user_name FROM user ORDER BY id");
    board->Properties.Statement =
        db.Prepare("SELECT user_id, prop_name, prop_value FROM user_property ORDER BY user_id");
    board->Sysops.Statement =
        db.Prepare("SELECT user_id FROM user_group_member WHERE group_name = 'sysops' ORDER BY user_id");
    board->Members.Statement =
        db.Prepare("SELECT user_id FROM user_group_member WHERE group_name = 'users' ORDER BY user_id");
    bool prepared = board->Users.Statement != nullptr && board->Properties.Statement != nullptr &&
                    board->Sysops.Statement != nullptr && board->Members.Statement != nullptr;
    // The users' cursor moves on when a user is asked for; the others stand
    // on their first row.
    if (!prepared || !board->Properties.Advance(db, why) || !board->Sysops.Advance(db, why) ||
        !board->Members.Advance(db, why)) {
        reason = file + ": not the host's user base: " + db.Error();
        delete board;
        return nullptr;
    }
    return board;
}

BoardStep NextEnigmaUser(EnigmaBoard& board, BoardUser& user, std::string& reason)
{
    Base& db = board.Db;
    int step = sqlite3_step(board.Users.Statement);
    if (step == SQLITE_DONE)
        return BoardStep::End;
    if (step != SQLITE_ROW) {
        reason = "cannot read on: " + db.Error();
        return BoardStep::Failed;
    }
    sqlite3_stmt* users = board.Users.Statement;
    sqlite3_int64 id = sqlite3_column_int64(users, 0);
    UserRow row;
    (void)ColumnText(users, 1, row.Name);
    bool failed = false;
    if (board.Properties.Reach(db, id, failed, reason)) {
        sqlite3_stmt* properties = board.Properties.Statement;
        do {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(properties, 1));
            std::string_view key =
                name == nullptr ? std::string_view()
                                : std::string_view(name, static_cast<std::size_t>(sqlite3_column_bytes(properties, 1)));
            for (const PropertyName& property : Properties)
                if (key == property.Name)
                    row.Has[At(property.Column)] = ColumnText(properties, 2, row.Text[At(property.Column)]);
            if (!board.Properties.Advance(db, reason))
                return BoardStep::Failed;
        } while (board.Properties.Row && board.Properties.Id == id);
    }
    row.Sysop = board.Sysops.Reach(db, id, failed, reason);
    row.Member = board.Members.Reach(db, id, failed, reason);
    if (failed)
        return BoardStep::Failed;
    if (id <= 0 || id > LargestCount) {
        reason = "user id " + std::to_string(id) + " is out of range";
        return BoardStep::Skipped;
    }
    std::string why;
    HostNames names;
    if (!RowUser(row, static_cast<std::uint32_t>(id), user, names, why)) {
        reason = "user " + std::to_string(id) + " " + QuotedText(user.Handle) + ": " + why;
        return BoardStep::Skipped;
    }
    return BoardStep::User;
}

void CloseEnigmaBoard(EnigmaBoard* board)
{
    delete board;
}

bool FindEnigmaCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason)
{
    std::string path = EnigmaBasePath(root);
    Base base;
    std::string why;
    bool failed = false;
    if (!OpenBase(root, path, false, EnigmaBusyWaitMs, base, why) || !ReadCaller(base, caller, user, failed, why)) {
        reason = path + ": " + why;
        return false;
    }
    // The host counts the call at logon, before any door.
    if (user.Calls == 0) {
        reason = path + ": user " + DecimalText(user.Number) + " " + QuotedText(user.Handle) +
                 " has no login_count while on a call: the host counts every call at logon";
        return false;
    }
    user.Calls -= 1;
    return true;
}

HostWrite PlanEnigmaLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel)
{
    std::string path = EnigmaBasePath(root);
    Base base;
    std::string why;
    BoardUser user;
    Change change;
    bool failed = true;
    if (!OpenBase(root, path, false, EnigmaBusyWaitMs, base, why) ||
        !PlanChange(base, caller, newLevel, user, change, failed, why))
        return Outcome(failed ? HostWriteOutcome::Failed : HostWriteOutcome::Refused,
                       Head(path) + "nothing would be written: " + why);
    std::string text = Head(path) + change.Which + ", login_count " + DecimalText(user.Calls) + ", post_count " +
                       DecimalText(user.MsgsPosted) + ", level " + DecimalText(user.Level) + ": ";
    if (!change.Needed)
        return Outcome(HostWriteOutcome::Unchanged, text + "holds " + std::string(EnigmaLevelProperty) + " " +
                                                        DecimalText(newLevel) + " and group " + change.Group +
                                                        " already");
    text += std::string(EnigmaLevelProperty) + " " + DecimalText(newLevel) + " and group " + change.Group;
    if (!change.Others.empty())
        text += " (" + Joined(change.Others) + " removed)";
    return Outcome(HostWriteOutcome::Written, text + " would be written once the display file is open");
}

HostWrite WriteEnigmaLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel)
{
    return WriteEnigmaLevelWaiting(root, caller, newLevel, EnigmaBusyWaitMs);
}

HostWrite WriteEnigmaLevelWaiting(std::string_view root, const HostCaller& caller, std::uint16_t newLevel,
                                  std::uint32_t busyWaitMs)
{
    std::string path = EnigmaBasePath(root);
    Base base;
    std::string why;
    if (!OpenBase(root, path, true, busyWaitMs, base, why))
        return Outcome(HostWriteOutcome::Failed, Head(path) + why + "; nothing written");
    // The write lock first, so that the user read and the write see one
    // state of the base.
    if (!base.Exec("BEGIN IMMEDIATE")) {
        int code = sqlite3_errcode(base.Db);
        if (code == SQLITE_BUSY)
            return Outcome(HostWriteOutcome::Failed, Head(path) + "the host kept it locked for " +
                                                         DecimalText(busyWaitMs) + " ms; nothing written");
        return Outcome(HostWriteOutcome::Failed,
                       Head(path) + "cannot begin a write: " + base.Error() + "; nothing written");
    }
    BoardUser user;
    Change change;
    bool failed = false;
    if (!PlanChange(base, caller, newLevel, user, change, failed, why)) {
        (void)base.Exec("ROLLBACK");
        return Outcome(failed ? HostWriteOutcome::Failed : HostWriteOutcome::Refused,
                       Head(path) + "nothing written: " + why);
    }
    std::string which =
        Head(path) + change.Which + ": level " + DecimalText(user.Level) + " -> " + DecimalText(newLevel);
    if (!change.Needed) {
        (void)base.Exec("ROLLBACK");
        return Outcome(HostWriteOutcome::Unchanged, which + ": holds " + std::string(EnigmaLevelProperty) + " " +
                                                        DecimalText(newLevel) + " and group " + change.Group +
                                                        " already");
    }
    if (!Write(base, user.Number, newLevel, change, why) || !base.Exec("COMMIT")) {
        if (why.empty())
            why = "cannot commit: " + base.Error();
        (void)base.Exec("ROLLBACK");
        return Outcome(HostWriteOutcome::Failed, which + ": " + why + "; nothing written");
    }
    std::string text =
        which + ": " + std::string(EnigmaLevelProperty) + " " + DecimalText(newLevel) + " and group " + change.Group;
    if (!change.Others.empty())
        text += " (" + Joined(change.Others) + " removed)";
    return Outcome(HostWriteOutcome::Written, text + ", written");
}
