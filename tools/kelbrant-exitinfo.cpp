// kelbrant-exitinfo: shows the fields of an EXITINFO.BBS record that kelbrant
// uses, and makes records for trying a setup without a host.
//
//   kelbrant-exitinfo show FILE
//   kelbrant-exitinfo make FILE [--name N] [--level N] [--calls N] [--msgs N]
//                     [--baud N] [--ansi|--no-ansi] [--flags A=X-------,...]
//                     [--size N]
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
#include "platform/Files.h"
#include "records/DropFile.h"
#include "records/ExitInfo.h"
#include "ratio/FlagMask.h"
#include "tools/ToolText.h"
#include "text/Cp437.h"

namespace {

// Beyond this length a record is of another layout, whose caller record lies
// elsewhere in the file.
constexpr std::size_t OtherLayoutSize = 2000;
// The --size limit, 1048576 bytes: Make builds the whole file in memory, so the size has to have a
// bound.
constexpr std::size_t LargestSize = 1u << 20;
constexpr std::uint8_t AnsiBit = 8;

// The values of a record when no option is given. The numbers are wider than the 16-bit fields
// they end up in so that one parser call can fill any of them; Make checks their range before it
// narrows them.
struct MakeOptions {
    std::string Name = "TEST CALLER";
    std::uint32_t Level = 10;
    std::uint32_t Calls = 1;
    std::uint32_t Msgs = 0;
    // A remote caller's rate: a record made for a test with a line attached
    // reaches that line. 0 is a local logon, which sends nothing to the line.
    std::uint32_t Baud = 38400;
    bool Ansi = true;
    std::uint8_t Flags[4] = {};
    std::uint32_t Size = ExitInfoSize;
};

void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: kelbrant-exitinfo show FILE\n"
                 "       kelbrant-exitinfo make FILE [--name N] [--level N] [--calls N] [--msgs N] [--baud N]\n"
                 "                         [--ansi|--no-ansi] [--flags A=XXXX----,...] [--size N]\n");
}

// Returns the exit code, so that a caller can report and leave in one statement.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "kelbrant-exitinfo: %s\n", message.c_str());
    return 2;
}

// FileReplace is given the path as a ShortText, so a name that does not fit is refused before
// anything is written.
bool MakeFileName(const char* name, ShortText& path)
{
    if (std::strlen(name) > ShortTextMax)
        return false;
    path = MakeText(name);
    return true;
}

int Show(const char* name)
{
    std::vector<std::uint8_t> data;
    std::size_t total = 0;
    bool opened = false;
    // At most 476 bytes are kept in data, while total is the length of the whole file: one of 3000
    // bytes gives 476 and 3000. The tests below use total to tell short, plain and long records
    // apart.
    if (int code = ReadWholeFile(name, data, ExitInfoSize, total, opened))
        return Fail(std::string("cannot ") + (opened ? "read " : "open ") + name + ": " + ErrorText(code));

    std::printf("file:          %s, %zu bytes\n", name, total);
    // Settled before any decoding, since the bytes of another kind of file would come out as
    // fields that mean nothing.
    DropFile kind = DropFileKind(name, data.data(), data.size());
    if (kind != DropFile::ExitInfo) {
        std::printf("This is a %s, not an EXITINFO.BBS, so its fields are not shown here.%s\n",
                    std::string(DropFileName(kind)).c_str(),
                    kind == DropFile::DoorSys
                        ? " kelbrant reads the 52-line DOOR.SYS as the host's record: `kelbrant-check --record "
                          "FILE DIR` shows what a run on it would do."
                        : " It carries no counts of calls and messages: kelbrant cannot decide from it.");
        return 1;
    }
    // DecodeExitInfo gets a bare pointer and no length, so a shorter file must not reach it.
    if (total < ExitInfoSize) {
        std::printf(
            "This file is shorter than the 476-byte record: kelbrant stops with \"%s\" and leaves it as it is.\n",
            RuntimeErrorLine(FileErrorShortRead, Location::ExitInfoRead).c_str());
        return 1;
    }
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
    // The fields are printed first all the same, so that the user can see that they look wrong.
    // 2001 bytes end here with exit code 1; 2000 bytes go on to the next test, which reports 1524
    // bytes after the record.
    if (total > OtherLayoutSize) {
        std::printf(
            "This record is %zu bytes long, so it is of another layout, in which the caller's record does"
            " not start at byte 241: the fields above are probably not the caller's, and kelbrant would"
            " read and change the wrong bytes. Set the host to write the 476-byte record.\n",
            total);
        return 1;
    }
    if (total > ExitInfoSize)
        std::printf("kelbrant uses the first 476 bytes and writes the %zu bytes after them back unchanged.\n",
                    total - ExitInfoSize);
    return 0;
}

// "A=XXXX----,c=-X------": eight characters of X or - for bits 0 to 7.
bool ReadFlags(std::string_view text, std::uint8_t flags[4], std::string& error)
{
    // Takes one item per turn. An empty text is accepted and changes nothing, a set that is not
    // named keeps its value, and a set named twice keeps the last one.
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        char letter = item.empty() ? '\0' : item[0];
        // Ten characters are the letter, the equals sign and eight flags. The length test also
        // guards the fixed indexes used below, and turns away the empty item of ",,".
        if (!IsSetLetter(letter) || item.size() != 10 || item[1] != '=') {
            error = "--flags takes SET=XXXXXXXX items, SET one of A to D: " + std::string(item);
            return false;
        }
        std::uint8_t value = 0;
        // The leftmost character is bit 0, so "XXXX----" gives 15 and "-X------" gives 2.
        for (unsigned bit = 0; bit < 8; ++bit) {
            char c = item[2 + bit];
            if (c == 'X' || c == 'x')
                value = static_cast<std::uint8_t>(value | (1u << bit));
            else if (c != '-') {
                error = "a flag set takes eight characters of X (set) or - (clear): " + std::string(item);
                return false;
            }
        }
        // Written only when the whole item is good, though items before a bad one are already
        // stored; Make gives up on an error, so they go nowhere.
        flags[SetOfLetter(letter)] = value;
    }
    return true;
}

