// kelbrant-exitinfo: shows the fields of an EXITINFO.BBS record that kelbrant
// uses, and makes records for trying a setup without a host.
//
//   kelbrant-exitinfo show FILE
//   kelbrant-exitinfo make FILE [--name N] [--level N] [--calls N] [--msgs N]
//                     [--baud N] [--ansi|--no-ansi] [--flags A=X-------,...]
//                     [--size N] [--host synchronet|wwiv|generic]
//                     [--line-ends crlf|lf]
//
// A FILE named DOOR.SYS, or one made with --host, is a 52-line DOOR.SYS as
// that host writes it; any other is EXITINFO.BBS.
//
// Exit code: 0 done; 1 (show) the file is not a record that kelbrant reads as
// it is meant; 2 a wrong command line, or the file cannot be read or written.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/Ending.h"
#include "base/Messages.h"
#include "platform/Files.h"
#include "records/DoorSys.h"
#include "records/DropFile.h"
#include "records/ExitInfo.h"
#include "ratio/FlagMask.h"
#include "tools/ToolText.h"
#include "text/Cp437.h"

namespace {

// Beyond this length a record is of another layout, whose caller record lies
// elsewhere in the file.
constexpr std::size_t OtherLayoutSize = 2000;
// The limit, 1048576 bytes, holds both for what show reads and for what --size accepts, so a
// record of the largest size that make can write is still within the reach of show.
constexpr std::size_t LargestSize = 1u << 20;
constexpr std::uint8_t AnsiBit = 8;

// What make writes, starting from the values for options that are not given. The numbers are 32
// bits wide for the decimal reader, but Make holds level, calls, messages and rate to 65535, so
// its later casts to 16 bits lose nothing.
struct MakeOptions {
    std::string Name = "TEST CALLER";
    std::uint32_t Level = 10;
    std::uint32_t Calls = 1;
    std::uint32_t Msgs = 0;
    // A remote caller's rate: a record made for a test with a line attached
    // reaches that line. 0 is a local logon, which sends nothing to the line.
    std::uint32_t Baud = 38400;
    bool Ansi = true;
    // One byte for each set, A at index 0 to D at index 3. Bit 0 is the first of the eight
    // characters typed.
    std::uint8_t Flags[4] = {};
    std::uint32_t Size = ExitInfoSize;
    // Size alone cannot tell the default from a --size 476 that was typed, and the second must
    // still be refused for a DOOR.SYS. FlagsGiven does the same for --flags with all bits clear.
    bool SizeGiven = false;
    bool FlagsGiven = false;
};

// How each host writes DOOR.SYS: its line ends, its port line and its line
// 23, and the rest of its lines as the one it wrote for a test caller.
enum class Host : std::uint8_t { Synchronet, Wwiv, Generic };

// One host's way of writing the file. DoorSysText copies Lines and then overwrites those that
// depend on the options, so the empty strings in the tables are either places to be filled or
// lines that stay blank.
struct HostForm {
    const char* Name;
    Host Kind;
    // Used unless --line-ends chooses another.
    const char* LineEnd;
    bool PortColon;    // "COM1:" rather than "COM1"
    bool FlagLetters;  // line 23 holds the flags; else a conference list
    const char* Lines[DoorSysLines];
};

// Lines 10, 15, 16, 20, 23, 52 (and 1, 2, 5, 36) are filled from the options.
constexpr HostForm HostForms[] = {
    {"synchronet",
     Host::Synchronet,
     "\r\n",
     true,
     true,
     {"",
      "",
      "8",
      "1",
      "",
      "Y",
      "Y",
      "Y",
      "Y",
      "",
      "Testville, TS",
      "",
      "",
      "SECRET",
      "",
      "",
      "12/20/26",
      "1730",
      "28",
      "",
      "25",
      "N",
      "",
      "0",
      "01/01/70",
      "1",
      "Z",
      "0",
      "0",
      "0",
      "10330",
      "01/02/90",
      "/sbbs/node1/",
      "/sbbs/data/",
      "Sysop",
      "",
      "00:00",
      "Y",
      "N",
      "Y",
      "15",
      "0",
      "01/01/70",
      "08:15",
      "08:15",
      "32767",
      "0",
      "0",
      "0",
      "",
      "0",
      ""}},
    {"wwiv",
     Host::Wwiv,
     "\n",
     false,
     false,
     {"",
      "",
      "8",
      "1",
      "",
      "Y",
      "N",
      "N",
      "N",
      "",
      "Testville, CA",
      "555-555-1234",
      "",
      "X",
      "",
      "",
      "12/20/26",
      "1680",
      "28",
      "",
      "25",
      "Y",
      "",
      "0",
      "12/31/99",
      "2",
      "Y",
      "0",
      "0",
      "0",
      "0",
      "01/02/80",
      "/wwiv/data",
      "/wwiv/gfiles",
      "The New Sysop",
      "",
      "00:01",
      "Y",
      "N",
      "N",
      "7",
      "0",
      "12/20/26",
      "18:00",
      "00:01",
      "99",
      "0",
      "0",
      "0",
      "",
      "1",
      ""}},
    {"generic",
     Host::Generic,
     "\r\n",
     true,
     true,
     {"",       "",  "8", "1",        "",      "Y",        "Y",    "Y",  "Y",     "",  "Testville", "",         "",
      "SECRET", "",  "",  "01/01/27", "1440",  "60",       "",     "25", "N",     "",  "0",         "01/01/99", "1",
      "Y",      "0", "0", "0",        "0",     "01/01/90", "",     "",   "Sysop", "",  "00:00",     "Y",        "Y",
      "Y",      "7", "0", "01/01/27", "00:00", "00:00",    "9999", "0",  "0",     "0", "",          "0",        ""}},
};

// The match is exact, in small letters. The pointer leads into the constant table, so it stays
// valid for the whole run; null means an unknown name.
const HostForm* HostNamed(std::string_view name)
{
    for (const HostForm& form : HostForms)
        if (name == form.Name)
            return &form;
    return nullptr;
}

void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: kelbrant-exitinfo show FILE\n"
                 "       kelbrant-exitinfo make FILE [--name NAME] [--level N] [--calls N] [--msgs N] [--baud N]\n"
                 "                         [--ansi|--no-ansi] [--flags A=XXXX----,...] [--size N]\n"
                 "                         [--host synchronet|wwiv|generic] [--line-ends crlf|lf]\n"
                 "       kelbrant-exitinfo --help | --version\n"
                 "show tells the fields of an EXITINFO.BBS or a DOOR.SYS that kelbrant uses; make writes a\n"
                 "record for a test: a 476-byte EXITINFO.BBS, or, for a FILE named DOOR.SYS or with --host,\n"
                 "the 52-line DOOR.SYS as that host writes it (generic without --host).\n");
}

