// kelbrant-check looking into the display files: real art as it circulates
// among boards, and small files made to show one fault each. A special level
// is configured, so that Special.ans and Special.ASC are the files shown.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/tests/ToolRunner.h"

namespace {

// Runs kelbrant-check on a scratch folder and compares what it prints about Special.ans, byte for
// byte, with expected text. Two table-driven tests, one over art read from disk and one over byte
// strings built in place, both go through CheckSpecial, which sets up the folder, runs the tool
// and cuts its output into findings and one table row. Each case gets a fresh folder, so the cases
// share only these path prefixes. The prefixes begin with "./" because the tool is run on ".".
const std::string Cfg = "./KELBRANT.CFG";
// Findings about what a display file holds name that file and its line.
const std::string Ans = "./Special.ans";

// One run seen three ways: the whole result, and two pieces cut from its standard output. FileRow
// stays empty when the table has no row for Special.ans, so a comparison with an expected row then
// fails.
struct DisplayRun {
    RunResult Run;
    std::string Findings;  // the output up to the blank line before the tables
    std::string FileRow;   // the row of Special.ans in the file table
};

// The default plain text ends with a Ctrl-Z so that Special.ASC adds no finding of its own, and
// the findings compared are those about the ANSI file.
DisplayRun CheckSpecial(const std::string& ansi, const std::string& plain = "plain\r\n\x1a")
{
    ScratchFolder folder;
    // Both actions set level 255, the level this line is for, so the configuration itself draws no
    // finding. No level uses the other six display files, so they can be left out.
    folder.Write("KELBRANT.CFG", "255 -1 255 255\r\n");
    folder.Write("Special.ans", ansi);
    folder.Write("Special.ASC", plain);
    DisplayRun result;
    result.Run = RunTool(KELBRANT_CHECK, {"."}, folder.Path);
    const std::string& out = result.Run.Out;
    // The + 1 keeps the newline that ends the last finding. Without a blank line, find gives npos,
    // npos + 1 wraps to 0, and Findings is empty.
    result.Findings = out.substr(0, out.find("\n\n") + 1);
    // The newline in front and the blank behind tie the match to the start of a table row:
    // findings begin with "./", and the table of levels has the name further along its lines.
    std::size_t row = out.find("\nSpecial.ans ");
    if (row != std::string::npos)
        result.FileRow = out.substr(row + 1, out.find('\n', row + 1) - row - 1);
    return result;
}

// Binary mode keeps carriage returns and the Ctrl-Z byte as they are on every platform. A file
// that cannot be opened gives an empty string, which the caller has to test for.
std::string ReadArt(const std::string& name)
{
    std::ifstream file(std::string(KELBRANT_ART_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Findings here includes the closing count line, unlike in MadeCase.
struct ArtCase {
    const char* Name;
    std::string Findings;
    const char* FileRow;
};

TEST(DisplayCheck, RealArtIsReadAsThePlayerReadsIt)
{
    // The art is optional: without its folder the test is reported as skipped, not failed.
    if (!std::filesystem::is_directory(KELBRANT_ART_DIR))
        GTEST_SKIP() << "no art folder at " << KELBRANT_ART_DIR;
    const std::string clean = Cfg + ": no problems found.\n";
    // Where a row says "Ctrl-Z, then SAUCE", BYTES less SHOWN is 129: the Ctrl-Z and the 128-byte
    // record, as in 2521 - 2392. In jah-menu.ans the record starts at 1856 with no Ctrl-Z before
    // it, so all 1856 + 128 = 1984 bytes are shown. The hold of bjasc192.ans is 133 * 60 s = 7980
    // s, or 2 h 13 min.
    const ArtCase cases[] = {
        {"bjasc192.ans",
         Ans +
             ":9: warning: Special.ans can hold a caller who never presses a key for up to 2 h 13 min: 133 key "
             "waits (Ctrl-A, 60 s each) and 0 pauses (Ctrl-B, 2 s each). In a local logon each key wait writes "
             "the carrier-lost line to the console.\n" +
             Cfg + ": 0 errors, 1 warning.\n",
         "Special.ans  2521   2392   133        0       2 h 13 min   no         Ctrl-Z, then SAUCE"},
        {"jah-menu.ans",
         Ans +
             ":23: warning: Special.ans can hold a caller who never presses a key for up to 2 min: 2 key waits "
             "(Ctrl-A, 60 s each) and 0 pauses (Ctrl-B, 2 s each). In a local logon each key wait writes the "
             "carrier-lost line to the console.\n" +
             Ans +
             ":23: warning: Special.ans has a SAUCE record at offset 1856 and no Ctrl-Z before it: the "
             "record's 128 bytes reach the caller, and the control codes among them act. Put a Ctrl-Z (byte "
             "26) before the record.\n" +
             Cfg + ": 0 errors, 2 warnings.\n",
         "Special.ans  1984   1984   2          0       2 min        no         at its end (SAUCE shown)"},
        {"nua.ans", clean, "Special.ans  514    385    0          0       0 s          no         Ctrl-Z, then SAUCE"},
        {"callers3.ans", clean,
         "Special.ans  1028   899    0          0       0 s          no         Ctrl-Z, then SAUCE"},
        {"jp!bi1.ans", clean,
         "Special.ans  1900   1771   0          0       0 s          no         Ctrl-Z, then SAUCE"},
        {"shd-sunr.ans", clean,
         "Special.ans  1772   1643   0          0       0 s          no         Ctrl-Z, then SAUCE"},
        {"rad2m-maxtronics.ans", clean,
         "Special.ans  6687   6558   0          0       0 s          no         Ctrl-Z, then SAUCE"},
    };
    for (const ArtCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string art = ReadArt(c.Name);
        // Stops the whole test at a file that could not be read; otherwise the tool would check an
        // empty display file and the mismatch would mislead.
        ASSERT_FALSE(art.empty());
        DisplayRun check = CheckSpecial(art);
        EXPECT_EQ(check.Run.Code, 0);
        EXPECT_EQ(check.Findings, c.Findings);
        EXPECT_EQ(check.FileRow, c.FileRow);
    }
}

struct MadeCase {
    const char* Claim;
    // Built from plain literals, which end at the first zero byte; a case with a zero byte inside
    // would need an explicit length.
    std::string Ansi;
    std::string Findings;  // without the closing count
    const char* FileRow;
};

TEST(DisplayCheck, EachFaultOfAMadeFileIsNamed)
{
    // Used by the last case, where 65535 bytes come first, so that the Ctrl-F is the last byte of
    // the first 65536 and its "A" the first byte after them. The total is 65535 + 2 + 70000 + 3 =
    // 135540, and all but the final Ctrl-Z are shown.
    const std::string big(70000, 'x');
    // Literals are split after a hex escape when a hex digit follows, since the escape would
    // swallow it: "\x06A" is the single byte 0x6A, not Ctrl-F and "A". Offsets count from 0 and
    // include control bytes, so in "Hi ^FA ^FZ" the second Ctrl-F is at 6.
    const MadeCase cases[] = {
        {"an empty file shows nothing", "", Ans + ": warning: Special.ans is empty: the caller is shown nothing.\n",
         "Special.ans  0      0      0          0       0 s          no         at its end"},
        {"a file that begins with a Ctrl-Z shows nothing",
         "\x1a"
         "text",
         Ans + ": warning: Special.ans begins with a Ctrl-Z: the caller is shown nothing.\n",
         "Special.ans  5      0      0          0       0 s          no         Ctrl-Z"},
        {"a file without a Ctrl-Z is shown to its last byte", "text\r\n",
         Ans + ": note: Special.ans has no Ctrl-Z: it is shown to its last byte, and so is anything appended to "
               "it.\n",
         "Special.ans  6      6      0          0       0 s          no         at its end"},
        {"unknown selectors are counted and the first is placed",
         "Hi \x06"
         "A \x06Z \x0b"
         "E \x0b"
         "F \x06"
         "1\x1a",
         Ans + ":1: warning: Special.ans has 3 macros whose selector letter kelbrant does not know, the first a "
               "Ctrl-F \"Z\" at offset 6: they insert nothing (Ctrl-F takes A, M or P; Ctrl-K takes A to E).\n",
         "Special.ans  18     17     0          0       0 s          no         Ctrl-Z"},
        {"a Ctrl-Z after a macro code is its selector, not the end",
         "\x06\x1a"
         "more\x01\x01\x1a",
         Ans +
             ":1: warning: Special.ans can hold a caller who never presses a key for up to 2 min: 2 key waits "
             "(Ctrl-A, 60 s each) and 0 pauses (Ctrl-B, 2 s each). In a local logon each key wait writes the "
             "carrier-lost line to the console.\n" +
             Ans +
             ":1: warning: Special.ans has 1 macro whose selector letter kelbrant does not know, the first "
             "a Ctrl-F \"^Z\" at offset 0: it inserts nothing (Ctrl-F takes A, M or P; Ctrl-K takes A to E).\n",
         "Special.ans  9      8      2          0       2 min        no         Ctrl-Z"},
        {"a macro code as the last byte takes the end as its selector", "end\x0b",
         Ans +
             ": note: Special.ans has no Ctrl-Z: it is shown to its last byte, and so is anything appended "
             "to it.\n" +
             Ans +
             ":1: warning: Special.ans has 1 macro whose selector letter kelbrant does not know, the first a "
             "Ctrl-K \"^Z\" at offset 3: it inserts nothing (Ctrl-F takes A, M or P; Ctrl-K takes A to E).\n",
         "Special.ans  4      4      0          0       0 s          no         at its end"},
        {"one key wait alone is no warning", "\x03Press a key \x01\x1a", "",
         "Special.ans  15     14     1          0       1 min        yes        Ctrl-Z"},
        {"a pause more is", "\x02\x03Press a key \x01\x1a",
         Ans + ":1: warning: Special.ans can hold a caller who never presses a key for up to 1 min 2 s: 1 key wait "
               "(Ctrl-A, 60 s each) and 1 pause (Ctrl-B, 2 s each).\n",
         "Special.ans  16     15     1          1       1 min 2 s    yes        Ctrl-Z"},
        {"the hold is placed at the line of its first pause", "one\r\ntwo\r\nthree \x02\x03 wait\x01\x1a",
         Ans + ":3: warning: Special.ans can hold a caller who never presses a key for up to 1 min 2 s: 1 key wait "
               "(Ctrl-A, 60 s each) and 1 pause (Ctrl-B, 2 s each).\n",
         "Special.ans  25     24     1          1       1 min 2 s    yes        Ctrl-Z"},
        {"UTF-8 box drawing is named", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 caf\xc3\xa9\r\n\x1a",
         Ans + ": warning: Special.ans is UTF-8 text (4 characters of two bytes or more), but kelbrant sends the "
               "DOS code page: each such character reaches the caller as two to four wrong ones. Save the file in "
               "code page 437.\n",
         "Special.ans  18     17     0          0       0 s          no         Ctrl-Z"},
        {"DOS code page blocks are not taken for UTF-8", "\xda\xc4\xbf \xdb\xb2\xb1\xb0\r\n\x1a", "",
         "Special.ans  11     10     0          0       0 s          no         Ctrl-Z"},
        {"codes beyond the first block and a macro across two blocks count",
         std::string(65535, 'x') +
             "\x06"
             "A" +
             big + "\x02\x02\x1a",
         "", "Special.ans  135540  135539  0          2       4 s          no         Ctrl-Z"},
    };
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(c.Claim);
        DisplayRun check = CheckSpecial(c.Ansi);
        // Warnings and notes leave the exit code at 0, so every case expects it, whatever its
        // findings.
        EXPECT_EQ(check.Run.Code, 0);
        std::string findings = check.Findings;
        // Cuts off the closing line, which reads either "no problems found" or a count. The blank
        // after the colon matters: a finding on a configuration line has a number there, so it
        // would stay and fail the comparison.
        findings = findings.substr(0, findings.rfind(Cfg + ": "));
        EXPECT_EQ(findings, c.Findings);
        EXPECT_EQ(check.FileRow, c.FileRow);
    }
}

}  // namespace
