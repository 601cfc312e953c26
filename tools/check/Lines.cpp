/*
 * Turns the configuration's bytes into numbered, decoded lines in two passes over one text object.
 * The first pass collects the lines and notes where and why reading ended. The second needs the
 * finished list, since it marks the first rejected line and points a repeated level back to an
 * earlier line.
 */
#include "tools/check/Lines.h"

bool NextConfigLine(LineReader& reader, const std::vector<std::uint8_t>& data, std::size_t& pos)
{
    bool have = NextLine(reader, data.data(), data.size(), pos);
    if (!have && !reader.Ended)
        have = FinishLines(reader);
    return have;
}

void ReadConfigLines(ConfigText& text)
{
    const std::vector<std::uint8_t>& data = text.Data;
    LineReader reader;
    std::size_t pos = 0;
    while (NextConfigLine(reader, data, pos)) {
        ConfigLine line;
        line.Number = reader.Number;
        line.Text = reader.Line;
        line.Kind = DecodeLevelLine(line.Text, line.Entry);
        text.Lines.push_back(line);
        if (reader.Ended)
            text.CtrlZLine = reader.Number;  // the Ctrl-Z cut this line short
    }
    text.HadMark = reader.HadMark;
    text.Ended = reader.Ended;
    text.EndPos = pos;
    if (reader.Ended && text.CtrlZLine == 0)
        text.CtrlZLine = reader.Number + 1;

    std::vector<ConfigLine>& lines = text.Lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ConfigLine& line = lines[i];
        if (line.Kind == LineKind::Skipped)
            continue;
        text.AnyLevelLine = true;
        if (line.Kind == LineKind::Error && text.FirstRejected == 0)
            text.FirstRejected = line.Number;
        if (line.Kind != LineKind::Level)
            continue;
        for (std::size_t j = 0; j < i; ++j)
            if (lines[j].Kind == LineKind::Level && lines[j].Entry.Level == line.Entry.Level) {
                line.SameLevelLine = lines[j].Number;
                break;
            }
    }
}
