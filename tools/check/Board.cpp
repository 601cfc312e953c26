/*
 * Goes through the user records of a board and works out, for each active caller, what the
 * configuration would decide at the next call. CheckBoard reads the configuration, opens the board
 * and takes one user at a time: Judge turns the record into a Verdict, Count adds it to
 * BoardTotals, and the printer for the chosen format may write it out at once. The closing report
 * and the JSON summary are built from the totals alone, after the board is closed. The exit code
 * is 2 when the check could not be completed, 1 when some run would fail, and 0 otherwise.
 */
#include "tools/check/Board.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include "base/Messages.h"
#include "config/Configuration.h"
#include "hosts/Hosts.h"
#include "ratio/Decision.h"
#include "ratio/FlagMask.h"
#include "tools/ToolText.h"
#include "tools/check/Common.h"

namespace {

// How many skipped records are named one by one.
constexpr std::size_t NamedSkips = 5;
// The histogram's buckets, in quarters of the ratio: up to 1/4, 2/4, 3/4 and
// 4/4 keep it, up to 5/4, 6/4, 8/4 and beyond are over it.
constexpr unsigned BucketQuarters[] = {1, 2, 3, 4, 5, 6, 8};
// Seven bounds make eight buckets; the last has no upper bound.
constexpr std::size_t Buckets = sizeof BucketQuarters / sizeof BucketQuarters[0] + 1;
constexpr std::size_t BarWidth = 40;

// Values above 16 bits stop at 65535 instead of wrapping: 70000 would otherwise turn into 4464 and
// look like a modest count.
std::uint16_t Clamp16(std::uint32_t value)
{
    return value > 0xFFFFu ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(value);
}

// One active caller as the run would meet them.
struct Verdict {
    // Calls and Posts are the figures handed to the decision, after the limits in Judge, and may
    // differ from those in the record.
    std::uint16_t Calls = 0;
    std::uint16_t Posts = 0;
    // While this is false, Line and Action hold only their initial values and Problem tells why. A
    // Problem can also come with a line, when the flag mask is malformed.
    bool HasLine = false;
    std::uint32_t Line = 0;
    ActionResult Action;
    std::uint8_t FlagsBefore = 0;  // the set that a flag action names, before it
    std::string Problem;           // why the run would fail; empty when it would not
    bool HostKeeps = true;
};

// What the callers of one level add up to. The fields about the line are filled by the first
// caller that has one and hold for the whole level. Classes also counts callers with a malformed
// mask, while Moves, FlagMoves and Histogram leave them out.
struct LevelStats {
    std::uint32_t Callers = 0;
    bool HasLine = false;
    std::uint32_t Line = 0;
    std::string LineText;
    std::int16_t Ratio = 0;
    bool ActionIsLevel = true;
    std::uint32_t Classes[4] = {};                 // by RatioClass
    std::map<std::uint16_t, std::uint32_t> Moves;  // new level: callers
    // (class bad, set, before, after): callers, for flag actions.
    std::map<std::uint32_t, std::uint32_t> FlagMoves;
    std::uint32_t Histogram[Buckets] = {};
    std::uint32_t Fails = 0;
    std::string Problem;
    std::uint32_t NotKept = 0;
};

// Read equals Callers, Deleted, Inactive and Unreadable together, since each record ends up in
// exactly one of these. Levels is an ordered map, so the output lists levels in ascending order.
struct BoardTotals {
    std::uint32_t Read = 0;  // records walked
    std::uint32_t Callers = 0;
    std::uint32_t Deleted = 0;
    std::uint32_t Inactive = 0;
    std::uint32_t Unreadable = 0;
    std::uint32_t Failing = 0;
    std::uint32_t NotKept = 0;
    std::vector<std::pair<std::uint32_t, std::string>> Skips;  // the first few: record, reason
    std::map<std::uint16_t, LevelStats> Levels;
};

// Compares by multiplying, so no fraction is lost. With ratio 5, 30 calls and 4 posts, 120 is
// above 5 * 5 * 4 = 100 but not above 6 * 5 * 4 = 120, which gives bucket 5. The ratio must be
// positive: a negative one would become a huge unsigned number and match the first bucket.
std::size_t Bucket(std::int16_t ratio, std::uint16_t calls, std::uint16_t posts)
{
    // As the decision counts them: 0 counts as 1.
    std::uint64_t c = calls == 0 ? 1 : calls;
    // 64 bits are needed: 8 * 32767 * 65535 does not fit in 32.
    std::uint64_t m = posts == 0 ? 1 : posts;
    for (std::size_t b = 0; b + 1 < Buckets; ++b)
        if (c * 4 <= std::uint64_t{BucketQuarters[b]} * static_cast<std::uint64_t>(ratio) * m)
            return b;
    return Buckets - 1;
}

// Works in whole quarters to avoid floating point: ratio 5 and 3 quarters make 15, that is 3 and a
// remainder of 3, written "3.75".
std::string Quarters(std::int16_t ratio, unsigned quarters)
{
    std::uint32_t fourTimes = static_cast<std::uint32_t>(ratio) * quarters;
    std::string text = Number(fourTimes / 4);
    if (fourTimes % 4 != 0)
        text += fourTimes % 4 == 2 ? ".5" : fourTimes % 4 == 1 ? ".25" : ".75";
    return text;
}

// Whether the host keeps the new level: within its range and, for a host
// that needs a definition of each level a caller holds (Mystic), defined
// there unless the caller holds it already.
bool HostKeepsMove(HostKind host, const HostLevelDefinitions& defined, std::uint16_t from, std::uint16_t to)
{
    if (!HostKeepsLevel(host, to))
        return false;
    // Comes after the range test, so even an unchanged level has to lie within the host's range.
    if (!defined.Needed || to == from)
        return true;
    // When the definitions are needed but were not read, no change of level counts as kept.
    return defined.Read && std::find(defined.Levels.begin(), defined.Levels.end(), to) != defined.Levels.end();
}

Verdict Judge(HostKind host, const HostLevelDefinitions& defined, const ConfigurationTable& table,
              const BoardUser& user)
{
    Verdict v;
    HostFacts facts = FactsOfHost(host);
    v.Calls = Clamp16(HostCallsOfNextCall(host, user));
    // The host's own ceiling for posts applies first, then the 16-bit one.
    v.Posts = Clamp16(user.MsgsPosted < facts.HighestPosts ? user.MsgsPosted : facts.HighestPosts);
    LevelEntry entry;
    ConfigurationLine where;
    StepOutcome found = FindLevelEntry(table, user.Level, entry, &where);
    if (Stops(found)) {
        // The general configuration error says little by itself, so the line after it, which may
        // give the detail, is added. Other messages stand alone.
        v.Problem = found.Lines.empty() ? std::string() : found.Lines[0];
        if (found.Lines.size() > 1 && found.Lines[0] == MessageConfigError)
            v.Problem += " " + found.Lines[1];
        return v;
    }
    v.HasLine = true;
    v.Line = where.Number;
    // For a user without flags, four empty sets take their place, so DecideAction gets an array
    // either way.
    static const std::uint8_t NoFlags[4] = {};
    const std::uint8_t* flags = user.HasFlags ? user.Flags : NoFlags;
    v.Action = DecideAction(entry, v.Calls, v.Posts, flags);
    if (!v.Action.IsLevel) {
        // Action.Set indexes the four flag bytes, so it has to be from 0 to 3; the printers show
        // it as a letter from A.
        v.FlagsBefore = flags[v.Action.Set];
        if (!v.Action.MaskValid)
            v.Problem = "a malformed flag mask:" + std::string(MessageBadMask);
        // WithoutFlags is a text that explains why a host does not keep flags; an empty one means
        // that it does. PrintReport prints the same text.
        v.HostKeeps = facts.WithoutFlags.empty();
    } else {
        v.HostKeeps = HostKeepsMove(host, defined, user.Level, v.Action.Level);
    }
    return v;
}

// Adds one verdict to the totals and to its level. A caller without a line leaves early, before
// anything that reads Action, and one with a malformed mask leaves after its class is counted.
// Each failing caller thus raises Fails and Failing once, and only a decision that would be
// carried out reaches the moves and the histogram.
void Count(BoardTotals& totals, const BoardUser& user, const Verdict& v, const ConfigurationTable& table)
{
    ++totals.Callers;
    LevelStats& level = totals.Levels[user.Level];
    ++level.Callers;
    if (!v.HasLine) {
        ++level.Fails;
        level.Problem = v.Problem;
        ++totals.Failing;
        return;
    }
    if (!level.HasLine) {
        // The verdict carries only the line's number, so its text and ratio are looked up again.
        // The outcome can be ignored because Judge found the entry for this same level in this
        // same table.
        LevelEntry entry;
        ConfigurationLine where;
        (void)FindLevelEntry(table, user.Level, entry, &where);
        level.HasLine = true;
        level.Line = where.Number;
        level.LineText = Printable(where.Text.View());
        level.Ratio = entry.Ratio;
        level.ActionIsLevel = entry.ActionIsLevel;
    }
    ++level.Classes[static_cast<unsigned>(v.Action.Class)];
    if (!v.Problem.empty()) {
        ++level.Fails;
        level.Problem = v.Problem;
        ++totals.Failing;
        return;
    }
    // A flag move is packed into one number to serve as a map key: bit 24 for the bad class, then
    // a byte each for set, flags before and flags after. A bad action on set B from 0x05 to 0x04
    // is 0x01010504. PrintReport takes the key apart with the same shifts, so the two must change
    // together.
    if (v.Action.IsLevel)
        ++level.Moves[v.Action.Level];
    else
        ++level.FlagMoves[(v.Action.Bad ? 1u << 24 : 0u) | std::uint32_t{v.Action.Set} << 16 |
                          std::uint32_t{v.FlagsBefore} << 8 | v.Action.Value];
    // A ratio of 0 or below has no quarters to sort by, and Bucket could not handle a negative
    // one.
    if (level.Ratio > 0)
        ++level.Histogram[Bucket(level.Ratio, v.Calls, v.Posts)];
    if (!v.HostKeeps) {
        ++level.NotKept;
        ++totals.NotKept;
    }
}

std::string ClassCell(const Verdict& v)
{
    return v.HasLine ? std::string(RatioClassName(v.Action.Class)) : std::string();
}

// CSV: a field with a comma, a quote or a line end is quoted, its quotes doubled.
std::string CsvField(const std::string& text)
{
    // A field without special characters goes out as it is; a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The column order is repeated by hand in PrintCsvRow; a column added here needs its field there,
// in the same place.
const char* const CsvHeader =
    "record,handle,real_name,level,calls,messages,class,new_level,flag_set,flags,new_flags,host_keeps,problem\n";

void PrintCsvRow(const BoardUser& user, const Verdict& v)
{
    bool flags = v.HasLine && !v.Action.IsLevel;
    // A caller whose run would fail, or whose action concerns flags, keeps the present level in
    // this column.
    std::uint16_t newLevel = v.HasLine && v.Action.IsLevel && v.Problem.empty() ? v.Action.Level : user.Level;
    std::string row = Number(user.Number) + "," + CsvField(Printable(user.Handle)) + "," +
                      CsvField(Printable(user.RealName)) + "," + Number(user.Level) + "," + Number(v.Calls) + "," +
                      Number(v.Posts) + "," + ClassCell(v) + "," + Number(newLevel) + ",";
    if (flags) {
        row += std::string(1, static_cast<char>('A' + v.Action.Set)) + "," + FlagSetText(v.FlagsBefore) + "," +
               (v.Problem.empty() ? FlagSetText(v.Action.Value) : FlagSetText(v.FlagsBefore));
    } else {
        // Two commas leave three empty columns, together with the commas on either side, so each
        // row has as many fields as the header.
        row += ",,";
    }
    row += std::string(",") + (v.HostKeeps ? "yes" : "no") + "," + CsvField(Printable(v.Problem)) + "\n";
    std::fputs(row.c_str(), stdout);
}

// The tests go from the gravest case down: no line, a line whose action would end the run, then
// the level or flag change. The note that the host keeps the old value appears only when there is
// a change to speak of.
void PrintListLine(HostKind host, const BoardUser& user, const Verdict& v)
{
    std::string line = "record " + Number(user.Number) + " \"" + Printable(user.Handle) + "\" (" +
                       Printable(user.RealName) + "): level " + Number(user.Level) + ", calls " + Number(v.Calls) +
                       ", messages " + Number(v.Posts) + ": ";
    if (!v.HasLine) {
        line += "no line: " + Printable(v.Problem);
    } else {
        line += std::string(RatioClassName(v.Action.Class)) + ", ";
        if (!v.Problem.empty())
            line += "the run ends: " + Printable(v.Problem);
        else if (v.Action.IsLevel)
            line += "level " + Number(user.Level) + " -> " + Number(v.Action.Level);
        else
            line += "flag set " + std::string(1, static_cast<char>('A' + v.Action.Set)) + " " +
                    FlagSetText(v.FlagsBefore) + " -> " + FlagSetText(v.Action.Value);
        if (v.Problem.empty() && !v.HostKeeps)
            line += " (" + Printable(FactsOfHost(host).Title) + " keeps the old " +
                    (v.Action.IsLevel ? "level" : "flags") + ")";
    }
    std::printf("%s\n", line.c_str());
}

using JsonOut = rapidjson::Writer<rapidjson::FileWriteStream>;

void JsonString(JsonOut& json, const std::string& text)
{
    // The length is passed along, so a zero byte inside the text would not cut it short.
    json.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void JsonKeyString(JsonOut& json, const char* key, const std::string& text)
{
    json.Key(key);
    JsonString(json, text);
}

void JsonKeyNumber(JsonOut& json, const char* key, std::uint64_t value)
{
    json.Key(key);
    json.Uint64(value);
}

// Every caller gets the same keys, with null where a value does not apply, so a reader can count
// on each key. The writer expects one value after each key, which is why both branches below write
// all three flag entries.
void PrintJsonCaller(JsonOut& json, const BoardUser& user, const Verdict& v)
{
    json.StartObject();
    JsonKeyNumber(json, "record", user.Number);
    JsonKeyString(json, "handle", Printable(user.Handle));
    JsonKeyString(json, "real_name", Printable(user.RealName));
    JsonKeyNumber(json, "level", user.Level);
    JsonKeyNumber(json, "calls", v.Calls);
    JsonKeyNumber(json, "messages", v.Posts);
    json.Key("class");
    if (v.HasLine)
        JsonString(json, std::string(RatioClassName(v.Action.Class)));
    else
        json.Null();
    // A caller without a line counts as a level case here, which makes its three flag fields null
    // and keeps its Action out of the output.
    bool level = !v.HasLine || v.Action.IsLevel;
    JsonKeyNumber(json, "new_level", level && v.HasLine && v.Problem.empty() ? v.Action.Level : user.Level);
    json.Key("flag_set");
    if (level) {
        json.Null();
        json.Key("flags");
        json.Null();
        json.Key("new_flags");
        json.Null();
    } else {
        JsonString(json, std::string(1, static_cast<char>('A' + v.Action.Set)));
        JsonKeyString(json, "flags", FlagSetText(v.FlagsBefore));
        JsonKeyString(json, "new_flags", FlagSetText(v.Problem.empty() ? v.Action.Value : v.FlagsBefore));
    }
    json.Key("host_keeps");
    json.Bool(v.HostKeeps);
    json.Key("problem");
    if (v.Problem.empty())
        json.Null();
    else
        JsonString(json, Printable(v.Problem));
    json.EndObject();
}

// Writes members, not an object of its own: it has to be called while the outermost object is open
// and after the callers array has ended.
void PrintJsonSummary(JsonOut& json, const BoardTotals& totals)
{
    json.Key("summary");
    json.StartObject();
    JsonKeyNumber(json, "users_read", totals.Read);
    JsonKeyNumber(json, "callers", totals.Callers);
    JsonKeyNumber(json, "deleted", totals.Deleted);
    JsonKeyNumber(json, "inactive", totals.Inactive);
    JsonKeyNumber(json, "unreadable", totals.Unreadable);
    JsonKeyNumber(json, "failing", totals.Failing);
    JsonKeyNumber(json, "host_does_not_keep", totals.NotKept);
    json.EndObject();
    json.Key("skipped");
    json.StartArray();
    // Holds only the first few skipped records; the full counts are in the summary above.
    for (const auto& [record, reason] : totals.Skips) {
        json.StartObject();
        JsonKeyNumber(json, "record", record);
        JsonKeyString(json, "reason", Printable(reason));
        json.EndObject();
    }
    json.EndArray();
    json.Key("levels");
    json.StartArray();
    for (const auto& [number, level] : totals.Levels) {
        json.StartObject();
        JsonKeyNumber(json, "level", number);
        JsonKeyNumber(json, "callers", level.Callers);
        json.Key("line");
        if (level.HasLine)
            json.Uint(level.Line);
        else
            json.Null();
        for (RatioClass c : Classes)
            JsonKeyNumber(json, std::string(RatioClassName(c)).c_str(), level.Classes[static_cast<unsigned>(c)]);
        JsonKeyNumber(json, "failing", level.Fails);
        JsonKeyNumber(json, "host_does_not_keep", level.NotKept);
        json.EndObject();
    }
    json.EndArray();
}

std::string Callers(std::uint32_t count)
{
    return Number(count) + (count == 1 ? " caller" : " callers");
}

// Runs over the buckets twice: the first pass builds the labels and finds the widest, the second
// prints with that width so that the bars line up.
void PrintHistogram(const LevelStats& level)
{
    std::uint32_t most = 0;
    for (std::uint32_t count : level.Histogram)
        most = count > most ? count : most;
    std::printf("  calls per message posted (a caller above %d is over the ratio):\n", level.Ratio);
    std::vector<std::string> labels;
    std::size_t width = 0;
    for (std::size_t b = 0; b < Buckets; ++b) {
        // The upper bound belongs to the bucket. For ratio 4 the labels run "up to 1", "1 to 2"
        // and so on to "above 8", and a caller at exactly 2 is counted in "1 to 2".
        std::string label = b == 0             ? "up to " + Quarters(level.Ratio, BucketQuarters[0])
                            : b + 1 == Buckets ? "above " + Quarters(level.Ratio, BucketQuarters[b - 1])
                                               : Quarters(level.Ratio, BucketQuarters[b - 1]) + " to " +
                                                     Quarters(level.Ratio, BucketQuarters[b]);
        width = label.size() > width ? label.size() : width;
        labels.push_back(label);
    }
    for (std::size_t b = 0; b < Buckets; ++b) {
        std::uint32_t count = level.Histogram[b];
        // Rounded up, so a bucket that has any caller shows at least one mark: 1 caller against a
        // fullest bucket of 100 gives (40 + 99) / 100 = 1, while the fullest gives 40.
        std::size_t bar = most == 0 ? 0 : (std::size_t{count} * BarWidth + most - 1) / most;
        std::printf("    %-*s |%-*s %u\n", static_cast<int>(width), labels[b].c_str(), static_cast<int>(BarWidth),
                    std::string(bar, '#').c_str(), count);
        // Four quarters are the ratio itself, so the dividing line belongs right after the bucket
        // that ends there.
        if (b + 1 < Buckets && BucketQuarters[b] == 4)
            std::printf("    %s-+- ratio %d: the callers below are over it\n", std::string(width, '-').c_str(),
                        level.Ratio);
    }
}

void PrintReport(HostKind host, const HostLevelDefinitions& defined, const std::string& file, const std::string& config,
                 const BoardTotals& totals)
{
    HostFacts facts = FactsOfHost(host);
    std::uint32_t skipped = totals.Deleted + totals.Inactive + totals.Unreadable;
    std::printf("board:          %s, %s\n", Printable(facts.Title).c_str(), Printable(file).c_str());
    std::printf("users:          %u read: %s, %u skipped (%u deleted, %u inactive, %u unreadable)\n", totals.Read,
                Callers(totals.Callers).c_str(), skipped, totals.Deleted, totals.Inactive, totals.Unreadable);
    for (const auto& skip : totals.Skips)
        std::printf("                skipped %s\n", Printable(skip.second).c_str());
    // Skips stops growing at NamedSkips, so the rest is given only as a number.
    if (skipped > totals.Skips.size())
        std::printf("                and %u more skipped\n", skipped - static_cast<std::uint32_t>(totals.Skips.size()));
    std::printf("the coming call: %s\n", Printable(HostCallCountRule(host)).c_str());
    std::printf("configuration:  %s\n", Printable(config).c_str());

    // Both lists are filled while the levels are printed and come out after them, so that what
    // needs attention stands together at the end.
    std::vector<std::string> noLine;
    std::vector<std::string> notKept;
    for (const auto& [number, level] : totals.Levels) {
        if (!level.HasLine) {
            // Only the plain lack of a line is gathered for the list below; another problem, such
            // as an error in the configuration, is printed here with its own text.
            if (level.Problem == MessageNoLevel)
                noLine.push_back("  level " + Number(number) + ": " + Callers(level.Callers));
            else
                std::printf("\nlevel %u: %s would end the run: %s\n", number, Callers(level.Callers).c_str(),
                            Printable(level.Problem).c_str());
            continue;
        }
        std::printf("\nlevel %u, line %u \"%s\": %s\n", number, level.Line, level.LineText.c_str(),
                    Callers(level.Callers).c_str());
        for (RatioClass c : Classes)
            if (level.Classes[static_cast<unsigned>(c)] != 0)
                std::printf("  %-9s %u\n", std::string(RatioClassName(c)).c_str(),
                            level.Classes[static_cast<unsigned>(c)]);
        for (const auto& [to, count] : level.Moves) {
            // Moves stores only the new level, so the question is asked again. With the same host,
            // definitions and levels it gets the answer that Judge got.
            bool kept = HostKeepsMove(host, defined, number, to);
            std::printf("  %u -> %u: %s%s\n", number, to, Callers(count).c_str(),
                        kept ? "" : " (the host keeps the old level)");
            if (!kept)
                notKept.push_back("  level " + Number(number) + " -> " + Number(to) + ": " + Callers(count) +
                                  (count == 1 ? " keeps " : " keep ") + Number(number));
        }
        for (const auto& [key, count] : level.FlagMoves) {
            auto set = static_cast<char>('A' + (key >> 16 & 0xFF));
            std::printf("  %s: flag set %c %s -> %s: %s\n", (key >> 24) != 0 ? "the bad action" : "the ok action", set,
                        FlagSetText(static_cast<std::uint8_t>(key >> 8)).c_str(),
                        FlagSetText(static_cast<std::uint8_t>(key)).c_str(), Callers(count).c_str());
        }
        // The failures counted here are those of callers who do have a line, so they come from a
        // malformed flag mask.
        if (level.Fails != 0)
            std::printf("  %s would end the run: %s\n", Callers(level.Fails).c_str(), Printable(level.Problem).c_str());
        // For flags the reason lies with the host and not with the single move, so one entry
        // covers the level.
        if (!level.ActionIsLevel && level.NotKept != 0)
            notKept.push_back("  level " + Number(number) + " (flag actions): " + Callers(level.NotKept) + ": " +
                              std::string(facts.WithoutFlags));
        // Ratios of 0 and -1 print neither a histogram nor a remark.
        if (level.Ratio > 0)
            PrintHistogram(level);
        else if (level.Ratio < -1)
            std::printf("  ratio %d: every caller is over it\n", level.Ratio);
    }
    if (!noLine.empty()) {
        std::printf("\nCallers whose level has no line: they would meet \"%s\"\n", std::string(MessageNoLevel).c_str());
        for (const std::string& line : noLine)
            std::printf("%s\n", line.c_str());
    }
    if (!notKept.empty()) {
        HostLevelRange range = facts.Levels;
        std::string defines = defined.Needed ? ", each with a definition in " + Printable(defined.File) : "";
        std::printf("\nDecisions that %s would not keep (it keeps levels %u to %u%s):\n",
                    Printable(facts.Title).c_str(), range.Lowest, range.Highest, defines.c_str());
        for (const std::string& line : notKept)
            std::printf("%s\n", line.c_str());
    }
    // The texts built inside the call live until printf returns, so their c_str() pointers hold
    // for as long as they are used.
    std::printf("\n%s: %s\n", totals.Failing == 0 ? "Nothing would fail" : "Runs would fail",
                totals.Failing == 0 ? ("every caller has a line (" + Callers(totals.Callers) + ")").c_str()
                                    : (Callers(totals.Failing) + " of " + Number(totals.Callers)).c_str());
}

}  // namespace

// An unknown name leaves format untouched, so the caller has to look at the answer before using
// it.
bool BoardFormatFromName(std::string_view name, BoardFormat& format)
{
    if (name == "text")
        format = BoardFormat::Text;
    else if (name == "csv")
        format = BoardFormat::Csv;
    else if (name == "json")
        format = BoardFormat::Json;
    else
        return false;
    return true;
}

int CheckBoard(std::string_view hostAndRoot, std::string_view dirArgument, bool list, BoardFormat format)
{
    // Split at the first colon, so a directory with a colon in its name still works.
    std::size_t colon = hostAndRoot.find(':');
    HostKind host = HostKind::Wwiv;
    // The order matters: the name is looked up only once a colon and a directory after it are
    // certain.
    if (colon == std::string_view::npos || colon + 1 == hostAndRoot.size() ||
        !HostFromName(hostAndRoot.substr(0, colon), host)) {
        std::fprintf(stderr,
                     "kelbrant-check: --board takes HOST:BBSDIR, HOST one of synchronet, wwiv, enigma, mystic: "
                     "not %s\n",
                     Printable(hostAndRoot).c_str());
        return 2;
    }
    std::string root(hostAndRoot.substr(colon + 1));
    std::string dir(dirArgument);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::string config = FileResolvePath(dir, "KELBRANT.CFG");
    ConfigurationTable table;
    // A runtime error carries a code and a place instead of a finished sentence, so its line is
    // built here; other outcomes bring their own text.
    if (StepOutcome read = ReadConfigurationTable(dir, table); Stops(read)) {
        std::string why = read.Kind == OutcomeKind::RuntimeError ? RuntimeErrorLine(read.Code, read.Where)
                          : read.Lines.empty()                   ? std::string()
                                                                 : read.Lines[0];
        std::fprintf(stderr, "kelbrant-check: cannot read %s: %s\n", Printable(config).c_str(), Printable(why).c_str());
        return 2;
    }
    std::string file;
    std::string reason;
    BoardReader* board = OpenBoard(host, root, file, reason);
    if (board == nullptr) {
        std::fprintf(stderr, "kelbrant-check: cannot read the %s board at %s: %s\n",
                     Printable(FactsOfHost(host).Title).c_str(), Printable(root).c_str(), Printable(reason).c_str());
        return 2;
    }

    HostLevelDefinitions defined = DefinedHostLevels(host, root);
    BoardTotals totals;
    char buffer[64 * 1024];
    // This stream has a buffer of its own in front of stdout. While JSON is being written, a
    // direct printf would land out of order, so everything has to go through json or stream until
    // the final Flush.
    rapidjson::FileWriteStream stream(stdout, buffer, sizeof buffer);
    JsonOut json(stream);
    if (format == BoardFormat::Csv)
        std::fputs(CsvHeader, stdout);
    if (format == BoardFormat::Json) {
        // The object and its callers array stay open across the loop, so callers are written as
        // they are read and need not be held in memory.
        json.StartObject();
        JsonKeyString(json, "host", std::string(HostName(host)));
        JsonKeyString(json, "file", Printable(file));
        JsonKeyString(json, "configuration", Printable(config));
        JsonKeyString(json, "calls_rule", Printable(HostCallCountRule(host)));
        json.Key("callers");
        json.StartArray();
    }
    BoardUser user;
    bool failed = false;
    for (;;) {
        BoardStep step = NextBoardUser(*board, user, reason);
        if (step == BoardStep::End)
            break;
        if (step == BoardStep::Failed) {
            failed = true;
            break;
        }
        // Counted before the record is sorted, because for an unreadable record this running count
        // is the only number that can be given.
        ++totals.Read;
        // A record that is both deleted and inactive counts as deleted, so the categories do not
        // overlap.
        if (step == BoardStep::Skipped || user.Deleted || user.Inactive) {
            if (step == BoardStep::Skipped)
                ++totals.Unreadable;
            else if (user.Deleted)
                ++totals.Deleted;
            else
                ++totals.Inactive;
            if (totals.Skips.size() < NamedSkips)
                totals.Skips.emplace_back(step == BoardStep::Skipped ? totals.Read : user.Number,
                                          step == BoardStep::Skipped
                                              ? reason
                                              : "record " + Number(user.Number) + " \"" + user.Handle +
                                                    "\": " + (user.Deleted ? "deleted" : "inactive"));
            continue;
        }
        Verdict verdict = Judge(host, defined, table, user);
        Count(totals, user, verdict, table);
        // A CSV or JSON run writes each caller in any case; list matters only for the text format.
        if (format == BoardFormat::Csv)
            PrintCsvRow(user, verdict);
        else if (format == BoardFormat::Json)
            PrintJsonCaller(json, user, verdict);
        else if (list)
            PrintListLine(host, user, verdict);
    }
    // Every way out of the loop passes here, and what follows needs only totals and the strings
    // already filled.
    CloseBoard(board);
    // Also done after a failed read: the JSON is still closed properly, and the report covers the
    // users read up to then.
    if (format == BoardFormat::Json) {
        json.EndArray();
        PrintJsonSummary(json, totals);
        json.EndObject();
        // The newline goes straight to the stream, past the writer, so it needs this Flush to get
        // from the buffer to stdout.
        stream.Put('\n');
        stream.Flush();
    } else if (format == BoardFormat::Text) {
        if (list)
            std::printf("\n");
        PrintReport(host, defined, file, config, totals);
    }
    // Tested before the failing callers, so an incomplete reading gives 2 even when some runs
    // would fail.
    if (failed) {
        std::fprintf(stderr, "kelbrant-check: the board could no longer be read after %u users: %s\n", totals.Read,
                     Printable(reason).c_str());
        return 2;
    }
    return totals.Failing != 0 ? 1 : 0;
}