const char* const Tool = "kelbrant-exitinfo";

// Always gives 2, the code for a wrong command line or a failed file, so that a caller can refuse
// with a single return.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", Tool, message.c_str());
    return 2;
}

// The length is tested in bytes before the copy into the bounded text, so a path that is too long
// is refused and path is left untouched.
bool MakeFileName(const char* name, ShortText& path)
{
    if (std::strlen(name) > ShortTextMax)
        return false;
    path = MakeText(name);
    return true;
}

// DOOR.SYS as read, by kelbrant's own reader, with what tells the host's form.
int ShowDoorSys(const std::vector<std::uint8_t>& data)
{
    // The record has static storage, so it takes no room on the stack. ParseDoorSys fills it
    // before anything below reads it.
    static DoorSysRecord record;
    ParseDoorSys(record, data.data(), data.size());
    // The fields may be used only when there is no fault, so this test stands before any of them
    // is read. The text shown is the one for this fault and its line.
    if (record.Fault != DoorSysFault::None) {
        std::printf("This is a DOOR.SYS that kelbrant cannot use: it stops with \"%s\" and leaves it as it is.\n",
                    DoorSysFaultText(record.Fault, record.FaultLine, "DOOR.SYS").c_str());
        return 1;
    }
    const DoorSysFields& f = record.Fields;
    // Either kept line may be null, which is why each use below tests the pointer first and prints
    // an empty value instead.
    const DoorSysText* port = DoorSysKeptLine(record, DoorSysPortLine);
    const DoorSysText* flags = DoorSysKeptLine(record, DoorSysFlagsLine);
    // The kind of line end is judged from the port line alone: an end of two bytes is CR LF, and a
    // missing line counts as LF.
    bool crlf = port != nullptr && port->Place.EndLength == 2;
    std::printf("kind:          DOOR.SYS, %s line ends\n", crlf ? "CR LF" : "LF");
    std::printf("line 1:        %s\n", port != nullptr ? Printable(DoorSysValue(*port)).c_str() : "");
    std::printf("name:          %s\n", Printable(f.Name.View()).c_str());
    std::printf("ANSI:          %s\n", f.Ansi ? "yes" : "no");
    std::string line23 = flags != nullptr ? Printable(DoorSysValue(*flags)) : std::string();
    switch (f.FlagLine) {
    case DoorSysFlagLine::Letters:
        for (unsigned set = 0; set < 4; ++set)
            std::printf("flags %c:       %s\n", static_cast<char>('A' + set), FlagSetText(f.Flags[set]).c_str());
        break;
    case DoorSysFlagLine::ConferenceList:
        std::printf("flags:         none: line 23 is a conference list (\"%s\"), which kelbrant never rewrites\n",
                    line23.c_str());
        break;
    case DoorSysFlagLine::Unknown:
        std::printf(
            "flags:         none: line 23 (\"%s\") is neither flag letters nor a conference list, and "
            "kelbrant never rewrites it\n",
            line23.c_str());
        break;
    }
    std::printf("messages:      %u\n", static_cast<unsigned>(f.MsgsPosted));
    std::printf("level:         %u\n", static_cast<unsigned>(f.SecLevel));
    std::printf("calls:         %u\n", static_cast<unsigned>(f.Calls));
    // A rate of 0 is how a record marks a logon at the host itself, without a line.
    std::printf("connect rate:  %u%s\n", static_cast<unsigned>(f.Baud), f.Baud == 0 ? " (a local logon)" : "");
    return 0;
}

