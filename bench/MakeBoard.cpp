// Writes a board of many users in a host's own layout, for the timing of
// kelbrant-check --board: kelbrant_mkboard synchronet|wwiv|enigma COUNT ROOT.
// Synchronet: ROOT/data/user/user.tab, records of 1000 bytes (the fields
// separated by tabs, padded with tabs, a line feed last). WWIV: ROOT/
// config.json and ROOT/data/user.lst, records of 1024 bytes after the
// host's record 0. ENiGMA: ROOT/db/user.sqlite3, its user, user_property and
// user_group_member tables with the host's indexes, the properties that the
// host keeps for every user besides those read. Levels, calls and posts vary from user to user, and one
// user in a hundred is deleted.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Next() % 8 picks from these in all three writers, so the table must keep eight entries. 20
// stands three times and so falls to about three users in eight.
constexpr unsigned Levels[] = {5, 15, 20, 20, 20, 30, 50, 60};

// The seed is fixed and each writer starts a Mix of its own, so the same host and COUNT give the
// same levels, calls and posts on every run. A draw added or moved shifts all the values drawn
// after it.
struct Mix {
    unsigned State = 12345;
    unsigned Next()
    {
        State = State * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, and callers take small
        // remainders such as % 8, so the lowest eight bits are dropped.
        return State >> 8;
    }
};

// A short write counts as failure. The stream is buffered, so a full disk may show only at fclose,
// whose result the writers check as well.
bool WriteAll(std::FILE* out, const void* data, std::size_t size)
{
    return std::fwrite(data, 1, size, out) == size;
}