// A name as typed (UTF-8) in the DOS code page; false for a character that
// the code page lacks.
bool NameToCp437(std::string_view name, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < name.size();) {
        auto b = static_cast<std::uint8_t>(name[i]);
        // ASCII is the same in both encodings and is copied as it is.
        if (b < 0x80) {
            out += name[i++];
            continue;
        }
        bool found = false;
        // Searches backwards: the upper 128 codes are turned into UTF-8 one after another until
        // one matches the name at this place. For "é" code 0x82 gives the same two bytes, so one
        // byte is added and i moves on by two. A letter typed as a base and a separate accent is
        // not found.
        for (unsigned c = 0x80; c < 0x100 && !found; ++c) {
            auto code = static_cast<std::uint8_t>(c);
            std::uint8_t utf8[4];
            std::size_t n = Cp437ToUtf8(&code, 1, utf8);
            // The length is tested first, so a name that breaks off inside a character is not read
            // past its end.
            if (i + n <= name.size() && std::memcmp(name.data() + i, utf8, n) == 0) {
                out += static_cast<char>(code);
                i += n;
                found = true;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

int Make(const char* name, int count, char** args)
{
    MakeOptions o;
    // Options are taken from left to right, so a later one replaces an earlier one.
    for (int i = 0; i < count; ++i) {
        std::string_view option = args[i];
        if (option == "--ansi") {
            o.Ansi = true;
            continue;
        }
        if (option == "--no-ansi") {
            o.Ansi = false;
            continue;
        }
        std::string_view value;
        // The split is at the first equals sign, so "--flags=A=XXXX----" gives the option
        // "--flags" and the value "A=XXXX----".
        std::size_t equals = option.find('=');
        if (option.substr(0, 2) == "--" && equals != std::string_view::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        } else if (i + 1 < count) {
            // The next argument is the value whatever it looks like, even when it starts with
            // dashes.
            value = args[++i];
        } else {
            Usage(stderr);
            return Fail(std::string(option) + " needs a value");
        }
        // The four options with the same range share one check; a null pointer means that the
        // option is none of them.
        std::uint32_t* number = option == "--level"   ? &o.Level
                                : option == "--calls" ? &o.Calls
                                : option == "--msgs"  ? &o.Msgs
                                : option == "--baud"  ? &o.Baud
                                                      : nullptr;
        if (number != nullptr) {
            // The limit of 65535 is what lets the casts to 16 bits further down keep the value
            // whole.
            if (!ReadDecimal(value, 65535, *number))
                return Fail(std::string(option) + " takes a number from 0 to 65535: " + std::string(value));
        } else if (option == "--size") {
            // ReadDecimal is given just the upper limit, so the lower one is tested here. It
            // guarantees that the record fits into the buffer made from this size.
            if (!ReadDecimal(value, LargestSize, o.Size) || o.Size < ExitInfoSize)
                return Fail("--size takes a number of bytes from 476 to " + std::to_string(LargestSize) + ": " +
                            std::string(value));
        } else if (option == "--name") {
            if (!NameToCp437(value, o.Name))
                return Fail("the name has a character that the DOS code page lacks: " + std::string(value));
            // Measured after the conversion, when a character is one byte; an accented letter
            // typed in UTF-8 would have counted as two or more.
            if (o.Name.size() > UserNameLongest)
                return Fail("the name is longer than " + std::to_string(UserNameLongest) + " characters");
        } else if (option == "--flags") {
            std::string error;
            if (!ReadFlags(value, o.Flags, error))
                return Fail(error);
        } else {
            Usage(stderr);
            return Fail("unknown option " + std::string(option));
        }
    }

    ShortText path;
    if (!MakeFileName(name, path))
        return Fail(std::string("the file name is too long: ") + name);
    // Starts as zeros, so that bytes which the encoder does not set have a known value.
    std::vector<std::uint8_t> bytes(o.Size, 0);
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

    ReplaceStep step = ReplaceStep::Create;
    if (int code = FileReplace(path, bytes.data(), bytes.size(), step))
        return Fail(std::string("cannot write ") + name + ": " + ErrorText(code));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without arguments the command is empty, matches nothing below and ends in the usage text
    // with exit code 2.
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "-h" || command == "--help") {
        Usage(stdout);
        return FinishOutput("kelbrant-exitinfo", 0);
    }
    if (command == "show" && argc == 3)
        return FinishOutput("kelbrant-exitinfo", Show(argv[2]));
    // A name that starts with a dash is refused, so "make --name X" does not make a file called
    // "--name"; "./-x" still works. With no options after the name, Make gets a count of 0 and
    // uses the defaults.
    if (command == "make" && argc >= 3 && argv[2][0] != '-')
        return FinishOutput("kelbrant-exitinfo", Make(argv[2], argc - 3, argv + 3));
    Usage(stderr);
    return 2;
}