// Gives 0 for a record that is read as meant, 1 for a file that was read but is no such record,
// and 2, through Fail, when it cannot be read. The kind is settled first, then the length, and
// only then are fields decoded.
int Show(const char* name)
{
    std::vector<std::uint8_t> data;
    std::size_t total = 0;
    bool opened = false;
    // Read once, far enough for either record: what is shown is what was read.
    if (int code = ReadWholeFile(name, data, LargestSize, total, opened))
        return Fail(std::string("cannot ") + (opened ? "read " : "open ") + name + ": " + ErrorText(code));

    std::printf("file:          %s, %zu bytes\n", name, total);
    DropFile kind = DropFileKind(name, data.data(), data.size());
    if (kind == DropFile::DoorSys)
        return ShowDoorSys(data);
    if (kind != DropFile::ExitInfo) {
        std::printf("This is a %s, not an EXITINFO.BBS, so its fields are not shown here.%s\n",
                    std::string(DropFileName(kind)).c_str(),
                    kind == DropFile::DoorSys
                        ? " kelbrant reads the 52-line DOOR.SYS as the host's record: `kelbrant-check --record "
                          "FILE DIR` shows what a run on it would do."
                        : " It carries no counts of calls and messages: kelbrant cannot decide from it.");
        return 1;
    }
    // Must come before the decoding, because DecodeExitInfo gets a pointer and no length: with a
    // shorter file it would have to read past the data.
    if (total < ExitInfoSize) {
        std::printf(
            "This file is shorter than the 476-byte record: kelbrant stops with \"%s\" and leaves it as it is.\n",
            RuntimeErrorLine(FileErrorShortRead, Location::ExitInfoRead).c_str());
        return 1;
    }
    // One decoding fills both parts: the connect rate comes from info, everything else shown here
    // from user.
    ExitInfoRecord info;
    UserRecord user;
    DecodeExitInfo(data.data(), info, user);
    std::uint16_t baud = info.Baud;
    std::printf("name:          %s\n", Printable(user.Name.View()).c_str());
    std::printf("ANSI:          %s\n", (user.Attribute & AnsiBit) != 0 ? "yes" : "no");
    for (unsigned set = 0; set < 4; ++set)
        std::printf("flags %c:       %s\n", static_cast<char>('A' + set), FlagSetText(user.Flags[set]).c_str());
    std::printf("messages:      %u\n", static_cast<unsigned>(user.MsgsPosted));
    std::printf("level:         %u\n", static_cast<unsigned>(user.SecLevel));
    std::printf("calls:         %u\n", static_cast<unsigned>(user.Calls));
    std::printf("connect rate:  %u%s\n", static_cast<unsigned>(baud), baud == 0 ? " (a local logon)" : "");
    // Tested after the fields are printed, so the user can see for himself that they make no
    // sense. A file of 2000 bytes still passes with the note below and gives 0; one of 2001 bytes
    // gives 1.
    if (total > OtherLayoutSize) {
        std::printf(
            "This record is %zu bytes long, so it is of another layout, in which the caller's record does"
            " not start at byte 241: the fields above are probably not the caller's, and kelbrant would"
            " read and change the wrong bytes. Set the host to write the 476-byte record.\n",
            total);
        return 1;
    }
    // For a file of 500 bytes this reports the 24 bytes that follow the record.
    if (total > ExitInfoSize)
        std::printf("kelbrant uses the first 476 bytes and writes the %zu bytes after them back unchanged.\n",
                    total - ExitInfoSize);
    return 0;
}