int Synchronet(unsigned long count, const std::string& root)
{
    // Each mkdir makes one level, so the parent comes first. The results are ignored because the
    // directory may already exist; one that is truly missing makes the fopen fail.
    mkdir((root + "/data").c_str(), 0755);
    mkdir((root + "/data/user").c_str(), 0755);
    std::FILE* out = std::fopen((root + "/data/user/user.tab").c_str(), "wb");
    if (out == nullptr)
        return 1;
    Mix mix;
    std::vector<char> record(1000);
    for (unsigned long n = 1; n <= count; ++n) {
        // A reader finds a field by counting tabs, so the fields not set below still go out as
        // empty ones, each with its tab.
        std::vector<std::string> fields(68);
        fields[0] = std::to_string(n);
        fields[1] = "User " + std::to_string(n);
        fields[2] = "Real Name " + std::to_string(n);
        fields[3] = "u" + std::to_string(n);
        fields[16] = n % 100 == 0 ? "26915" : "26914";
        fields[32] = std::to_string(mix.Next() % 400);
        fields[37] = std::to_string(mix.Next() % 40);
        fields[49] = std::to_string(Levels[mix.Next() % 8]);
        // 26 blanks with an 'A' put over one of them: the letter stays the same and its place
        // varies.
        fields[50] = std::string(26, ' ');
        fields[50][mix.Next() % 26] = 'A';
        std::string line;
        for (const std::string& field : fields)
            line += field + '\t';
        // The tabs go in first, so that whatever the line leaves free is already padded. The line
        // must stay under 1000 bytes; its 68 tabs and short fields come to about 200 at most.
        std::memset(record.data(), '\t', record.size());
        std::memcpy(record.data(), line.data(), line.size());
        record[999] = '\n';
        if (!WriteAll(out, record.data(), record.size()))
            return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// User n starts at byte n * 1024, because a record of zeros takes place 0.
int Wwiv(unsigned long count, const std::string& root)
{
    mkdir((root + "/data").c_str(), 0755);
    std::FILE* config = std::fopen((root + "/config.json").c_str(), "wb");
    if (config == nullptr)
        return 1;
    // The userreclen given here must equal the size of the records written below.
    std::fputs("{\"version\":1,\"config\":{\"datadir\":\"data\",\"userreclen\":1024}}\n", config);
    if (std::fclose(config) != 0)
        return 1;
    std::FILE* out = std::fopen((root + "/data/user.lst").c_str(), "wb");
    if (out == nullptr)
        return 1;
    Mix mix;
    std::vector<unsigned char> record(1024);
    if (!WriteAll(out, record.data(), record.size()))
        return 1;
    for (unsigned long n = 1; n <= count; ++n) {
        // Clearing the shared buffer removes the previous user's bytes and leaves zeros behind
        // both names. The handle has 31 bytes before the real name begins; "USER " and a 20-digit
        // number take 25.
        std::memset(record.data(), 0, record.size());
        std::string handle = "USER " + std::to_string(n);
        std::string real = "Real Name " + std::to_string(n);
        std::memcpy(record.data(), handle.data(), handle.size());
        std::memcpy(record.data() + 31, real.data(), real.size());
        record[576] = n % 100 == 0 ? 1 : 0;
        record[584] = static_cast<unsigned char>(Levels[mix.Next() % 8]);
        unsigned posts = mix.Next() % 40;
        unsigned logons = mix.Next() % 400;
        // Both counts are stored low byte first: 399 logons (0x18F) become 0x8F at 720 and 0x01 at
        // 721.
        record[694] = static_cast<unsigned char>(posts & 0xFF);
        record[695] = static_cast<unsigned char>(posts >> 8);
        record[720] = static_cast<unsigned char>(logons & 0xFF);
        record[721] = static_cast<unsigned char>(logons >> 8);
        if (!WriteAll(out, record.data(), record.size()))
            return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int Enigma(unsigned long count, const std::string& root)
{
    mkdir((root + "/db").c_str(), 0755);
    std::string path = root + "/db/user.sqlite3";
    // An earlier database has to go, since CREATE TABLE fails on a table that exists.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return 1;
    // The journal mode is set before BEGIN because SQLite cannot switch to WAL inside a
    // transaction. The transaction stays open over all the inserts, which spares a commit for each
    // row.
    const char* schema =
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE user (id INTEGER PRIMARY KEY, user_name VARCHAR NOT NULL, UNIQUE(user_name));"
        "CREATE TABLE user_property (user_id INTEGER NOT NULL, prop_name VARCHAR NOT NULL, prop_value VARCHAR,"
        " UNIQUE(user_id, prop_name), FOREIGN KEY(user_id) REFERENCES user(id) ON DELETE CASCADE);"
        "CREATE INDEX user_property_id_and_name_index0 ON user_property (user_id, prop_name);"
        "CREATE TABLE user_group_member (group_name VARCHAR NOT NULL, user_id INTEGER NOT NULL,"
        " UNIQUE(group_name, user_id));"
        "BEGIN;";
    sqlite3_stmt* user = nullptr;
    sqlite3_stmt* property = nullptr;
    sqlite3_stmt* group = nullptr;
    // The schema must run first, as a statement can be prepared only against tables that exist.
    if (!Exec(db, schema) ||
        sqlite3_prepare_v2(db, "INSERT INTO user (id, user_name) VALUES (?1, ?2)", -1, &user, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO user_property (user_id, prop_name, prop_value) VALUES (?1, ?2, ?3)", -1,
                           &property, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO user_group_member (group_name, user_id) VALUES (?1, ?2)", -1, &group,
                           nullptr) != SQLITE_OK)
        return 1;
    // The reset readies the statement for the next row; without it the next bind would be refused.
    auto step = [](sqlite3_stmt* statement) {
        bool done = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_reset(statement);
        return done;
    };
    Mix mix;
    for (unsigned long n = 1; n <= count; ++n) {
        auto id = static_cast<sqlite3_int64>(n);
        std::string name = "user" + std::to_string(n);
        sqlite3_bind_int64(user, 1, id);
        sqlite3_bind_text(user, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        if (!step(user))
            return 1;
        // A braced list is evaluated left to right, so the three draws keep their order.
        std::vector<std::pair<std::string, std::string>> properties = {
            {"account_status", n % 100 == 0 ? "1" : "2"},
            {"login_count", std::to_string(1 + mix.Next() % 400)},
            {"minutes_online_total_count", std::to_string(mix.Next() % 9000)},
            {"post_count", std::to_string(mix.Next() % 40)},
            {"real_name", "Real Name " + std::to_string(n)},
            {"theme_id", "luciano_blocktronics"},
        };
        // Only users 3, 6, 9 and so on carry a level of their own, and only they use up a draw for
        // it.
        if (n % 3 == 0)
            properties.emplace_back("kelbrant_level", std::to_string(Levels[mix.Next() % 8]));
        for (const auto& [key, value] : properties) {
            sqlite3_bind_int64(property, 1, id);
            sqlite3_bind_text(property, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(property, 3, value.c_str(), -1, SQLITE_TRANSIENT);
            if (!step(property))
                return 1;
        }
        // Every user joins "users"; users 1, 1001, 2001 and so on join "sysops" too. For the rest
        // the second entry is null and is skipped.
        for (const char* groupName : {"users", n % 1000 == 1 ? "sysops" : nullptr}) {
            if (groupName == nullptr)
                continue;
            sqlite3_bind_text(group, 1, groupName, -1, SQLITE_STATIC);
            sqlite3_bind_int64(group, 2, id);
            if (!step(group))
                return 1;
        }
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so all three are
    // finalized before it.
    sqlite3_finalize(user);
    sqlite3_finalize(property);
    sqlite3_finalize(group);
    // The checkpoint needs the transaction closed. It moves the log's content into the database
    // file and cuts the log to nothing, so the timing starts from a complete main file.
    bool ok = Exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    return sqlite3_close(db) == SQLITE_OK && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelbrant_mkboard synchronet|wwiv|enigma COUNT ROOT\n");
        return 2;
    }
    // A COUNT without leading digits reads as 0 and gives a board with no users. Exit code 2
    // stands for a wrong command line, 1 for a board that could not be written.
    unsigned long count = std::strtoul(argv[2], nullptr, 10);
    mkdir(argv[3], 0755);
    if (std::strcmp(argv[1], "synchronet") == 0)
        return Synchronet(count, argv[3]);
    if (std::strcmp(argv[1], "wwiv") == 0)
        return Wwiv(count, argv[3]);
    if (std::strcmp(argv[1], "enigma") == 0)
        return Enigma(count, argv[3]);
    std::fprintf(stderr, "kelbrant_mkboard: no such host: %s\n", argv[1]);
    return 2;
}
