// kelbrant-check --board on a Mystic data folder laid out as 1.12 lays it
// out: every active record as if each caller called now.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fakes/MysticBoard.h"
#include "tools/tests/ToolRunner.h"

namespace {

TEST(MysticBoardCheck, EveryActiveRecordAsIfEachCalledNowWithTheDeletedAndLockedOutSkipped)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.Path / "data");
    folder.Write("data/users.dat", mysticboard::UsersDat(mysticboard::Users()));
    folder.Write("data/security.dat", mysticboard::SecurityDat());
    folder.Write("KELBRANT.CFG", "10 1 20 15\r\n255 -1 255 255\r\n");
    for (const char* name :
         {"Special.ans", "Special.ASC", "RatioBad.ans", "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"})
        folder.Write(name, "shown\x1a");
    RunResult csv = RunTool(KELBRANT_CHECK, {"--board", "mystic:data", "--format", "csv", "."}, folder.Path);
    EXPECT_EQ(csv.Code, 0) << csv.Err;
    // The coming call is counted at logon: the calls kept and one. Level 15
    // has no definition in security.dat, so the host keeps level 10.
    EXPECT_EQ(csv.Out,
              "record,handle,real_name,level,calls,messages,class,new_level,flag_set,flags,new_flags,host_keeps,"
              "problem\n"
              "1,Probe Tester,Probe Tester,255,5,1,Special,255,,,,yes,\n"
              "2,Charlie Three,Charlie Three,10,2,0,RatioBad,15,,,,no,\n"
              "4,Echo Five,Echo Five,10,3,0,RatioBad,15,,,,no,\n");
    RunResult text = RunTool(KELBRANT_CHECK, {"--board", "mystic:data", "."}, folder.Path);
    for (const char* line : {"board:          Mystic, data/users.dat\n",
                             "users:          5 read: 3 callers, 2 skipped (1 deleted, 1 inactive, 0 unreadable)\n",
                             "                skipped record 3 \"Delta Four\": deleted\n",
                             "                skipped record 5 \"Fox Six\": inactive\n",
                             "  10 -> 15: 2 callers (the host keeps the old level)\n"})
        EXPECT_NE(text.Out.find(line), std::string::npos) << line << text.Out;
}

}  // namespace