// "A=XXXX----,c=-X------": eight characters of X or - for bits 0 to 7.
bool ReadFlags(std::string_view text, std::uint8_t flags[4], std::string& error)
{
    // Takes one item off the front in each round. An empty text gives no rounds and succeeds,
    // leaving the sets as they were, and a comma at the very end is accepted, since nothing is
    // left after it.
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        // Without a comma the position is npos, and substr then takes all the rest as the last
        // item.
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        char letter = item.empty() ? '\0' : item[0];
        // Ten characters are the letter, the equals sign and eight flags. The length is tested
        // before item[1] is read, and it also turns away the empty item between two commas.
        if (!IsSetLetter(letter) || item.size() != 10 || item[1] != '=') {
            error = "--flags takes SET=XXXXXXXX items, SET one of A to D: " + std::string(item);
            return false;
        }
        std::uint8_t value = 0;
        // The first character is bit 0, so the order is the reverse of a written binary number:
        // "XX------" gives 1 + 2 = 3, and "X------X" gives 1 + 128 = 129.
        for (unsigned bit = 0; bit < 8; ++bit) {
            char c = item[2 + bit];
            if (c == 'X' || c == 'x')
                value = static_cast<std::uint8_t>(value | (1u << bit));
            else if (c != '-') {
                error = "a flag set takes eight characters of X (set) or - (clear): " + std::string(item);
                return false;
            }
        }
        // Stored only once all eight characters have proved good. A set named twice keeps its last
        // value, and sets that are not named keep the 0 they started with. After a failure,
        // earlier items are already stored, which does no harm as Make then gives up.
        flags[SetOfLetter(letter)] = value;
    }
    return true;
}

// A name as typed (UTF-8) in the DOS code page; false for a character that
// the code page lacks.
bool NameToCp437(std::string_view name, std::string& out)
{
    out.clear();
    // The loop has no step of its own: each branch moves i on by the bytes it used, one for ASCII
    // and the whole sequence for other characters.
    for (std::size_t i = 0; i < name.size();) {
        auto b = static_cast<std::uint8_t>(name[i]);
        if (b < 0x80) {
            out += name[i++];
            continue;
        }
        bool found = false;
        // There is no table from UTF-8 to the code page, so each of the 128 upper codes is turned
        // into UTF-8 and compared with the text at i. For an e with an acute accent, the bytes C3
        // A9 match at code 0x82, and i moves on by 2.
        for (unsigned c = 0x80; c < 0x100 && !found; ++c) {
            auto code = static_cast<std::uint8_t>(c);
            std::uint8_t utf8[4];
            std::size_t n = Cp437ToUtf8(&code, 1, utf8);
            // The length is tested first, so that a sequence cut off at the end of the name is not
            // compared beyond it.
            if (i + n <= name.size() && std::memcmp(name.data() + i, utf8, n) == 0) {
                out += static_cast<char>(code);
                i += n;
                found = true;
            }
        }
        // Reached for a character outside the code page, such as the euro sign, and for bytes that
        // are not valid UTF-8. The output then holds only the part before it and must not be used.
        if (!found)
            return false;
    }
    return true;
}

// The options that make accepts. The names are repeated as strings in Make, so an entry added here
// has no effect until Make looks for it.
const std::vector<ToolOption> MakeOptions_ = {
    {"--name", "NAME"},
    {"--level", "N"},
    {"--calls", "N"},
    {"--msgs", "N"},
    {"--baud", "N"},
    {"--ansi", ""},
    {"--no-ansi", ""},
    {"--flags", "A=XXXXXXXX,..."},
    {"--size", "BYTES"},
    {"--host", "synchronet|wwiv|generic"},
    {"--line-ends", "crlf|lf"},
};

// Decides by the last part of the path alone: "test/DOOR.SYS" is looked at as "DOOR.SYS". No data
// is passed, since the file to be made need not exist yet.
bool NamedDoorSys(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return DropFileKind(name, nullptr, 0) == DropFile::DoorSys;
}

// Changes a to z only. The name is in the DOS code page by now, and its codes from 0x80 up,
// accented letters among them, stay as they are.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The 52 lines as the host writes them, with the caller's figures, ending
// each in lineEnd.
std::string DoorSysText(const MakeOptions& o, const HostForm& form, const char* lineEnd)
{
    std::string lines[DoorSysLines];
    for (std::size_t i = 0; i < DoorSysLines; ++i)
        lines[i] = form.Lines[i];
    std::string baud = std::to_string(o.Baud);
    // COM0 marks the local logon that a rate of 0 stands for. A rate of 38400 gives "COM1:" for
    // Synchronet and "COM1" for WWIV.
    lines[0] = std::string(o.Baud == 0 ? "COM0" : "COM1") + (form.PortColon ? ":" : "");
    // The rate stands on two lines, 2 and 5, and both have to agree.
    lines[1] = baud;
    lines[4] = baud;
    lines[9] = o.Name;
    if (form.Kind == Host::Wwiv)
        lines[12] = o.Name;
    lines[14] = std::to_string(o.Level);
    lines[15] = std::to_string(o.Calls);
    lines[19] = o.Ansi ? "GR" : "NG";
    // The columns are a plain array without a closing zero, so the string is assigned with its
    // length.
    if (form.FlagLetters) {
        char columns[DoorSysFlagColumns];
        EncodeDoorSysFlags(o.Flags, columns);
        lines[22].assign(columns, DoorSysFlagColumns);
    } else {
        // Any --flags are left out of this form; Make refuses them beforehand, so they are not
        // lost without a word.
        lines[22] = "1,2,3";
    }
    lines[35] = form.Kind == Host::Wwiv ? Upper(o.Name) : o.Name;
    lines[51] = std::to_string(o.Msgs);
    std::string text;
    // The last line gets its end too, so the text holds as many line ends as lines.
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

// Reads the options, checks them against the kind of file, builds all the bytes in memory and
// writes them in one step at the end. Every refusal comes before that step, so a wrong option
// leaves the file as it was. args holds what follows FILE.
int Make(const char* name, int count, char** args)
{
    MakeOptions o;
    ToolArguments given;
    if (!ReadToolArguments(Tool, count, args, 0, MakeOptions_, given))
        return 2;
    if (given.Help || given.Version)
        return Fail("--help and --version stand alone: kelbrant-exitinfo --help");
    if (!given.Words.empty())
        return Fail("make takes one FILE, then options: not " + Printable(given.Words[0]));
    if (given.Has("--ansi") && given.Has("--no-ansi"))
        return Fail("--ansi and --no-ansi: give one");
    if (given.Has("--no-ansi"))
        o.Ansi = false;
    // From here on, null means EXITINFO.BBS and anything else a DOOR.SYS in that form.
    const HostForm* form = nullptr;
    // --host decides before the file name does: "make TEST.BBS --host wwiv" writes a DOOR.SYS in
    // WWIV's form, and "make DOOR.SYS" alone takes the generic one.
    if (const std::string_view* host = given.Value("--host")) {
        form = HostNamed(*host);
        if (form == nullptr)
            return Fail("--host takes synchronet, wwiv or generic: " + Printable(*host));
    } else if (NamedDoorSys(name)) {
        form = HostNamed("generic");
    }
    // Handles the options that carry a value for the record. Those that match no branch, such as
    // --host and --line-ends, are looked up by name outside this loop.
    for (const auto& [option, value] : given.Given) {
        // The four plain numbers share one range and one message, so only the place to store them
        // is chosen here; null sends any other option to the branches below.
        std::uint32_t* number = option == "--level"   ? &o.Level
                                : option == "--calls" ? &o.Calls
                                : option == "--msgs"  ? &o.Msgs
                                : option == "--baud"  ? &o.Baud
                                                      : nullptr;
        if (number != nullptr) {
            if (!ReadDecimal(value, 65535, *number))
                return Fail(std::string(option) + " takes a number from 0 to 65535: " + std::string(value));
        } else if (option == "--size") {
            // The upper bound is tested while reading and the lower one after it. A size below 476
            // would leave too little room for the record that EncodeExitInfo writes.
            if (!ReadDecimal(value, LargestSize, o.Size) || o.Size < ExitInfoSize)
                return Fail("--size takes a number of bytes from 476 to " + std::to_string(LargestSize) + ": " +
                            std::string(value));
            o.SizeGiven = true;
        } else if (option == "--name") {
            if (!NameToCp437(value, o.Name))
                return Fail("the name has a character that the DOS code page lacks: " + std::string(value));
            // Measured after the conversion, when each character is one byte: an accented letter
            // counts once here, though it was typed as two bytes.
            if (o.Name.size() > UserNameLongest)
                return Fail("the name is longer than " + std::to_string(UserNameLongest) + " characters");
        } else if (option == "--flags") {
            std::string error;
            if (!ReadFlags(value, o.Flags, error))
                return Fail(error);
            o.FlagsGiven = true;
        }
    }

    // The checks that depend on the kind of file wait until the loop is done, so the order in
    // which the options were typed makes no difference.
    if (form == nullptr && given.Has("--line-ends"))
        return Fail("--line-ends is for DOOR.SYS: EXITINFO.BBS has no lines");
    ShortText path;
    if (!MakeFileName(name, path))
        return Fail(std::string("the file name is too long: ") + name);
    std::vector<std::uint8_t> bytes;
    if (form != nullptr) {
        if (o.SizeGiven)
            return Fail("--size is for EXITINFO.BBS: a DOOR.SYS has its 52 lines");
        if (o.FlagsGiven && !form->FlagLetters)
            return Fail("--flags: WWIV's DOOR.SYS holds a conference list on line 23, no flags");
        // Sets A to C take 24 letters, A to X, which leaves Y and Z for bits 0 and 1 of set D. The
        // mask 0xFC covers the other six: D=XX------ is 3 and passes, D=--X----- is 4 and is
        // refused.
        if (o.FlagsGiven && (o.Flags[3] & 0xFCu) != 0)
            return Fail("--flags: DOOR.SYS has letters for the bits of set D up to Z (its first two) only");
        // A line end inside the name would split its line and push every later one out of place,
        // and Ctrl-Z is the DOS mark for the end of a text. The record of EXITINFO.BBS has no
        // lines, so it needs no such test.
        if (o.Name.find_first_of("\r\n\x1a") != std::string::npos)
            return Fail("--name: a DOOR.SYS line cannot hold a line end or a Ctrl-Z");
        const char* lineEnd = form->LineEnd;
        if (const std::string_view* ends = given.Value("--line-ends")) {
            // Synchronet writes LF alone for a door set up as native.
            if (*ends != "crlf" && *ends != "lf")
                return Fail("--line-ends takes crlf or lf: " + Printable(*ends));
            lineEnd = *ends == "lf" ? "\n" : "\r\n";
        }
        std::string text = DoorSysText(o, *form, lineEnd);
        bytes.assign(text.begin(), text.end());
    } else {
        // Starts from zeros, so whatever the encoder does not set is 0. Bytes past the record get
        // a pattern that depends on their position, which makes a shifted or changed tail show:
        // byte 476 is 476 * 7 + 1 = 3333, kept as 5, and the next is 12.
        bytes.assign(o.Size, 0);
        UserRecord user;
        SetUserName(user, o.Name);
        user.Attribute = o.Ansi ? AnsiBit : 0;
        std::memcpy(user.Flags, o.Flags, 4);
        user.MsgsPosted = static_cast<std::uint16_t>(o.Msgs);
        user.SecLevel = static_cast<std::uint16_t>(o.Level);
        user.Calls = static_cast<std::uint16_t>(o.Calls);
        EncodeExitInfo(static_cast<std::uint16_t>(o.Baud), user, bytes.data());
        // A newer host's tail: bytes that kelbrant must hand back as they were.
        for (std::size_t i = ExitInfoSize; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }

    // FileReplace needs a place to report its step; the message below relies on the error code
    // alone.
    ReplaceStep step = ReplaceStep::Create;
    if (int code = FileReplace(path, bytes.data(), bytes.size(), step))
        return Fail(std::string("cannot write ") + name + ": " + ErrorText(code));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without arguments the command is empty, which passes every test below down to the last
    // return.
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "-h" || command == "--help") {
        Usage(stdout);
        return FinishOutput(Tool, 0);
    }
    if (command == "--version")
        return PrintVersion(Tool);
    // The count is tested before argv[2] is touched. A word too many is not ignored but falls
    // through to the refusals at the end.
    if (command == "show" && argc == 3 && argv[2][0] != '\0')
        return FinishOutput(Tool, Show(argv[2]));
    // A FILE may not begin with a dash, so that "make --name X" is not taken as a file called
    // --name. Make gets only the words after FILE; a file whose name does begin with a dash can be
    // given as "./-name".
    if (command == "make" && argc >= 3 && argv[2][0] != '-' && argv[2][0] != '\0')
        return FinishOutput(Tool, Make(argv[2], argc - 3, argv + 3));
    // Only wrong command lines get this far. The usage goes to standard error, and the tests below
    // add the one reason that fits, the missing FILE first, since the messages after it assume
    // that there is one.
    Usage(stderr);
    if ((command == "show" || command == "make") && (argc < 3 || argv[2][0] == '\0'))
        return Fail(std::string(command) + " needs a FILE, not an empty name");
    if (command == "show")
        return Fail("show takes one FILE");
    if (command == "make")
        return Fail("make takes the FILE first, then its options");
    if (!command.empty())
        return Fail("unknown command " + Printable(command) + ": show or make");
    return 2;
}
